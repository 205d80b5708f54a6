// Decoding chains and recording encoders: the provider registry, the stage stack of a stream,
// reading, writing, seeking and closing a stream through its stages.
#pragma once
#include <span>
#include <string>
#include <string_view>

#include "ah_mm/audio_stream.h"
#include "ah_mm/codec_plugin.h"

namespace ah_mm {

// Builds the provider list: "ReadFileProc", the plug-ins ("*.cdl") found in `plugin_folder`,
// "MP3_ACM", the Layer II provider and the generic provider. The handler passes its working
// folder; the registry lives for the life of the handler.
CodecRegistry* CodecRegistryCreate(const std::string& plugin_folder = ".");
// Frees the registry's own records (plug-in libraries stay loaded).
void CodecRegistryDestroy(CodecRegistry* registry);

CodecStage* CodecStageAlloc(AudioStream* stream);
void CodecStageRelease(AudioStream* stream, CodecStage* stage);
// The search: the first provider that takes `name` (>= 0), or −1.
int CodecProviderOpen(CodecRegistry* registry, CodecStage** out, AudioStream* stream, const char* name);

// Builds the play chain for the stream's file by its format name; >= 0 when built.
int CodecChainBuild(CodecRegistry& registry, AudioStream& stream);
// Pushes a stage converting the top stage's output to `destination` (PCM), with output blocks
// of `destination_size` bytes and `default_source_size` input bytes when the converter cannot
// say how many it wants. None when the conversion cannot be opened (*error tells why) or no
// room is free.
CodecStage* CodecConversionPush(AudioStream& stream, const CodecWaveFormat& destination,
                                int destination_size, int default_source_size, int* error);
// PCM format record with block align and byte rate filled in.
CodecWaveFormat PcmFormat(int rate, int channels, int bits);

// Reads decoded audio (top stage, or the file's block read without stages); what is not
// produced is zero-filled. Returns the bytes produced, <= 0 at the end.
int CodecStreamRead(AudioStream& stream, std::span<uint8_t> buffer);
// Positions the stream at `ms` and drops every stage's buffered data.
bool CodecStreamSeek(AudioStream& stream, int ms);
// Tears the stack down, top first.
void CodecChainClose(AudioStream& stream);

// Recording: sets up the encoder a format needs ("MP3 " through the encoder library,
// "MPEG2 " through the Layer II encoder; other formats need none). False when the recording
// cannot be opened.
bool CodecRecordingOpen(AudioStream& stream);
// Writes recorded 16-bit PCM: through the encoder stage when there is one, otherwise the
// file's block write. Returns the bytes written to the file, −1 on failure.
int CodecStreamWrite(AudioStream& stream, std::span<uint8_t> buffer);

}  // namespace ah_mm
