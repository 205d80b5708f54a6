// Audio files in the handler's own codings (PCM LOG, PCM DELTA), written from a WAV file the
// way the handler records them.
#pragma once
#include <string>

namespace demo {

// Writes `output` in `format` ("PCM LOG", "PCM DELTA" or another recording format of the
// handler) from the 16-bit PCM of `input`. Empty on success, else what went wrong.
std::string EncodeFile(const std::string& input, const std::string& output, const std::string& format);

}  // namespace demo
