// Scan New Tracks: every audio file of a medium that the library does not know yet becomes a
// cart of the chosen group, named from its path and tags, measured by the handler's codec
// layer, and saved so that the supervisor gives it a new identifier.
#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>
#include <unordered_set>
#include <utility>

#include "manager/library.h"
#include "manager/session.h"
#include "records.h"
#include "tasklib/request.h"
#include "tasklib/station.h"

namespace manager {
namespace {

// The walk stops collecting once this many files are found.
constexpr size_t kMaxFiles = 16000;
// Folder and file limits are checked against the medium's YARO path length plus the relative path;
// a subfolder's count includes its trailing '/'.
constexpr size_t kDirectoryPathMax = 239;  // YARO path of a searched folder
constexpr size_t kFilePathMax = 250;       // YARO path of a file
// File names of this many characters or fewer are skipped.
constexpr size_t kShortNameMax = 3;
// Reported as the problem of a file whose measured length is zero or less.
constexpr const char* kNoAudioId = "*No Audio!*";
// A medium without this bit in its flags is refused with -3.
constexpr uint32_t kMediaScanned = 0x01;
// An identifier taken from a path is cut to this length before it is checked and used.
constexpr size_t kCartIdMax = 31;  // resident media hold tracks to scan
constexpr const char* kAudioExtensions[] = {".wav", ".mp3", ".mp2", ".mpa", ".ogg", ".oga", ".flac", ".m4a", ".aac"};

bool EndsWithNoCase(std::string_view name, std::string_view tail) {
  return name.size() >= tail.size() && strncasecmp(name.data() + name.size() - tail.size(), tail.data(), tail.size()) == 0;
}

// The file pattern of a medium: its extension text when it names one (".mp3"), else every
// kind of audio file the handler plays.
bool NameMatches(std::string_view name, std::string_view extension) {
  // A leading '*' is dropped, so "*.MP3" matches "a.mp3" without regard to case; a description
  // that does not then start with '.', even an empty one, falls back to the list.
  if (extension.starts_with("*")) extension.remove_prefix(1);
  if (extension.starts_with(".")) return EndsWithNoCase(name, extension);
  return std::any_of(std::begin(kAudioExtensions), std::end(kAudioExtensions),
                     [&](const char* e) { return EndsWithNoCase(name, e); });
}

struct Walk {
  std::string root;        // system path of the medium, ending in '/'
  size_t yaro_prefix = 0;  // length of the medium's YARO path
  std::string extension;
  std::set<std::pair<dev_t, ino_t>> folders;  // every folder entered, so that links cannot loop
  std::vector<std::string> files;             // relative paths
  int skipped = 0;
};

void WalkFolder(Walk& walk, const std::string& relative) {
  if (walk.files.size() >= kMaxFiles) return;
  const std::string folder = walk.root + relative;
  struct stat info{};
  // stat follows links, so a link back to an entered folder meets the same device and inode and is
  // counted as skipped instead of walked again.
  if (stat(folder.c_str(), &info) != 0 || !walk.folders.insert({info.st_dev, info.st_ino}).second) {
    ++walk.skipped;
    return;
  }
  DIR* dir = opendir(folder.c_str());
  if (!dir) return;
  std::vector<std::string> names;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(dir);
  // Sorting by byte order makes the walk, and so where the file cap falls, the same on every run.
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    if (walk.files.size() >= kMaxFiles) break;
    const std::string path = relative + name;
    // An entry that cannot be stat'ed is passed over without being counted.
    if (stat((walk.root + path).c_str(), &info) != 0) continue;
    if (S_ISDIR(info.st_mode)) {
      // With a 200-character medium path the prefix is 201, so a subfolder's relative path may be
      // at most 37 characters.
      if (walk.yaro_prefix + path.size() + 1 > kDirectoryPathMax) {
        ++walk.skipped;
        continue;
      }
      WalkFolder(walk, path + "/");
      continue;
    }
    if (!S_ISREG(info.st_mode) || !NameMatches(name, walk.extension)) continue;
    if (name.size() <= kShortNameMax || EndsWithNoCase(name, ".exe") || EndsWithNoCase(name, ".dll") ||
        walk.yaro_prefix + path.size() > kFilePathMax) {
      ++walk.skipped;
      continue;
    }
    walk.files.push_back(path);
  }
}

// Source file names the library already holds for the handler.
std::unordered_set<std::string> KnownSources(const std::string& handler) {
  std::unordered_set<std::string> known;
  RecordsWalk([&](int32_t record, const RecordSummary& summary) {
    // Every in-use record is read, not only first ones; the audio field must come back at its full
    // size.
    if (!(summary.index & DBI_IN_USE)) return;
    Request field;
    field.command = SV_FIELD_READ;
    field.argument[0] = record;
    field.text0 = kAudioDataFieldName;
    field.out3_size = sizeof(AudioData);
    const Reply f = SupervisorAsk(field);
    if (f.status != REQ_OK || f.secondary != static_cast<intptr_t>(sizeof(AudioData)) || f.out3.size() < sizeof(AudioData))
      return;
    AudioData audio;
    std::memcpy(&audio, f.out3.data(), sizeof audio);
    const std::string name(audio.handler, strnlen(audio.handler, sizeof audio.handler));
    // The handler is matched without case, while the source is stored as written, so a path
    // differing only in case counts as new.
    if (strcasecmp(name.c_str(), handler.c_str()) == 0) known.emplace(audio.source, strnlen(audio.source, sizeof audio.source));
  });
  return known;
}

// Zero-fills the field and copies at most size-1 bytes, so the last byte stays zero.
void Copy(char* out, size_t size, const std::string& text) {
  std::memset(out, 0, size);
  std::memcpy(out, text.data(), std::min(text.size(), size - 1));
}

CartEntry* NewCart() {
  Request request;
  request.command = SV_CART_ENTRY_NEW;
  request.argument[0] = kEntryNewCart;
  request.argument[1] = kEntryBaseSize;
  const Reply r = SupervisorAsk(request);
  // On success the reply's secondary value carries the new entry's address.
  return r.status == REQ_OK ? reinterpret_cast<CartEntry*>(r.secondary) : nullptr;
}

bool CartKnown(const std::string& id) {
  Request request;
  request.command = SV_CART_EXISTS;
  request.text0 = id.c_str();
  const Reply r = SupervisorAsk(request);
  // A failed request counts as known, so an uncertain name is reported rather than saved over.
  return r.status != REQ_OK || r.secondary != 0;
}

void FreeEntries(CartEntry* first, int count) {
  Request request;
  request.command = SV_CART_ENTRIES_FREE;
  request.object = reinterpret_cast<intptr_t>(first);
  request.argument[0] = count;
  SupervisorAsk(request);
}

// Path names are written first, clearing fields they leave empty, then non-empty tags overwrite
// them, so tags win.
void ApplyNames(CartEntry* cart, const PathNames& names, const AudioTags& tags) {
  CartFieldSet(cart, kUserFieldTitle, names.title);
  CartFieldSet(cart, kUserFieldArtist, names.artist);
  CartFieldSet(cart, kUserFieldAlbum, names.album);
  CartFieldSet(cart, kUserFieldType, names.genre);
  CartTagsApply(cart, tags);
}

}  // namespace

// Returns -1 without a session list, -2 for an unknown or empty group, -3 when the handler or
// media is missing or the media lacks kMediaScanned, -4 when its folder cannot be resolved or is
// no directory; otherwise 0.
int LibraryScan(const ScanOptions& options, ScanResult* result) {
  *result = ScanResult{};
  if (!SessionList()) return -1;
  GroupRecord* group = GroupFind(options.group.c_str());
  if (!group || options.group.empty()) return -2;
  HandlerRecord* handler = HandlerFind(options.handler.c_str());
  MediaRecord* media = handler ? MediaFind(handler, options.media.c_str(), 0) : nullptr;
  if (!media || !(media->flags & kMediaScanned)) return -3;
  std::string media_path;
  Walk walk;
  walk.root = AudioSystemPath(options.handler, options.media, "", &media_path);
  if (walk.root.empty()) return -4;
  if (walk.root.back() != '/') walk.root += '/';
  // The YARO prefix counts the separator a join would add: a media path "M:Music" of 7 characters
  // gives 8.
  walk.yaro_prefix = media_path.size() + (media_path.ends_with('/') || media_path.ends_with('\\') ? 0 : 1);
  // The media description supplies the file pattern that NameMatches reads.
  walk.extension = std::string(media->description, strnlen(media->description, sizeof media->description));
  struct stat info{};
  if (stat(walk.root.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return -4;
  WalkFolder(walk, "");
  result->skipped = walk.skipped;
  result->found = static_cast<int>(walk.files.size());

  const std::unordered_set<std::string> known = KnownSources(options.handler);
  std::vector<std::string> fresh;
  // A file is known only when its relative path equals a stored source exactly.
  for (const std::string& file : walk.files) {
    if (known.count(file)) ++result->known;
    else fresh.push_back(file);
  }

  const std::string group_name(group->name, strnlen(group->name, sizeof group->name));
  int done = 0;
  for (const std::string& source : fresh) {
    ScanFile file;
    file.source = source;
    AudioTags tags;
    AudioFacts facts;
    const std::string system_path = walk.root + source;
    TagsRead(system_path, &tags);
    const bool loudness = options.loudness.enabled;
    if (AudioFactsRead(system_path, options.plugin_folder, loudness, &facts) < 0) {
      // The message tells a file of no recognised format from a known format that has no decoder.
      file.problem = facts.format.empty() ? "not an audio file the handler plays" : "no decoder for " + facts.format;
    } else if (facts.length_ms <= 0) {
      file.problem = kNoAudioId;
    }
    file.format = facts.format;
    file.length_ms = facts.length_ms;
    PathNames names = NamesFromPath(source);
    names.cart_id = CartText(names.cart_id, kCartIdMax);
    // A name the path gives must be new: saving under it would replace the cart of that name.
    if (file.problem.empty() && !names.cart_id.empty() && CartKnown(names.cart_id))
      file.problem = "the cart identifier " + names.cart_id + " the path names is already in the library";
    // A new entry is asked for only when no problem was found so far.
    CartEntry* cart = file.problem.empty() ? NewCart() : nullptr;
    if (file.problem.empty() && !cart) file.problem = "no cart entry (out of public memory)";
    if (cart) {
      ApplyNames(cart, names, tags);
      file.title = CartFieldGet(cart, kUserFieldTitle);
      file.artist = CartFieldGet(cart, kUserFieldArtist);
      AudioData& audio = *cart->audio;
      Copy(audio.handler, sizeof audio.handler, options.handler);
      Copy(audio.resident_media, sizeof audio.resident_media, options.media);
      Copy(audio.source, sizeof audio.source, source);
      Copy(audio.format, sizeof audio.format, facts.format);
      // Rate and channels are clamped to the widths of their fields.
      audio.rate = static_cast<uint16_t>(std::clamp(facts.rate, 0, 65535));
      audio.channels = static_cast<uint8_t>(std::clamp(facts.channels, 0, 255));
      Copy(cart->resident_group, sizeof cart->resident_group, group_name);
      // The raw measured length sets the end points; a length over kLongCartMs also sets the
      // segue.
      CartLengthSet(cart, facts.length_ms);
      if (loudness && facts.loudness_measured) {
        const double gain = LoudnessGain(facts.integrated_lufs, facts.true_peak_dbtp, options.loudness.target_lufs);
        // The gain in dB goes into both volume words as 1/256 dB steps: -3.5 dB gives -896.
        const auto level = static_cast<int16_t>(std::lround(gain * 256));
        cart->play->volume[0] = cart->play->volume[1] = level;
        CartLoudnessWrite(cart->play, {true, facts.integrated_lufs, facts.true_peak_dbtp, options.loudness.target_lufs});
        file.loudness_measured = true;
        file.integrated_lufs = facts.integrated_lufs;
        file.true_peak_dbtp = facts.true_peak_dbtp;
        file.volume_db = gain;
      }
      // The supervisor gives a new identifier unless the path named one.
      CartFieldSet(cart, kUserFieldId, names.cart_id);
      // A dry run builds and reports the cart without saving it, and still counts it as added.
      if (!options.dry_run) {
        Request save;
        save.command = SV_CART_WRITE;
        save.object = reinterpret_cast<intptr_t>(cart);
        save.text0 = names.cart_id.c_str();
        save.text1 = group_name.c_str();
        save.extra4 = 1;
        const Reply r = SupervisorAsk(save);
        if (r.status == REQ_OK && r.secondary > 0) {
          const CartList* list = SessionList();
          // The identifier the supervisor gave, or the one the path named, is read back from the
          // session list.
          file.cart_id.assign(list->cart_id, strnlen(list->cart_id, sizeof list->cart_id));
        } else {
          file.problem = "the supervisor refused the cart (status " + std::to_string(r.status) + ")";
        }
      }
      // The entry is freed after each file, saved or not.
      FreeEntries(cart, 1);
    }
    if (file.problem.empty()) ++result->added;
    else ++result->failed;
    result->files.push_back(std::move(file));
    ++done;
    // Returning false from progress ends the scan after the current file, with stopped set.
    if (options.progress && !options.progress(options.context, done, static_cast<int>(fresh.size()), source)) {
      result->stopped = true;
      break;
    }
  }
  return 0;
}

}  // namespace manager
