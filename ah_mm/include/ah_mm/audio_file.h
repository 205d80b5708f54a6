// Audio files as the handler stores carts: identifying and opening them by their headers,
// creating recordings with the handler's own headers, reading and writing blocks in the file's
// coding, and turning times into file positions.
#pragma once
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "ah_mm/byte_file.h"
#include "ah_mm/pcm8_code.h"

namespace ah_mm {

// Open modes.
constexpr int kAudioOpenPlay = 0x01;
constexpr int kAudioOpenRecord = 0x02;
constexpr int kAudioOpenEmpty = 0x04;  // with kAudioOpenRecord: start the file empty
constexpr int kAudioOpenInfo = 0x20;   // information only

constexpr int kAudioHeaderReadSize = 8228;

// How the stored bytes relate to 16-bit PCM; fixed when the file is opened or created.
enum class AudioCoding { kRaw, kLog, kDelta };

struct AudioFile {
  int ref_count = 1;
  int open_mode = 0;
  int length_ms = 0;
  char format_name[16] = {};
  int sample_rate = 0;
  int16_t channels = 0;
  int16_t bits = 0;
  int encoder_bit_rate = 0;
  uint16_t divisor = 1;
  uint16_t multiplier = 1;
  int first_loud_byte = -1;
  int last_loud_byte = 0;
  int bytes_written = 0;
  int bytes_per_second = 0;
  std::unique_ptr<ByteFile> file;  // none for containers only a plug-in can play
  int64_t data_start = 0;          // where the audio begins
  int64_t end_limit = INT32_MAX;   // reads never pass it
  char path[256] = {};             // the full YARO path
  std::string system_path;         // where it lies on this system, for libraries that open by path
  uint8_t wave_format[256] = {};   // the file's format block, for decoders and inputs
  AudioCoding coding = AudioCoding::kRaw;
  // The in-house codings' state belongs to this file alone.
  DeltaEncoder delta_encoder;
  DeltaDecoder delta_decoder;
};

// Opens a file and reads its header; null when refused. The file is `name` inside `directory`
// (a media path or an assign, where `name` must be a plain file name), or, without a
// directory, the full path `name` (assigns and drive letters are expanded). The format name
// found is also stored in *format_name when given, even when the open then fails (a ".wma"
// file is named "WMA ???" but cannot be opened).
AudioFile* AudioFileOpen(const std::string& directory, const std::string& name, int mode,
                         std::string* format_name = nullptr);
AudioFile* AudioFileOpen(const std::string& path, int mode, std::string* format_name = nullptr);
// The same on a file already open; `name` is the path used for its extension.
AudioFile* AudioFileOpenOn(std::unique_ptr<ByteFile> file, std::string_view name, int mode,
                           std::string* format_name = nullptr);

// Creates a recording file with the header of the format name (missing values default to
// "PCM 16Bit", 1 channel, 11025 Hz); null when refused. The file is named as for opening.
AudioFile* AudioFileCreate(const std::string& directory, const std::string& name, std::string_view format,
                           int rate, int channels, int mode);
AudioFile* AudioFileCreate(const std::string& path, std::string_view format, int rate,
                           int channels, int mode);
AudioFile* AudioFileCreateOn(std::unique_ptr<ByteFile> file, std::string_view name,
                             std::string_view format, int rate, int channels);

// Whether the file's header describes audio that can be played at all: a rate and channel count
// audio has and, for the PCM codings, sample and block sizes PCM has. Anything else would go to
// air as garbage. A container opened for a plug-in (no file of its own) is left to its decoder.
bool AudioFilePlausible(const AudioFile& af);

void AudioFileRetain(AudioFile* af);
// Drops one holder; the last one closes the file and frees the object.
void AudioFileRelease(AudioFile* af);

// Fills the buffer for play: 16-bit samples for the in-house codings, the stored bytes for
// everything else; whatever could not be read is zeros. Returns the bytes taken from the file.
int AudioFileRead(AudioFile& af, std::span<uint8_t> buffer);
// Writes recorded 16-bit samples in the file's coding (the in-house codings compress the
// buffer in place). Returns the bytes written to the file, −1 on failure.
int AudioFileWrite(AudioFile& af, std::span<uint8_t> buffer);

// The offset from the data start at which the audio of `ms` lies (after the clamp to the
// file's length less 50 ms), in stored bytes.
int64_t AudioFileTimeToOffset(const AudioFile& af, int ms);
// Positions the file at `ms`; false when the file cannot be positioned.
bool AudioFileSeek(AudioFile& af, int ms);

// Format names are compared without regard to case.
bool FormatNameIs(std::string_view name, std::string_view other);
bool FormatNameStarts(std::string_view name, std::string_view prefix);

// Opening and creating take only full paths: a first character of code 48 or above, or "/".
bool FullPathAccepted(std::string_view path);
// The full path of `name` inside `directory`, joined as the runtime's files join them.
std::string JoinedPath(std::string_view directory, std::string_view name);

}  // namespace ah_mm
