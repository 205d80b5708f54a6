// A cart's audio as the handler finds it: the text fields of its audio block, the search of
// the resident media for its file, and the decoding chain that brings it to the station format.
#pragma once
#include <cstring>
#include <string_view>

#include "ah_mm/audio_file.h"
#include "ah_mm/audio_stream.h"
#include "ah_mm/codec_chain.h"
#include "ah_mm/handler/config.h"
#include "tasklib/cart_entry.h"

namespace ah_mm {

// A fixed-size text field up to its first zero (or its whole size).
inline std::string_view FieldText(const char* field, size_t size) { return {field, strnlen(field, size)}; }
// Stores text in a fixed-size field, cut to size − 1 and zero-filled.
void FieldSet(char* field, size_t size, std::string_view text);

// The source name, without a leading "{=…}" prefix when asked.
std::string_view CartSourceName(const AudioData& audio, bool skip_prefix);

// Opens the cart's audio: on the named resident media, then on every other resident media; the
// media that opens it becomes the cart's resident media, and the name is cleared when none
// does. The runtime refuses names that are not plain file names inside the media directory.
AudioFile* CartAudioOpen(const HandlerConfig& config, AudioData& audio, bool skip_prefix, int mode);

// Builds the stream's decoding chain and, when it does not end in stereo 16-bit PCM at `rate`,
// a conversion to it (without which the stream plays unconverted: "codec[2] fail"). False when
// no codec takes the file's format.
bool StationChainBuild(CodecRegistry& codecs, AudioStream& stream, int rate);

}  // namespace ah_mm
