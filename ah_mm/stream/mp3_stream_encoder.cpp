// MP3 for a stream: the handler's MP3 encoder library in whole chunks, stereo at constant bit
// rate. Titles go to the server beside the stream.
#include <algorithm>
#include <cstring>

#include "ah_mm/blade_library.h"
#include "ah_mm/stream/stream_codings.h"

namespace ah_mm {
namespace {

// Collects interleaved values into chunks of exactly the count the library asked for, because each
// encode call takes one whole chunk; what is left over waits for the next Encode.
class Mp3StreamEncoder final : public StreamEncoder {
 public:
  Mp3StreamEncoder(const BladeLibrary& library, HBE_STREAM stream, uint32_t samples, uint32_t buffer_size)
      : library_(library), stream_(stream), chunk_(samples), output_(buffer_size) {
    // Reserving the chunk means appends never reallocate.
    pending_.reserve(samples);
  }
  ~Mp3StreamEncoder() override { library_.close(stream_); }

  void Encode(std::span<const int16_t> frames, std::vector<uint8_t>& out) override {
    while (!frames.empty()) {
      // With a chunk of 2304, 2000 pending and 1000 given: 304 complete the chunk, and the other
      // 696 start the next one.
      const size_t take = std::min(frames.size(), chunk_ - pending_.size());
      pending_.insert(pending_.end(), frames.begin(), frames.begin() + static_cast<std::ptrdiff_t>(take));
      frames = frames.subspan(take);
      if (pending_.size() < chunk_) break;
      uint32_t n = 0;
      // A failed encode adds nothing, and the chunk is discarded all the same.
      if (library_.encode(stream_, static_cast<uint32_t>(chunk_), pending_.data(), output_.data(), &n) ==
          BE_ERR_SUCCESSFUL)
        out.insert(out.end(), output_.begin(), output_.begin() + n);
      pending_.clear();
    }
  }
  // Returning false makes the card send titles as server metadata.
  bool TitleInStream(const StreamTitle&, std::vector<uint8_t>&) override { return false; }
  // An MP3 stream can be joined at any frame: nothing to begin with.
  void Restart(const StreamTitle&, std::vector<uint8_t>&) override {}

 private:
  const BladeLibrary& library_;
  HBE_STREAM stream_;
  size_t chunk_;
  std::vector<int16_t> pending_;
  std::vector<uint8_t> output_;
};

}  // namespace

std::unique_ptr<StreamEncoder> Mp3StreamEncoderOpen(int rate, int bitrate, std::string* why) {
  const BladeLibrary* library = BladeLibraryLoad();
  if (!library) {
    *why = "no MP3 encoder library";
    return nullptr;
  }
  BE_CONFIG config{};
  config.config = BE_CONFIG_MP3;
  config.mp3.sample_rate = static_cast<uint32_t>(rate);
  config.mp3.mode = BE_MP3_MODE_STEREO;
  config.mp3.bit_rate = static_cast<uint16_t>(bitrate);
  uint32_t samples = 0, buffer_size = 0;
  HBE_STREAM stream = 0;
  // A chunk size of zero is refused as well as a failed init.
  if (library->init(&config, &samples, &buffer_size, &stream) != BE_ERR_SUCCESSFUL || samples == 0) {
    *why = "MP3 encoder refused the rate or bit rate";
    return nullptr;
  }
  return std::make_unique<Mp3StreamEncoder>(*library, stream, samples, buffer_size);
}

}  // namespace ah_mm
