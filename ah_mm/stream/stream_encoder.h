// The codings a stream card sends: MP3 through the handler's MP3 encoder library, Ogg Vorbis
// through libvorbis and Ogg Opus through libopus. Each takes the bus's stereo 16-bit frames and
// gives the bytes for the server.
#pragma once
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "ah_mm/stream/stream_settings.h"

namespace ah_mm {

// What listeners see as the programme's title.
struct StreamTitle {
  std::string artist;
  std::string title;
  bool operator==(const StreamTitle&) const = default;
};

class StreamEncoder {
 public:
  virtual ~StreamEncoder() = default;
  // Encodes interleaved stereo frames; the bytes that are ready are appended to `out`.
  virtual void Encode(std::span<const int16_t> frames, std::vector<uint8_t>& out) = 0;
  // Ogg codings end the stream's current link and begin one whose comments carry the title (the
  // link's end and the new headers are appended to `out`), and give true. MP3 carries no titles
  // in the stream: false (they are sent beside it).
  virtual bool TitleInStream(const StreamTitle& title, std::vector<uint8_t>& out) = 0;
  // Begins the stream anew for a new connection to the server: what a listener needs first (the
  // Ogg headers with the title) goes to `out`; what was not yet sent of the old one is dropped.
  virtual void Restart(const StreamTitle& title, std::vector<uint8_t>& out) = 0;
};

// An encoder for the coding at the station rate and the bit rate in kbit/s; null, with the
// reason in `why`, when the coding cannot be made (Opus at a rate other than 8, 12, 16, 24 or
// 48 kHz, the MP3 library missing).
std::unique_ptr<StreamEncoder> StreamEncoderOpen(StreamFormat format, int rate, int bitrate, std::string* why);

}  // namespace ah_mm
