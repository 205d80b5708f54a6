// Outside input at its worst: damaged and absurd headers and tags, names with odd characters,
// folders that loop through links and paths too long for a cart. The scan keeps going, adds
// what plays and reports the rest.
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>

#include "manager_fixture.h"

namespace {

namespace fs = std::filesystem;

void Bytes(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

std::string Le32(uint32_t v) {
  return std::string{static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16), static_cast<char>(v >> 24)};
}

bool ValidUtf8WithoutControls(const std::string& text) {
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) return false;
    const size_t n = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
    if (n == 0 || i + n > text.size()) return false;
    for (size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    i += n;
  }
  return true;
}

class HostileTest : public ManagerTest {};

TEST_F(HostileTest, DamagedFilesOddNamesAndLoopingFoldersNeverStopTheScan) {
  Begin();
  std::mt19937 random(12345);
  std::string noise(65536, '\0');
  for (char& c : noise) c = static_cast<char>(random());
  Bytes(Audio("random noise.mp3"), noise);
  Bytes(Audio("empty file.wav"), "");
  // A wave header that promises far more than the file holds, and one with no channels or rate.
  const std::string fmt = "fmt " + Le32(16) + std::string("\x01\x00\x02\x00", 4) + Le32(44100) + Le32(176400) +
                          std::string("\x04\x00\x10\x00", 4);
  Bytes(Audio("truncated data.wav"), "RIFF" + Le32(0xFFFFFFF0u) + "WAVE" + fmt + "data" + Le32(0x7FFFFFF0u) + noise.substr(0, 100));
  Bytes(Audio("no channels.wav"), "RIFF" + Le32(100) + "WAVE" + "fmt " + Le32(16) + std::string(16, '\0') + "data" +
                                      Le32(1000) + std::string(1000, '\0'));
  Bytes(Audio("absurd fmt size.wav"), "RIFF" + Le32(100) + "WAVE" + "fmt " + Le32(0xFFFFFFFFu) + noise.substr(0, 200));
  // An ID3 tag claiming almost 256 MB in front of nothing.
  Bytes(Audio("absurd id3.mp3"), std::string("ID3\x04\x00\x00\x7F\x7F\x7F\x7F", 10) + noise.substr(0, 3000));

  // Real audio under names a shell would trip over, and with tags far too long.
  const char* odd[] = {"quote'\"$(x) ;name.wav", "\xC3\xBC\xC3\xB1\xC3\xAD\xC3\xA7\xC3\xB8" "d\xC3\xA9 \xE2\x9C\x93.wav",
                       "-leading dash.wav", "%s%n%x.wav", "   spaces   .wav"};
  for (const char* name : odd) Sine(name, 1.0, -20);
  Sine("long tags.wav", 1.0, -20);
  std::string title;
  for (int i = 0; i < 200; ++i) title += "\xC3\xA9";  // é, two bytes each
  ASSERT_TRUE(Tag(Audio("long tags.wav"), title + "\x01\x02", std::string(500, 'A') + "\t\n", "Album\x7F"));

  // Links that lead back up the tree, a link to itself, and a folder path too long to keep.
  fs::create_directories(Audio("loop/deeper"));
  fs::create_symlink("../..", Audio("loop/deeper/up"));
  fs::create_symlink("self", Audio("self"));
  Sine("loop/deeper/inside.wav", 1.0, -20);
  std::string deep = "deep";
  for (int i = 0; i < 6; ++i) deep += "/" + std::string(40, 'd');
  fs::create_directories(Audio(deep));
  Sine(deep + "/too far.wav", 1.0, -20);
  // Names the scan passes over.
  Bytes(Audio("abc"), noise.substr(0, 100));
  Bytes(Audio("setup.exe"), noise.substr(0, 100));

  const manager::ScanResult result = Scan({true, -23});
  // Every odd name and the file inside the looping folder are carts, each once.
  int odd_added = 0, inside = 0;
  for (const manager::ScanFile& file : result.files) {
    SCOPED_TRACE(file.source);
    for (const char* name : odd)
      if (file.source == name && file.problem.empty()) ++odd_added;
    if (file.source == "loop/deeper/inside.wav") ++inside;
    EXPECT_EQ(file.source.find("too far"), std::string::npos);
    EXPECT_EQ(file.source.find("up/"), std::string::npos);
    if (file.source == "long tags.wav") {
      ASSERT_TRUE(file.problem.empty()) << file.problem;
      CartEntry* cart = ReadCart(file.cart_id);
      for (int field : {kUserFieldTitle, kUserFieldArtist, kUserFieldAlbum}) {
        const std::string value = manager::CartFieldGet(cart, field);
        EXPECT_LE(value.size(), manager::kTagTextMax);
        EXPECT_TRUE(ValidUtf8WithoutControls(value)) << value;
      }
      EXPECT_EQ(manager::CartFieldGet(cart, kUserFieldTitle).size(), 78u);
      EXPECT_EQ(manager::CartFieldGet(cart, kUserFieldAlbum), "Album");
    }
    // Damaged files are reported, never made carts without audio.
    if (file.source == "empty file.wav" || file.source == "truncated data.wav" || file.source == "no channels.wav" ||
        file.source == "absurd fmt size.wav" || file.source == "absurd id3.mp3") {
      EXPECT_FALSE(file.problem.empty() && file.length_ms <= 0);
    }
    if (file.problem.empty()) {
      EXPECT_GT(file.length_ms, 0);
      EXPECT_FALSE(file.cart_id.empty());
    }
  }
  EXPECT_EQ(odd_added, static_cast<int>(std::size(odd)));
  EXPECT_EQ(inside, 1);
  EXPECT_GE(result.skipped, 2);  // the path too long, the folder met again through its link
  EXPECT_EQ(result.added + result.failed, static_cast<int>(result.files.size()));
}

TEST_F(HostileTest, UnknownGroupMediumOrMissingFolderIsRefused) {
  Begin();
  manager::ScanOptions options;
  options.group = "Music";
  options.media = "MUSIC";
  manager::ScanResult result;
  options.group = "No Such Group";
  EXPECT_EQ(manager::LibraryScan(options, &result), -2);
  options.group = "Music";
  options.media = "NOWHERE";
  EXPECT_EQ(manager::LibraryScan(options, &result), -3);
  options.media = "MUSIC";
  options.handler = "OTHER_AH";
  EXPECT_EQ(manager::LibraryScan(options, &result), -3);
  options.handler = "STDMM_AH";
  fs::remove_all(dir_ / "audio");
  EXPECT_EQ(manager::LibraryScan(options, &result), -4);
}

}  // namespace
