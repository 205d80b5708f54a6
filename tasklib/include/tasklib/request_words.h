// The words requests and messages carry beside their codes: the status words of replies, the
// options and limits of the supervisor's requests, the kinds of new entries, the words of a
// log request, and the commands of the messages tasks send each other that are not requests.
#pragma once
#include <cstdint>

// Argument word 0 of every CMD_STATUS_TEXT reply, beside the banner in buffer 2.
constexpr intptr_t kStatusTextForm = 0x20000;

// Request status words.
constexpr int32_t REQ_OK = 0;
constexpr int32_t REQ_NOT_FOUND = -1;          // not found or refused
constexpr int32_t REQ_BAD_ARGUMENT = -3;       // unknown group, cart list or identifier
constexpr int32_t REQ_NO_MEMORY = -5;          // no memory for what was asked
constexpr int32_t REQ_UNKNOWN_SUPERVISOR = 1;  // command not known to the supervisor
constexpr int32_t REQ_UNKNOWN_TASK = 2;        // command not known to a small task
constexpr int32_t MSG_NOT_SERVED = 1;          // status of a message of a kind the task does not serve

// On a busy machine every request a task waits for costs the two tasks a wake-up each: a large
// group opens in few requests. A batch of carts stays a few megabytes of public memory.
constexpr int32_t SV_CARTS_PER_REQUEST = 2000;       // identifiers of one SV_CARTS_READ at most
constexpr int32_t SV_SUMMARIES_PER_REQUEST = 16384;  // summaries of one SV_RECORD_SUMMARIES at most

// Options of the cart requests (argument word 3).
constexpr uint32_t SV_OPT_DELETE_ANY = 0x1;    // SV_CART_DELETE without a group: every record of the identifier
constexpr uint32_t SV_OPT_ALL_FLAGS = 0x10;    // keep every flag of the stored cart
constexpr uint32_t SV_OPT_SHIFT = 0x100;       // the list is written as a shift
constexpr uint32_t SV_OPT_DATABASE = 0x200;    // the database (or the text-file store), whatever the group
constexpr uint32_t SV_OPT_AS_INFO = 0x1000;    // every entry read becomes an information entry
constexpr uint32_t SV_OPT_TEMPLATES = 0x2000;  // a cart file read may be a template

// Names the cart requests carry in their buffers.
constexpr const char* kShiftGroupName = "SHIFTS";         // the group (and assign) of the shift lists
constexpr const char* kAudioDataFieldName = "AUDIO_DATA";  // the database field of a cart's AudioData

// Kinds of a new entry (SV_CART_ENTRY_NEW argument word 0).
constexpr int kEntryEmpty = 2;    // nothing but the labels
constexpr int kEntryNewCart = 3;  // a new audio cart with the station's defaults
constexpr int kEntryInfo = 4;     // an information entry
constexpr int kEntryNote = 5;     // an information entry (a note)

// The entry size a task asks for (SV_CART_ENTRY_NEW argument word 1): the base part of an
// entry, the user fields behind it.
constexpr int32_t kEntryBaseSize = 1096;

// Log requests (LOG_ENTRY): the options of argument word 0, the types of argument word 1.
constexpr uint32_t LOG_OPT_GIVEN_DAY = 0x1;   // argument word 3 holds the day number to log at
constexpr uint32_t LOG_OPT_GIVEN_TIME = 0x2;  // extra word 4 holds the time of day to log at
constexpr uint32_t LOG_OPT_SEPARATOR = 0x4;   // a separator line follows the entry
constexpr int32_t LOG_TYPE_EVENT = 10;        // a station event
constexpr int32_t LOG_TYPE_NOTE = 11;         // a note went to air
constexpr int32_t LOG_TYPE_ENTRY = 12;        // an entry played
constexpr uint32_t kLogTextSize = 256;        // senders hand the text in a buffer of this size
// The flag word of an entry line (argument word 2), beside the entry's start cause.
constexpr uint32_t LOG_FLAG_NOTE = 0x01;          // a note
constexpr uint32_t LOG_FLAG_ENTRY = 0x02;         // any other entry
constexpr uint32_t LOG_FLAG_LINK = 0x10;          // the entry has LINK
constexpr uint32_t LOG_FLAG_TIMED = 0x20;         // a timed event (TEON)
constexpr uint32_t LOG_FLAG_STARTED = 0x100;      // it started: its length was measured
constexpr uint32_t LOG_FLAG_FADED = 0x1000;       // the operator faded it
constexpr uint32_t LOG_FLAG_ERROR_2 = 0x10000;    // state error bit 2
constexpr uint32_t LOG_FLAG_ERROR_3 = 0x20000;    // state error bit 3
constexpr uint32_t LOG_FLAG_ERROR_0_1 = 0x40000;  // state error bit 0 or 1
constexpr uint32_t LOG_FLAG_ERROR_4 = 0x100000;   // state error bit 4
// The flag word of an event line.
constexpr uint32_t LOG_EVENT_SHIFT_LOADED = 0x20000000u;   // a shift loaded by itself
constexpr uint32_t LOG_EVENT_FAILSAFE_CART = 0x30000000u;  // fail-safe put a cart on the list
constexpr uint32_t LOG_EVENT_FAILSAFE_ON = 0x31000000u;    // fail-safe operation begins
constexpr uint32_t LOG_EVENT_FAILSAFE_OFF = 0x32000000u;   // manual operation begins
constexpr uint32_t LOG_EVENT_SOFT_EXIT = 0x80000000u;      // the shift ended by a soft exit
constexpr uint32_t LOG_EVENT_SYSTEM_ERROR = 0x90000000u;   // a system error

// The announcer's display flags (ANN_DISPLAY_FLAGS, OnAirSnapshot::display_flags).
constexpr uint32_t DISPLAY_THREE_LINES = 0x01;      // each entry on three lines
constexpr uint32_t DISPLAY_GROUPS_EXPANDED = 0x02;  // group members shown, not condensed

// Window-control messages (code word MSG_WINDOW_CONTROL): their command words.
constexpr uint32_t WINDOW_CONTROL_FRONT = 1;  // to the front; a2 the task switched to (the meters: the bus)
constexpr uint32_t WINDOW_CONTROL_PARK = 2;   // to the bottom of the stacking order (the meters)
constexpr uint32_t WINDOW_CONTROL_MODE = 3;   // the window mode from argument word 2 (0: hide)

// Carts handed over from another task's window (code word MSG_CART_HANDOVER): their commands.
// Buffer 0 holds the cart identifier or file name, buffer 1 the group or assign.
constexpr uint32_t HANDOVER_CART = 2;
constexpr uint32_t HANDOVER_FILE = 256;
constexpr int kHandOverHotList = 3;  // extra word 7 (index 3 of extra): 1 or more, into the hot list

// Play commands by number from other tasks (code word MSG_PLAY_COMMANDS), argument word 0 the
// serial number.
constexpr uint32_t MSG_PLAY_COMMANDS = 259;
constexpr uint32_t PLAY_INSERT_WITH_ID = 1;  // buffer 1 group, buffer 0 id: inserted with the serial number
constexpr uint32_t PLAY_BY_NUMBER = 2;       // the entry of the serial number plays
constexpr uint32_t PLAY_STOP_BY_NUMBER = 3;  // the entry of the serial number stops
constexpr uint32_t PLAY_STOP_EVERYTHING = 4; // every entry stops
