// Decoding chains over arbitrary files: the header decides the providers and converters
// (libmpg123, libsndfile, the PCM converter, the Layer II decoder); the chain is read, seeked
// and read again, then torn down.
#include <cstdio>
#include <memory>
#include <vector>

#include "ah_mm/codec_chain.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The handler's console lines would only slow the run down.
  if (!std::freopen("/dev/null", "w", stdout)) return 0;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static CodecRegistry* const registry = ah_mm::CodecRegistryCreate("/nonexistent");  // built-ins only
  if (size < 1) return 0;
  // The first byte picks the name (it decides for content that is not RIFF) and the bus rate.
  static const char* const kNames[] = {"C:\\a\\x.wav", "C:\\a\\x.mp3"};
  static const int kRates[] = {48000, 44100, 32000, 22050};
  const char* name = kNames[data[0] & 1];
  std::vector<uint8_t> bytes(data + 1, data + size);
  AudioStream stream;
  stream.file = ah_mm::AudioFileOpenOn(std::make_unique<ah_mm::MemoryFile>(std::move(bytes)), name,
                                       ah_mm::kAudioOpenPlay);
  if (!stream.file) return 0;
  if (ah_mm::CodecChainBuild(*registry, stream) >= 0) {
    int error = 0;
    ah_mm::CodecConversionPush(stream, ah_mm::PcmFormat(kRates[(data[0] >> 1) & 3], 2, 16), 16384, 8192, &error);
    std::vector<uint8_t> block(16384);
    for (int i = 0; i < 16 && ah_mm::CodecStreamRead(stream, block) > 0; ++i) {
    }
    stream.state |= ah_mm::kStreamRepositionPending;
    ah_mm::CodecStreamSeek(stream, 700);
    for (int i = 0; i < 4 && ah_mm::CodecStreamRead(stream, block) > 0; ++i) stream.state = 0;
  }
  ah_mm::CodecChainClose(stream);
  ah_mm::AudioFileRelease(stream.file);
  return 0;
}
