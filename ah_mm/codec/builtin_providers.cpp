// The built-in providers: "ReadFileProc" (the raw file stage), "MP3_ACM" (MPEG audio through
// libmpg123), the Layer II provider (the handler's own decoder) and the generic provider (PCM,
// the in-house codings, and any other wave coding through a converter).
#include <algorithm>
#include <cstring>
#include <memory>

#include "ah_mm/codec_chain.h"
#include "ah_mm/mp2_decoder.h"
#include "ah_mm/wave_format.h"
#include "audio_log.h"
#include "converter.h"
#include "stage_ops.h"

namespace ah_mm {

namespace {

// Output buffer size of every converting and Layer II stage, in bytes.
constexpr int kConvertDestinationSize = 32768;
// Input buffer size used when a converter reports 0 or less for SourceSizeFor.
constexpr int kConvertDefaultSourceSize = 1024;
constexpr int kLayer2SourceSize = 2048;
// Upper bound on a converter's requested input buffer: 1 << 20 = 1048576 bytes.
constexpr int kMostSourceSize = 1 << 20;

// Fills the information and third slots of each built-in provider, always answering -1.
int Decline(CodecProvider*, AudioStream*, void*) { return -1; }

// Builds a zeroed provider on the stack and hands it to provider_add, which copies it, so the
// local may go out of scope. Copying at most size - 1 bytes leaves the zeroed last byte as the
// terminator.
void Add(CodecRegistry& registry, const char* name, CodecAcceptFn accept) {
  CodecProvider p{};
  std::strncpy(p.name, name, sizeof p.name - 1);
  p.information = Decline;
  p.accept = accept;
  p.third = Decline;
  registry.provider_add(&registry, &p);
}

// Reports success: 0 stops CodecProviderOpen's search. `out` may be null, as CodecChainBuild
// passes.
int Took(CodecStage** out, CodecStage* top) {
  if (out) *out = top;
  return 0;
}

// The reference points into the AudioFile's own bytes, so a stage pointing at it depends on the
// file staying alive.
const CodecWaveFormat& StoredFormat(const AudioFile& af) {
  return *reinterpret_cast<const CodecWaveFormat*>(af.wave_format);
}

// For example, 44100 Hz stereo at 16 bits gives block_align 4 and 176400 bytes per second.
CodecWaveFormat FilePcm(const AudioFile& af, int bits) { return PcmFormat(af.sample_rate, af.channels, bits); }

// A raw file stage producing `format`.
CodecStage* PushRaw(AudioStream* stream, const CodecWaveFormat* format) {
  // Gives null when every room of the stream is taken.
  CodecStage* stage = CodecStageAlloc(stream);
  if (!stage) return nullptr;
  stage->data = RawFileRead;
  // A given format is copied into the stage's own area; without one the stage points at the file's
  // stored format.
  if (format) SetStageFormat(*stage, *format);
  else stage->output_format = &StoredFormat(*stream->file);
  return stage;
}

// ---- "ReadFileProc"

int ReadFileAccept(CodecStage** out, CodecProvider*, AudioStream* stream, const char* name) {
  // Only the exact name, and only for a file with an open handle.
  if (std::strcmp(name, "ReadFileProc") != 0 || !stream->file || !stream->file->file) return -1;
  CodecStage* stage = PushRaw(stream, nullptr);
  return stage ? Took(out, stage) : -1;
}

// ---- converting stages

int ConverterBlock(CodecStage& stage, bool start) {
  // stage.codec must hold the Converter that CodecConversionPush placed there.
  return static_cast<Converter*>(stage.codec)->Convert(stage.conversion, start);
}

int ConverterRead(CodecStage* stage, AudioStream* stream, uint8_t* buffer, int length) {
  return ConversionRead(stage, stream, buffer, length, ConverterBlock);
}

// Closing a converting stage: its codec object, its buffers, then the stage itself.
template <class Codec>
void CodecStageClose(CodecStage* stage, AudioStream* stream) {
  // Codec must be the type the stage's codec object was created as.
  delete static_cast<Codec*>(stage->codec);
  stage->codec = nullptr;
  StageFreeBuffers(*stage);
  CodecStageRelease(stream, stage);
}

// ---- "MP3_ACM"

int Mp3AcmAccept(CodecStage** out, CodecProvider* provider, AudioStream* stream, const char* name) {
  // Only names beginning "MP3 ".
  if (!FormatNameStarts(name, "MP3 ") || !stream->file) return -1;
  CodecStage* raw = nullptr;
  // Opening by name lets the first "ReadFileProc" provider push the raw stage, which becomes
  // stream.top; the conversion below takes its output format as source.
  if (CodecProviderOpen(provider->registry, &raw, stream, "ReadFileProc") < 0) return -1;
  int error = 0;
  CodecStage* stage = CodecConversionPush(*stream, FilePcm(*stream->file, 16), kConvertDestinationSize,
                                          kConvertDefaultSourceSize, &error);
  if (!stage) {
    AudioLog("codec[1] fail %d\n", error);
    // Removes the raw stage so a refusal leaves the stream as it was.
    CodecStageRelease(stream, raw);
    return -1;
  }
  return Took(out, stage);
}

// ---- Layer II

int Layer2Block(CodecStage& stage, bool) {
  // Decodes at most one frame per call; the restart flag is not used.
  CodecConversion& c = stage.conversion;
  auto* decoder = static_cast<Mp2Decoder*>(stage.codec);
  // Returns without touching the counts when the output room cannot hold a whole frame.
  if (c.destination_length < static_cast<int>(kMp2FrameBytes)) return kConvertNotPossible;
  const size_t n = Mp2DecodeFrame(*decoder, std::span<const uint8_t>(c.source, static_cast<size_t>(c.source_length)),
                                  std::span<int16_t, kMp2FrameValues>(reinterpret_cast<int16_t*>(c.destination), kMp2FrameValues));
  // Mp2DecodeFrame gives the frame's length, or 0 for no valid header or an incomplete frame;
  // ConversionRead keeps the unused rest for the next call.
  c.source_used = static_cast<int32_t>(n);
  // A decoded frame always fills both channels, a mono frame's channel copied into the second.
  c.destination_used = n > 0 ? static_cast<int32_t>(kMp2FrameBytes) : 0;
  return 0;
}

int Layer2Read(CodecStage* stage, AudioStream* stream, uint8_t* buffer, int length) {
  return ConversionRead(stage, stream, buffer, length, Layer2Block);
}


// Takes "MPEG…" names whose file holds Layer II data (wave tag 0x50); layer III data in a wave
// file ("MPEG3 %dK") goes on to the generic provider, which decodes it with libmpg123.
int Layer2Accept(CodecStage** out, CodecProvider* provider, AudioStream* stream, const char* name) {
  if (std::strncmp(name, "MPEG", 4) != 0 || !stream->file) return -1;
  // Other tags give -1 so the search moves on to the generic provider.
  if (StoredFormat(*stream->file).tag != kWaveTagMpeg) return -1;
  CodecStage* raw = nullptr;
  if (CodecProviderOpen(provider->registry, &raw, stream, "ReadFileProc") < 0) return -1;
  CodecStage* stage = CodecStageAlloc(stream);
  if (!stage) {
    CodecStageRelease(stream, raw);
    return -1;
  }
  // Without nothrow, a failed allocation would throw instead of giving null.
  auto* decoder = new (std::nothrow) Mp2Decoder;
  if (!decoder || !StageAllocBuffers(*stage, kLayer2SourceSize, kConvertDestinationSize)) {
    delete decoder;
    AudioLog("codec[1] fail %d\n", -1);
    // Released top first: the decoding stage, then the raw stage beneath it.
    CodecStageRelease(stream, stage);
    CodecStageRelease(stream, raw);
    return -1;
  }
  // Sets the marker Mp2DecodeFrame checks; without it every frame decodes to nothing.
  Mp2DecoderInit(*decoder);
  stage->codec = decoder;
  stage->data = Layer2Read;
  stage->close = CodecStageClose<Mp2Decoder>;
  // Always stereo, since the decoder writes two channels even for mono files.
  SetStageFormat(*stage, PcmFormat(stream->file->sample_rate, 2, 16));
  return Took(out, stage);
}

// ---- generic

int GenericAccept(CodecStage** out, CodecProvider*, AudioStream* stream, const char* name) {
  // Takes any name once a file exists, so it acts as the last resort.
  if (!stream->file) return -1;
  const AudioFile& af = *stream->file;
  int bits = 0;
  if (FormatNameIs(name, "PCM 8Bit")) bits = 8;
  else if (FormatNameIs(name, "PCM 16Bit") || FormatNameIs(name, "PCM LOG") || FormatNameIs(name, "PCM DELTA"))
    bits = 16;
  // These names need no conversion stage: the raw stage declares the PCM format itself.
  if (bits) {
    // The file's block read delivers these as they are (the in-house codings expanded).
    const CodecWaveFormat format = FilePcm(af, bits);
    CodecStage* stage = PushRaw(stream, &format);
    return stage ? Took(out, stage) : -1;
  }
  // Any other coding: a raw stage with the stored format, then a converter to 16-bit PCM on top.
  CodecStage* raw = PushRaw(stream, nullptr);
  if (!raw) return -1;
  int error = 0;
  CodecStage* stage = CodecConversionPush(*stream, FilePcm(af, 16), kConvertDestinationSize,
                                          kConvertDefaultSourceSize, &error);
  if (!stage) {
    AudioLog("codec[1] fail\n");
    AudioLog("Unknown Format <%s>\n", name);
    CodecStageRelease(stream, raw);
    return -1;
  }
  return Took(out, stage);
}

}  // namespace

CodecStage* CodecConversionPush(AudioStream& stream, const CodecWaveFormat& destination, int destination_size,
                                int default_source_size, int* error) {
  int failure = kConvertNotPossible;
  std::unique_ptr<Converter> converter;
  // With no stage on the stream there is no source format, and failure stays kConvertNotPossible.
  if (stream.top) converter = ConverterOpen(*stream.top->output_format, destination, failure);
  if (!converter) {
    if (error) *error = failure;
    return nullptr;
  }
  // The new stage is pushed above the current top, the stage it reads from.
  CodecStage* stage = CodecStageAlloc(&stream);
  if (!stage) {
    if (error) *error = kConvertNotPossible;
    return nullptr;
  }
  // A header's word is no reason for a huge buffer: input blocks stay within reason.
  const auto wanted = static_cast<int>(std::min<int64_t>(converter->SourceSizeFor(destination_size), kMostSourceSize));
  // For example, a wish of 3000000 bytes is cut to 1048576, and 0 falls back to 1024.
  if (!StageAllocBuffers(*stage, wanted > 0 ? wanted : default_source_size, destination_size)) {
    CodecStageRelease(&stream, stage);
    if (error) *error = kConvertNotPossible;
    return nullptr;
  }
  // The stage now owns the converter; CodecStageClose<Converter> deletes it.
  stage->codec = converter.release();
  stage->data = ConverterRead;
  stage->close = CodecStageClose<Converter>;
  SetStageFormat(*stage, destination);
  return stage;
}

void AddReadFileProvider(CodecRegistry& registry) { Add(registry, "ReadFileProc", ReadFileAccept); }
void AddMp3AcmProvider(CodecRegistry& registry) { Add(registry, "MP3_ACM", Mp3AcmAccept); }
// An empty name: this provider is found only through its accept function.
void AddLayer2Provider(CodecRegistry& registry) { Add(registry, "", Layer2Accept); }
void AddGenericProvider(CodecRegistry& registry) { Add(registry, "", GenericAccept); }

}  // namespace ah_mm
