// Identifying audio files by their headers, their size arithmetic, and time-to-offset.
#include <gtest/gtest.h>

#include <cstdlib>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "ah_mm/audio_file.h"
#include "yaro/console.h"

namespace ah_mm {
namespace {

// These tests read the handler's debug lines about each file, which are printed only when asked for.
[[maybe_unused]] const bool kDebugLines = setenv(YARO_DEBUG_ENV, "1", 1) == 0;

using Bytes = std::vector<uint8_t>;

// Appends the low 16 bits little-endian: 44100 (0xAC44) becomes 44 AC.
void Add16(Bytes& b, uint32_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
// Low half first, so 176400 (0x0002B110) becomes 10 B1 02 00, as in a wave header.
void Add32(Bytes& b, uint32_t v) {
  Add16(b, v & 0xFFFF);
  Add16(b, v >> 16);
}
// Appends the characters without the terminating zero.
void AddText(Bytes& b, const char* text) { b.insert(b.end(), text, text + std::strlen(text)); }

// The 16-byte wave format block, fields in header order: tag, channels, sample rate, average bytes
// per second, block align, bits per sample.
Bytes FormatBlock(uint16_t tag, uint16_t channels, uint32_t rate, uint32_t average, uint16_t align,
                  uint16_t bits) {
  Bytes f;
  Add16(f, tag);
  Add16(f, channels);
  Add32(f, rate);
  Add32(f, average);
  Add16(f, align);
  Add16(f, bits);
  return f;
}

// A chunk head to add after the format chunk; its body is `size` zero bytes.
struct Chunk {
  const char* id;
  uint32_t size;
};

// RIFF, the format chunk, then chunk heads each followed by `size` zero bytes.
Bytes Riff(const Bytes& format, std::initializer_list<Chunk> chunks) {
  Bytes b;
  AddText(b, "RIFF");
  // A fixed RIFF size, not the real length of what follows.
  Add32(b, 8228);
  AddText(b, "WAVEfmt ");
  // With a 16-byte block the first chunk after fmt starts at 12 + 8 + 16 = 36, so a data chunk
  // there puts the data at 36 + 8 = 44.
  Add32(b, static_cast<uint32_t>(format.size()));
  b.insert(b.end(), format.begin(), format.end());
  for (const Chunk& c : chunks) {
    AddText(b, c.id);
    Add32(b, c.size);
    b.resize(b.size() + c.size);
  }
  return b;
}

struct Opened {
  AudioFile* af;
  std::string format;
  std::string log;
};

// Opens the bytes from memory under the given name, whose extension matters only for content that
// is not a wave file; output is captured for comparison.
Opened Open(const Bytes& bytes, const char* name = "C:\\audio\\cart.wav") {
  testing::internal::CaptureStdout();
  Opened o{};
  o.af = AudioFileOpenOn(std::make_unique<MemoryFile>(bytes), name, kAudioOpenPlay, &o.format);
  o.log = testing::internal::GetCapturedStdout();
  return o;
}

// Releases quietly for AudioFilePtr; unique_ptr never calls it for a null pointer, so failed opens
// need no care.
struct Release {
  void operator()(AudioFile* af) const {
    testing::internal::CaptureStdout();
    AudioFileRelease(af);
    testing::internal::GetCapturedStdout();
  }
};
using AudioFilePtr = std::unique_ptr<AudioFile, Release>;

// PCM length comes from data size, channels and bits; LOG and DELTA store one byte per sample,
// hence divisor 2; 8-bit PCM gets its own name.
TEST(AudioHeader, PcmAndInHouseCodingsSizeArithmetic) {
  // 2 s of 44.1 kHz stereo 16-bit; 2 s of 32 kHz mono LOG and DELTA (one byte per sample).
  Opened pcm = Open(Riff(FormatBlock(1, 2, 44100, 176400, 4, 16), {{"data", 352800}}));
  AudioFilePtr pcm_file(pcm.af);
  ASSERT_TRUE(pcm.af);
  EXPECT_STREQ(pcm.af->format_name, "PCM 16Bit");
  EXPECT_EQ(pcm.af->length_ms, 2000);  // 352844 / 2 / 2 * 10 / 44100 * 100
  EXPECT_EQ(pcm.af->data_start, 44);
  EXPECT_EQ(pcm.af->divisor, 1);
  EXPECT_EQ(pcm.af->multiplier, 1);
  // Opening leaves the file positioned at the data start.
  EXPECT_EQ(pcm.af->file->Position(), 44);

  for (const uint16_t tag : {0xFFFD, 0xFFFE}) {
    // Average bytes per second is 0 here, yet the length still comes out at 2000 from size,
    // channels and rate.
    Opened o = Open(Riff(FormatBlock(tag, 1, 32000, 0, 4, 16), {{"data", 64000}}));
    AudioFilePtr file(o.af);
    ASSERT_TRUE(o.af);
    EXPECT_STREQ(o.af->format_name, tag == 0xFFFD ? "PCM LOG" : "PCM DELTA");
    EXPECT_EQ(o.af->length_ms, 2000);  // 64044 / 2 * 10 / 32000 * 100 * 2
    EXPECT_EQ(o.af->divisor, 2);
    EXPECT_EQ(o.af->multiplier, 1);
  }

  // 8000 Hz mono 8-bit: 12000 data bytes make 1.5 s.
  Opened eight = Open(Riff(FormatBlock(1, 1, 8000, 8000, 1, 8), {{"data", 12000}}));
  AudioFilePtr eight_file(eight.af);
  ASSERT_TRUE(eight.af);
  EXPECT_STREQ(eight.af->format_name, "PCM 8Bit");
  EXPECT_EQ(eight.af->length_ms, 1500);  // 12044 * 10 / 8000 * 100
}

// After fmt the handler walks chunk heads, logging each as segN, and puts the data just past a
// data chunk's head; in the fourth case it logs three chunks and keeps 44.
TEST(AudioHeader, DataStartFollowsTheRiffChunkRules) {
  struct Case {
    const char* what;
    Bytes file;
    int64_t data_start;
    const char* log;
  };
  const Bytes fmt = FormatBlock(1, 2, 44100, 176400, 4, 16);
  // An 18-byte block moves every later chunk two bytes on.
  Bytes fmt18 = fmt;
  Add16(fmt18, 0);
  // LIST: 36 + 8 + 26 = 70, then the data head ends at 78; fmt18: 20 + 18 + 8 + 4 = 50, then 58.
  const Case cases[] = {
      {"data right after fmt", Riff(fmt, {{"data", 400}}), 44, "seg0 size 400 data \nmarker = 44\n"},
      {"data after a LIST chunk", Riff(fmt, {{"LIST", 26}, {"data", 400}}), 78,
       "seg0 size 26 LIST \nseg1 size 400 data \nmarker = 78\n"},
      {"an 18-byte format block", Riff(fmt18, {{"fact", 4}, {"data", 400}}), 58,
       "seg0 size 4 fact \nseg1 size 400 data \nmarker = 58\n"},
      {"data as the fourth chunk", Riff(fmt, {{"LIST", 4}, {"junk", 4}, {"bext", 4}, {"data", 400}}), 44,
       "seg0 size 4 LIST \nseg1 size 4 junk \nseg2 size 4 bext \nmarker = 44\n"},
      {"no chunk after fmt", Riff(fmt, {}), 44, "marker = 44\n"},
  };
  for (const Case& c : cases) {
    Opened o = Open(c.file);
    AudioFilePtr file(o.af);
    ASSERT_TRUE(o.af) << c.what;
    EXPECT_EQ(o.af->data_start, c.data_start) << c.what;
    EXPECT_EQ(o.log, c.log) << c.what;
  }

  // A negative chunk size ends the walk before the data chunk is seen.
  Bytes negative = Riff(fmt, {{"LIST", 0}, {"data", 8}});
  // Bytes 40–43 are the first chunk's size (36 plus 4 for its id); all 0xFF reads as -1 when
  // signed.
  for (size_t i = 40; i < 44; ++i) negative[i] = 0xFF;  // the LIST chunk's size
  Opened o = Open(negative);
  AudioFilePtr file(o.af);
  ASSERT_TRUE(o.af);
  // With the walk ended early, the data start stays at 44.
  EXPECT_EQ(o.af->data_start, 44);
}

TEST(AudioHeader, MpegWaveFormats) {
  // Layer II: 40-byte block with the head bit rate of both channels at bytes 20–23.
  Bytes mpeg = FormatBlock(0x50, 2, 32000, 32000, 1152, 16);
  // Extra size 22 makes the block 40 bytes; then the fields at bytes 18–23 and eight zero words.
  Add16(mpeg, 22);
  Add16(mpeg, 2);
  Add32(mpeg, 256000);
  for (int i = 0; i < 8; ++i) Add16(mpeg, 0);
  Opened layer2 = Open(Riff(mpeg, {{"data", 64000}}));
  AudioFilePtr layer2_file(layer2.af);
  ASSERT_TRUE(layer2.af);
  // 256000 for both channels gives the 128K name.
  EXPECT_STREQ(layer2.af->format_name, "MPEG2 128K");
  EXPECT_EQ(layer2.af->divisor, 40);  // 32000 × 160 ÷ 128000
  EXPECT_EQ(layer2.af->multiplier, 10);
  // The file is 12 + 8 + 40 + 8 + 64000 = 64068 bytes, at 256000 ÷ 8 = 32000 bytes per second, so
  // 32 per millisecond.
  EXPECT_EQ(layer2.af->length_ms, 64068 / 32 + 500);
  // The whole 40-byte block is kept as read.
  EXPECT_EQ(std::memcmp(layer2.af->wave_format, mpeg.data(), 40), 0);

  // Layer III in a wave file is taken as 44.1 kHz stereo whatever the block says.
  Opened layer3 = Open(Riff(FormatBlock(0x55, 1, 22050, 16000, 1, 0), {{"data", 160000}}));
  AudioFilePtr layer3_file(layer3.af);
  ASSERT_TRUE(layer3.af);
  // Named from the byte rate: 16000 × 8 = 128000.
  EXPECT_STREQ(layer3.af->format_name, "MPEG3 128K");
  EXPECT_EQ(layer3.af->sample_rate, 44100);
  EXPECT_EQ(layer3.af->channels, 2);
  // 160044 ÷ 16000 is 10 in integers, giving 10500.
  EXPECT_EQ(layer3.af->length_ms, 160044 / 16000 * 1000 + 500);
  EXPECT_EQ(layer3.af->divisor, 55);

  // A byte rate of 999 is refused, with the MP3 line in the output.
  Opened too_slow = Open(Riff(FormatBlock(0x55, 2, 44100, 999, 1, 0), {{"data", 1000}}));
  EXPECT_FALSE(too_slow.af);
  EXPECT_NE(too_slow.log.find("NEW Invalid MP3 Format\n"), std::string::npos);
}

TEST(AudioHeader, OtherTagsAreNamedByNumber) {
  // 32-bit float stereo: divisor 10 × 8 ÷ 32 without a byte rate, from the byte rate with one.
  Opened plain = Open(Riff(FormatBlock(3, 2, 44100, 0, 8, 32), {{"data", 705600}}));
  AudioFilePtr plain_file(plain.af);
  ASSERT_TRUE(plain.af);
  EXPECT_STREQ(plain.af->format_name, "FORMAT 3");
  // 10 × 8 ÷ 32 is 2.5, kept as 2.
  EXPECT_EQ(plain.af->divisor, 2);
  EXPECT_EQ(plain.af->multiplier, 10);
  EXPECT_EQ(plain.af->length_ms, 705644 / 2 / 32 * 8 * 10 / 44100 * 100);

  Opened rated = Open(Riff(FormatBlock(3, 2, 44100, 352800, 8, 32), {{"data", 705600}}));
  AudioFilePtr rated_file(rated.af);
  ASSERT_TRUE(rated.af);
  EXPECT_EQ(rated.af->divisor, 10);  // (2822400 ÷ 352800) ÷ 8 × 10

  // A block of zeros must not fault the arithmetic.
  Opened zero = Open(Riff(FormatBlock(0x11, 0, 0, 0, 0, 0), {{"data", 100}}));
  AudioFilePtr zero_file(zero.af);
  ASSERT_TRUE(zero.af);
  EXPECT_STREQ(zero.af->format_name, "FORMAT 17");
  // Zero channels, rate and bits give length 0.
  EXPECT_EQ(zero.af->length_ms, 0);

  // Nor a block of the largest values (the sanitizers would see an overflow).
  for (const uint16_t tag : {1, 0x11, 0x50, 0xFFFE}) {
    // Every field at its largest, for PCM, a numbered tag, layer II and DELTA.
    Opened huge = Open(Riff(FormatBlock(tag, 0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFF, 0xFFFF), {{"data", 100}}));
    AudioFilePtr huge_file(huge.af);
    ASSERT_TRUE(huge.af) << tag;
    testing::internal::CaptureStdout();
    // Seek's result is not checked; the case passes if the arithmetic completes.
    AudioFileSeek(*huge.af, 1500);
    testing::internal::GetCapturedStdout();
  }
}

// A raw stream: `lead` junk bytes, the 4-byte frame header, zeros up to `size`.
Bytes RawMpeg(std::initializer_list<uint8_t> header, size_t lead, size_t size) {
  // Long enough for the junk and the header even when size is smaller.
  Bytes b(std::max(size, lead + header.size()), 0);
  // Junk bytes of 0x11 before the header, which the scan must pass over.
  std::fill_n(b.begin(), lead, 0x11);
  std::copy(header.begin(), header.end(), b.begin() + static_cast<ptrdiff_t>(lead));
  return b;
}

// Raw streams are found by their frame header after any junk; length is the stream bytes ÷ (bit
// rate ÷ 8000) plus 500, so 128K at 32000 bytes gives 32000 ÷ 16 + 500 = 2500.
TEST(AudioHeader, RawMpegStreams) {
  struct Case {
    const char* what;
    Bytes file;
    const char* format;
    int rate;
    int channels;
    int divisor;
    int length;
  };
  const Case cases[] = {
      {"MPEG-1 layer III 128k stereo", RawMpeg({0xFF, 0xFB, 0x90, 0x00}, 0, 32000), "MP3 128K", 44100, 2, 55,
       32000 / 16 + 500},
      {"after leading junk", RawMpeg({0xFF, 0xFB, 0x90, 0x00}, 100, 32000), "MP3 128K", 44100, 2, 55,
       32000 / 16 + 500},
      {"MPEG-2 layer III 64k mono", RawMpeg({0xFF, 0xF3, 0x80, 0xC0}, 0, 8000), "MP3 64K", 22050, 1, 55,
       8000 / 8 + 500},
      {"MPEG-2.5 layer III 8k", RawMpeg({0xFF, 0xE3, 0x10, 0x00}, 0, 4000), "MP3 8K", 11025, 2, 220,
       4000 / 1 + 500},
      {"MPEG-1 layer II 192k", RawMpeg({0xFF, 0xFD, 0xA4, 0x00}, 0, 48000), "MP3 192K", 48000, 2, 40,
       48000 / 24 + 500},
      {"free format counts as 128k", RawMpeg({0xFF, 0xFB, 0x00, 0x00}, 0, 16000), "MP3 128K", 44100, 2, 55,
       16000 / 16 + 500},
      {"reserved rate is 44.1 kHz", RawMpeg({0xFF, 0xFB, 0x9C, 0x00}, 0, 16000), "MP3 128K", 44100, 2, 55,
       16000 / 16 + 500},
  };
  for (const Case& c : cases) {
    Opened o = Open(c.file, "C:\\audio\\song.mp3");
    AudioFilePtr file(o.af);
    ASSERT_TRUE(o.af) << c.what;
    EXPECT_STREQ(o.af->format_name, c.format) << c.what;
    EXPECT_EQ(o.af->sample_rate, c.rate) << c.what;
    EXPECT_EQ(o.af->channels, c.channels) << c.what;
    EXPECT_EQ(o.af->divisor, c.divisor) << c.what;
    EXPECT_EQ(o.af->multiplier, 10) << c.what;
    EXPECT_EQ(o.af->length_ms, c.length) << c.what;
    // A wave format block is made up for the stream: tag 0x55, extra size 12 and 1393 at bytes
    // 28–29.
    EXPECT_EQ(o.af->wave_format[0], 0x55) << c.what;
    EXPECT_EQ(o.af->wave_format[16], 12) << c.what;  // extra size
    EXPECT_EQ(o.af->wave_format[28] | (o.af->wave_format[29] << 8), 1393) << c.what;
  }

  // Bytes with no frame header are refused.
  Opened none = Open(Bytes(400, 0x42), "C:\\audio\\noise.mp3");
  EXPECT_FALSE(none.af);
  EXPECT_EQ(none.log, "NEW Invalid MP3 Format\n");
}

// A leading ID3 tag is skipped: data_start and the position are the tag's end, 256, not the frame
// header 20 bytes later.
TEST(AudioHeader, Id3TagIsSkipped) {
  Bytes file = {'I', 'D', '3', 3, 0, 0, 0, 0, 2, 0};  // tag size 2 × 128 = 256
  file.resize(256, 0);
  const Bytes frame = RawMpeg({0xFF, 0xFB, 0x90, 0x00}, 20, 16000);
  file.insert(file.end(), frame.begin(), frame.end());
  Opened o = Open(file, "C:\\audio\\tagged.mp3");
  AudioFilePtr f(o.af);
  ASSERT_TRUE(o.af);
  EXPECT_EQ(o.af->data_start, 256);
  // The length counts only the 16000 bytes after the tag.
  EXPECT_EQ(o.af->length_ms, 16000 / 16 + 500);
  EXPECT_EQ(o.af->file->Position(), 256);

  // A wave file behind a tag: its chunks are found relative to the end of the tag.
  Bytes wave = {'I', 'D', '3', 3, 0, 0, 0, 0, 0, 100};
  // The tag ends at 100, where the RIFF starts, so the data starts at 100 + 36 + 8 + 4 + 8 = 156.
  wave.resize(100, 0);
  const Bytes riff = Riff(FormatBlock(1, 2, 44100, 176400, 4, 16), {{"LIST", 4}, {"data", 400}});
  wave.insert(wave.end(), riff.begin(), riff.end());
  Opened w = Open(wave);
  AudioFilePtr wave_file(w.af);
  ASSERT_TRUE(w.af);
  EXPECT_STREQ(w.af->format_name, "PCM 16Bit");
  EXPECT_EQ(w.af->data_start, 100 + 56);

  // A tag that skips past the end leaves too little to read.
  Bytes past = {'I', 'D', '3', 3, 0, 0, 0, 0x7F, 0, 0};
  // 0x7F in the size makes a tag of 0x7F × 128 × 128 bytes, far past these 64 bytes, so the header
  // read after it gets 0 bytes.
  past.resize(64, 0);
  Opened p = Open(past, "C:\\audio\\tagged.mp3");
  EXPECT_FALSE(p.af);
  EXPECT_EQ(p.log, "FailedHeader 0 \n");
}

TEST(AudioHeader, ShortFilesAndContainersKnownByExtension) {
  // 15 bytes are too few for any header; the count read appears in the log.
  Opened short_file = Open(Bytes(15, 0));
  EXPECT_FALSE(short_file.af);
  EXPECT_EQ(short_file.log, "FailedHeader 15 \n");

  struct Case {
    const char* name;
    const char* format;
    bool opens;
  };
  // These extensions open without a file object, and the .AAC case shows the match ignores case;
  // .wma is named but refused.
  for (const Case& c : {Case{"C:\\a\\x.ogg", "OGG ???", true}, Case{"C:\\a\\x.AAC", "ACC ???", true},
                        Case{"C:\\a\\x.m4a", "M4A ???", true}, Case{"C:\\a\\x.flac", "FLAC ???", true},
                        Case{"C:\\a\\x.wma", "WMA ???", false}}) {
    Opened o = Open(Bytes(100, 0), c.name);
    AudioFilePtr f(o.af);
    EXPECT_EQ(o.format, c.format) << c.name;
    EXPECT_EQ(o.af != nullptr, c.opens) << c.name;
    if (o.af) {
      EXPECT_FALSE(o.af->file) << c.name;
    }
  }

  // The extension counts only for content that is not a wave file.
  Opened wave = Open(Riff(FormatBlock(1, 2, 44100, 176400, 4, 16), {{"data", 400}}), "C:\\a\\x.ogg");
  AudioFilePtr wave_file(wave.af);
  ASSERT_TRUE(wave.af);
  // RIFF content wins over a .ogg name.
  EXPECT_STREQ(wave.af->format_name, "PCM 16Bit");
}

// Offsets count from the data start by each format's rule, and a seek moves the file to data_start
// plus that offset.
TEST(AudioHeader, TimeToOffsetForEveryFormat) {
  struct Case {
    const char* what;
    Bytes file;
    int ms;
    int64_t offset;
  };
  Bytes mpeg = FormatBlock(0x50, 2, 32000, 32000, 1152, 16);
  Add16(mpeg, 22);
  Add16(mpeg, 2);
  Add32(mpeg, 256000);
  for (int i = 0; i < 8; ++i) Add16(mpeg, 0);
  // 1500 ms at 44100 Hz: 66150 frames of 4 bytes = 264600. A 1 s file is 1000 ms long, so 5000 is
  // clamped to 950. LOG 1001 ms: 32032 samples, 64064 PCM bytes, a multiple of 4, halved to 32032.
  // DELTA 250 ms: 11025 frames, 44100 bytes, halved to 22050. Layer II: 32000 × 1.5 = 48000, cut
  // to 41 frames of 1152 = 47232. Layer III: 16000 × 1.5 = 24000.
  const Case cases[] = {
      {"PCM stereo", Riff(FormatBlock(1, 2, 44100, 176400, 4, 16), {{"data", 1764000}}), 1500, 264600},
      {"PCM clamped to length − 50", Riff(FormatBlock(1, 2, 44100, 176400, 4, 16), {{"data", 176400}}), 5000,
       950 * 44100 / 1000 * 4},
      {"LOG mono, rounded to 4 then halved", Riff(FormatBlock(0xFFFD, 1, 32000, 0, 4, 16), {{"data", 64000}}),
       1001, 32032},
      {"DELTA stereo", Riff(FormatBlock(0xFFFE, 2, 44100, 0, 4, 16), {{"data", 441000}}), 250, 22050},
      {"layer II by head bit rate and frame size", Riff(mpeg, {{"data", 320000}}), 1500, 47232},
      {"layer III in RIFF by byte rate", Riff(FormatBlock(0x55, 2, 44100, 16000, 1, 0), {{"data", 160000}}), 1500,
       24000},
      {"raw MP3 by byte rate", RawMpeg({0xFF, 0xFB, 0x90, 0x00}, 0, 64000), 1500, 24000},
  };
  for (const Case& c : cases) {
    // Every case uses an .mp3 name, but RIFF content still decides the format.
    Opened o = Open(c.file, "C:\\audio\\x.mp3");
    AudioFilePtr f(o.af);
    ASSERT_TRUE(o.af) << c.what;
    EXPECT_EQ(AudioFileTimeToOffset(*o.af, c.ms), c.offset) << c.what;
    testing::internal::CaptureStdout();
    EXPECT_TRUE(AudioFileSeek(*o.af, c.ms)) << c.what;
    testing::internal::GetCapturedStdout();
    // A successful seek leaves the file at the data start plus the offset.
    EXPECT_EQ(o.af->file->Position(), o.af->data_start + c.offset) << c.what;
  }
}

}  // namespace
}  // namespace ah_mm
