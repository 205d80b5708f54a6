// Opening an audio file: identifying it by its header (ID3v2 tag, RIFF wave file, raw MPEG
// stream, or a container known only by its extension) and working out its format, length
// and the size arithmetic of its format.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "ah_mm/audio_file.h"
#include "ah_mm/wave_format.h"
#include "audio_log.h"
#include "header_math.h"
#include "mpeg_frame_header.h"

namespace ah_mm {

namespace {

// Out-of-range reads give 0, so a short header simply yields zero fields.
uint32_t Le16(std::span<const uint8_t> b, size_t at) {
  return at + 2 <= b.size() ? b[at] | (b[at + 1] << 8) : 0;
}

uint32_t Le32(std::span<const uint8_t> b, size_t at) {
  return at + 4 <= b.size() ? Le16(b, at) | (Le16(b, at + 2) << 16) : 0;
}

int ClampInt(int64_t v) { return static_cast<int>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

// The tail is matched through FormatNameIs.
bool EndsWithNoCase(std::string_view name, std::string_view tail) {
  return name.size() >= tail.size() && FormatNameIs(name.substr(name.size() - tail.size()), tail);
}

// Indexes bytes 0 … 9 without checks; the caller has already made sure at least 16 were read.
// Bytes 6 … 9 are the ID3v2 size, seven bits each.
bool HasId3Tag(std::span<const uint8_t> b) {
  return b[0] == 'I' && b[1] == 'D' && b[2] == '3' && b[3] != 0xFF && b[4] != 0xFF && b[6] < 0x80 &&
         b[7] < 0x80 && b[8] < 0x80 && b[9] < 0x80;
}

// Reads up to the header size from the current position; −1 on failure.
int64_t ReadHeaderBytes(ByteFile& file, std::vector<uint8_t>& buffer) {
  // The buffer shrinks to the bytes actually read, and is empty on failure, while the raw count,
  // possibly negative, is returned.
  buffer.assign(kAudioHeaderReadSize, 0);
  const int64_t n = file.Read(buffer);
  buffer.resize(static_cast<size_t>(std::max<int64_t>(n, 0)));
  return n;
}

// vsnprintf truncates to the fixed name buffer; the attribute lets the compiler check format
// strings against their arguments.
__attribute__((format(printf, 2, 3))) void SetFormatName(AudioFile& af, const char* pattern, ...) {
  va_list args;
  va_start(args, pattern);
  std::vsnprintf(af.format_name, sizeof af.format_name, pattern, args);
  va_end(args);
}

// Copies no more than the stated size, the bytes at hand or the kept block's capacity, with the
// rest zeroed.
void KeepFormatBlock(AudioFile& af, std::span<const uint8_t> block, size_t size) {
  const size_t n = std::min({size, block.size(), sizeof af.wave_format});
  std::memset(af.wave_format, 0, sizeof af.wave_format);
  std::memcpy(af.wave_format, block.data(), n);
}

// Not a wave file: a container only a plug-in may know, or a raw MPEG audio stream.
bool OpenNonRiff(AudioFile& af, std::span<const uint8_t> header, std::string_view name,
                 int64_t file_size) {
  // Known container extensions open with no file and succeed, so only a plug-in can read them;
  // ".wma" likewise drops the file but fails. Anything else must scan as an MPEG stream.
  struct Container {
    const char* extension;
    const char* format;
  };
  for (const Container c : {Container{".ogg", "OGG ???"}, Container{".aac", "ACC ???"},
                            Container{".m4a", "M4A ???"}, Container{".flac", "FLAC ???"}}) {
    if (EndsWithNoCase(name, c.extension)) {
      SetFormatName(af, "%s", c.format);
      af.file.reset();  // opened without a file: only a plug-in can play it
      return true;
    }
  }
  if (EndsWithNoCase(name, ".wma")) {
    SetFormatName(af, "%s", "WMA ???");
    af.file.reset();
    return false;
  }

  const std::optional<MpegStreamInfo> info = FindMpegStreamInfo(header);
  if (!info) {
    AudioLog("NEW Invalid MP3 Format\n");
    return false;
  }
  af.sample_rate = info->sample_rate;
  af.channels = static_cast<int16_t>(info->channels);
  af.bits = 16;
  // The "MP3 %dK" name lets AudioFileTimeToOffset place positions by bytes_per_second.
  SetFormatName(af, "MP3 %dK", info->bit_rate / 1000);
  af.bytes_per_second = info->bit_rate / 8;
  af.divisor = static_cast<uint16_t>(int64_t{af.sample_rate} * 160 / info->bit_rate);
  af.multiplier = 10;

  // A layer-3 wave format block is built for the raw stream, so later code reads it the same way
  // as one taken from a RIFF file.
  MpegLayer3WaveFormat f{};
  f.format.pcm.tag = kWaveTagMpegLayer3;
  f.format.pcm.channels = static_cast<uint16_t>(info->channels);
  f.format.pcm.samples_per_second = static_cast<uint32_t>(info->sample_rate);
  f.format.pcm.average_bytes_per_second = static_cast<uint32_t>(info->bit_rate / 8);
  f.format.pcm.block_align = 1;
  f.format.extra_size = 12;
  f.identifier = 1;
  f.flags = 2;
  f.block_size = 1;
  f.frames_per_block = 1;
  f.codec_delay = 1393;
  std::memset(af.wave_format, 0, sizeof af.wave_format);
  std::memcpy(af.wave_format, &f, sizeof f);

  // bit_rate/8000 is bytes per ms: at 128 kbit/s that is 16, so 1,600,000 bytes after data_start
  // give 100000 + 500 = 100500 ms.
  af.length_ms = ClampInt((file_size - af.data_start) / (info->bit_rate / 8000) + 500);
  af.end_limit = INT32_MAX;
  return true;
}

// A wave file: find where its audio starts, then read the format block by its tag.
bool OpenRiff(AudioFile& af, std::span<const uint8_t> header, int64_t base, int64_t file_size) {
  ByteFile& file = *af.file;
  const int64_t fmt_size = Le32(header, 16);
  const std::span<const uint8_t> block = header.size() > 20 ? header.subspan(20) : header.subspan(0, 0);

  // The audio is taken to follow the format chunk unless a "data" chunk turns up among the
  // next three chunks.
  int64_t marker = base + fmt_size + 28;
  // The walk starts right after the fmt chunk. With base 0 and fmt_size 16 it begins at 36; a
  // "data" chunk there gives marker 44, while a 26-byte LIST chunk there moves the search to 70,
  // and "data" found at 70 gives 78.
  int64_t position = base + fmt_size + 20;
  bool found_data = false;
  for (int segment = 0; segment < 3; ++segment) {
    if (!file.Seek(position)) break;
    marker = position + 8;
    uint8_t chunk[8];
    if (file.Read(chunk) < 8) break;
    const auto size = static_cast<int32_t>(Le32(chunk, 4));
    AudioDebug("seg%d size %d %c%c%c%c \n", segment, size, chunk[0], chunk[1], chunk[2], chunk[3]);
    found_data = std::memcmp(chunk, "data", 4) == 0;
    // A negative size stops the walk, because adding it would move backwards.
    if (size < 0 || found_data) break;
    position += int64_t{size} + 8;
  }
  // A failed seek or read, or three chunks without "data", fall back to just after the fmt chunk
  // plus one chunk header.
  if (!found_data) marker = base + fmt_size + 28;
  AudioDebug("marker = %d\n", ClampInt(marker));
  af.data_start = marker;
  af.end_limit = INT32_MAX;

  // A wave-format-extensible block shares its tag with "PCM DELTA"; the handler's own DELTA
  // files have a 16-byte block, so a block with the extensible extra bytes is read by its
  // sub-format (PCM, float, ...), which also stands in the kept block for the decoders.
  uint32_t tag = Le16(block, 0);
  // An extensible block's sub-format tag is the first two bytes of its sub-format GUID at offset
  // 24; keep_block writes the resolved tag into bytes 0 and 1 of the kept copy.
  const bool extensible = tag == kWaveTagPcmDelta && fmt_size >= 40 && Le16(block, 16) >= 22;
  if (extensible) tag = Le16(block, 24);
  const int64_t channels = Le16(block, 2);
  const int64_t rate = Le32(block, 4);
  const int64_t average = Le32(block, 8);
  const int64_t bits = Le16(block, 14);
  const int64_t size = file_size;
  const auto keep_block = [&](size_t kept) {
    KeepFormatBlock(af, block, kept);
    af.wave_format[0] = static_cast<uint8_t>(tag);
    af.wave_format[1] = static_cast<uint8_t>(tag >> 8);
  };
  const auto take_block_fields = [&] {
    af.channels = static_cast<int16_t>(channels);
    af.sample_rate = ClampInt(rate);
    af.bits = static_cast<int16_t>(bits);
  };

  switch (tag) {
    case kWaveTagPcm:
    case kWaveTagPcmLog:
    case kWaveTagPcmDelta: {
      take_block_fields();
      // The length uses the whole file size: samples per channel, then *10/rate*100, giving 10 ms
      // steps. E.g. 1,764,000 bytes stereo 16-bit 44100 Hz: 882000/2 = 441000, *10/44100 = 100,
      // *100 = 10000 ms. LOG and DELTA double this, since each sample is stored in one byte.
      int64_t length = Div(size, channels);
      if (bits > 8) length /= bits / 8;  // bytes per sample
      length = MulSat(Div(MulSat(length, 10), rate), 100);
      if (tag == kWaveTagPcm) {
        SetFormatName(af, "PCM %dBit", af.bits);
        af.divisor = af.multiplier = 1;
      } else {
        SetFormatName(af, tag == kWaveTagPcmLog ? "PCM LOG" : "PCM DELTA");
        af.coding = tag == kWaveTagPcmLog ? AudioCoding::kLog : AudioCoding::kDelta;
        length = MulSat(length, 2);
        af.divisor = 2;
        af.multiplier = 1;
      }
      af.length_ms = ClampInt(length);
      af.bytes_per_second = ClampInt(MulSat(rate * channels, std::max<int64_t>(bits, 8)) / 8);
      keep_block(static_cast<size_t>(fmt_size));
      return true;
    }
    case kWaveTagMpeg: {
      take_block_fields();
      const int64_t head_bit_rate = Le32(block, 20);
      // The name and divisor use the per-channel rate: 128000 stereo at 44100 Hz gives "MPEG2 64K"
      // and divisor 110, matching what recording writes.
      const int64_t per_channel = Div(head_bit_rate, channels);
      SetFormatName(af, "MPEG2 %dK", ClampInt(per_channel / 1000));
      af.divisor = static_cast<uint16_t>(Div(rate * 160, per_channel));
      af.multiplier = 10;
      af.length_ms = ClampInt(AddSat(Div(size, head_bit_rate / 8000), 500));
      af.bytes_per_second = ClampInt(average);
      keep_block(sizeof(MpegWaveFormat));
      return true;
    }
    case kWaveTagMpegLayer3: {
      // Played as 44.1 kHz stereo whatever the block says.
      const int64_t bit_rate = average * 8;
      af.channels = 2;
      af.sample_rate = 44100;
      af.bits = 16;
      if (bit_rate < 8000) {
        AudioLog("NEW Invalid MP3 Format\n");
        return false;
      }
      SetFormatName(af, "MPEG3 %dK", ClampInt(bit_rate / 1000));
      af.length_ms = ClampInt(AddSat(MulSat(size / (bit_rate / 8), 1000), 500));
      af.divisor = static_cast<uint16_t>(44100 * 160 / bit_rate);
      af.multiplier = 10;
      af.bytes_per_second = ClampInt(average);
      keep_block(sizeof(MpegLayer3WaveFormat));
      return true;
    }
    default: {
      take_block_fields();
      SetFormatName(af, "FORMAT %d", static_cast<int>(tag));
      keep_block(static_cast<size_t>(fmt_size));
      // Length follows sample width when there is one; otherwise it follows the byte rate.
      int64_t length = Div(size, channels);
      if (bits >= 1) length = MulSat(length / bits, 8);
      af.length_ms = ClampInt(MulSat(Div(MulSat(length, 10), rate), 100));
      // Codings without a sample width (GSM, say) are measured by their byte rate.
      if (bits < 1 && average > 0) af.length_ms = ClampInt(MulSat(size, 1000) / average);
      // The divisor starts at 10 scaled by 8/bits, then is replaced when a byte rate is given:
      // 8000 Hz mono 8-bit at 8000 bytes/s gives 64000/8000 = 8, /8 = 1, *10 = 10.
      int64_t divisor = 10;
      if (bits >= 1) divisor = divisor * 8 / bits;
      if (average != 0) divisor = MulSat(Div(MulSat(rate * channels, bits), average) / 8, 10);
      af.divisor = static_cast<uint16_t>(divisor);
      af.multiplier = 10;
      af.bytes_per_second = ClampInt(average);
      return true;
    }
  }
}

}  // namespace

// The path is checked before the file is opened read-only; system_path is set only when the open
// succeeds.
AudioFile* AudioFileOpen(const std::string& directory, const std::string& name, int mode,
                         std::string* format_name) {
  const std::string path = JoinedPath(directory, name);
  if (!FullPathAccepted(path)) return nullptr;
  std::unique_ptr<ByteFile> file = ByteFileOpen(directory, name, kByteFileRead);
  if (!file) {
    AudioLog("FailedOpen <%s>\n", path.c_str());
    return nullptr;
  }
  AudioFile* af = AudioFileOpenOn(std::move(file), path, mode, format_name);
  if (af) af->system_path = ByteFileSystemPath(path);
  return af;
}

// An empty directory makes the path stand on its own.
AudioFile* AudioFileOpen(const std::string& path, int mode, std::string* format_name) {
  return AudioFileOpen(std::string(), path, mode, format_name);
}

AudioFile* AudioFileOpenOn(std::unique_ptr<ByteFile> file, std::string_view name, int mode,
                           std::string* format_name) {
  auto af = std::make_unique<AudioFile>();
  af->open_mode = mode;
  const size_t path_length = std::min(name.size(), sizeof af->path - 1);
  std::memcpy(af->path, name.data(), path_length);
  af->file = std::move(file);

  std::vector<uint8_t> header;
  int64_t n = ReadHeaderBytes(*af->file, header);
  int64_t base = 0;
  if (n >= 16 && HasId3Tag(header)) {
    // base is the tag's 28-bit size; it also becomes data_start, which the non-RIFF path measures
    // its length from. The header is then read again from there.
    base = (int64_t{header[6]} << 21) | (header[7] << 14) | (header[8] << 7) | header[9];
    af->data_start = base;
    n = af->file->Seek(base) ? ReadHeaderBytes(*af->file, header) : -1;
  }
  // This also catches a failed read (-1) and a failed seek after the tag.
  if (n < 16) {
    AudioLog("FailedHeader %d \n", static_cast<int>(n));
    return nullptr;
  }

  const int64_t file_size = af->file->Size();
  const bool riff = std::memcmp(header.data(), "RIFF", 4) == 0;
  const bool ok = riff ? OpenRiff(*af, header, base, file_size)
                       : OpenNonRiff(*af, header, name, file_size);
  if (format_name) *format_name = af->format_name;
  if (!ok) return nullptr;
  // A kept file is left positioned at the first audio byte.
  if (af->file) af->file->Seek(af->data_start);
  return af.release();
}

// Only PCM, LOG and DELTA blocks have their layout checked, with block_align read from bytes 12
// and 13 of the kept block; other tags pass once the rate and channels look plausible.
bool AudioFilePlausible(const AudioFile& af) {
  // A container only a plug-in reads has no header facts yet: its decoder judges it.
  if (!af.file) return true;
  if (!AudioShapePlausible(af.sample_rate, af.channels)) return false;
  const uint16_t tag = static_cast<uint16_t>(af.wave_format[0] | af.wave_format[1] << 8);
  if (tag != kWaveTagPcm && tag != kWaveTagPcmLog && tag != kWaveTagPcmDelta) return true;
  const int block_align = af.wave_format[12] | af.wave_format[13] << 8;
  return PcmLayoutPlausible(af.bits, block_align, af.channels);
}

}  // namespace ah_mm
