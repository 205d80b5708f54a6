/*
 * Reads a cart's autocue tokens from its Command user field, then loads, saves or adjusts its play
 * parameters through a fixed-size cue file in the AUTOCUE: directory. AutocueScan yields the file
 * name, which AutocueRead and AutocueWrite turn into "<name>.cue". AutocueLength moves the end
 * point to a given audio length.
 */
#include "ah_mm/handler/autocue.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "yaro/file.h"
#include "yaro/memory.h"

namespace ah_mm {
namespace {

constexpr const char* kAutocueDirectory = "AUTOCUE:";
constexpr size_t kAutocueBytes = sizeof(PlayParams);
static_assert(kAutocueBytes == 208);

std::string FileName(const std::string& name) { return name + ".cue"; }

}  // namespace

AutocueTokens AutocueScan(const CartEntry& cart) {
  AutocueTokens tokens;
  if (!cart.user_fields || cart.user_field_count <= static_cast<uint32_t>(kUserFieldCommand)) return tokens;
  const char* value = cart.user_fields[kUserFieldCommand].value;
  size_t length = 0;
  while (length < sizeof cart.user_fields[kUserFieldCommand].value && static_cast<unsigned char>(value[length]) >= 32) ++length;
  const std::string_view text(value, length);
  // Every "{" is tried in turn, so a later {CueFile=...} replaces the name from an earlier one.
  for (size_t at = text.find('{'); at != std::string_view::npos; at = text.find('{', at + 1)) {
    const std::string_view rest = text.substr(at);
    if (rest.starts_with("{CueFile=")) {
      const std::string_view body = rest.substr(9);
      const size_t end = body.find('}');
      // Without a closing brace the name runs to the end of the text, so "{CueFile=intro" gives
      // "intro".
      std::string name(body.substr(0, end == std::string_view::npos ? body.size() : end));
      if (name.size() > 72) name.resize(72);
      if (name.empty() && cart.audio) {
        const std::string_view source(cart.audio->source, strnlen(cart.audio->source, sizeof cart.audio->source));
        // For example, source "jingle.mp3" gives "jingle". A source with no dot is kept whole, up
        // to 239 characters.
        name = std::string(source.substr(0, std::min<size_t>(source.find('.'), 239)));
      }
      // An empty result, such as {CueFile=} on a cart with no audio, clears cue_file even if an
      // earlier token had set it.
      tokens.cue_file = !name.empty();
      tokens.name = name;
    } else if (rest.starts_with("{CueLength}")) {
      tokens.cue_length = true;
    }
  }
  return tokens;
}

bool AutocueRead(CartEntry& cart, const std::string& name) {
  _FILE* file = FileOpen(OWNER_TASK, kAutocueDirectory, FileName(name).c_str(), FILEF_READ);
  if (!file) return false;
  PlayParams stored{};
  const long n = FileRead(file, &stored, kAutocueBytes);
  FileClose(file);
  // The size check comes before any copy, so a short or failed read leaves the cart unchanged.
  if (n != static_cast<long>(kAutocueBytes)) return false;
  // cart.play is dereferenced without a check and must exist.
  PlayParams& p = *cart.play;
  std::memcpy(p.points, stored.points, sizeof p.points);
  // A stored count of 0 becomes 4, and 12 becomes 8.
  p.points_used = static_cast<uint8_t>(std::clamp<int>(stored.points_used, 4, 8));
  p.speed = stored.speed;
  p.event = stored.event;
  std::memcpy(p.previous_link, stored.previous_link, sizeof p.previous_link);
  std::memcpy(p.next_link, stored.next_link, sizeof p.next_link);
  std::memcpy(p.volume, stored.volume, sizeof p.volume);
  return true;
}

bool AutocueWrite(const CartEntry& cart, const std::string& name) {
  _FILE* file = FileOpen(OWNER_TASK, kAutocueDirectory, FileName(name).c_str(), FILEF_WRITE | FILEF_CREATE_ALWAYS);
  if (!file) return false;
  // Writes the raw first 208 bytes of the play parameters, so success needs the whole block
  // written.
  const bool written = FileWrite(file, cart.play, kAutocueBytes) == static_cast<long>(kAutocueBytes);
  FileClose(file);
  return written;
}

void AutocueLength(CartEntry& cart, int length_ms) {
  PlayParams& p = *cart.play;
  if (p.points_used == 0) return;
  PlayPoint& end = p.points[std::min<int>(p.points_used, 8) - 1];
  // For example, with 4 points, the end at 30000, point 2 at 27000 and a length of 40000, point 2
  // moves to 37000. That keeps the 3000 ms gap before the end.
  if (p.points_used == 4) p.points[2].position_ms = length_ms - (end.position_ms - p.points[2].position_ms);
  end.position_ms = length_ms;
}

}  // namespace ah_mm
