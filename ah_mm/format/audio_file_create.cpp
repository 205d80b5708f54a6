// Creating a recording: the handler's own RIFF wave headers for "PCM 16Bit", "PCM LOG",
// "PCM DELTA" and "MPEG2 %dK", and no header at all for "MP3 %dK" (the encoder writes a raw
// stream).
#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>
#include <vector>

#include "ah_mm/audio_file.h"
#include "ah_mm/wave_format.h"
#include "audio_log.h"

namespace ah_mm {

namespace {

// The number in a format name after its prefix, read as the handler always has: leading
// blanks skipped, digits up to the first other character; 0 when there are none.
int NumberAfter(std::string_view name, size_t prefix) {
  // A name no longer than its prefix has no number; std::from_chars does not skip blanks itself,
  // hence the loop, and it leaves value at 0 when no digit follows, so "MP3 128K" gives 128
  // (stopping at the K) and "MP3 K" gives 0.
  if (name.size() <= prefix) return 0;
  std::string_view rest = name.substr(prefix);
  while (!rest.empty() && std::isspace(static_cast<unsigned char>(rest.front()))) rest.remove_prefix(1);
  int value = 0;
  std::from_chars(rest.data(), rest.data() + rest.size(), value);
  return value;
}

// The RIFF and data sizes are set from the fixed recording constants, not measured, since no audio
// has been written yet; fmt_size is the whole Format struct, so an MPEG block's extra fields lie
// inside the fmt chunk.
template <typename Format>
RiffWaveHeader<Format> RecordingHeader(const Format& format) {
  RiffWaveHeader<Format> h{};
  std::memcpy(h.riff, "RIFF", 4);
  h.riff_size = kRecordingRiffSize;
  std::memcpy(h.wave, "WAVE", 4);
  std::memcpy(h.fmt, "fmt ", 4);
  h.fmt_size = sizeof(Format);
  h.format = format;
  std::memcpy(h.data, "data", 4);
  h.data_size = kRecordingDataSize;
  return h;
}

// The header object is copied byte for byte, so the file receives the struct's in-memory layout
// exactly.
template <typename Header>
std::vector<uint8_t> HeaderBytes(const Header& h) {
  std::vector<uint8_t> bytes(sizeof h);
  std::memcpy(bytes.data(), &h, sizeof h);
  return bytes;
}

// The whole kept block is zeroed first so that any bytes past the struct read as 0 when later code
// picks fields out of wave_format by offset.
template <typename Format>
void KeepFormat(AudioFile& af, const Format& f) {
  std::memset(af.wave_format, 0, sizeof af.wave_format);
  std::memcpy(af.wave_format, &f, sizeof f);
}

// %.*s is used because a string_view need not be null-terminated; returning false lets
// PlanRecording return this call directly.
bool InvalidFormat(std::string_view name) {
  AudioLog("NEW Invalid Format <%.*s>\n", static_cast<int>(name.size()), name.data());
  return false;
}

// Fills the object's format fields and the header bytes for the format name; false (with
// the message) for a format that cannot be recorded.
bool PlanRecording(AudioFile& af, std::string_view name, int rate, int channels,
                   std::vector<uint8_t>& header) {
  // The format name is cut to leave room for a terminator; first_loud_byte -1 and length 0 mark a
  // recording with nothing in it yet.
  af.length_ms = 0;
  af.first_loud_byte = -1;
  af.sample_rate = rate;
  af.channels = static_cast<int16_t>(channels);
  af.bits = 16;
  const size_t name_length = std::min(name.size(), sizeof af.format_name - 1);
  std::memcpy(af.format_name, name.data(), name_length);

  // The LOG and DELTA flags are worked out first because they choose the tag, the coding and the
  // divisor of 2, which reflects storing one byte per 16-bit sample; bytes_per_second counts
  // 16-bit PCM, e.g. 11025 Hz mono gives 22050.
  const bool log = FormatNameIs(name, "PCM LOG");
  const bool delta = FormatNameIs(name, "PCM DELTA");
  if (FormatNameIs(name, "PCM 16Bit") || log || delta) {
    PcmWaveFormat f{};
    f.tag = log ? kWaveTagPcmLog : delta ? kWaveTagPcmDelta : kWaveTagPcm;
    f.channels = static_cast<uint16_t>(channels);
    f.samples_per_second = static_cast<uint32_t>(rate);
    f.block_align = 4;
    f.bits_per_sample = 16;
    af.divisor = log || delta ? 2 : 1;
    af.multiplier = 1;
    af.coding = log ? AudioCoding::kLog : delta ? AudioCoding::kDelta : AudioCoding::kRaw;
    af.bytes_per_second = rate * 2 * std::max(channels, 1);
    KeepFormat(af, f);
    header = HeaderBytes(RecordingHeader(f));
    return true;
  }

  // The number is kbit/s per channel and must be one of the listed rates. E.g. "MPEG2 64" stereo
  // at 44100 Hz: average 64000/8*2 = 16000 bytes/s, block_align 16000*36/1000 = 576, head_bit_rate
  // 128000, divisor 44100*160/64000 = 110.
  if (FormatNameStarts(name, "MPEG2 ")) {
    const int kbps = NumberAfter(name, 6);  // per channel
    constexpr int kRates[] = {32, 48, 56, 64, 80, 96, 112, 128};
    if (std::find(std::begin(kRates), std::end(kRates), kbps) == std::end(kRates))
      return InvalidFormat(name);
    const int bit_rate = kbps * 1000;
    MpegWaveFormat f{};
    f.format.pcm.tag = kWaveTagMpeg;
    f.format.pcm.channels = static_cast<uint16_t>(channels);
    f.format.pcm.samples_per_second = static_cast<uint32_t>(rate);
    f.format.pcm.average_bytes_per_second = static_cast<uint32_t>(bit_rate / 8 * channels);
    f.format.pcm.block_align = static_cast<uint16_t>(f.format.pcm.average_bytes_per_second * 36 / 1000);
    f.format.pcm.bits_per_sample = 16;
    f.format.extra_size = 22;
    f.head_layer = 2;
    f.head_bit_rate = static_cast<uint32_t>(channels * bit_rate);
    f.head_mode = channels == 1 ? 8 : 2;
    f.head_mode_extension = 15;
    f.head_emphasis = 1;
    f.head_flags = 24;
    af.bytes_per_second = static_cast<int>(f.format.pcm.average_bytes_per_second);
    af.divisor = static_cast<uint16_t>(int64_t{rate} * 160 / bit_rate);
    af.multiplier = 10;
    KeepFormat(af, f);
    header = HeaderBytes(RecordingHeader(f));
    AudioDebug("---MPEG Format---\n");
    return true;
  }

  // The MP3 rate is the whole stream's, from 8 to 400 kbit/s; e.g. "MP3 128K" at 44100 Hz gives
  // 16000 bytes/s and divisor 44100*160/128000 = 55. The lower bound also keeps the divisor's
  // division from being by zero.
  if (FormatNameStarts(name, "MP3 ")) {
    const int kbps = NumberAfter(name, 4);
    if (kbps < 8 || kbps > 400) return InvalidFormat(name);
    af.encoder_bit_rate = kbps * 1000;
    af.bytes_per_second = af.encoder_bit_rate / 8;
    AudioDebug("Format MP3 %dK\n", kbps);
    af.divisor = static_cast<uint16_t>(int64_t{rate} * 160 / af.encoder_bit_rate);
    af.multiplier = 10;
    // The encoder takes 16-bit PCM in.
    PcmWaveFormat f{kWaveTagPcm, static_cast<uint16_t>(channels), static_cast<uint32_t>(rate),
                    static_cast<uint32_t>(rate * channels * 2), static_cast<uint16_t>(channels * 2), 16};
    KeepFormat(af, f);
    // An empty header makes WriteHeader write nothing and set data_start to 0, so the raw stream
    // starts the file.
    header.clear();
    return true;
  }

  return InvalidFormat(name);
}

// On a failed seek or short write both unique_ptrs free the object and the file; on success the
// file moves into the object and the raw pointer goes to the caller, who disposes of it through
// AudioFileRelease. end_limit INT32_MAX leaves reads unbounded.
AudioFile* WriteHeader(std::unique_ptr<AudioFile> af, std::unique_ptr<ByteFile> file,
                       const std::vector<uint8_t>& header) {
  if (!file->Seek(0) || file->Write(header) != static_cast<int64_t>(header.size())) {
    AudioLog("NEWFailedCreate <%s>\n", af->path);
    return nullptr;
  }
  af->file = std::move(file);
  af->data_start = static_cast<int64_t>(header.size());
  af->end_limit = INT32_MAX;
  AudioDebug("NEWCreate MMIO =%d <%s>\n", static_cast<int>(header.size()), af->path);
  return af.release();
}

// The path is cut to fit the fixed buffer with one byte to spare.
std::unique_ptr<AudioFile> NewRecording(std::string_view path, int mode) {
  auto af = std::make_unique<AudioFile>();
  af->open_mode = mode;
  const size_t n = std::min(path.size(), sizeof af->path - 1);
  std::memcpy(af->path, path.data(), n);
  return af;
}

// Missing values of the cart's audio block take the handler's defaults.
struct RecordingRequest {
  std::string_view format;
  int rate;
  int channels;
};

// Unset values fall back: an empty format becomes "PCM 16Bit", a rate of 0 or less becomes 11025,
// and 0 or fewer channels becomes 1.
RecordingRequest WithDefaults(std::string_view format, int rate, int channels) {
  return {format.empty() ? std::string_view("PCM 16Bit") : format, rate > 0 ? rate : 11025,
          channels > 0 ? channels : 1};
}

}  // namespace

// The path is checked and the format planned before the file is opened, so a rejected format never
// creates or truncates a file; the file is truncated only when kAudioOpenEmpty is in mode.
AudioFile* AudioFileCreate(const std::string& directory, const std::string& name, std::string_view format,
                           int rate, int channels, int mode) {
  const std::string path = JoinedPath(directory, name);
  if (!FullPathAccepted(path)) return nullptr;
  std::unique_ptr<AudioFile> af = NewRecording(path, mode);
  const RecordingRequest r = WithDefaults(format, rate, channels);
  std::vector<uint8_t> header;
  if (!PlanRecording(*af, r.format, r.rate, r.channels, header)) return nullptr;
  const int flags = kByteFileWrite | ((mode & kAudioOpenEmpty) ? kByteFileTruncate : 0);
  std::unique_ptr<ByteFile> file = ByteFileOpen(directory, name, flags);
  if (!file) {
    AudioLog("NEWFailedCreate <%s>\n", path.c_str());
    return nullptr;
  }
  af->system_path = ByteFileSystemPath(path);
  return WriteHeader(std::move(af), std::move(file), header);
}

// An empty directory makes the path stand on its own.
AudioFile* AudioFileCreate(const std::string& path, std::string_view format, int rate,
                           int channels, int mode) {
  return AudioFileCreate(std::string(), path, format, rate, channels, mode);
}

// This overload always records into an empty target and takes a file opened elsewhere, so no
// system path is set; the header is still written at offset 0.
AudioFile* AudioFileCreateOn(std::unique_ptr<ByteFile> file, std::string_view name,
                             std::string_view format, int rate, int channels) {
  std::unique_ptr<AudioFile> af = NewRecording(name, kAudioOpenRecord | kAudioOpenEmpty);
  const RecordingRequest r = WithDefaults(format, rate, channels);
  std::vector<uint8_t> header;
  if (!PlanRecording(*af, r.format, r.rate, r.channels, header)) return nullptr;
  return WriteHeader(std::move(af), std::move(file), header);
}

}  // namespace ah_mm
