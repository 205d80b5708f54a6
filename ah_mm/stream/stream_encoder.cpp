/*
 * Sends each format to its coding's own open function and returns that encoder.
 */
#include "ah_mm/stream/stream_encoder.h"

#include "ah_mm/stream/stream_codings.h"

namespace ah_mm {

std::unique_ptr<StreamEncoder> StreamEncoderOpen(StreamFormat format, int rate, int bitrate, std::string* why) {
  std::string reason;
  std::unique_ptr<StreamEncoder> encoder;
  switch (format) {
    case StreamFormat::kMp3: encoder = Mp3StreamEncoderOpen(rate, bitrate, &reason); break;
    case StreamFormat::kVorbis: encoder = VorbisStreamEncoderOpen(rate, bitrate, &reason); break;
    case StreamFormat::kOpus: encoder = OpusStreamEncoderOpen(rate, bitrate, &reason); break;
  }
  // The reason reaches `why` only on failure and only when a place for it was given.
  if (!encoder && why) *why = reason;
  return encoder;
}

}  // namespace ah_mm
