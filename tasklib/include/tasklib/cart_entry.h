// The cart entry: one cart in public memory, on a cart list the supervisor owns. Every task
// reads and writes entries directly. The entry's own fields use native words; the audio-handler
// block and the play-parameter block keep their stored byte layouts.
#pragma once
#include <cstddef>
#include <cstdint>

#include "tasklib/request_words.h"
#include "tasklib/station.h"
#include "yaro/list.h"
#include "yaro/semaphore.h"

// A point in time: day number and milliseconds since midnight.
struct TimeStamp {
  int32_t day;
  int32_t ms;
};

// Cart flags.
constexpr uint32_t CART_TYPE_MASK = 0x7;
constexpr uint32_t CART_INFO = 0x8;      // information entry (note, error line, command cart)
constexpr uint32_t CART_BLNK = 0x10;
constexpr uint32_t CART_MAST = 0x20;     // the entry owns its audio
constexpr uint32_t CART_LINK = 0x40;
constexpr uint32_t CART_CHLD = 0x80;
constexpr uint32_t CART_PFDS = 0x100;
constexpr uint32_t CART_PFDE = 0x200;
constexpr uint32_t CART_PDUK = 0x400;
constexpr uint32_t CART_NDUK = 0x800;
constexpr uint32_t CART_EVENT_KIND_MASK = 0x7000;  // the kind of a timed event (CART_EVENT_*)
constexpr uint32_t CART_TEON = 0x8000;   // timed event active
constexpr uint32_t CART_F_ID = 0x10000;
constexpr uint32_t CART_RECORD = 0x20000;        // play means record; stop clears it
constexpr uint32_t CART_RECORD_FAILED = 0x40000;
constexpr uint32_t CART_PASSES_MASKS = 0x10000000;
constexpr uint32_t CART_STARTED = 0x20000000;
constexpr uint32_t CART_HISTORY = 0x40000000;  // before the current entry; set by the control task
constexpr uint32_t CART_LOAD_FAILED = 0x80000000;

// Timed-event kinds (flags & CART_EVENT_KIND_MASK, with CART_TEON).
constexpr uint32_t CART_EVENT_AT_TIME = 0;         // starts at its time
constexpr uint32_t CART_EVENT_HOURLY = 0x1000;     // at its minute past the hour nearest the schedule
constexpr uint32_t CART_EVENT_END_AT = 0x2000;     // ends at its time
constexpr uint32_t CART_EVENT_AFTER_CURRENT = 0x4000;  // follows the current entry, fading what plays

// The low four flag bits of a group header and of a note.
constexpr uint32_t CART_KIND_MASK = 0xF;
constexpr uint32_t CART_KIND_GROUP_HEADER = 1;
constexpr uint32_t CART_KIND_NOTE = CART_INFO;

// The user fields of a cart, by index.
constexpr int kCartUserFields = 24;
constexpr int kUserFieldId = 0;            // CART ID
constexpr int kUserFieldTitle = 1;         // TITLE (the text of an information entry)
constexpr int kUserFieldArtist = 2;        // ARTIST
constexpr int kUserFieldArtistList = 3;    // ARTISTLIST: further artists, separated by commas
constexpr int kUserFieldIntro = 4;         // INTRO: seconds of intro
constexpr int kUserFieldOutro = 5;         // OUTRO: seconds of ending
constexpr int kUserFieldType = 6;          // TYPE: the song type
constexpr int kUserFieldEnergy = 7;        // ENERGY
constexpr int kUserFieldPacket = 8;        // PACKET
constexpr int kUserFieldComposer = 9;      // COMPOSER
constexpr int kUserFieldAlbum = 10;        // ALBUM
constexpr int kUserFieldLabel = 11;        // LABEL
constexpr int kUserFieldApraCode = 12;     // APRA CODE
constexpr int kUserFieldCustomFirst = 13;  // the first field the station names itself (13-19)
constexpr int kUserFieldCommand = 20;      // Command: commands the cart carries ({CueFile=} ...)
constexpr int kUserFieldLastPlayed = 21;   // LastPlayed
constexpr int kUserFieldErrors = 22;       // Errors: the scheduler's verdict
constexpr int kUserFieldDayParting = 23;   // DayParting: the hours the cart may play
constexpr const char* kDefaultHandlerName = "STDMM_AH";

struct CartUserField {
  uint8_t reserved[8];
  char label[20];
  char value[80];
};
static_assert(sizeof(CartUserField) == 108);

// AUDIO_DATA: where and how the cart's audio is stored.
struct AudioData {
  char handler[16];  // AH__NAME, default "STDMM_AH"
  char resident_media[32];
  char archive_media[32];
  char source[256];
  char format[16];
  uint16_t rate;
  uint8_t channels;
  uint8_t reserved[5];
  uint16_t size_divisor;  // written by the handler
  uint16_t size_multiplier;
  int32_t cue_ahead_ms;  // default 10000
};
static_assert(sizeof(AudioData) == 368);
static_assert(offsetof(AudioData, format) == 336 && offsetof(AudioData, rate) == 352);
static_assert(offsetof(AudioData, size_divisor) == 360 && offsetof(AudioData, cue_ahead_ms) == 364);

struct PlayPoint {
  int32_t first;
  int32_t position_ms;
  int16_t level[2];  // A (left) and B (right), dB × 256
  uint32_t reserved;
};
static_assert(sizeof(PlayPoint) == 16);

// PLAY_PRAM: cue and fade points, levels, bus and links.
struct PlayParams {
  uint32_t audio_block;  // in memory the entry's audio block (public memory lies below 4 GiB)
  uint8_t point_slots;   // 8
  uint8_t points_used;
  uint8_t reserved0[2];
  uint32_t play_flags;
  uint8_t reserved1[6];
  int16_t speed;
  uint32_t bus;
  int16_t duck;
  int16_t current_duck;  // the duck level reached so far; cleared before every play
  TimeStamp event;
  uint8_t reserved3[8];
  int32_t previous_link[2];
  int32_t next_link[2];  // the second word: segue offset in ms
  int16_t volume[2];
  int16_t last_level[2];  // written by the handler at each start
  uint16_t eq_frequency[3];
  int16_t eq_gain[3];
  PlayPoint points[8];
};
static_assert(sizeof(PlayParams) == 208);
static_assert(offsetof(PlayParams, speed) == 18 && offsetof(PlayParams, duck) == 24);
static_assert(offsetof(PlayParams, current_duck) == 26);
static_assert(offsetof(PlayParams, event) == 28 && offsetof(PlayParams, previous_link) == 44);
static_assert(offsetof(PlayParams, volume) == 60 && offsetof(PlayParams, eq_gain) == 74);
static_assert(offsetof(PlayParams, points) == 80);

struct CartEntry {
  YaroNode link;  // in its cart list
  uint8_t reserved0[16];
  uint32_t serial;
  int32_t created[3];  // creation stamp: day, milliseconds, origin
  uint32_t reserved1;
  uint32_t user_field_count;  // 24
  CartUserField* user_fields;
  PlayParams* play;
  AudioData* audio;
  uint32_t flags;  // CART_*
  uint32_t reserved2;
  // Run-time stamps, written while the entry is on a list; never stored.
  TimeStamp start;
  TimeStamp stop;
  TimeStamp estimated_start;
  TimeStamp position;
  TimeStamp event;  // when a timed event: the time it is scheduled for
  char resident_group[32];
  char archive_group[32];
  HandlerRecord* handler;  // bound on the first audio request
  uint32_t audio_state;
  uint32_t play_bus;
  uint32_t record_bus;
  uint32_t reserved3;
  uintptr_t stream;  // the handler's stream, opaque to clients
  AudioData audio_block;
  PlayParams play_block;
  // The announcer's part of the base, kept while the entry is on its lists.
  PlayParams* saved_params;  // null until the operator fades the entry; then &params_copy
  uint32_t start_cause;      // CART_CAUSE_*, OR-ed into the play log flags
  int32_t intro_seconds;     // the intro text as a number, refreshed at every relink
  int32_t ending_seconds;    // likewise the outro text
  PlayParams params_copy;    // the play parameters as the last relink found them
};

// State word bits, written by the audio handler, the control task and the announcer.
constexpr uint32_t CART_STATE_HELD = 0x001;
constexpr uint32_t CART_STATE_CUEING = 0x002;
constexpr uint32_t CART_STATE_CUED = 0x004;
constexpr uint32_t CART_STATE_ENDING = 0x008;  // also: a level ramp is in progress
constexpr uint32_t CART_STATE_PLAYING = 0x010;
constexpr uint32_t CART_STATE_END_HANDLED = 0x020;  // segue or stop done for this run
constexpr uint32_t CART_STATE_EVENT_MARKED = 0x040;  // a timed event faded what played
constexpr uint32_t CART_STATE_LOST = 0x100;
constexpr uint32_t CART_STATE_PAUSED = 0x400;
constexpr uint32_t CART_STATE_ACTIVE = CART_STATE_PLAYING | CART_STATE_PAUSED;
constexpr uint32_t CART_STATE_LOADED = CART_STATE_HELD | CART_STATE_CUEING | CART_STATE_CUED;  // held by a handler
constexpr uint32_t CART_STATE_RUN = CART_STATE_LOADED | CART_STATE_ENDING | CART_STATE_PLAYING;  // load and play bits
constexpr uint32_t CART_STATE_ERRORS = 0x00FF0000;
constexpr uint32_t CART_STATE_LOAD_FAILED = 0x00200000;  // the control task could not load the entry

// A play bus word (CartEntry::play_bus, PlayParams::bus): the handler's output bus n is the bit
// PLAY_BUS_OUTPUT << n (buses 0-3); the bits of PLAY_BUS_MASK are a list's default for its
// entries without a stream.
constexpr uint32_t PLAY_BUS_OUTPUT = 0x10000;
constexpr uint32_t PLAY_BUS_MASK = 0xFF0000;

// Why an entry started or stopped.
constexpr uint32_t CART_CAUSE_PLAY_NEXT = 0x200;  // play-next or automation
constexpr uint32_t CART_CAUSE_REMOTE = 0x400;     // a remote start
constexpr uint32_t CART_CAUSE_OPERATOR_STOP = 0x2000;

// The smallest base part of an entry; the user-field block follows the base part.
constexpr size_t kCartEntryBaseMin =
    sizeof(CartEntry) > size_t{kEntryBaseSize} ? sizeof(CartEntry) : size_t{kEntryBaseSize};

// A cart list: the entries one or more tasks work on, created and freed by the supervisor.
constexpr int kCartListWorkArea = 256;
struct CartList {
  YaroNode link;  // in the list of cart lists
  const char* name;
  YaroList entries;  // CartEntry, in play or edit order
  uint32_t users;    // registration bits of the tasks using the list
  uint32_t flags;    // set by the opening tasks and by cart-file reads
  alignas(8) uint8_t work[kCartListWorkArea];  // the owning task's (OnAirListWork for lists on air)
  char group[32];    // current group and cart identifier, used by requests that name none
  char cart_id[32];
};

// The list of cart lists with the semaphore held while entries or lists are freed, and by a
// task walking lists it does not own.
struct CartListHeader {
  YaroList lists;
  _SEMAPHORE semaphore;
};
