// The pieces converting stages are made of: buffers, the block-wise conversion read, the raw
// file read, and the registry's internals the built-in providers use.
#pragma once
#include "ah_mm/audio_stream.h"
#include "ah_mm/codec_plugin.h"

namespace ah_mm {

// Converts the stage's current source block into its destination block (conversion header
// filled in); `start` after a reposition. 0, or an error number.
using ConvertBlockFn = int (*)(CodecStage& stage, bool start);

// The read of every converting stage: output left from the current block first, then new
// blocks from the stage below (or the file), at most 10 rounds; the rest is zero-filled.
int ConversionRead(CodecStage* stage, AudioStream* stream, uint8_t* buffer, int length, ConvertBlockFn convert);

// The raw read: the file's block read (the in-house codings expand to 16 bits on the way);
// the bytes delivered.
int RawFileRead(CodecStage* stage, AudioStream* stream, uint8_t* buffer, int length);

bool StageAllocBuffers(CodecStage& stage, int source_size, int destination_size);
void StageFreeBuffers(CodecStage& stage);

void SetStageFormat(CodecStage& stage, const CodecWaveFormat& format);

// The built-in providers, appended by the registry in their place.
void AddReadFileProvider(CodecRegistry& registry);
void AddMp3AcmProvider(CodecRegistry& registry);
void AddLayer2Provider(CodecRegistry& registry);
void AddGenericProvider(CodecRegistry& registry);

}  // namespace ah_mm
