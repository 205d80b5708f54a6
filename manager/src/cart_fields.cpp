// Cart fields the library operations set: user-field texts, the end point and segue that
// follow a cart's length, the loudness figures, and the path of a cart's audio.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "manager/library.h"
#include "tasklib/station.h"
#include "yaro/file.h"

namespace manager {
namespace {

constexpr int kLongCartMs = 59999;
constexpr int32_t kLongCartSegueMs = -3000;
constexpr size_t kLoudnessOffset = 36;  // in the play-parameter block

// Clamps to ±127 dB and stores rounded 1/256 dB steps: -23.0 becomes -5888 and 200 becomes 32512.
int16_t Level(double db) { return static_cast<int16_t>(std::lround(std::clamp(db, -127.0, 127.0) * 256)); }

}  // namespace

// Ignores a null cart, missing user fields or a field index outside 0..kCartUserFields-1; the
// memset clears what a longer older value left, and the limit given to CartText leaves room for
// the last byte to stay zero.
void CartFieldSet(CartEntry* cart, int field, const std::string& value) {
  if (!cart || !cart->user_fields || field < 0 || field >= kCartUserFields) return;
  char* out = cart->user_fields[field].value;
  const std::string text = CartText(value, sizeof cart->user_fields[field].value - 1);
  std::memset(out, 0, sizeof cart->user_fields[field].value);
  std::memcpy(out, text.data(), text.size());
}

// Only non-empty tags overwrite, so a file without an album tag keeps the cart's album; the genre
// tag goes to the type field.
void CartTagsApply(CartEntry* cart, const AudioTags& tags) {
  const std::pair<int, const std::string*> fields[] = {
      {kUserFieldTitle, &tags.title},       {kUserFieldArtist, &tags.artist}, {kUserFieldArtistList, &tags.artist_list},
      {kUserFieldAlbum, &tags.album},       {kUserFieldLabel, &tags.label},   {kUserFieldComposer, &tags.composer},
      {kUserFieldType, &tags.genre}};
  for (const auto& [field, value] : fields)
    if (!value->empty()) CartFieldSet(cart, field, *value);
}

std::string CartFieldGet(const CartEntry* cart, int field) {
  if (!cart || !cart->user_fields || field < 0 || field >= kCartUserFields) return {};
  const char* value = cart->user_fields[field].value;
  // strnlen stops at the array's end, so a value filling the whole array without a zero is read no
  // further than the array.
  return std::string(value, strnlen(value, sizeof cart->user_fields[field].value));
}

int CartLengthOf(const CartEntry* cart) {
  const PlayParams& play = *cart->play;
  // With points_used clamped to 1..8, a count of 0 gives 0; points[0]=0 and points[3]=180000 with
  // 4 in use give 180000.
  const int last = std::clamp<int>(play.points_used, 1, 8) - 1;
  return play.points[last].position_ms - play.points[0].position_ms;
}

bool CartLengthSet(CartEntry* cart, int length_ms) {
  PlayParams& play = *cart->play;
  // At least four points end up in use, so the two end points written below are never point 0;
  // raising the count alone does not make the result true.
  if (play.points_used < 4) play.points_used = 4;
  const int last = std::min<int>(play.points_used, 8) - 1;
  bool changed = false;
  // Points are positions in the audio: the end point stands where the audio ends.
  for (int point : {last - 1, last}) {
    if (play.points[point].position_ms != length_ms) changed = true;
    play.points[point].position_ms = length_ms;
  }
  // Carts longer than kLongCartMs get the negative segue; shorter ones keep next_link[1] as it
  // was.
  if (length_ms > kLongCartMs && play.next_link[1] != kLongCartSegueMs) {
    play.next_link[1] = kLongCartSegueMs;
    changed = true;
  }
  return changed;
}

int CartEndPoint(const CartEntry* cart) {
  const PlayParams& play = *cart->play;
  // The absolute position of the last used point, which the rescan compares against a newly
  // measured length.
  return play.points[std::clamp<int>(play.points_used, 1, 8) - 1].position_ms;
}

// Four 16-bit words at byte 36 of the play block: three figures in 1/256 dB, then kLoudnessMarker
// when measured or 0.
void CartLoudnessWrite(PlayParams* play, const CartLoudness& loudness) {
  int16_t words[4] = {Level(loudness.integrated_lufs), Level(loudness.true_peak_dbtp), Level(loudness.target_lufs),
                      static_cast<int16_t>(loudness.measured ? kLoudnessMarker : 0)};
  std::memcpy(reinterpret_cast<uint8_t*>(play) + kLoudnessOffset, words, sizeof words);
}

CartLoudness CartLoudnessRead(const PlayParams* play) {
  int16_t words[4];
  std::memcpy(words, reinterpret_cast<const uint8_t*>(play) + kLoudnessOffset, sizeof words);
  CartLoudness loudness;
  // Compared as unsigned so a marker above 32767 still matches; the three figures are decoded even
  // without it.
  loudness.measured = static_cast<uint16_t>(words[3]) == kLoudnessMarker;
  loudness.integrated_lufs = words[0] / 256.0;
  loudness.true_peak_dbtp = words[1] / 256.0;
  loudness.target_lufs = words[2] / 256.0;
  return loudness;
}

// Empty when the handler or media is not found, the media name or path is empty, or conversion
// fails; media_path is filled once the media is found, even if conversion then fails.
std::string AudioSystemPath(const std::string& handler_name, const std::string& media_name, const std::string& source,
                            std::string* media_path) {
  HandlerRecord* handler = HandlerFind(handler_name.c_str());
  MediaRecord* media = handler && !media_name.empty() ? MediaFind(handler, media_name.c_str(), 0) : nullptr;
  if (!media) return {};
  const std::string path(media->path, strnlen(media->path, sizeof media->path));
  if (media_path) *media_path = path;
  char system[1024];
  if (path.empty() || FilePathToSystem(system, sizeof system, path.c_str()) != 0) return {};
  std::string root = system;
  if (source.empty()) return root;
  if (root.back() != '/') root += '/';
  // A prefix "{=...}" of the source is for the handler alone.
  std::string_view name = source;
  // "{=x}a.wav" keeps "a.wav"; without a '}' no name is left, and the folder with its '/' is
  // returned.
  if (name.starts_with("{=")) {
    const size_t close = name.find('}');
    name = close == std::string_view::npos ? std::string_view() : name.substr(close + 1);
  }
  return root + std::string(name);
}

}  // namespace manager
