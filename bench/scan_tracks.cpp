// Scanning a medium of 500 tagged files (100 each of WAV, MP3, Ogg, FLAC and M4A, ten seconds
// of stereo tone) into the library through the real supervisor: carts per second with tags,
// decoded length and loudness, and without loudness. The reference reads the same files' tags
// and lengths with TagLib alone in the same run.
#include <taglib/fileref.h>
#include <taglib/tpropertymap.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "manager/library.h"
#include "manager/session.h"
#include "result.h"
#include "testsupport/child.h"
#include "testsupport/station.h"
#include "testsupport/wave.h"
#include "yaro_nt.h"

namespace {

namespace fs = std::filesystem;

constexpr int kCopies = 100;
constexpr double kSeconds = 10;

void Run(const std::vector<std::string>& args) {
  const testsupport::ProgramResult r = testsupport::RunProgram(args);
  if (r.exit_code != 0) {
    std::fprintf(stderr, "%s failed: %s\n", args[0].c_str(), r.output.c_str());
    std::exit(1);
  }
}

// The medium's files: one of each format encoded once, copied and tagged under new names.
std::vector<fs::path> MakeFiles(const fs::path& audio, const fs::path& work) {
  const fs::path source = work / "tone.wav";
  testsupport::WriteWave(source, testsupport::Tone(44100, 2, kSeconds));
  struct Format {
    const char* extension;
    std::vector<std::string> codec;
  };
  const Format formats[] = {{".wav", {"-c:a", "pcm_s16le"}},
                            {".mp3", {"-c:a", "libmp3lame", "-b:a", "128k"}},
                            {".ogg", {"-c:a", "libvorbis"}},
                            {".flac", {"-c:a", "flac"}},
                            {".m4a", {"-c:a", "aac", "-b:a", "128k"}}};
  std::vector<fs::path> files;
  for (const Format& f : formats) {
    const fs::path encoded = work / (std::string("encoded") + f.extension);
    std::vector<std::string> args = {FFMPEG_PROGRAM, "-v", "error", "-y", "-i", source.string()};
    args.insert(args.end(), f.codec.begin(), f.codec.end());
    args.push_back(encoded.string());
    Run(args);
    for (int i = 0; i < kCopies; ++i) {
      const fs::path file = audio / ("Artist " + std::to_string(i % 37) + " - Song " + std::to_string(i) + f.extension);
      fs::copy_file(encoded, file, fs::copy_options::overwrite_existing);
      TagLib::FileRef ref(file.c_str(), false);
      ref.tag()->setTitle("Title " + std::to_string(i));
      ref.tag()->setArtist("Artist " + std::to_string(i % 37));
      ref.save();
      files.push_back(file);
    }
  }
  return files;
}

double ScanSeconds(const char* handler, bool loudness) {
  manager::ScanOptions options;
  options.group = "Music";
  options.handler = handler;
  options.media = "MUSIC";
  options.plugin_folder = MARVANE_BIN_DIR;
  options.loudness = {loudness, -23};
  manager::ScanResult result;
  const double start = NowUs();
  if (manager::LibraryScan(options, &result) != 0 || result.added != 5 * kCopies) {
    std::fprintf(stderr, "scan: %d added, %d failed\n", result.added, result.failed);
    std::exit(1);
  }
  return (NowUs() - start) / 1e6;
}

}  // namespace

int main() {
  testsupport::Station station;
  const fs::path dir = station.dir().path();
  fs::create_directories(dir / "audio");
  fs::create_directories(dir / "work");
  const std::string media = "{" + testsupport::YaroPath(dir / "audio") + "/}{}";
  // Two handlers share the folder, so that the second scan finds every file new again.
  station.dir().Write("ci/station.cfg", "Marvane ASC V1.0 SYSTEM\nTYPE GRUP\nNAME 0x1 {Music}{}{}\n_END\n"
                                        "TYPE HAND\nNAME 0x0 {STDMM_AH}\nMEDA 0x1 {MUSIC}" + media + "\n_END\n"
                                        "TYPE HAND\nNAME 0x0 {BENCH_AH}\nMEDA 0x1 {MUSIC}" + media + "\n_END\n");
  station.dir().Write("MARVANE3.cfg", "Marvane ASC V1.0\nTYPE CLI:\nindexsize_cart 2000\n_END\n");
  const std::vector<fs::path> files = MakeFiles(dir / "audio", dir / "work");
  if (!station.Start(SUPERVISOR_PROGRAM) || manager::SessionOpen(kLibraryToolPortName) != 0) return 1;

  // The reference, measured right before each scan so that both see the same load: TagLib's
  // tags and its length from the headers, file by file.
  const auto reference_seconds = [&files] {
    const double start = NowUs();
    long total_ms = 0;
    for (const fs::path& file : files) {
      TagLib::FileRef ref(file.c_str(), true, TagLib::AudioProperties::Average);
      const TagLib::PropertyMap properties = ref.file()->properties();
      total_ms += ref.audioProperties()->lengthInMilliseconds() + static_cast<long>(properties.size());
    }
    if (total_ms <= 0) std::exit(1);
    return (NowUs() - start) / 1e6;
  };
  const double n = static_cast<double>(files.size());
  double reference_s = reference_seconds();
  const double with_loudness_s = ScanSeconds("STDMM_AH", true);
  PrintResult("scan_tracks_loudness", n / with_loudness_s, n / reference_s, "carts/s");
  reference_s = reference_seconds();
  const double without_loudness_s = ScanSeconds("BENCH_AH", false);
  PrintResult("scan_tracks_no_loudness", n / without_loudness_s, n / reference_s, "carts/s");
  manager::SessionClose();
  station.Stop();
  return 0;
}
