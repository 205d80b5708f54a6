// MPEG Layer II recording ("MPEG2 %dK"): recorded 16-bit PCM is encoded with libtwolame at the
// recording's own rate and written after the file's wave header.
#include <twolame.h>

#include <algorithm>

#include "ah_mm/codec_chain.h"
#include "ah_mm/wave_format.h"
#include "audio_log.h"
#include "encoders.h"
#include "stage_ops.h"

namespace ah_mm {

namespace {

// Limits each twolame call to 4096 frames, so the encoded bytes of one piece fit in the
// kOutputSize destination buffer.
constexpr int kPieceFrames = 4096;     // PCM frames encoded per call
constexpr int kOutputSize = 32768;     // room for the frames of one piece and the encoder's rest

twolame_options* Options(const CodecStage& stage) { return static_cast<twolame_options*>(stage.codec); }

// A zero or negative count, as twolame returns on error, writes nothing. A failed file write is
// counted as zero bytes.
int WriteOut(AudioStream* stream, uint8_t* bytes, int count) {
  if (count <= 0) return 0;
  return std::max(0, AudioFileWrite(*stream->file, std::span<uint8_t>(bytes, static_cast<size_t>(count))));
}

// length is in bytes of interleaved 16-bit samples. For example, 20000 bytes of stereo are 5000
// frames, encoded as pieces of 4096 and 904. Bytes past the last whole frame are not encoded. The
// result counts bytes written to the file, not bytes taken in.
int EncodeWrite(CodecStage* stage, AudioStream* stream, uint8_t* buffer, int length) {
  const int channels = stream->file->channels;
  int frames = length / (2 * channels);
  const auto* pcm = reinterpret_cast<const short*>(buffer);
  int written = 0;
  while (frames > 0) {
    const int piece = std::min(frames, kPieceFrames);
    const int n = twolame_encode_buffer_interleaved(Options(*stage), pcm, piece, stage->destination_buffer,
                                                    stage->destination_size);
    written += WriteOut(stream, stage->destination_buffer, n);
    // pcm points at shorts, so it advances by piece × channels samples.
    pcm += piece * channels;
    frames -= piece;
  }
  return written;
}

// The flush must run before twolame_close, which frees the options it uses, and before the buffers
// are freed, because it writes into destination_buffer.
void EncoderClose(CodecStage* stage, AudioStream* stream) {
  twolame_options* options = Options(*stage);
  WriteOut(stream, stage->destination_buffer,
           twolame_encode_flush(options, stage->destination_buffer, stage->destination_size));
  twolame_close(&options);
  StageFreeBuffers(*stage);
  CodecStageRelease(stream, stage);
}

}  // namespace

bool Mp2EncoderOpen(AudioStream& stream) {
  const AudioFile& af = *stream.file;
  const auto& format = *reinterpret_cast<const MpegWaveFormat*>(af.wave_format);
  twolame_options* options = twolame_init();
  if (!options) return false;
  twolame_set_num_channels(options, af.channels);
  twolame_set_in_samplerate(options, af.sample_rate);
  twolame_set_out_samplerate(options, af.sample_rate);
  // Any channel count other than one is encoded as joint stereo.
  twolame_set_mode(options, af.channels == 1 ? TWOLAME_MONO : TWOLAME_JOINT_STEREO);
  // head_bit_rate is in bits per second, so 128000 becomes 128 kbps.
  twolame_set_bitrate(options, static_cast<int>(format.head_bit_rate / 1000));
  twolame_set_error_protection(options, FALSE);
  // twolame_init_params checks the whole combination of rate, bit rate and mode. On refusal the
  // options are closed here, because no stage owns them yet.
  if (twolame_init_params(options) != 0) {
    AudioLog("MPEG encoder refused %d Hz %dK\n", af.sample_rate, static_cast<int>(format.head_bit_rate / 1000));
    twolame_close(&options);
    return false;
  }
  CodecStage* stage = CodecStageAlloc(&stream);
  // EncodeWrite reads the caller's buffer directly and never uses the stage's source buffer, so
  // the first size stays at one. Only the destination needs kOutputSize bytes.
  if (!stage || !StageAllocBuffers(*stage, 1, kOutputSize)) {
    if (stage) CodecStageRelease(&stream, stage);
    twolame_close(&options);
    return false;
  }
  // From here the stage owns the options, and EncoderClose frees them.
  stage->codec = options;
  stage->data = EncodeWrite;
  stage->close = EncoderClose;
  return true;
}

}  // namespace ah_mm
