// The stage stack of a stream: rooms, pushing and releasing stages, the conversion read, and
// reading, seeking and tearing down a stream through its stages.
#include <algorithm>
#include <cstring>
#include <new>

#include "ah_mm/codec_chain.h"
#include "stage_ops.h"

namespace ah_mm {

CodecStage* CodecStageAlloc(AudioStream* stream) {
  for (int room = 0; room < kStageRooms; ++room) {
    if (stream->rooms_used & (1u << room)) continue;
    stream->rooms_used |= 1u << room;
    CodecStage* stage = &stream->rooms[room];
    *stage = CodecStage{};
    stage->output_format = reinterpret_cast<const CodecWaveFormat*>(stage->format_area);
    stage->below = stream->top;
    if (stream->top) stream->top->above = stage;
    stream->top = stage;
    return stage;
  }
  return nullptr;
}

void CodecStageRelease(AudioStream* stream, CodecStage* stage) {
  if (!stage) return;
  const ptrdiff_t room = stage - stream->rooms;
  if (room < 0 || room >= kStageRooms || !(stream->rooms_used & (1u << room))) return;
  if (stage->above) stage->above->below = stage->below;
  if (stage->below) stage->below->above = stage->above;
  if (stream->top == stage) stream->top = stage->below;
  *stage = CodecStage{};
  stream->rooms_used &= ~(1u << room);
}

CodecWaveFormat PcmFormat(int rate, int channels, int bits) {
  CodecWaveFormat f{};
  f.tag = CODEC_WAVE_TAG_PCM;
  f.channels = static_cast<uint16_t>(channels);
  f.samples_per_second = static_cast<uint32_t>(rate);
  f.block_align = static_cast<uint16_t>(channels * bits / 8);
  f.average_bytes_per_second = static_cast<uint32_t>(rate) * f.block_align;
  f.bits_per_sample = static_cast<uint16_t>(bits);
  return f;
}

void SetStageFormat(CodecStage& stage, const CodecWaveFormat& format) {
  std::memcpy(stage.format_area, &format, sizeof format);
  stage.output_format = reinterpret_cast<const CodecWaveFormat*>(stage.format_area);
}

bool StageAllocBuffers(CodecStage& stage, int source_size, int destination_size) {
  stage.source_buffer = new (std::nothrow) uint8_t[static_cast<size_t>(source_size)]();
  stage.destination_buffer = new (std::nothrow) uint8_t[static_cast<size_t>(destination_size)]();
  if (!stage.source_buffer || !stage.destination_buffer) {
    StageFreeBuffers(stage);
    return false;
  }
  stage.source_size = source_size;
  stage.destination_size = destination_size;
  stage.conversion = {stage.source_buffer, source_size, 0, stage.destination_buffer, destination_size, 0};
  return true;
}

void StageFreeBuffers(CodecStage& stage) {
  delete[] stage.source_buffer;
  delete[] stage.destination_buffer;
  stage.source_buffer = stage.destination_buffer = nullptr;
  stage.conversion = {};
}

int RawFileRead(CodecStage* stage, AudioStream* stream, uint8_t* buffer, int length) {
  stage->flags &= ~CODEC_STAGE_RESTART;
  if (!stream->file || length <= 0) return 0;
  const int n = AudioFileRead(*stream->file, std::span<uint8_t>(buffer, static_cast<size_t>(length)));
  // The in-house codings deliver two bytes for each byte read; a conversion above must know.
  return stream->file->coding == AudioCoding::kRaw ? n : 2 * n;
}

int ConversionRead(CodecStage* stage, AudioStream* stream, uint8_t* buffer, int length, ConvertBlockFn convert) {
  CodecConversion& c = stage->conversion;
  int produced = 0;
  for (int round = 0; length > 0 && round < 10; ++round) {
    if (stage->consumed >= c.destination_used) {
      // A new block: keep the input the last conversion left, fill up from below. The old
      // output is gone even when nothing more comes, so that it is never handed up twice.
      stage->consumed = 0;
      c.destination_used = 0;
      int used = c.source_used;
      if (used >= c.source_length || (stage->flags & CODEC_STAGE_RESTART)) used = 0;
      const int kept = used > 0 && used < c.source_length ? c.source_length - used : 0;
      if (kept > 0) std::memmove(c.source, c.source + used, static_cast<size_t>(kept));
      const int wanted = stage->source_size - kept;
      const int got = stage->below ? stage->below->data(stage->below, stream, c.source + kept, wanted)
                                   : RawFileRead(stage, stream, c.source + kept, wanted);
      // At the end of the input the kept rest is still converted (a Layer II block holds
      // several frames, and each conversion takes one), and then a conversion of no input
      // drains what the converter holds (a resampler's tail, a decoder's last block).
      // Only what was delivered is input: the zeros a short read leaves behind are no audio
      // (in A-law, say, they would decode to a burst of noise).
      c.source_length = kept + std::max(got, 0);
      c.source_used = 0;
      const bool start = stage->flags & CODEC_STAGE_RESTART;
      stage->flags &= ~CODEC_STAGE_RESTART;
      convert(*stage, start);
      if (got <= 0 && c.destination_used == 0) break;
    }
    const int n = std::min(length, c.destination_used - stage->consumed);
    std::memcpy(buffer, c.destination + stage->consumed, static_cast<size_t>(n));
    stage->consumed += n;
    buffer += n;
    length -= n;
    produced += n;
  }
  if (length > 0) std::memset(buffer, 0, static_cast<size_t>(length));
  return produced;
}

int CodecStreamRead(AudioStream& stream, std::span<uint8_t> buffer) {
  if (!stream.top) {
    if (!stream.file) {
      std::fill(buffer.begin(), buffer.end(), 0);
      return 0;
    }
    return AudioFileRead(*stream.file, buffer);
  }
  if (stream.state & kStreamRepositionPending)
    for (CodecStage* s = stream.top; s; s = s->below) s->flags |= CODEC_STAGE_RESTART;
  return stream.top->data(stream.top, &stream, buffer.data(), static_cast<int>(buffer.size()));
}

bool CodecStreamSeek(AudioStream& stream, int ms) {
  // Containers the handler cannot read itself (no file) are positioned by their plug-in.
  // The codec stage is told, below any conversion to the bus format stacked on it.
  const bool told_stage = stream.file && (FormatNameStarts(stream.file->format_name, "WMA ") || !stream.file->file);
  CodecStage* seeker = stream.top;
  while (seeker && !seeker->seek) seeker = seeker->below;
  if (told_stage && seeker) seeker->seek(seeker, &stream, ms);
  const bool ok = stream.file && stream.file->file ? AudioFileSeek(*stream.file, ms) : told_stage;
  // Buffered output is dropped, and buffered input with it: the next block starts afresh.
  for (CodecStage* s = stream.top; s; s = s->below) {
    s->consumed = 0;
    s->conversion.destination_used = 0;
    s->flags |= CODEC_STAGE_RESTART;
  }
  return ok;
}

void CodecChainClose(AudioStream& stream) {
  while (CodecStage* top = stream.top) {
    if (top->close) top->close(top, &stream);
    if (stream.top == top) CodecStageRelease(&stream, top);
  }
}

}  // namespace ah_mm
