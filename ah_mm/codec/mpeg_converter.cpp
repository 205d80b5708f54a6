// MPEG audio (layers I to III, in wave files or raw streams) to 16-bit PCM through libmpg123,
// fed block by block.
#include <mpg123.h>

#include <algorithm>
#include <mutex>

#include "converter.h"

namespace ah_mm {

namespace {

// Input is fed in small pieces, so that no more is taken than the output block can hold.
constexpr size_t kFeedPiece = 512;

// Closes the feed before deleting the handle.
struct HandleDeleter {
  void operator()(mpg123_handle* h) const {
    mpg123_close(h);
    mpg123_delete(h);
  }
};

class MpegConverter final : public Converter {
 public:
  // The source rate has a floor of 1000 bytes per second. The destination rate is rate × channels
  // × 2 bytes of 16-bit output.
  MpegConverter(mpg123_handle* handle, const CodecWaveFormat& source, const CodecWaveFormat& destination)
      : handle_(handle),
        source_bytes_per_second_(std::max<uint32_t>(source.average_bytes_per_second, 1000)),
        destination_bytes_per_second_(destination.samples_per_second * destination.channels * 2) {}

  // Example: 8192 output bytes at 176400 bytes per second from a 16000 bytes-per-second source
  // scale to 743 bytes, which is raised to the 1024-byte minimum.
  int64_t SourceSizeFor(int destination_bytes) const override {
    const int64_t bytes = int64_t{destination_bytes} * source_bytes_per_second_ / destination_bytes_per_second_;
    return std::max<int64_t>(bytes, 1024);
  }

  int Convert(CodecConversion& c, bool start) override {
    // On the first block the feed is opened again, starting a fresh stream on the handle.
    if (start && mpg123_open_feed(handle_.get()) != MPG123_OK) return mpg123_errcode(handle_.get());
    size_t fed = 0;
    size_t produced = 0;
    const auto capacity = static_cast<size_t>(c.destination_length);
    const auto available = static_cast<size_t>(c.source_length);
    int failure = 0;
    while (produced < capacity) {
      size_t done = 0;
      const int rc = mpg123_read(handle_.get(), c.destination + produced, capacity - produced, &done);
      produced += done;
      // A format change only reports the forced output format, so reading goes on. Any read that
      // produced bytes also goes on.
      if (rc == MPG123_NEW_FORMAT || (rc == MPG123_OK && done > 0)) continue;
      // An error is remembered, but feeding continues so the decoder can resynchronise on later
      // input.
      if (rc != MPG123_OK && rc != MPG123_NEED_MORE) failure = mpg123_errcode(handle_.get());
      // The decoder wants input (or resynchronises after damage): feed the next piece.
      if (fed == available) break;
      const size_t piece = std::min(kFeedPiece, available - fed);
      if (mpg123_feed(handle_.get(), c.source + fed, piece) != MPG123_OK) {
        failure = mpg123_errcode(handle_.get());
        break;
      }
      fed += piece;
    }
    // Every fed byte counts as used, even if the decoder still holds it internally, because mpg123
    // keeps what it has been fed.
    c.source_used = static_cast<int32_t>(fed);
    c.destination_used = static_cast<int32_t>(produced);
    // Any progress counts as success. Otherwise the last error is returned, or 0 when the decoder
    // simply needs input that this block does not have.
    return produced > 0 || fed > 0 ? 0 : failure;
  }

 private:
  std::unique_ptr<mpg123_handle, HandleDeleter> handle_;
  uint32_t source_bytes_per_second_;
  uint32_t destination_bytes_per_second_;
};

}  // namespace

std::unique_ptr<Converter> MpegConverterOpen(const CodecWaveFormat& source,
                                             const CodecWaveFormat& destination, int& error) {
  static std::once_flag once;
  // mpg123_init runs once per process, however many converters are opened, even from several
  // threads.
  std::call_once(once, [] { mpg123_init(); });
  (void)source;
  int rc = MPG123_OK;
  mpg123_handle* h = mpg123_new(nullptr, &rc);
  if (!h) {
    error = rc;
    return nullptr;
  }
  // Forcing the channel count, clearing all formats and then allowing a single one makes the
  // decoder output exactly the destination rate, channel count and signed 16-bit samples.
  const long force = destination.channels == 1 ? MPG123_FORCE_MONO : MPG123_FORCE_STEREO;
  mpg123_param(h, MPG123_ADD_FLAGS, force | MPG123_QUIET, 0);
  mpg123_format_none(h);
  rc = mpg123_format(h, static_cast<long>(destination.samples_per_second),
                     destination.channels == 1 ? MPG123_MONO : MPG123_STEREO, MPG123_ENC_SIGNED_16);
  if (rc == MPG123_OK) rc = mpg123_open_feed(h);
  if (rc != MPG123_OK) {
    error = mpg123_errcode(h);
    // mpg123_errcode can be 0 when the failure came from a call's return value, so that value is
    // used instead.
    if (error == 0) error = rc;
    mpg123_delete(h);
    return nullptr;
  }
  return std::make_unique<MpegConverter>(h, source, destination);
}

}  // namespace ah_mm
