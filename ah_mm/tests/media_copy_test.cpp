// Copying a cart's file between media: a target volume with exactly the file's size free takes
// the copy, one byte less refuses it and leaves nothing behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "ah_mm/handler/media.h"
#include "testsupport/station.h"

namespace ah_mm {
namespace {

int64_t g_free = 0;
int64_t FreeAsSet(const std::string&) { return g_free; }

TEST(MediaCopyTest, ExactlyEnoughSpaceCopiesAndOneByteLessRefuses) {
  testsupport::Station station;
  const auto& dir = station.dir().path();
  // Larger than one copy block, and not a multiple of it.
  std::string bytes(131072 * 2 + 4321, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + i / 5000);
  station.dir().Write("from/song.wav", bytes);
  const std::string from = testsupport::YaroPath(dir / "from") + "/";
  const auto size = static_cast<int64_t>(bytes.size());
  const struct {
    const char* target;
    int64_t free;
    bool copied;
  } cases[] = {
      {"exact", size, true},
      {"short", size - 1, false},
      {"unknown", -1, false},
      {"plenty", int64_t{1} << 50, true},
      {"deep/er/still", size, true},  // missing folders are made
  };
  for (const auto& c : cases) {
    g_free = c.free;
    const std::string to = testsupport::YaroPath(dir / c.target) + "/";
    EXPECT_EQ(MediaFileCopy(from, to, "song.wav", FreeAsSet), c.copied) << c.target;
    const auto copy = dir / c.target / "song.wav";
    if (c.copied) {
      EXPECT_EQ(station.dir().Read(std::string(c.target) + "/song.wav"), bytes) << c.target;
    } else {
      EXPECT_FALSE(std::filesystem::exists(copy)) << c.target;
    }
  }
  g_free = size;
  EXPECT_FALSE(MediaFileCopy(from, testsupport::YaroPath(dir / "exact") + "/", "missing.wav", FreeAsSet));
  EXPECT_TRUE(station.dir().Read("from/song.wav") == bytes) << "the source is kept";
}

}  // namespace
}  // namespace ah_mm
