/*
 * Opens a cart's audio file from the handler's resident media and makes sure its codec chain ends
 * in the station's PCM format. CartAudioOpen tries the medium named in the cart first, then every
 * usable resident medium in configuration order. The medium that worked is recorded back into the
 * cart. StationChainBuild adds a conversion when the chain's top output is not 16-bit stereo at
 * the station rate.
 */
#include "ah_mm/handler/cart_audio.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "ah_mm/engine/engine.h"
#include "yaro/console.h"

namespace ah_mm {

// Copies at most size-1 bytes and zero-fills the rest, so the field is always terminated; size
// must be at least 1.
void FieldSet(char* field, size_t size, std::string_view text) {
  const size_t n = std::min(text.size(), size - 1);
  std::memcpy(field, text.data(), n);
  std::memset(field + n, 0, size - n);
}

std::string_view CartSourceName(const AudioData& audio, bool skip_prefix) {
  std::string_view name = FieldText(audio.source, sizeof audio.source);
  if (skip_prefix && name.starts_with("{=")) {
    const size_t end = name.find('}');
    // A "{=" prefix without a closing brace leaves an empty name, so the open fails.
    name = end == std::string_view::npos ? std::string_view{} : name.substr(end + 1);
  }
  return name;
}

AudioFile* CartAudioOpen(const HandlerConfig& config, AudioData& audio, bool skip_prefix, int mode) {
  const std::string name(CartSourceName(audio, skip_prefix));
  if (name.empty()) return nullptr;
  const std::string_view named = FieldText(audio.resident_media, sizeof audio.resident_media);
  auto usable = [](const MediaEntry& m) {
    return (m.flags & kMediaKindMask) == kMediaResident && !(m.flags & kMediaSkipped) && !m.path.empty();
  };
  if (const MediaEntry* m = MediaByName(config, named); m && usable(*m))
    if (AudioFile* file = AudioFileOpen(m->path, name, mode)) return file;
  for (const MediaEntry& m : config.media) {
    if (!usable(m)) continue;
    if (AudioFile* file = AudioFileOpen(m.path, name, mode)) {
      FieldSet(audio.resident_media, sizeof audio.resident_media, m.name);
      return file;
    }
  }
  // No medium held the file, so the recorded medium is cleared.
  audio.resident_media[0] = '\0';
  return nullptr;
}

bool StationChainBuild(CodecRegistry& codecs, AudioStream& stream, int rate) {
  if (!stream.top && CodecChainBuild(codecs, stream) < 0) return false;
  const CodecWaveFormat station = PcmFormat(rate, 2, 16);
  const CodecWaveFormat& top = *stream.top->output_format;
  if (top.tag != station.tag || top.channels != 2 || top.samples_per_second != static_cast<uint32_t>(rate) ||
      top.bits_per_sample != 16) {
    int error = 0;
    // A failed conversion is only logged, and the function still returns true.
    if (!CodecConversionPush(stream, station, kBlockBytes, 8192, &error)) Printf("codec[2] fail\n");
  }
  return true;
}

}  // namespace ah_mm
