// Scan New Tracks, ReScan ID3 and ReScan Length through the real supervisor, on small files of
// every format the handler plays, tagged with TagLib.
#include <taglib/fileref.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>

#include "manager_fixture.h"
#include "testsupport/wave.h"

namespace {

namespace fs = std::filesystem;

// Returns the first entry of result.files whose source equals the given relative path, or null
// when none does. The pointer points into result, so it is only good while that result lives.
const manager::ScanFile* Find(const manager::ScanResult& result, const std::string& source) {
  for (const manager::ScanFile& file : result.files)
    if (file.source == source) return &file;
  return nullptr;
}

// Source() and Encode() build the test's input audio: one stereo tone is written once, then
// FFMPEG_PROGRAM turns it into each format using the codec options it is given.
class ScanTest : public ManagerTest {
 protected:
  // A two-second stereo tone to feed the outside encoders.
  std::string Source() {
    const fs::path path = dir_ / "src.wav";
    // The tone is written only on the first call, so every encoding in a test starts from the same
    // file.
    if (!fs::exists(path)) testsupport::WriteWave(path, testsupport::Tone(44100, 2, 2.0));
    return path.string();
  }
  void Encode(const std::string& relative, std::vector<std::string> codec) {
    // The output folder is made first, because the encoder writes into it but does not create it.
    fs::create_directories(Audio(relative).parent_path());
    // The command is the program, quiet logging, the tone as input, the codec options, and the
    // output path last, e.g. -v error -i src.wav -c:a flac lossless.flac.
    std::vector<std::string> args = {FFMPEG_PROGRAM, "-v", "error", "-i", Source()};
    args.insert(args.end(), codec.begin(), codec.end());
    args.push_back(Audio(relative).string());
    Make(args);
  }
};

// There are eight files, one per format the handler plays. Five carry tags; the other three give
// their names only through a file name of the form Artist - Title, so both sources of names are
// checked.
TEST_F(ScanTest, EveryFormatBecomesACartWithItsTagsLengthAndAudioBlock) {
  Begin();
  fs::create_directories(Audio("Jazz/Blue Album"));
  fs::copy_file(Source(), Audio("Jazz/Blue Album/wave song.wav"));
  Encode("tagged.mp3", {"-c:a", "libmp3lame", "-b:a", "128k"});
  // TWOLAME_PROGRAM writes an untagged layer-two stream, so its title and artist must come from
  // the dash in its name. Its format is still expected to begin with MP3 192K.
  Make({TWOLAME_PROGRAM, "--quiet", "-b", "192", Source(), Audio("Layer Two - Raw Stream.mp2").string()});
  Encode("vorbis.ogg", {"-c:a", "libvorbis"});
  Encode("lossless.flac", {"-c:a", "flac"});
  Encode("apple.m4a", {"-c:a", "aac", "-b:a", "96k"});
  Record("Logger - Log Coding.wav", "PCM LOG", 2.0);
  Record("Delta Band - Delta Coding.wav", "PCM DELTA", 2.0);
  ASSERT_TRUE(Tag(Audio("tagged.mp3"), "Mp3 Title", "Mp3 Artist", "Mp3 Album", "Jazz"));
  ASSERT_TRUE(Tag(Audio("vorbis.ogg"), "Ogg Title", "Ogg Artist", "Ogg Album"));
  ASSERT_TRUE(Tag(Audio("lossless.flac"), "Flac Title", "Flac Artist"));
  ASSERT_TRUE(Tag(Audio("apple.m4a"), "M4a Title", "M4a Artist"));
  ASSERT_TRUE(Tag(Audio("Jazz/Blue Album/wave song.wav"), "Wave Title", "Wave Artist"));

  // Every file is new, so found and added both count all eight, and none fails.
  const manager::ScanResult result = Scan();
  EXPECT_EQ(result.found, 8);
  EXPECT_EQ(result.added, 8);
  EXPECT_EQ(result.failed, 0);

  struct Case {
    const char* source;
    const char* format_prefix;
    const char* title;
    const char* artist;
    int length_ms;
  };
  // Each tone lasts two seconds, so every expected length is 2000 ms. The format is matched only
  // as a prefix, so MP3 128K passes whatever text follows it.
  const Case cases[] = {
      {"Jazz/Blue Album/wave song.wav", "PCM 16Bit", "Wave Title", "Wave Artist", 2000},
      {"tagged.mp3", "MP3 128K", "Mp3 Title", "Mp3 Artist", 2000},
      {"Layer Two - Raw Stream.mp2", "MP3 192K", "Raw Stream", "Layer Two", 2000},
      {"vorbis.ogg", "OGG", "Ogg Title", "Ogg Artist", 2000},
      {"lossless.flac", "FLAC", "Flac Title", "Flac Artist", 2000},
      {"apple.m4a", "M4A", "M4a Title", "M4a Artist", 2000},
      {"Logger - Log Coding.wav", "PCM LOG", "Log Coding", "Logger", 2000},
      {"Delta Band - Delta Coding.wav", "PCM DELTA", "Delta Coding", "Delta Band", 2000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    const manager::ScanFile* file = Find(result, c.source);
    ASSERT_NE(file, nullptr);
    EXPECT_TRUE(file->problem.empty()) << file->problem;
    ASSERT_FALSE(file->cart_id.empty());
    // None of these paths holds an {ID} marker, so each cart gets a generated identifier starting
    // with CID_.
    EXPECT_EQ(file->cart_id.rfind("CID_", 0), 0u);
    CartEntry* cart = ReadCart(file->cart_id);
    ASSERT_NE(cart, nullptr);
    EXPECT_EQ(manager::CartFieldGet(cart, 1), c.title);
    EXPECT_EQ(manager::CartFieldGet(cart, 2), c.artist);
    EXPECT_STREQ(cart->audio->handler, "STDMM_AH");
    EXPECT_STREQ(cart->audio->resident_media, "MUSIC");
    EXPECT_STREQ(cart->audio->source, c.source);
    EXPECT_EQ(std::string(cart->audio->format).rfind(c.format_prefix, 0), 0u) << cart->audio->format;
    EXPECT_STREQ(cart->resident_group, "Music");
    // A tolerance of 60 ms either way is allowed, so any length from 1940 to 2060 passes.
    EXPECT_NEAR(manager::CartLengthOf(cart), c.length_ms, 60);
    // The scan must leave play points 2 and 3 at one position.
    EXPECT_EQ(cart->play->points[2].position_ms, cart->play->points[3].position_ms);
    EXPECT_EQ(cart->play->next_link[1], 0);  // short carts keep no segue
  }
  // The MP3's other tags, and the album and artist a path gives.
  CartEntry* mp3 = ReadCart(Find(result, "tagged.mp3")->cart_id);
  // The album comes from the MP3's tag. The genre, passed to Tag as its fifth argument, comes back
  // in the type field.
  EXPECT_EQ(manager::CartFieldGet(mp3, kUserFieldAlbum), "Mp3 Album");
  EXPECT_EQ(manager::CartFieldGet(mp3, kUserFieldType), "Jazz");

  // Files already in the library are not proposed again.
  const manager::ScanResult again = Scan();
  // A second scan over the unchanged folder counts all eight files as found and known, and adds
  // none.
  EXPECT_EQ(again.found, 8);
  EXPECT_EQ(again.known, 8);
  EXPECT_EQ(again.added, 0);
}

// NamesFromPath is tested alone, without a running supervisor. Folders give the artist and album,
// and a dash in the file name splits artist from title. Markers such as {AR}, {TL}, {GN} and {ID}
// set fields directly, even in a folder name. Only the last extension is dropped, so a.b.c -
// d.e.mp3 gives d.e by a.b.c. An empty path gives empty names.
TEST_F(ScanTest, NamesComeFromPathMarkersFoldersAndDashes) {
  struct Case {
    const char* path;
    const char* title;
    const char* artist;
    const char* album;
    const char* id;
    const char* genre;
  };
  const Case cases[] = {
      {"Artist/Album/Song.mp3", "Song", "Artist", "Album", "", ""},
      {"Artist/Song.mp3", "Song", "Artist", "", "", ""},
      {"Folder/Some One - Some Song.wav", "Some Song", "Some One", "", "", ""},
      {"{AR}Band{TL}Tune{GN}Pop/x.wav", "Tune", "Band", "", "", "Pop"},
      {"{ID}JINGLE1{TL}Morning Jingle.wav", "Morning Jingle", "", "", "JINGLE1", ""},
      {"plain.mp3", "plain", "", "", "", ""},
      {"a.b.c - d.e.mp3", "d.e", "a.b.c", "", "", ""},
      {"", "", "", "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const manager::PathNames names = manager::NamesFromPath(c.path);
    EXPECT_EQ(names.title, c.title);
    EXPECT_EQ(names.artist, c.artist);
    EXPECT_EQ(names.album, c.album);
    EXPECT_EQ(names.cart_id, c.id);
    EXPECT_EQ(names.genre, c.genre);
  }
}

// The segue begins at sixty seconds: a tone of 59.999 s keeps next_link[1] at 0, while one of
// exactly 60.0 s gets -3000.
TEST_F(ScanTest, SegueOffsetFromSixtySecondsOn) {
  Begin();
  Sine("short.wav", 59.999, -20, 1, 8000);
  Sine("long.wav", 60.0, -20, 1, 8000);
  const manager::ScanResult result = Scan();
  ASSERT_EQ(result.added, 2);
  CartEntry* shorter = ReadCart(Find(result, "short.wav")->cart_id);
  CartEntry* longer = ReadCart(Find(result, "long.wav")->cart_id);
  EXPECT_EQ(manager::CartLengthOf(shorter), 59999);
  EXPECT_EQ(shorter->play->next_link[1], 0);
  EXPECT_EQ(manager::CartLengthOf(longer), 60000);
  EXPECT_EQ(longer->play->next_link[1], -3000);
}

// The {ID} marker makes the cart identifier JINGLE1. A later file whose marker differs only in
// case clashes with it and is counted as failed with an already-in-the-library problem. The first
// cart keeps its title, Morning.
TEST_F(ScanTest, AnIdentifierFromThePathNeverReplacesACart) {
  Begin();
  Sine("{ID}JINGLE1{TL}Morning.wav", 1.0, -20);
  manager::ScanResult result = Scan();
  ASSERT_EQ(result.added, 1);
  EXPECT_EQ(result.files[0].cart_id, "JINGLE1");
  Sine("later/{ID}jingle1{TL}Evening.wav", 1.0, -20);
  result = Scan();
  EXPECT_EQ(result.added, 0);
  ASSERT_EQ(result.failed, 1);
  EXPECT_NE(result.files[0].problem.find("already in the library"), std::string::npos);
  EXPECT_EQ(manager::CartFieldGet(ReadCart("JINGLE1"), 1), "Morning");
}

TEST_F(ScanTest, RescanReadsChangedTagsAndLengthsAndSavesOnlyWhatChanged) {
  Begin();
  Sine("Old Artist - Old Title.wav", 2.0, -20);
  Sine("steady.wav", 2.0, -20);
  ASSERT_TRUE(Tag(Audio("steady.wav"), "Steady", "Same"));
  const manager::ScanResult result = Scan();
  ASSERT_EQ(result.added, 2);
  const std::string changing = Find(result, "Old Artist - Old Title.wav")->cart_id;

  ASSERT_TRUE(Tag(Audio("Old Artist - Old Title.wav"), "New Title", "New Artist", "New Album"));
  manager::RescanResult tags;
  // Tags are reread for every cart of the Music group. Both carts are checked, but only the
  // retagged one counts as changed, because steady.wav still has the tags it was scanned with.
  ASSERT_EQ(manager::LibraryRescan("Music", manager::Rescan::kTags, MARVANE_BIN_DIR, nullptr, nullptr, &tags), 0);
  EXPECT_EQ(tags.carts, 2);
  EXPECT_EQ(tags.checked, 2);
  EXPECT_EQ(tags.changed, 1);
  CartEntry* cart = ReadCart(changing);
  EXPECT_EQ(manager::CartFieldGet(cart, 1), "New Title");
  EXPECT_EQ(manager::CartFieldGet(cart, 2), "New Artist");
  EXPECT_EQ(manager::CartFieldGet(cart, kUserFieldAlbum), "New Album");
  EXPECT_EQ(manager::CartLengthOf(cart), 2000);

  // The file is replaced by a longer take; then its audio goes missing.
  Sine("Old Artist - Old Title.wav", 75.0, -20, 1, 8000);
  manager::RescanResult lengths;
  // A length rescan after replacing the file with a 75 s take sets the length to 75000. A segue
  // appears because 75 s is past sixty seconds, and the title from the tag rescan is kept.
  ASSERT_EQ(manager::LibraryRescan("Music", manager::Rescan::kLength, MARVANE_BIN_DIR, nullptr, nullptr, &lengths), 0);
  EXPECT_EQ(lengths.changed, 1);
  cart = ReadCart(changing);
  EXPECT_EQ(manager::CartLengthOf(cart), 75000);
  EXPECT_EQ(cart->play->next_link[1], -3000);
  EXPECT_EQ(manager::CartFieldGet(cart, 1), "New Title");

  fs::remove(Audio("steady.wav"));
  // With steady.wav deleted, its cart counts as missing rather than changed. The result object is
  // reused here, and a group that does not exist makes LibraryRescan return -2.
  ASSERT_EQ(manager::LibraryRescan("Music", manager::Rescan::kLength, MARVANE_BIN_DIR, nullptr, nullptr, &lengths), 0);
  EXPECT_EQ(lengths.changed, 0);
  EXPECT_EQ(lengths.missing, 1);
  EXPECT_EQ(manager::LibraryRescan("No Such Group", manager::Rescan::kTags, MARVANE_BIN_DIR, nullptr, nullptr, &lengths), -2);
}

// Each cart's volume is the target minus the measured loudness: -23 - (-30) = +7 dB, -23 - (-12) =
// -11 dB, and -23 - (-20) = -3 dB.
TEST_F(ScanTest, LoudnessBringsEachCartToTheTargetWithoutClipping) {
  Begin();
  // A 1 kHz sine of amplitude A dBFS on both channels reads A LUFS; on one channel, played on
  // both sides of the bus, the same.
  Sine("quiet.wav", 4.0, -30);
  Sine("loud.wav", 4.0, -12);
  Sine("mono.wav", 4.0, -20, 1);
  Sine("hot.wav", 4.0, -3);
  manager::LoudnessSetting setting{true, -23};
  const manager::ScanResult result = Scan(setting);
  ASSERT_EQ(result.added, 4);
  struct Case {
    const char* source;
    double lufs;
    double volume_db;
  };
  for (const Case& c : {Case{"quiet.wav", -30, 7}, Case{"loud.wav", -12, -11}, Case{"mono.wav", -20, -3}}) {
    SCOPED_TRACE(c.source);
    const manager::ScanFile* file = Find(result, c.source);
    ASSERT_TRUE(file->loudness_measured);
    EXPECT_NEAR(file->integrated_lufs, c.lufs, 0.5);
    CartEntry* cart = ReadCart(file->cart_id);
    // Volume is kept in 256ths of a dB, so +7 dB is stored as 1792. Both channels must hold the
    // same value.
    EXPECT_NEAR(cart->play->volume[0] / 256.0, c.volume_db, 0.5);
    EXPECT_EQ(cart->play->volume[0], cart->play->volume[1]);
    const manager::CartLoudness kept = manager::CartLoudnessRead(cart->play);
    EXPECT_TRUE(kept.measured);
    EXPECT_NEAR(kept.integrated_lufs, c.lufs, 0.5);
    EXPECT_NEAR(kept.target_lufs, -23, 0.01);
  }
  // With a target of 0 LUFS the hot file would need +3 dB; its true peak allows only +2.
  fs::remove(Audio("quiet.wav"));
  fs::remove(Audio("loud.wav"));
  fs::remove(Audio("mono.wav"));
  // The file is renamed so the next scan sees a new file rather than a known one, and measures it
  // again against the new target.
  fs::rename(Audio("hot.wav"), Audio("hot again.wav"));
  const manager::ScanResult hot = Scan({true, 0});
  const manager::ScanFile* file = Find(hot, "hot again.wav");
  ASSERT_NE(file, nullptr);
  EXPECT_NEAR(file->true_peak_dbtp, -3, 0.5);
  // A gain of +3 dB would raise the -3 dBTP peak to 0, so the gain stops at +2 dB, leaving the
  // peak at -1 dBTP.
  EXPECT_NEAR(file->volume_db, 2, 0.5);
  const manager::CartLoudness kept = manager::CartLoudnessRead(ReadCart(file->cart_id)->play);
  EXPECT_NEAR(kept.true_peak_dbtp, -3, 0.5);

  // Loudness off: the volume stays at 0 dB and nothing is marked as measured.
  Sine("unmeasured.wav", 2.0, -30);
  const manager::ScanResult off = Scan();
  file = Find(off, "unmeasured.wav");
  ASSERT_NE(file, nullptr);
  EXPECT_FALSE(file->loudness_measured);
  CartEntry* cart = ReadCart(file->cart_id);
  EXPECT_EQ(cart->play->volume[0], 0);
  EXPECT_FALSE(manager::CartLoudnessRead(cart->play).measured);
}

// A TYPE LOUD block turns measuring on with a default target of -23, with or without the header
// line and with CRLF line ends. TARG changes the target, but 40 or a non-number leaves -23. A
// block of another type leaves measuring off, and a TARG after _END is ignored.
TEST_F(ScanTest, LoudnessSettingText) {
  struct Case {
    const char* text;
    bool enabled;
    double target;
  };
  const Case cases[] = {
      {"", false, -23},
      {"Marvane ASC V1.0 MANAGER\nTYPE LOUD\n_END\n", true, -23},
      {"Marvane ASC V1.0 MANAGER\nTYPE LOUD\nTARG -16\n_END\n", true, -16},
      {"TYPE LOUD\r\nTARG -18.5\r\n_END\r\n", true, -18.5},
      {"TYPE LOUD\nTARG 40\n_END\n", true, -23},
      {"TYPE LOUD\nTARG nonsense\n_END\n", true, -23},
      {"TYPE OTHR\nTARG -16\n_END\n", false, -23},
      {"TYPE LOUD\n_END\nTARG -16\n", true, -23},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const manager::LoudnessSetting s = manager::LoudnessSettingParse(c.text);
    EXPECT_EQ(s.enabled, c.enabled);
    EXPECT_DOUBLE_EQ(s.target_lufs, c.target);
  }
}

}  // namespace
