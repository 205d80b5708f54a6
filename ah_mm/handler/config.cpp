/*
 * Reads and writes the handler's configuration text, where each line starts with a four-character
 * kind followed by numbers and braced text fields. ConfigParse starts from the defaults and
 * applies only values that pass its range checks; ConfigFormat writes the same kinds back.
 * ConfigRead and ConfigWrite move that text through the runtime's file calls, writing to a
 * temporary file and then renaming it. CardsMatch ties a device listing to the card table and
 * CardsChannels counts play opens from it; the lookups at the end find media and stream cards by
 * name.
 */
#include "ah_mm/handler/config.h"

#include <strings.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "yaro/file.h"
#include "yaro/memory.h"

namespace ah_mm {
namespace {

constexpr const char* kConfigDirectory = "Marvane:";
constexpr const char* kConfigName = "ah_mm.cfg";
constexpr const char* kConfigTemporary = "ah_mm.cfg.new";
constexpr size_t kLineMax = 512;
constexpr double kRateMin = 0.001;  // the smallest limiter attack or decay the file can hold

// A text field in braces; the cursor moves past it. Empty when there is none.
std::string Braced(const char*& p) {
  while (*p && *p != '{') ++p;
  // With no opening brace the cursor stays on the terminating zero, so every later Braced call on
  // the same line also returns empty.
  if (!*p) return {};
  const char* start = ++p;
  while (*p && *p != '}') ++p;
  std::string text(start, static_cast<size_t>(p - start));
  // An unclosed field takes the rest of the line, and the cursor stays on the zero.
  if (*p) ++p;
  return text;
}

// Base 0 accepts hex such as "0x1F" as well as decimal. When there are no digits, strtol leaves
// end at p, so the cursor does not move and the value is 0.
long Number(const char*& p) {
  char* end = nullptr;
  const long value = std::strtol(p, &end, 0);
  p = end;
  return value;
}

// With no number the result is 0, which the gain and limiter-time checks both refuse, so the
// default stays.
double Real(const char*& p) {
  char* end = nullptr;
  const double value = std::strtod(p, &end);
  p = end;
  return value;
}

std::string Cut(std::string text, size_t limit) {
  if (text.size() > limit) text.resize(limit);
  return text;
}

bool NameEqual(std::string_view a, std::string_view b) {
  // The lengths are compared first, so strncasecmp never reads past the shorter view.
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

bool StationRateValid(long rate) { return rate >= 16000 && rate <= 192000; }

bool LimiterTimeValid(double value) { return std::isfinite(value) && value > 0 && value <= 1; }

double LimiterTimeKept(double value) { return std::max(value, kRateMin); }

bool BracedFieldValid(std::string_view text, size_t max_length) {
  // Only bytes below 32, 127 and the braces are refused, so bytes of 128 and above pass.
  return text.size() <= max_length && std::none_of(text.begin(), text.end(), [](char c) {
           return c == '{' || c == '}' || static_cast<unsigned char>(c) < 32 || c == 127;
         });
}

// Later lines of a kind override earlier ones: the last LIMT or RATE wins, and MEDA entries are
// merged by name.
HandlerConfig ConfigParse(std::string_view text) {
  HandlerConfig config;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    // The cut is made before the CR is stripped. For example, a 600-character line keeps its first
    // 512 characters, and its tail is lost.
    std::string line(text.substr(at, std::min(end - at, kLineMax)));
    at = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Lines shorter than four characters cannot hold a kind and are skipped.
    if (line.size() < 4) continue;
    const std::string_view kind(line.data(), 4);
    const char* p = line.c_str() + 4;
    if (kind == "LIMT") {
      config.limiter.mode = static_cast<int>(Number(p));
      const double gain = Real(p);
      // The gain is stored in units of 1/4096. For example, 2.0 gives 8192, and a gain outside 1 …
      // 100 keeps the earlier value.
      if (std::isfinite(gain) && gain >= 1 && gain <= 100) config.limiter.max_gain = static_cast<int>(gain * 4096);
      // The file keeps three decimals: a smaller rate is taken as the smallest it can keep, so
      // the file the handler writes back reads as the same settings.
      if (const double attack = Real(p); LimiterTimeValid(attack)) config.limiter.attack = LimiterTimeKept(attack);
      if (const double decay = Real(p); LimiterTimeValid(decay)) config.limiter.decay = LimiterTimeKept(decay);
    } else if (kind == "RATE") {
      const long rate = Number(p);
      // Unlike the other fields, an invalid rate resets to 48000 instead of keeping an earlier
      // RATE line's value.
      config.rate = StationRateValid(rate) ? static_cast<int>(rate) : 48000;
    } else if (kind == "MEDA") {
      MediaEntry media;
      media.flags = static_cast<uint32_t>(Number(p));
      media.name = Cut(Braced(p), 31);
      media.path = Cut(Braced(p), 255);
      media.extension = Cut(Braced(p), 63);
      media.group = Cut(Braced(p), 15);
      // An entry with no name is dropped after all its fields are read.
      if (media.name.empty()) continue;
      auto same = std::find_if(config.media.begin(), config.media.end(),
                               [&](const MediaEntry& m) { return NameEqual(m.name, media.name); });
      // A later entry whose name matches regardless of case replaces the earlier one in its place,
      // so the order of first appearance is kept.
      if (same != config.media.end()) *same = media;
      else config.media.push_back(media);
    } else if (kind == "CARD") {
      // At most kCardsMax CARD lines are kept, and further ones are ignored.
      if (config.cards.size() >= kCardsMax) continue;
      CardEntry card;
      // The present bit is cleared because only CardsMatch may set it, from a device actually
      // found.
      card.flags = static_cast<uint32_t>(Number(p)) & ~kCardPresent;
      // For example, 0 becomes 1 and 25 becomes 10.
      card.max_opens = std::clamp(static_cast<int>(Number(p)), 1, 10);
      card.product = Cut(Braced(p), 31);
      config.cards.push_back(card);
    } else if (kind == "OUTP") {
      const long period = Number(p);
      const long queued = Number(p);
      if (period >= 32 && period <= 16384) config.period_frames = static_cast<int>(period);
      if (queued >= 2 && queued <= 64) config.queued_periods = static_cast<int>(queued);
    } else if (kind == "VAIR") {
      config.virtual_play.air_wave = Cut(Braced(p), 255);
    } else if (kind == "VSIL") {
      const long ms = Number(p);
      // The value is capped at 86400000 ms. Zero or a negative value keeps the default, but the
      // log path is still read.
      if (ms > 0) config.virtual_play.silence_ms = static_cast<int>(std::min(ms, 86400000L));
      config.virtual_play.silence_log = Cut(Braced(p), 255);
    } else if (kind == "VFST") {
      config.virtual_play.as_fast_as_it_can = Number(p) != 0;
    } else if (kind == "VREC") {
      config.virtual_record = Cut(Braced(p), 255);
    } else if (kind == "STRM") {
      StreamSettings stream;
      if (config.streams.size() < kStreamCardsMax && StreamLineRead(std::string_view(line).substr(4), stream))
        config.streams.push_back(std::move(stream));
      else
        ++config.stream_lines_refused;
    } else if (kind == "VMIX") {
      config.virtual_mixer_log = Cut(Braced(p), 255);
    }
  }
  return config;
}

std::string ConfigFormat(const HandlerConfig& config) {
  // The header line starts with '.', so its kind ".LIM" is one ConfigParse ignores.
  std::string out = ".LIMT mode gain(2) attack(0.20) decay(0.01)\n";
  char line[kLineMax + 64];
  // The gain goes back as max_gain / 4096 with one decimal, for example 8192 as "2.0". Attack and
  // decay keep three decimals, matching LimiterTimeKept.
  std::snprintf(line, sizeof line, "LIMT 0x%X %1.1f %1.3f %1.3f\n", config.limiter.mode,
                config.limiter.max_gain / 4096.0, config.limiter.attack, config.limiter.decay);
  out += line;
  std::snprintf(line, sizeof line, "RATE %d\n", config.rate);
  out += line;
  for (const MediaEntry& m : config.media) {
    // Media with zero flags, an empty name, or a name starting with a space or control byte are
    // not written, so they are gone after the next write and read.
    if (!m.flags || m.name.empty() || static_cast<unsigned char>(m.name[0]) < 33) continue;
    std::snprintf(line, sizeof line, "MEDA 0x%X {%s}{%s}{%s}{%s}\n", m.flags, m.name.c_str(), m.path.c_str(),
                  m.extension.c_str(), m.group.c_str());
    out += line;
  }
  for (const CardEntry& c : config.cards) {
    if (c.product.empty()) continue;
    std::snprintf(line, sizeof line, "CARD 0x%X %d {%s}\n", c.flags, c.max_opens, c.product.c_str());
    out += line;
  }
  std::snprintf(line, sizeof line, "OUTP %d %d\n", config.period_frames, config.queued_periods);
  out += line;
  const VirtualPlaySettings& v = config.virtual_play;
  if (!v.air_wave.empty()) out += "VAIR {" + v.air_wave + "}\n";
  // VSIL is written only with a log path, so a silence time set without one is not kept.
  if (!v.silence_log.empty()) {
    std::snprintf(line, sizeof line, "VSIL %d {%s}\n", v.silence_ms, v.silence_log.c_str());
    out += line;
  }
  if (v.as_fast_as_it_can) out += "VFST 1\n";
  if (!config.virtual_record.empty()) out += "VREC {" + config.virtual_record + "}\n";
  if (!config.virtual_mixer_log.empty()) out += "VMIX {" + config.virtual_mixer_log + "}\n";
  for (const StreamSettings& stream : config.streams) out += StreamLineFormat(stream);
  return out;
}

HandlerConfig ConfigRead(bool* found) {
  _FILE* file = FileOpen(OWNER_TASK, kConfigDirectory, kConfigName, FILEF_READ);
  if (found) *found = file != nullptr;
  if (!file) return HandlerConfig{};
  std::string text;
  char buffer[4096];
  // A negative read result ends the loop, and the text read so far is still parsed.
  for (long n; (n = FileRead(file, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
  FileClose(file);
  return ConfigParse(text);
}

std::string SystemPathOf(const char* name) {
  const std::string path = std::string(kConfigDirectory) + name;
  char system_path[1024];
  // A failed conversion gives an empty path, which ConfigWrite treats as failure.
  return FilePathToSystem(system_path, sizeof system_path, path.c_str()) == 0 ? system_path : "";
}

// The runtime's rename keeps an existing target, so the replacing rename is made on the system
// paths the runtime resolves.
bool ConfigWrite(const HandlerConfig& config) {
  const std::string text = ConfigFormat(config);
  // FILEF_CREATE_ALWAYS replaces any temporary left by an earlier failed write.
  _FILE* file = FileOpen(OWNER_TASK, kConfigDirectory, kConfigTemporary, FILEF_WRITE | FILEF_CREATE_ALWAYS | FILEF_WRITE_THROUGH);
  if (!file) return false;
  const bool written = FileWrite(file, text.data(), static_cast<long>(text.size())) == static_cast<long>(text.size());
  FileClose(file);
  const std::string from = SystemPathOf(kConfigTemporary);
  const std::string to = SystemPathOf(kConfigName);
  // On any failure the temporary is deleted and the existing ah_mm.cfg is left as it was.
  if (!written || from.empty() || to.empty() || std::rename(from.c_str(), to.c_str()) != 0) {
    FileDelete(kConfigDirectory, kConfigTemporary);
    return false;
  }
  return true;
}

int CardsMatch(HandlerConfig& config, const std::vector<DeviceInfo>& devices) {
  for (size_t d = 0; d < devices.size(); ++d) {
    const DeviceInfo& device = devices[d];
    const uint32_t direction = device.record ? kCardRecord : 0;
    // Entries already marked present are skipped, so two devices with the same product name take
    // two entries. The caller must clear presence first, as DevicesMatch does.
    auto card = std::find_if(config.cards.begin(), config.cards.end(), [&](const CardEntry& c) {
      return (c.flags & kCardRecord) == direction && !(c.flags & kCardPresent) && c.product == device.product;
    });
    if (card == config.cards.end()) {
      // Matching adds entries only while fewer than kCardsMax − 1 exist, and a device left without
      // an entry stays unmatched.
      if (config.cards.size() >= kCardsMax - 1) continue;
      CardEntry added;
      // A new play card is enabled for bus 0 with one open, so it adds to the channel count at
      // once.
      added.flags = direction | kCardBus0;
      added.product = device.product;
      config.cards.push_back(added);
      card = config.cards.end() - 1;
    }
    card->flags |= kCardPresent;
    card->max_opens = std::max(card->max_opens, 1);
    // The index refers to the devices vector given here, which BusDevice later indexes.
    card->device = static_cast<int>(d);
  }
  return CardsChannels(config);
}

int CardsChannels(const HandlerConfig& config) {
  int channels = 0;
  for (const CardEntry& c : config.cards)
    if ((c.flags & (kCardRecord | kCardPresent | kCardBus0)) == (kCardPresent | kCardBus0) && !StreamOf(config, c.product))
      channels += c.max_opens;
  return channels;
}

std::string SystemPath(const std::string& path) {
  if (path.empty()) return {};
  char out[1024];
  return FilePathToSystem(out, sizeof out, path.c_str()) == 0 ? out : "";
}

const MediaEntry* MediaByName(const HandlerConfig& config, std::string_view name) {
  if (name.empty()) return nullptr;
  // The resident pass runs first, so a resident entry wins over an archive entry of the same name.
  for (uint32_t kind : {kMediaResident, kMediaArchive})
    for (const MediaEntry& m : config.media)
      if ((m.flags & kMediaKindMask) == kind && !(m.flags & kMediaSkipped) && NameEqual(m.name, name)) return &m;
  return nullptr;
}

const StreamSettings* StreamOf(const HandlerConfig& config, std::string_view product) {
  for (const StreamSettings& s : config.streams)
    if (s.product == product) return &s;
  return nullptr;
}

const MediaEntry* CommandMediaByName(const HandlerConfig& config, std::string_view name) {
  if (name.empty()) return nullptr;
  for (const MediaEntry& m : config.media)
    if ((m.flags & kMediaCommandBit) && !(m.flags & kMediaSkipped) && NameEqual(m.name, name)) return &m;
  return nullptr;
}

}  // namespace ah_mm
