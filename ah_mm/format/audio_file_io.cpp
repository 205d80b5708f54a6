// Reading, writing and positioning an open audio file, and releasing it.
#include <algorithm>
#include <cstring>

#include "ah_mm/audio_file.h"
#include "audio_log.h"
#include "header_math.h"

namespace ah_mm {

namespace {

// Little-endian fields of the kept format block; the offset plus 2 must stay inside wave_format.
uint32_t FormatWord16(const AudioFile& af, size_t at) { return af.wave_format[at] | (af.wave_format[at + 1] << 8); }

uint32_t FormatWord32(const AudioFile& af, size_t at) {
  return FormatWord16(af, at) | (FormatWord16(af, at + 2) << 16);
}

// Reads at the current position, never past the end limit; the bytes read, 0 on failure.
int64_t ReadLimited(AudioFile& af, std::span<uint8_t> out) {
  if (!af.file) return 0;
  const int64_t position = af.file->Position();
  if (position < 0) return 0;
  // The read is cut so it never passes end_limit: at position 900 with end_limit 1000, a 4096-byte
  // request reads 100. A negative result from Read becomes 0.
  const int64_t wanted = std::min<int64_t>(static_cast<int64_t>(out.size()), af.end_limit - position);
  if (wanted <= 0) return 0;
  return std::max<int64_t>(0, af.file->Read(out.first(static_cast<size_t>(wanted))));
}

// An align of 0 or 1 leaves the offset unchanged.
int64_t RoundDown(int64_t offset, int64_t align) { return align > 1 ? offset - offset % align : offset; }

}  // namespace

void AudioFileRetain(AudioFile* af) { ++af->ref_count; }

// A null pointer is ignored; the object is deleted when its count drops to 0 or below.
void AudioFileRelease(AudioFile* af) {
  if (!af || --af->ref_count > 0) return;
  AudioDebug("MMCloseFile\n");
  delete af;
}

// For LOG and DELTA only half the buffer is read, then expanded in place to twice as many bytes;
// e.g. a 4096-byte buffer takes up to 2048 file bytes. Whatever is not filled is zeroed, and the
// return counts file bytes, not filled bytes.
int AudioFileRead(AudioFile& af, std::span<uint8_t> buffer) {
  const bool in_house = af.coding != AudioCoding::kRaw;
  // The in-house codings store one byte per 16-bit sample.
  const size_t wanted = in_house ? buffer.size() / 2 : buffer.size();
  const int64_t got = ReadLimited(af, buffer.first(wanted));
  const auto n = static_cast<size_t>(got);
  size_t filled = n;
  if (af.coding == AudioCoding::kLog) {
    LogExpandInPlace(buffer, n);
    filled = 2 * n;
  } else if (af.coding == AudioCoding::kDelta) {
    DeltaExpandInPlace(af.delta_decoder, buffer, n);
    filled = 2 * n;
  }
  std::fill(buffer.begin() + static_cast<ptrdiff_t>(filled), buffer.end(), 0);
  return static_cast<int>(got);
}

// LOG and DELTA compress the caller's buffer in place, overwriting it; the return value and
// bytes_written count the bytes that went to the file.
int AudioFileWrite(AudioFile& af, std::span<uint8_t> buffer) {
  if (!af.file) return -1;
  std::span<const uint8_t> out = buffer;
  if (af.coding == AudioCoding::kLog) out = buffer.first(LogCompressInPlace(buffer));
  if (af.coding == AudioCoding::kDelta) out = buffer.first(DeltaCompressInPlace(af.delta_encoder, buffer));
  const int64_t written = af.file->Write(out);
  if (written < 0) return -1;
  af.bytes_written += static_cast<int>(written);
  return static_cast<int>(written);
}

// The time is clamped to 0 … length-50 ms. E.g. 1500 ms of 44100 Hz stereo 16-bit: (44100 + 22050)
// * 2 * 2 = 264600 bytes, rounded down to the block_align at format offset 12, then halved for LOG
// or DELTA. name[5] separates "MPEG2", placed by the head bit rate at offset 20, from other MPEG
// names, placed by bytes_per_second.
int64_t AudioFileTimeToOffset(const AudioFile& af, int ms) {
  const int64_t target = std::max<int64_t>(0, std::min<int64_t>(ms, int64_t{af.length_ms} - 50));
  const int64_t s = target / 1000;
  const int64_t r = target % 1000;
  const std::string_view name = af.format_name;
  const int64_t align = FormatWord16(af, 12);
  const int64_t bytes = af.bytes_per_second;
  int64_t offset;
  if (FormatNameStarts(name, "MPEG")) {
    if (name.size() > 5 && name[5] == '2') {
      const int64_t head_bit_rate = FormatWord32(af, 20);
      offset = s * head_bit_rate / 8 + r * head_bit_rate / 8000;
    } else {
      offset = s * bytes + r * bytes * 8 / 8000;
    }
  } else if (FormatNameStarts(name, "MP3 ") || FormatNameStarts(name, "WMA ") ||
             (FormatNameStarts(name, "FORMAT ") && bytes > 0)) {
    // Other codings (A-law, ADPCM, float, ...) are placed by their own byte rate.
    offset = s * bytes + r * bytes / 1000;
  } else {
    offset = MulSat(s * af.sample_rate + r * af.sample_rate / 1000, af.channels);
    if (af.bits > 8) offset = MulSat(offset, af.bits / 8);  // bytes per sample
  }
  offset = RoundDown(offset, align);
  if (FormatNameIs(name, "PCM LOG") || FormatNameIs(name, "PCM DELTA")) offset /= 2;
  if (FormatNameIs(name, "PCM DELTA4:1")) offset /= 4;
  return offset;
}

// The offset is added to data_start with saturation, so it is measured from the first audio byte.
bool AudioFileSeek(AudioFile& af, int ms) {
  if (!af.file) return false;
  const int64_t position = AddSat(af.data_start, AudioFileTimeToOffset(af, ms));
  AudioDebug("FilePos %d (%d)\n", static_cast<int>(std::min<int64_t>(position, INT32_MAX)), ms);
  return af.file->Seek(position);
}

}  // namespace ah_mm
