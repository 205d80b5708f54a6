// Recording through the codec layer: the encoder a format needs, and the write.
#include "ah_mm/codec_chain.h"
#include "encoders.h"

namespace ah_mm {

bool CodecRecordingOpen(AudioStream& stream) {
  if (!stream.file) return false;
  if (FormatNameStarts(stream.file->format_name, "MP3 ")) return Mp3EncoderOpen(stream);
  if (FormatNameStarts(stream.file->format_name, "MPEG2 ")) return Mp2EncoderOpen(stream);
  return true;
}

int CodecStreamWrite(AudioStream& stream, std::span<uint8_t> buffer) {
  if (stream.top && stream.top->data)
    return stream.top->data(stream.top, &stream, buffer.data(), static_cast<int>(buffer.size()));
  if (!stream.file) return -1;
  return AudioFileWrite(*stream.file, buffer);
}

}  // namespace ah_mm
