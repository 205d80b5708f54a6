/*
 * Reads a sound file with libsndfile in blocks of 16-bit frames and writes them through the codec
 * chain into a new file of the given format. EncodeFile returns an empty string when it is done,
 * else a message. Once the output file exists, the chain is closed and the file released on every
 * path, and the output is deleted when a problem arose. The input closes through SoundFileClose
 * when its unique_ptr leaves scope.
 */
#include "encode.h"

#include <sndfile.h>

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "ah_mm/audio_file.h"
#include "ah_mm/codec_chain.h"

namespace demo {
namespace {

struct SoundFileClose {
  void operator()(SNDFILE* file) const { sf_close(file); }
};

// The handler's recordings take at most two channels at the rates its cards run.
constexpr int kMaxChannels = 2;
constexpr int kMinRate = 8000;
constexpr int kMaxRate = 48000;
constexpr sf_count_t kBlockFrames = 8192;

}  // namespace

std::string EncodeFile(const std::string& input, const std::string& output, const std::string& format) {
  SF_INFO info{};
  std::unique_ptr<SNDFILE, SoundFileClose> in(sf_open(input.c_str(), SFM_READ, &info));
  // sf_strerror(nullptr) gives the error of the failed open.
  if (!in) return "cannot read " + input + ": " + sf_strerror(nullptr);
  if (info.channels < 1 || info.channels > kMaxChannels || info.samplerate < kMinRate || info.samplerate > kMaxRate)
    return input + ": wants 1 or 2 channels at 8000 to 48000 Hz";
  AudioStream stream;
  stream.file = ah_mm::AudioFileCreate(output, format, info.samplerate, info.channels,
                                       ah_mm::kAudioOpenRecord | ah_mm::kAudioOpenEmpty);
  if (!stream.file) return "cannot create " + output + " as " + format;
  std::string problem;
  if (!ah_mm::CodecRecordingOpen(stream)) problem = "no recorder for " + format;
  // One block holds kBlockFrames interleaved frames: 8192 × 2 = 16384 samples for stereo.
  std::vector<int16_t> block(static_cast<size_t>(kBlockFrames * info.channels));
  while (problem.empty()) {
    const sf_count_t frames = sf_readf_short(in.get(), block.data(), kBlockFrames);
    // The loop ends at the end of the input, on a read error, or once a problem is set.
    if (frames <= 0) break;
    auto* bytes = reinterpret_cast<uint8_t*>(block.data());
    // The size in bytes is frames × channels × 2; a full stereo block is 32768 bytes.
    const size_t size = static_cast<size_t>(frames * info.channels) * sizeof(int16_t);
    if (ah_mm::CodecStreamWrite(stream, std::span<uint8_t>(bytes, size)) < 0) problem = "cannot write " + output;
  }
  // Runs even when the recorder did not open, so the created file is always released before it may
  // be removed.
  ah_mm::CodecChainClose(stream);
  ah_mm::AudioFileRelease(stream.file);
  if (!problem.empty()) std::remove(output.c_str());
  return problem;
}

}  // namespace demo
