// Wave files for tests: 16-bit PCM written from samples and read back, and test tones, so that
// what a station played or recorded can be checked sample by sample.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

namespace testsupport {

// Interleaved 16-bit samples.
struct Pcm {
  int rate = 0;
  int channels = 0;
  std::vector<int16_t> samples;
  double Seconds() const { return channels && rate ? static_cast<double>(samples.size()) / channels / rate : 0; }
};

constexpr double kLeftHz = 440;
constexpr double kRightHz = 660;

// Half-scale sines: kLeftHz on the left (or only) channel, kRightHz on the right.
Pcm Tone(int rate, int channels, double seconds);

// Writes a RIFF WAVE file of 16-bit PCM; false when the file cannot be written.
bool WriteWave(const std::filesystem::path& path, const Pcm& pcm);
// Reads a RIFF WAVE file of 16-bit PCM (chunks it does not know are skipped); false when the
// file is missing, of another coding, or damaged.
bool ReadWave(const std::filesystem::path& path, Pcm& pcm);
// The body of the first chunk of a RIFF WAVE file with that four-character identifier; false
// when the file or the chunk is missing or damaged.
bool ReadWaveChunk(const std::filesystem::path& path, std::string_view id, std::vector<uint8_t>& body);

}  // namespace testsupport
