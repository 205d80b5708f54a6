// Audio file headers from arbitrary bytes: opening, seeking and reading blocks.
#include <cstdio>
#include <memory>
#include <vector>

#include "ah_mm/audio_file.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The handler's console lines would only slow the run down.
  if (!std::freopen("/dev/null", "w", stdout)) return 0;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // The first byte picks the file name's extension, which decides for content that is not RIFF.
  static const char* const kNames[] = {"C:\\a\\x.wav", "C:\\a\\x.mp3", "C:\\a\\x.ogg", "C:\\a\\x.wma",
                                       "C:\\a\\x.m4a"};
  const char* name = kNames[data[0] % 5];
  std::vector<uint8_t> bytes(data + 1, data + size);
  ah_mm::AudioFile* af = ah_mm::AudioFileOpenOn(std::make_unique<ah_mm::MemoryFile>(std::move(bytes)), name,
                                                ah_mm::kAudioOpenPlay);
  if (!af) return 0;
  std::vector<uint8_t> buffer(4096);
  for (const int ms : {0, 1, 999, 1500, af->length_ms / 2, af->length_ms}) {
    ah_mm::AudioFileSeek(*af, ms);
    ah_mm::AudioFileRead(*af, buffer);
  }
  ah_mm::AudioFileRelease(af);
  return 0;
}
