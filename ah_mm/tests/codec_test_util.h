// Test audio for the codec tests: tones written as wave files, files made by outside encoders,
// streams decoded to the bus format, and measures of what came out.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "ah_mm/audio_stream.h"
#include "ah_mm/codec_chain.h"
#include "testsupport/wave.h"

namespace ah_mm::test {

using testsupport::kLeftHz;
using testsupport::kRightHz;
using testsupport::Pcm;
using testsupport::Tone;
using testsupport::WriteWave;

// The bus format the tests decode to.
constexpr int kBusRate = 48000;

// Builds the stream's chain, converts it to 16-bit stereo at kBusRate and reads it to the end
// (at most `limit_seconds`). False when no chain could be built.
bool DecodeToBus(CodecRegistry& registry, AudioStream& stream, Pcm& out, double limit_seconds = 30);
// Reads what is left of a built chain.
void ReadToEnd(AudioStream& stream, Pcm& out, double limit_seconds = 30);

// Frequency of one channel from its zero crossings between the given times.
double Frequency(const Pcm& pcm, int channel, double from_s, double to_s);
// Root mean square of one channel between the given times, as a fraction of full scale.
double Rms(const Pcm& pcm, int channel, double from_s, double to_s);

}  // namespace ah_mm::test
