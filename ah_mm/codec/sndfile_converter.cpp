// Other wave codings (A-law, µ-law, float, ADPCM, GSM, ...) to 16-bit PCM through libsndfile.
// libsndfile reads files, so the converter shows it one: a wave header made from the format
// block, followed by the coded bytes as the stage below delivers them.
#include <sndfile.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "converter.h"

namespace ah_mm {

namespace {

// The coded data seems endless (reads end it), as long as libsndfile's frame count allows.
constexpr int64_t kMostData = 0x7FFF0000;
constexpr int64_t kMostFrames = 0x7FFFFFFF;

// Stores bytes at `at` and returns the offset after them.
size_t PutBytes(std::vector<uint8_t>& out, size_t at, const void* bytes, size_t n) {
  std::memcpy(out.data() + at, bytes, n);
  return at + n;
}

size_t Put32(std::vector<uint8_t>& out, size_t at, uint32_t v) { return PutBytes(out, at, &v, 4); }

class SndfileConverter final : public Converter {
 public:
  SndfileConverter(const CodecWaveFormat& source, const CodecWaveFormat& destination)
      : channels_(destination.channels), block_align_(std::max<int>(source.block_align, 1)) {
    const auto* block = reinterpret_cast<const uint8_t*>(&source);
    const size_t fmt_size = std::min<size_t>(sizeof(CodecWaveFormat) + source.extra_size, CODEC_FORMAT_AREA_SIZE);
    // Block codings (ADPCM, GSM) name their samples per block in the first extra word.
    frames_per_block_ = source.extra_size >= 2 ? std::max(1, block[18] | (block[19] << 8)) : 1;
    data_size_ = std::min(kMostData, kMostFrames / frames_per_block_ * block_align_);
    header_.resize(28 + fmt_size);
    size_t at = PutBytes(header_, 0, "RIFF", 4);
    at = Put32(header_, at, static_cast<uint32_t>(header_.size() + data_size_ - 8));
    at = PutBytes(header_, at, "WAVEfmt ", 8);
    at = Put32(header_, at, static_cast<uint32_t>(fmt_size));
    at = PutBytes(header_, at, block, fmt_size);
    at = PutBytes(header_, at, "data", 4);
    Put32(header_, at, static_cast<uint32_t>(data_size_));
  }
  ~SndfileConverter() override { Close(); }

  // Block codings decode their first block while opening, so the reader is opened once the
  // first input is queued. Whether libsndfile knows the coding is tried on a block of zeros.
  bool Known() {
    data_.assign(static_cast<size_t>(block_align_), 0);
    const bool known = Open();
    Restart();
    return known;
  }

  bool Open() {
    Close();
    position_ = 0;
    SF_INFO info{};
    file_ = sf_open_virtual(&io_, SFM_READ, &info, this);
    return file_ && info.channels == channels_;
  }

  void Restart() {
    Close();
    data_.clear();
    data_base_ = 0;
    position_ = 0;
  }

  int64_t SourceSizeFor(int destination_bytes) const override {
    const int64_t frames = destination_bytes / (2 * channels_);
    const int64_t blocks = (frames + frames_per_block_ - 1) / frames_per_block_;
    return std::max<int64_t>(blocks, 1) * block_align_;
  }

  int Convert(CodecConversion& c, bool start) override {
    if (start) Restart();
    // Drop what libsndfile has read, queue the new input.
    const int64_t read_upto =
        file_ ? std::clamp<int64_t>(position_ - Header() - data_base_, 0, static_cast<int64_t>(data_.size())) : 0;
    data_.erase(data_.begin(), data_.begin() + read_upto);
    data_base_ += read_upto;
    data_.insert(data_.end(), c.source, c.source + c.source_length);
    c.source_used = c.source_length;
    c.destination_used = 0;
    if (!file_ && (data_.empty() || (c.source_length > 0 && static_cast<int64_t>(data_.size()) < block_align_)))
      return 0;
    if (!file_ && !Open()) return kConvertNotPossible;

    // Whole blocks only while more input may come; at the end, whatever is left.
    const int64_t blocks = static_cast<int64_t>(data_.size()) / block_align_;
    const int64_t capacity = c.destination_length / (2 * channels_);
    const int64_t last_blocks = (static_cast<int64_t>(data_.size()) + block_align_ - 1) / block_align_;
    const int64_t frames = std::min((c.source_length == 0 ? last_blocks : blocks) * frames_per_block_, capacity);
    const sf_count_t got = frames > 0 ? sf_readf_short(file_, reinterpret_cast<short*>(c.destination), frames) : 0;
    c.destination_used = static_cast<int32_t>(std::max<sf_count_t>(got, 0) * 2 * channels_);
    return 0;
  }

 private:
  int64_t Header() const { return static_cast<int64_t>(header_.size()); }

  void Close() {
    if (file_) sf_close(file_);
    file_ = nullptr;
  }

  static SndfileConverter& Self(void* user) { return *static_cast<SndfileConverter*>(user); }

  static sf_count_t Length(void* user) { return Self(user).Header() + Self(user).data_size_; }

  static sf_count_t Seek(sf_count_t offset, int whence, void* user) {
    SndfileConverter& self = Self(user);
    const sf_count_t base = whence == SEEK_CUR ? self.position_ : whence == SEEK_END ? Length(user) : 0;
    self.position_ = std::max<sf_count_t>(0, base + offset);
    return self.position_;
  }

  // Serves the header, then the queued data; bytes already dropped or not yet delivered read
  // as the end of the file.
  static sf_count_t Read(void* out, sf_count_t count, void* user) {
    SndfileConverter& self = Self(user);
    auto* dst = static_cast<uint8_t*>(out);
    sf_count_t done = 0;
    while (done < count) {
      const int64_t at = self.position_;
      int64_t n = 0;
      if (at < self.Header()) {
        n = std::min<int64_t>(count - done, self.Header() - at);
        std::memcpy(dst + done, self.header_.data() + at, static_cast<size_t>(n));
      } else {
        const int64_t in_data = at - self.Header() - self.data_base_;
        if (in_data < 0 || in_data >= static_cast<int64_t>(self.data_.size())) break;
        n = std::min<int64_t>(count - done, static_cast<int64_t>(self.data_.size()) - in_data);
        std::memcpy(dst + done, self.data_.data() + in_data, static_cast<size_t>(n));
      }
      done += n;
      self.position_ += n;
    }
    return done;
  }

  static sf_count_t Write(const void*, sf_count_t, void*) { return 0; }
  static sf_count_t Tell(void* user) { return Self(user).position_; }

  static inline SF_VIRTUAL_IO io_ = {Length, Seek, Read, Write, Tell};

  int channels_;
  int block_align_;
  int frames_per_block_ = 1;
  int64_t data_size_ = kMostData;
  std::vector<uint8_t> header_;
  std::vector<uint8_t> data_;
  int64_t data_base_ = 0;  // offset in the data of data_[0]
  int64_t position_ = 0;
  SNDFILE* file_ = nullptr;
};

}  // namespace

std::unique_ptr<Converter> SndfileConverterOpen(const CodecWaveFormat& source,
                                                const CodecWaveFormat& destination, int& error) {
  if (source.channels != destination.channels || source.samples_per_second != destination.samples_per_second) {
    error = kConvertNotPossible;
    return nullptr;
  }
  auto converter = std::make_unique<SndfileConverter>(source, destination);
  if (!converter->Known()) {
    error = kConvertNotPossible;
    return nullptr;
  }
  return converter;
}

}  // namespace ah_mm
