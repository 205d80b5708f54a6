// A listener of an Icecast stream for tests and benchmarks: reads a mount of 127.0.0.1 as a
// player does (asking for ICY titles), and decodes what it read, MP3 with libmpg123 and chained
// Ogg Vorbis and Opus with libvorbisfile and libopusfile, into stereo frames with the frame at
// which each title begins.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace testsupport {

class StreamListener {
 public:
  // Connects to the mount, trying again for up to `wait_ms` while the server has no such
  // mount yet, and reads on a thread of its own until Stop or the server ends the stream.
  bool Start(int port, const std::string& mount, int wait_ms = 10000);
  void Stop();
  ~StreamListener() { Stop(); }
  // Bytes of audio read so far (ICY titles taken out).
  size_t AudioBytes() const;
  // What was read: the audio and the ICY titles, each with the audio byte where it begins.
  std::vector<uint8_t> Audio() const;
  std::vector<std::pair<size_t, std::string>> Titles() const;
  // Whether the server ended the stream (or the connection failed) before Stop.
  bool Ended() const { return ended_.load(); }

 private:
  void Run();
  int socket_ = -1;
  size_t metaint_ = 0;
  std::vector<uint8_t> head_;  // audio read with the headers
  std::thread thread_;
  std::atomic<bool> quit_{false};
  std::atomic<bool> ended_{false};
  mutable std::mutex lock_;
  std::vector<uint8_t> audio_;
  std::vector<std::pair<size_t, std::string>> titles_;
};

struct DecodedStream {
  int rate = 0;
  std::vector<int16_t> samples;  // stereo, interleaved
  // "Artist - Title" (or the title alone) and the frame where it begins.
  std::vector<std::pair<size_t, std::string>> titles;
  size_t Frames() const { return samples.size() / 2; }
};

// MP3 as read: the ICY titles are placed at the frame decoded when their byte was reached.
bool DecodeMp3Stream(const std::vector<uint8_t>& audio, const std::vector<std::pair<size_t, std::string>>& titles,
                     DecodedStream& out);
// Chained Ogg: each link's comments (ARTIST, TITLE) begin at the link's first frame.
bool DecodeVorbisStream(const std::vector<uint8_t>& audio, DecodedStream& out);
bool DecodeOpusStream(const std::vector<uint8_t>& audio, DecodedStream& out);

// What the listener read, decoded as the coding ("MP3", "VORBIS", "OPUS") says.
bool DecodeListened(const StreamListener& listener, const std::string& format, DecodedStream& out);
// The titles in the order they begin, empty ones and repeats left out.
std::vector<std::pair<size_t, std::string>> TitleChanges(const DecodedStream& stream);

// The strongest of the frequencies around the frames [from, to) of the left channel
// (Goertzel), or 0 when they are quieter than -40 dBFS.
double ToneAt(const DecodedStream& stream, size_t from, size_t to, const std::vector<double>& candidates);
// The first frame at or after `from` whose left sample is louder than -30 dBFS after at least
// `quiet_frames` quieter ones; the stream's end when there is none.
size_t OnsetAfter(const DecodedStream& stream, size_t from, size_t quiet_frames);

}  // namespace testsupport
