// Audio files found through the runtime's files: assigns, drive letters, and names that must
// stay inside the media directory they are given with.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ah_mm/audio_file.h"
#include "yaro_nt.h"

namespace ah_mm {
namespace {

namespace fs = std::filesystem;

// A station of its own: the drive T: on a temporary directory and CART_INFO: inside it.
class AudioFilePathsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "ah_mm_paths_XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    base_ = pattern;
    root_ = base_ / "drive";
    fs::create_directories(root_ / "CartInfo" / "audio");
    const fs::path registry = base_ / "registry";
    std::ofstream(registry) << "[Drives]\nT\t" << root_.string() << "\tSTATION\n";
    ASSERT_EQ(setenv("YARO_REGISTRY", registry.c_str(), 1), 0);
    ASSERT_GE(FileRegistryLoad(), 0);
    ASSERT_NE(FileAssignSet("CART_INFO:", "T::CartInfo\\"), nullptr);
  }
  void TearDown() override { fs::remove_all(base_); }

  static std::vector<int16_t> Ramp(size_t count) {
    std::vector<int16_t> samples(count);
    for (size_t i = 0; i < count; ++i) samples[i] = static_cast<int16_t>(i * 37 - 16000);
    return samples;
  }

  static void Release(AudioFile* af) {
    testing::internal::CaptureStdout();
    AudioFileRelease(af);
    testing::internal::GetCapturedStdout();
  }

  fs::path base_;
  fs::path root_;  // the directory behind T:
};

// A recording made through an assign lands under the assign's target and reads back, by the
// assign, by the drive letter and by directory and name, with its length and samples.
TEST_F(AudioFilePathsTest, RecordingThroughAnAssignReadsBackByEveryPath) {
  const std::vector<int16_t> samples = Ramp(8000);  // one second at 8 kHz
  testing::internal::CaptureStdout();
  AudioFile* rec = AudioFileCreate("CART_INFO:audio\\", "take.wav", "PCM 16Bit", 8000, 1,
                                   kAudioOpenRecord | kAudioOpenEmpty);
  testing::internal::GetCapturedStdout();
  ASSERT_TRUE(rec);
  EXPECT_STREQ(rec->path, "CART_INFO:audio\\take.wav");
  std::vector<uint8_t> bytes(samples.size() * 2);
  std::memcpy(bytes.data(), samples.data(), bytes.size());
  EXPECT_EQ(AudioFileWrite(*rec, bytes), static_cast<int>(bytes.size()));
  Release(rec);
  const fs::path on_disk = root_ / "CartInfo" / "audio" / "take.wav";
  ASSERT_TRUE(fs::exists(on_disk));
  EXPECT_EQ(fs::file_size(on_disk), 44 + bytes.size());

  struct Case {
    std::string directory, name;
  } cases[] = {
      {"", "CART_INFO:audio\\take.wav"},
      {"", "T::CartInfo\\audio\\take.wav"},
      {"", "STATION::CartInfo/audio/take.wav"},
      {"CART_INFO:audio", "take.wav"},
      {"T::CartInfo\\audio\\", "take.wav"},
  };
  for (const Case& c : cases) {
    std::string format;
    testing::internal::CaptureStdout();
    AudioFile* af = AudioFileOpen(c.directory, c.name, kAudioOpenPlay, &format);
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(af) << c.directory << c.name;
    EXPECT_EQ(format, "PCM 16Bit");
    EXPECT_EQ(af->length_ms, 1000);
    EXPECT_EQ(af->sample_rate, 8000);
    EXPECT_EQ(fs::path(af->system_path), on_disk);
    std::vector<uint8_t> read(bytes.size());
    EXPECT_EQ(AudioFileRead(*af, read), static_cast<int>(read.size()));
    EXPECT_EQ(read, bytes) << c.directory << c.name;
    Release(af);
  }
}

// A name handed in beside a directory is a plain file name: one that climbs out, names a
// sub-directory or brings a path of its own is refused, and the file it points at is neither
// read nor created nor cut short.
TEST_F(AudioFilePathsTest, NamesBesideADirectoryStayInside) {
  testing::internal::CaptureStdout();
  AudioFile* outside = AudioFileCreate("T::", "outside.wav", "PCM 16Bit", 8000, 1, kAudioOpenRecord | kAudioOpenEmpty);
  ASSERT_TRUE(outside);
  std::vector<uint8_t> bytes(1600, 0x11);
  AudioFileWrite(*outside, bytes);
  AudioFileRelease(outside);
  testing::internal::GetCapturedStdout();
  const auto outside_size = fs::file_size(root_ / "outside.wav");
  fs::create_directories(root_ / "CartInfo" / "audio" / "sub");
  fs::copy_file(root_ / "outside.wav", root_ / "CartInfo" / "audio" / "sub" / "x.wav");

  for (const char* name : {"..\\..\\outside.wav", "../../outside.wav", "..", ".", "\\outside.wav",
                           "/outside.wav", "sub\\x.wav", "sub/x.wav", "T::outside.wav",
                           "CART_INFO:..\\outside.wav", "", "new\\made.wav"}) {
    testing::internal::CaptureStdout();
    EXPECT_FALSE(AudioFileOpen("CART_INFO:audio\\", name, kAudioOpenPlay)) << name;
    EXPECT_FALSE(AudioFileCreate("CART_INFO:audio\\", name, "PCM 16Bit", 8000, 1,
                                 kAudioOpenRecord | kAudioOpenEmpty))
        << name;
    testing::internal::GetCapturedStdout();
  }
  EXPECT_EQ(fs::file_size(root_ / "outside.wav"), outside_size);
  EXPECT_EQ(fs::file_size(root_ / "CartInfo" / "audio" / "sub" / "x.wav"), outside_size);
  EXPECT_FALSE(fs::exists(root_ / "CartInfo" / "audio" / "new"));
}

// Symbolic links in a media directory: one that leads out of it (absolutely or by "..") is
// neither played nor recorded through, and the file outside is left as it was; links that stay
// inside, and a media directory that is itself a link, are followed.
TEST_F(AudioFilePathsTest, LinksOutOfTheDirectoryAreRefused) {
  const fs::path audio = root_ / "CartInfo" / "audio";
  for (const auto& [directory, name] : {std::pair{"T::", "outside.wav"}, {"CART_INFO:", "inside.wav"}}) {
    testing::internal::CaptureStdout();
    AudioFile* made = AudioFileCreate(directory, name, "PCM 16Bit", 8000, 1, kAudioOpenRecord | kAudioOpenEmpty);
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(made) << name;
    std::vector<uint8_t> bytes(1600, 0x11);
    AudioFileWrite(*made, bytes);
    Release(made);
  }
  const auto outside_size = fs::file_size(root_ / "outside.wav");
  fs::create_directories(audio / "sub");
  fs::copy_file(root_ / "outside.wav", audio / "sub" / "kept.wav");
  fs::create_symlink(root_ / "outside.wav", audio / "link_out.wav");
  fs::create_symlink("../../outside.wav", audio / "relative_out.wav");
  fs::create_symlink("../inside.wav", audio / "up_one.wav");  // CartInfo/, above the medium
  fs::create_symlink(root_ / "missing.wav", audio / "dangling_out.wav");
  fs::create_symlink("sub/kept.wav", audio / "alias.wav");
  fs::create_symlink(audio, root_ / "linked_audio");

  for (const char* name : {"link_out.wav", "relative_out.wav", "up_one.wav", "dangling_out.wav"}) {
    testing::internal::CaptureStdout();
    EXPECT_FALSE(AudioFileOpen("CART_INFO:audio\\", name, kAudioOpenPlay)) << name;
    EXPECT_FALSE(AudioFileCreate("CART_INFO:audio\\", name, "PCM 16Bit", 8000, 1, kAudioOpenRecord | kAudioOpenEmpty))
        << name;
    EXPECT_FALSE(AudioFileCreate("CART_INFO:audio\\", name, "PCM 16Bit", 8000, 1, kAudioOpenRecord)) << name;
    testing::internal::GetCapturedStdout();
  }
  EXPECT_EQ(fs::file_size(root_ / "outside.wav"), outside_size);
  EXPECT_EQ(fs::file_size(root_ / "CartInfo" / "inside.wav"), outside_size);
  EXPECT_FALSE(fs::exists(root_ / "missing.wav"));

  for (const char* directory : {"CART_INFO:audio\\", "T::linked_audio\\"}) {
    testing::internal::CaptureStdout();
    AudioFile* af = AudioFileOpen(directory, "alias.wav", kAudioOpenPlay);
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(af) << directory;
    EXPECT_EQ(af->length_ms, 100);
    Release(af);
  }
}

// Paths that lead nowhere are refused with the handler's message.
TEST_F(AudioFilePathsTest, PathsThatLeadNowhereFail) {
  for (const char* path : {"NOSUCH:x.wav", "Q::x.wav", "CART_INFO:audio\\missing.wav"}) {
    testing::internal::CaptureStdout();
    EXPECT_FALSE(AudioFileOpen(path, kAudioOpenPlay)) << path;
    EXPECT_EQ(testing::internal::GetCapturedStdout(), std::string("FailedOpen <") + path + ">\n");
  }
}

}  // namespace
}  // namespace ah_mm

namespace ah_mm {
namespace {

// Pipes and devices in a file's place: opening one never waits for its other end, and what was
// opened is refused, even when a writer holds the pipe open without writing (a read would wait
// for it forever).
TEST(AudioFileNonRegularTest, PipesAndDevicesAreRefusedWithoutWaiting) {
  const fs::path dir = fs::temp_directory_path() / ("ah_mm_fifo_" + std::to_string(getpid()));
  fs::create_directories(dir);
  const fs::path lonely = dir / "lonely.wav";
  const fs::path held = dir / "held.wav";
  ASSERT_EQ(mkfifo(lonely.c_str(), 0600), 0);
  ASSERT_EQ(mkfifo(held.c_str(), 0600), 0);
  const int writer = open(held.c_str(), O_RDWR | O_NONBLOCK);
  ASSERT_GE(writer, 0);
  for (const fs::path& path : {lonely, held, fs::path("/dev/zero"), fs::path("/dev/null"), dir}) {
    EXPECT_EQ(AudioFileOpen(path.string(), kAudioOpenPlay), nullptr) << path;
    EXPECT_EQ(AudioFileOpen(path.string(), kAudioOpenInfo), nullptr) << path;
    EXPECT_EQ(AudioFileCreate(path.string(), "PCM 16Bit", 48000, 2, kAudioOpenRecord), nullptr) << path;
  }
  close(writer);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace ah_mm
