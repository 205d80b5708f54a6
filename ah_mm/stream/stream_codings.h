// The codings behind StreamEncoderOpen, one file each.
#pragma once
#include "ah_mm/stream/stream_encoder.h"

namespace ah_mm {

std::unique_ptr<StreamEncoder> Mp3StreamEncoderOpen(int rate, int bitrate, std::string* why);
std::unique_ptr<StreamEncoder> VorbisStreamEncoderOpen(int rate, int bitrate, std::string* why);
std::unique_ptr<StreamEncoder> OpusStreamEncoderOpen(int rate, int bitrate, std::string* why);

}  // namespace ah_mm
