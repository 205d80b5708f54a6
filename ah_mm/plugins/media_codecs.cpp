// The media codecs plug-in: plays the containers the handler knows only by their extension
// ("OGG ???" Ogg Vorbis, "FLAC ???", "M4A ???" and "ACC ???" AAC) through FFmpeg's libraries.
// FFmpeg rather than libsndfile: libsndfile reads neither M4A nor AAC, and one decoder path
// for all four keeps the plug-in small.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "ah_mm/codec_plugin.h"

namespace {

// One play stream's decoder: demuxer, audio decoder, and the conversion to 16-bit
// interleaved PCM (at most 2 channels) at the file's own rate.
struct Decoding {
  // Copied from the provider in Accept; Close reads it before deleting the Decoding, so the stage
  // can still be released.
  CodecRegistry* registry = nullptr;
  AVFormatContext* format = nullptr;
  AVCodecContext* codec = nullptr;
  SwrContext* resampler = nullptr;
  AVPacket* packet = nullptr;
  AVFrame* frame = nullptr;
  int stream_index = -1;
  // At most 2 after Open, so the output is mono or stereo whatever the file holds; one output
  // sample is 2 × channels bytes.
  int channels = 2;
  int rate = 0;
  // Interleaved 16-bit bytes; pending_at is a byte offset, and pending_at ≥ size means nothing is
  // left.
  std::vector<uint8_t> pending;  // decoded bytes not yet handed upwards
  size_t pending_at = 0;
  // Set once the demuxer has nothing more and the decoder was sent a null packet to flush.
  bool draining = false;
  bool ended = false;
  // In samples at the file's rate.
  int64_t skip_to = -1;  // sample to resume at after a seek

  // The free functions take member addresses and leave the members null, so a Decoding that failed
  // part way through Open can still be deleted.
  ~Decoding() {
    swr_free(&resampler);
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&codec);
    avformat_close_input(&format);
  }

  bool Open(const char* path) {
    if (avformat_open_input(&format, path, nullptr, nullptr) < 0) return false;
    if (avformat_find_stream_info(format, nullptr) < 0) return false;
    const AVCodec* decoder = nullptr;
    stream_index = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
    if (stream_index < 0 || !decoder) return false;
    codec = avcodec_alloc_context3(decoder);
    if (!codec || avcodec_parameters_to_context(codec, format->streams[stream_index]->codecpar) < 0) return false;
    if (avcodec_open2(codec, decoder, nullptr) < 0) return false;
    // A 5.1 file gives 2; the resampler mixes it down to the default stereo layout.
    channels = std::min(codec->ch_layout.nb_channels, 2);
    rate = codec->sample_rate;
    if (channels < 1 || rate <= 0) return false;
    AVChannelLayout out_layout;
    av_channel_layout_default(&out_layout, channels);
    // Input and output rates are equal, so the resampler only changes the sample format and
    // layout, for example planar float 5.1 at 44100 Hz into interleaved 16-bit stereo at 44100 Hz.
    if (swr_alloc_set_opts2(&resampler, &out_layout, AV_SAMPLE_FMT_S16, rate, &codec->ch_layout, codec->sample_fmt,
                            rate, 0, nullptr) < 0 ||
        swr_init(resampler) < 0)
      return false;
    packet = av_packet_alloc();
    frame = av_frame_alloc();
    return packet && frame;
  }

  // Decodes until some PCM is pending or the file has ended.
  void DecodeMore() {
    // The loop receives first and reads a packet only when the decoder asks for input (EAGAIN). A
    // received frame may leave nothing pending (nothing written, or all skipped), so the loop
    // checks again.
    while (pending_at >= pending.size() && !ended) {
      const int rc = avcodec_receive_frame(codec, frame);
      if (rc == 0) {
        Convert();
        continue;
      }
      if (rc == AVERROR_EOF) {
        ended = true;
        break;
      }
      if (rc != AVERROR(EAGAIN)) {
        ended = true;
        break;
      }
      if (draining) {
        ended = true;
        break;
      }
      // Once the demuxer is at its end or fails, a null packet tells the decoder to return the
      // frames it still holds.
      if (av_read_frame(format, packet) < 0) {
        draining = true;
        avcodec_send_packet(codec, nullptr);
        continue;
      }
      // Packets of other streams are dropped unsent.
      if (packet->stream_index == stream_index) avcodec_send_packet(codec, packet);
      av_packet_unref(packet);
    }
  }

  void Convert() {
    // An upper bound of output samples; the buffer is sized for it and then shrunk to the n
    // samples actually written, and a negative n leaves it empty.
    const int room = swr_get_out_samples(resampler, frame->nb_samples);
    pending.resize(static_cast<size_t>(room) * 2 * channels);
    pending_at = 0;
    uint8_t* out[1] = {pending.data()};
    const int n = swr_convert(resampler, out, room, const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples);
    pending.resize(static_cast<size_t>(std::max(n, 0)) * 2 * channels);
    // After a seek the demuxer starts at a packet before the target; drop what lies before it.
    if (skip_to >= 0 && frame->best_effort_timestamp != AV_NOPTS_VALUE) {
      const AVRational base = format->streams[stream_index]->time_base;
      const int64_t first = av_rescale_q(frame->best_effort_timestamp, base, AVRational{1, rate});
      // At 44100 Hz, after a seek to 1000 ms skip_to is 44100. A 1152-sample frame starting at
      // 43008 drops 1092 samples, which is 4368 stereo bytes. Since 43008 + 1152 ≥ 44100, skipping
      // ends there. Frames without a timestamp are kept whole.
      const int64_t drop = std::clamp<int64_t>(skip_to - first, 0, static_cast<int64_t>(pending.size()) / (2 * channels));
      pending_at = static_cast<size_t>(drop) * 2 * channels;
      if (first + n >= skip_to) skip_to = -1;
    }
    av_frame_unref(frame);
  }

  void Seek(int ms) {
    const int64_t target = av_rescale_q(ms, AVRational{1, 1000}, format->streams[stream_index]->time_base);
    // The demuxer lands at or before the target, and the flush drops frames of the old position.
    // Clearing draining and ended lets reading resume after the file had ended.
    av_seek_frame(format, stream_index, target, AVSEEK_FLAG_BACKWARD);
    avcodec_flush_buffers(codec);
    skip_to = int64_t{ms} * rate / 1000;
    pending.clear();
    pending_at = 0;
    draining = ended = false;
  }
};

Decoding& Of(CodecStage* stage) { return *static_cast<Decoding*>(stage->codec); }

// Fills all `length` bytes: decoded audio first, zeros after it. Only the real bytes are counted,
// so 1000 bytes left at the end of the file give 1000, and then 0.
int Read(CodecStage* stage, AudioStream*, uint8_t* buffer, int length) {
  Decoding& d = Of(stage);
  stage->flags &= ~CODEC_STAGE_RESTART;
  int produced = 0;
  while (produced < length) {
    d.DecodeMore();
    if (d.pending_at >= d.pending.size()) break;
    const size_t n = std::min(static_cast<size_t>(length - produced), d.pending.size() - d.pending_at);
    std::memcpy(buffer + produced, d.pending.data() + d.pending_at, n);
    d.pending_at += n;
    produced += static_cast<int>(n);
  }
  std::memset(buffer + produced, 0, static_cast<size_t>(length - produced));
  return produced;
}

int Seek(CodecStage* stage, AudioStream*, int ms) {
  // A negative time is taken as the start; the call always reports success.
  Of(stage).Seek(std::max(ms, 0));
  return 0;
}

void Close(CodecStage* stage, AudioStream* stream) {
  CodecRegistry* registry = Of(stage).registry;
  // The registry was read first, and the stage's codec pointer is cleared before the stage goes
  // back.
  delete &Of(stage);
  stage->codec = nullptr;
  registry->stage_release(stream, stage);
}

bool Takes(const char* name) {
  // An exact match with one of the four names, ignoring case.
  for (const char* known : {"OGG ???", "FLAC ???", "M4A ???", "ACC ???"})
    if (strcasecmp(name, known) == 0) return true;
  return false;
}

int Accept(CodecStage** out, CodecProvider* provider, AudioStream* stream, const char* name) {
  if (!Takes(name)) return -1;
  CodecRegistry* registry = provider->registry;
  CodecStreamInfo info{};
  if (registry->stream_info(stream, &info) != 0 || !info.path) return -1;
  auto* decoding = new Decoding;
  decoding->registry = registry;
  // Opening comes first, so no stage is allocated for a file that cannot be decoded.
  CodecStage* stage = decoding->Open(info.path) ? registry->stage_alloc(stream) : nullptr;
  if (!stage) {
    delete decoding;
    return -1;
  }
  CodecWaveFormat f{};
  f.tag = CODEC_WAVE_TAG_PCM;
  f.channels = static_cast<uint16_t>(decoding->channels);
  f.samples_per_second = static_cast<uint32_t>(decoding->rate);
  // Two bytes per channel: stereo at 44100 Hz gives 4 and 176400 bytes per second.
  f.block_align = static_cast<uint16_t>(2 * decoding->channels);
  f.average_bytes_per_second = f.samples_per_second * f.block_align;
  f.bits_per_sample = 16;
  std::memcpy(stage->format_area, &f, sizeof f);
  stage->codec = decoding;
  stage->data = Read;
  stage->close = Close;
  stage->seek = Seek;
  if (out) *out = stage;
  return 0;
}

// Used for both the information and third entries, which always refuse.
int Decline(CodecProvider*, AudioStream*, void*) { return -1; }

}  // namespace

extern "C" __attribute__((visibility("default"))) int InitCodecAdd_dll(CodecRegistry* registry, const char* file_name) {
  // The version and size are checked before any other registry member is used.
  if (!registry || registry->version != CODEC_REGISTRY_VERSION || registry->size < sizeof(CodecRegistry)) return -1;
  (void)file_name;
  av_log_set_level(AV_LOG_QUIET);
  CodecProvider provider{};
  // The zeroed struct and the bound of size − 1 keep the name terminated.
  std::strncpy(provider.name, "MediaCodecs", sizeof provider.name - 1);
  provider.information = Decline;
  provider.accept = Accept;
  provider.third = Decline;
  registry->provider_add(registry, &provider);
  return 0;
}
