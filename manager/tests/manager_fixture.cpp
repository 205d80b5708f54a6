/*
 * Sets up the manager's test station and the helpers its tests use. SetUp extends the base
 * station's config with a shift group and an audio handler, each pointing at a folder of the
 * test's own, and Begin then starts the station and opens the manager session on it. The audio
 * helpers write files into the medium's folder in three ways: through sox, through the handler's
 * own codec chain, or by tagging with TagLib. Scan and ReadCart go through the library scan and
 * the supervisor's cart read.
 */
#include "manager_fixture.h"

#include <taglib/fileref.h>
#include <taglib/tpropertymap.h>

#include <cmath>
#include <cstdio>

#include "ah_mm/audio_file.h"
#include "ah_mm/codec_chain.h"
#include "testsupport/child.h"
#include "testsupport/wave.h"

void ManagerTest::SetUp() {
  StationTest::SetUp();
  std::filesystem::create_directories(dir_ / "audio");
  std::filesystem::create_directories(dir_ / "shifts");
  std::filesystem::create_directories(dir_ / "ci" / "ShiftCFG");
  std::string station = ReadFile("ci/station.cfg");
  // The folder paths are written in the station's own path form with a trailing slash.
  station += "TYPE GRUP\nNAME 0x205 {SHIFTS}{" + Yaro(dir_ / "shifts") + "/}{}\n_END\n";
  station += "TYPE HAND\nNAME 0x0 {STDMM_AH}\nMEDA 0x1 {MUSIC}{" + Yaro(dir_ / "audio") + "/}{}\n_END\n";
  WriteFile("ci/station.cfg", station);
}

void ManagerTest::TearDown() {
  // The session is closed before the base class tears the station down.
  manager::SessionClose();
  StationTest::TearDown();
}

void ManagerTest::Begin(const std::string& shift_cfg) {
  // The file is written only when text is given, with the header line put in front of the caller's
  // text.
  if (!shift_cfg.empty()) WriteFile("ci/ShiftCFG/SHIFT.cfg", "Marvane ASC V3.0 SHIFT\n\n" + shift_cfg);
  Start();
  // A failed ASSERT returns only from Begin, so the calling test keeps running unless it checks
  // for the failure.
  ASSERT_EQ(manager::SessionOpen(kLibraryToolPortName), 0);
}

void ManagerTest::Make(const std::vector<std::string>& args) {
  const testsupport::ProgramResult r = testsupport::RunProgram(args);
  ASSERT_EQ(r.exit_code, 0) << args[0] << ": " << r.output;
}

void ManagerTest::Sine(const std::string& relative, double seconds, double amplitude_dbfs, int channels, int rate) {
  std::filesystem::create_directories(Audio(relative).parent_path());
  char gain[32];
  std::snprintf(gain, sizeof gain, "%.2f", amplitude_dbfs);
  // sox makes the tone from no input (-n) as a 1000 Hz sine of 16-bit samples. The amplitude goes
  // in as a gain with two decimals, so -26 becomes "-26.00".
  Make({SOX_PROGRAM, "-n", "-r", std::to_string(rate), "-c", std::to_string(channels), "-b", "16",
        Audio(relative).string(), "synth", std::to_string(seconds), "sine", "1000", "gain", gain});
}

void ManagerTest::Record(const std::string& relative, const char* format, double seconds) {
  const testsupport::Pcm pcm = testsupport::Tone(32000, 1, seconds);
  AudioStream stream;
  stream.file = ah_mm::AudioFileCreate(Audio(relative).string(), format, pcm.rate, pcm.channels,
                                       ah_mm::kAudioOpenRecord | ah_mm::kAudioOpenEmpty);
  ASSERT_TRUE(stream.file) << format;
  ASSERT_TRUE(ah_mm::CodecRecordingOpen(stream)) << format;
  std::vector<int16_t> samples = pcm.samples;
  auto* bytes = reinterpret_cast<uint8_t*>(samples.data());
  // Each sample is two bytes. For example, one second at 32000 Hz mono makes 64,000 bytes, written
  // as three 16384-byte chunks and a last one of 14,848 bytes.
  const size_t total = samples.size() * 2;
  for (size_t at = 0; at < total; at += 16384)
    ASSERT_GE(ah_mm::CodecStreamWrite(stream, std::span<uint8_t>(bytes + at, std::min<size_t>(16384, total - at))), 0);
  // The codec chain is closed before the file is released.
  ah_mm::CodecChainClose(stream);
  ah_mm::AudioFileRelease(stream.file);
}

bool ManagerTest::Tag(const std::filesystem::path& file, const std::string& title, const std::string& artist,
                      const std::string& album, const std::string& genre) {
  TagLib::FileRef ref(file.c_str(), false);
  // A file that TagLib cannot open, or that has no tag, makes this return false without writing
  // anything.
  if (ref.isNull() || !ref.tag()) return false;
  ref.tag()->setTitle(TagLib::String(title, TagLib::String::UTF8));
  ref.tag()->setArtist(TagLib::String(artist, TagLib::String::UTF8));
  ref.tag()->setAlbum(TagLib::String(album, TagLib::String::UTF8));
  ref.tag()->setGenre(TagLib::String(genre, TagLib::String::UTF8));
  return ref.save();
}

manager::ScanResult ManagerTest::Scan(const manager::LoudnessSetting& loudness) {
  manager::ScanOptions options;
  options.group = "Music";
  options.media = "MUSIC";
  options.plugin_folder = MARVANE_BIN_DIR;
  options.loudness = loudness;
  manager::ScanResult result;
  // A failed scan is reported without ending the test, so the partial result is still returned.
  EXPECT_EQ(manager::LibraryScan(options, &result), 0);
  return result;
}

CartEntry* ManagerTest::ReadCart(const std::string& id) {
  CartList* list = NewList();
  // The cart is read from the group Music into a fresh list, with all flags set.
  const Reply r = Send({SV_CART_READ, reinterpret_cast<intptr_t>(list), 0, {0, 0, 0, SV_OPT_ALL_FLAGS}, id.c_str(), "Music", 0, kEntryBaseSize});
  EXPECT_EQ(r.secondary, 1) << id;
  // With no match, the expectation above fails and null is returned.
  return r.secondary > 0 ? First(list) : nullptr;
}
