// What the library needs to know about one audio file: its descriptive tags, and what the
// handler's codec layer makes of it (format, rate, channels, length) with, on request, its
// loudness. Both read the file only; neither needs a running station.
#pragma once
#include <string>

namespace manager {

// Tag texts as the cart keeps them: UTF-8, at most kTagTextMax bytes, cut at a character
// boundary, trailing blanks removed. Empty when the file has no such tag.
constexpr size_t kTagTextMax = 78;
struct AudioTags {
  std::string title;
  std::string artist;       // the band or album artist when the file names one, else the artist
  std::string artist_list;  // the performing artist when a band is named as well
  std::string album;
  std::string label;
  std::string composer;
  std::string genre;
};

// Reads the tags of the file at the system path: ID3v2/ID3v1 for MPEG files, Vorbis comments
// for Ogg and FLAC, MP4 items, RIFF INFO (or an ID3 chunk) for wave files. False when the file
// has no tags TagLib can read; the tags are then all empty.
bool TagsRead(const std::string& system_path, AudioTags* tags);

// Cuts a text to at most max bytes without splitting a UTF-8 character, drops trailing blanks
// and turns control characters into blanks.
std::string CartText(std::string_view text, size_t max = kTagTextMax);

struct AudioFacts {
  std::string format;  // the handler's format name, e.g. "PCM 16Bit", "MP3 128K", "OGG ???"
  int rate = 0;
  int channels = 0;
  int length_ms = 0;   // of the decoded audio; 0 when nothing could be decoded
  bool loudness_measured = false;
  double integrated_lufs = 0;  // EBU R128 integrated loudness
  double true_peak_dbtp = 0;   // EBU R128 true peak, dB relative to full scale
};

// Opens the file with the handler's codec layer, builds its play chain and decodes it to the
// end, measuring the loudness too when asked. The codec plug-ins are looked for in
// plugin_folder. 0 on success; -1 when the codec layer does not take the file, -2 when no
// decoding chain can be built for it. A file that decodes to nothing succeeds with length 0.
// Decoding stops after kAudioMaxHours of audio, whatever the file claims.
constexpr int kAudioMaxHours = 24;
int AudioFactsRead(const std::string& system_path, const std::string& plugin_folder, bool measure_loudness,
                   AudioFacts* facts);

// The cart volume (dB) that brings a measured file to the target loudness without its true
// peak passing the ceiling, within the handler's level range of -40 to +12 dB.
constexpr double kTruePeakCeilingDbtp = -1.0;
double LoudnessGain(double integrated_lufs, double true_peak_dbtp, double target_lufs);

}  // namespace manager
