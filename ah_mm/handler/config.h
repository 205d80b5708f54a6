// The handler's configuration file "ah_mm.cfg" (assign "Marvane:"): limiter, station rate,
// media entries, sound cards, and the output and virtual-card settings of this system.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ah_mm/device/output_device.h"
#include "ah_mm/engine/engine.h"
#include "ah_mm/stream/stream_settings.h"

namespace ah_mm {

// Media flags: the kind in the low four bits.
constexpr uint32_t kMediaKindMask = 0xF;
constexpr uint32_t kMediaResident = 1;
constexpr uint32_t kMediaArchive = 2;
constexpr uint32_t kMediaCommand = 5;
constexpr uint32_t kMediaCommandBit = 0x4;
constexpr uint32_t kMediaSkipped = 0x10;
constexpr uint32_t kMediaNoRecord = 0x4000;
constexpr uint32_t kMediaClone = 0x8000;

struct MediaEntry {
  uint32_t flags = 0;
  std::string name;       // as carts name it (at most 31 characters)
  std::string path;       // directory of the audio files (YARO path); command media: the mixer
  std::string extension;  // command media: the mixer line
  std::string group;      // "#…" marks the default group
};

// Card flags.
constexpr uint32_t kCardRecord = 0x1;
constexpr uint32_t kCardPresent = 0x10;
constexpr uint32_t kCardBus0 = 0x100;
constexpr int kCardsMax = 32;

struct CardEntry {
  uint32_t flags = 0;
  int max_opens = 1;
  std::string product;  // the product name cards are matched by
  int device = -1;      // index of the device found now; −1 when absent
  int opens = 0;
};

struct HandlerConfig {
  LimiterSettings limiter;
  int rate = 48000;
  std::vector<MediaEntry> media;
  std::vector<CardEntry> cards;
  // Output side: frames per period and queued periods of every bus. A bus thread wakes when one
  // period has played, so it has the queue less one period to mix the next: short periods keep
  // that margin wide (13 ms here) for the same 16 ms between mixing and air.
  int period_frames = 128;
  int queued_periods = 6;
  VirtualPlaySettings virtual_play;  // paths as written in the file (YARO paths)
  std::string virtual_record;
  std::string virtual_mixer_log;  // where the virtual mixer logs its control changes (YARO path)
  std::vector<StreamSettings> streams;  // the stream cards (STRM lines), at most kStreamCardsMax
  int stream_lines_refused = 0;         // STRM lines with absurd or missing fields
};

// The values the file and the handler's window take: a station rate of 16000 … 192000, and
// a limiter attack or decay above 0 up to 1 (below 0.001 kept as 0.001, all the file holds).
bool StationRateValid(long rate);
bool LimiterTimeValid(double value);
double LimiterTimeKept(double value);
// Whether the text can stand in a braced field of the file: no braces, no control bytes, at
// most max_length characters.
bool BracedFieldValid(std::string_view text, size_t max_length);

// Reads the file's text into the configuration (defaults first). Lines longer than 512
// characters are cut there; lines of unknown kinds are ignored.
HandlerConfig ConfigParse(std::string_view text);
std::string ConfigFormat(const HandlerConfig& config);

// Reads "ah_mm.cfg" from "Marvane:"; defaults when it is missing (*found false).
HandlerConfig ConfigRead(bool* found = nullptr);
// Writes it through a temporary file and a rename, so a failed write leaves the old file.
bool ConfigWrite(const HandlerConfig& config);

// The sound devices of the system: output devices, then input devices.
struct DeviceInfo {
  std::string product;
  bool record = false;
  bool is_virtual = false;
  std::string alsa_name;  // the PCM of an ALSA device
  bool is_stream = false;  // a stream card (is_virtual too: no ALSA device)
};
// Matches the devices to the card table: a device takes the first entry of its direction with
// its product name that is not yet present, else gets a new entry enabled for bus 0 (while
// fewer than 31 exist). Returns the channel count: the maximum opens of present play cards
// enabled for bus 0.
int CardsMatch(HandlerConfig& config, const std::vector<DeviceInfo>& devices);
// The channel count: the maximum opens of present play cards enabled for bus 0 (stream cards
// only listen to a bus and add none).
int CardsChannels(const HandlerConfig& config);

// The system path a YARO path of the configuration leads to; empty when it leads nowhere.
std::string SystemPath(const std::string& path);

// The media entry of that name (resident first, then archive), or null.
const MediaEntry* MediaByName(const HandlerConfig& config, std::string_view name);
// The stream card of that product name, or null.
const StreamSettings* StreamOf(const HandlerConfig& config, std::string_view product);
// The command media of that name, or null.
const MediaEntry* CommandMediaByName(const HandlerConfig& config, std::string_view name);

}  // namespace ah_mm
