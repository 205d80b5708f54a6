// The library operations of the manager on a running station: Scan New Tracks over a medium of
// an audio handler, and ReScan ID3 / ReScan Length over the carts of a group. They work through
// the session's cart list (manager/session.h) and the supervisor's cart requests; audio files
// are read with the handler's codec layer and TagLib, never written.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "manager/audio_facts.h"
#include "tasklib/cart_entry.h"

namespace manager {

// Progress of a long run: called after each file or cart with the number done, the total and
// the name in hand. Returning false stops the run after that item (what was done is kept).
using Progress = bool (*)(void* context, int done, int total, const std::string& name);

// Loudness setting of the station: kept in "Marvane:Manager.cfg", block TYPE LOUD with a line
// "TARG <LUFS>"; a LOUD block without TARG means -23 LUFS; no block (or no file) means off.
struct LoudnessSetting {
  bool enabled = false;
  double target_lufs = -23.0;
};
constexpr double kDefaultTargetLufs = -23.0;
// Reads the setting from the text of the settings file.
LoudnessSetting LoudnessSettingParse(const std::string& text);
// Reads "Marvane:Manager.cfg"; off when it cannot be read.
LoudnessSetting LoudnessSettingLoad();

// Where the loudness figures live in a cart: four 16-bit words in the play-parameter block at
// +36 (bytes the system leaves free there): integrated loudness in LUFS × 256, true peak in
// dBTP × 256, the target used in LUFS × 256, and the marker kLoudnessMarker once measured.
constexpr uint16_t kLoudnessMarker = 0x5552;  // "RU"
struct CartLoudness {
  bool measured = false;
  double integrated_lufs = 0;
  double true_peak_dbtp = 0;
  double target_lufs = 0;
};
void CartLoudnessWrite(PlayParams* play, const CartLoudness& loudness);
CartLoudness CartLoudnessRead(const PlayParams* play);

// The fields a new cart takes from the path of its file relative to the medium: the markers
// {TL} title, {AR} artist, {AL} album, {ID} cart identifier and {GN} genre take the text up to
// the next marker or separator; without markers the first directory is the artist, the second
// the album and the rest the title; a file name with "-" gives the artist before it and the
// title after it. The extension is not part of the title.
struct PathNames {
  std::string title, artist, album, cart_id, genre;
};
PathNames NamesFromPath(const std::string& relative_path);

struct ScanOptions {
  std::string group;                 // resident group of the new carts (required)
  std::string handler = "STDMM_AH";  // audio handler whose medium is scanned
  std::string media;                 // medium name (required)
  std::string plugin_folder;         // where the codec plug-ins lie (the programs' folder)
  LoudnessSetting loudness;
  bool dry_run = false;  // report what would be added, save nothing
  Progress progress = nullptr;
  void* context = nullptr;
};

struct ScanFile {
  std::string source;   // path relative to the medium
  std::string cart_id;  // identifier given by the supervisor; empty when not saved
  std::string title, artist;
  std::string format;
  int length_ms = 0;
  bool loudness_measured = false;
  double integrated_lufs = 0, true_peak_dbtp = 0, volume_db = 0;
  std::string problem;  // why the file was not made a cart; empty when it was
};

struct ScanResult {
  int found = 0;      // audio files found on the medium
  int known = 0;      // already in the library for this handler
  int added = 0;      // carts saved (or, in a dry run, that would be)
  int failed = 0;     // files that could not become carts
  int skipped = 0;    // names passed over (too long, too short, programs, loops)
  bool stopped = false;
  std::vector<ScanFile> files;  // one per file examined, in order
};

// Scan New Tracks. Error results: -1 no session, -2 unknown group, -3 unknown handler or
// medium (or a medium without flag 0x01, resident), -4 the medium's folder cannot be read. Otherwise 0 with the counts; a file that fails
// is counted and reported in its ScanFile and the run goes on.
int LibraryScan(const ScanOptions& options, ScanResult* result);

enum class Rescan { kLength, kTags };
struct RescanResult {
  int carts = 0;     // carts of the group read
  int checked = 0;   // carts whose audio was found
  int changed = 0;   // carts saved with new values
  int missing = 0;   // carts whose audio is missing (or that have no medium)
  int failed = 0;    // saves that failed
  bool stopped = false;
};
// ReScan Length or ReScan ID3 over every cart of a group. -1 no session, -2 unknown group.
int LibraryRescan(const std::string& group, Rescan what, const std::string& plugin_folder, Progress progress,
                  void* context, RescanResult* result);

// Copies every tag the file has into the cart's fields; fields without a tag are left alone.
void CartTagsApply(CartEntry* cart, const AudioTags& tags);
void CartFieldSet(CartEntry* cart, int field, const std::string& value);
std::string CartFieldGet(const CartEntry* cart, int field);
// Sets the end point (and the point before it) to the position where the audio of that length
// ends, and the segue offset to -3000 ms for lengths above 59999 ms (shorter carts keep
// theirs). True when anything changed.
bool CartLengthSet(CartEntry* cart, int length_ms);
// Length of a cart: last point in use less point 0.
int CartLengthOf(const CartEntry* cart);
// Position of the end point (the last point in use).
int CartEndPoint(const CartEntry* cart);

// The system path of the audio of a medium and source file, empty when the handler, the medium
// or the path is unknown; the medium's own YARO path in *media_path when given.
std::string AudioSystemPath(const std::string& handler, const std::string& media, const std::string& source,
                            std::string* media_path = nullptr);

}  // namespace manager
