// The recording encoders: MP3 through the encoder library, MPEG Layer II through libtwolame.
// Each places its stage on the stream; the stage's data operation encodes and writes, its
// close operation flushes and finishes the file.
#pragma once
#include "ah_mm/audio_stream.h"

namespace ah_mm {

bool Mp3EncoderOpen(AudioStream& stream);
bool Mp2EncoderOpen(AudioStream& stream);

}  // namespace ah_mm
