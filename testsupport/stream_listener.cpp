/*
 * Reads an Icecast mount over a loopback TCP connection and turns what it read into decoded audio
 * for checks. Start sends the request and reads the response headers, then a thread running Run
 * splits the byte stream into audio and ICY metadata blocks every metaint_ bytes, storing audio
 * and title changes under lock_; Audio and Titles hand out copies. The decoders feed those copied
 * bytes from memory to libmpg123, libvorbisfile or libopusfile and fill a DecodedStream with
 * interleaved samples and title start frames. ToneAt and OnsetAfter then look only at the left
 * channel of the decoded frames.
 */
#include "testsupport/stream_listener.h"

#include <arpa/inet.h>
#include <mpg123.h>
#include <netinet/in.h>
#include <opus/opusfile.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

namespace testsupport {
namespace {

// The connected socket, or -1 when no socket can be made or the connect fails; in that case the
// socket is closed first.
int ConnectLocal(int port) {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  if (s < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    close(s);
    return -1;
  }
  return s;
}

// Reads the response headers; the audio read past them goes to `rest`. 0 on failure.
int ReadHeaders(int s, std::string& headers, std::vector<uint8_t>& rest) {
  char buffer[4096];
  // Gives up when 64 KiB gather without the blank line, when nothing arrives for 5 seconds, or
  // when the peer closes.
  while (headers.find("\r\n\r\n") == std::string::npos && headers.size() < 65536) {
    pollfd p{s, POLLIN, 0};
    if (poll(&p, 1, 5000) <= 0) return 0;
    const ssize_t n = recv(s, buffer, sizeof buffer, 0);
    if (n <= 0) return 0;
    headers.append(buffer, static_cast<size_t>(n));
  }
  const size_t end = headers.find("\r\n\r\n");
  if (end == std::string::npos) return 0;
  // Bytes that arrived after "\r\n\r\n" are already audio and must not be lost.
  rest.assign(headers.begin() + static_cast<std::ptrdiff_t>(end + 4), headers.end());
  headers.resize(end);
  // The number after the first space of the status line, so "HTTP/1.0 200 OK" and "ICY 200 OK"
  // both give 200.
  return std::atoi(headers.c_str() + headers.find(' ') + 1);
}

// Matches case-insensitively by lowering the headers, so the name must be given in lower case;
// "Icy-MetaInt: 16000" with "icy-metaint:" gives 16000, since strtoul skips the space. 0 when
// absent.
size_t HeaderNumber(const std::string& headers, const char* name) {
  std::string lower(headers);
  std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
  const size_t at = lower.find(name);
  return at == std::string::npos ? 0 : std::strtoul(lower.c_str() + at + std::strlen(name), nullptr, 10);
}

// "StreamTitle='A - B';" gives "A - B"; without the closing "';" the title runs to the block's
// end, and without the tag it is empty.
std::string IcyTitle(const std::string& block) {
  const size_t at = block.find("StreamTitle='");
  if (at == std::string::npos) return {};
  // 13 is the length of "StreamTitle='".
  const size_t start = at + 13;
  const size_t end = block.find("';", start);
  return block.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

std::string TitleOf(const std::string& artist, const std::string& title) {
  return artist.empty() ? title : artist + " - " + title;
}

}  // namespace

bool StreamListener::Start(int port, const std::string& mount, int wait_ms) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
  for (;;) {
    const int s = ConnectLocal(port);
    if (s >= 0) {
      // Icy-MetaData: 1 asks the server to interleave title blocks; without it no icy-metaint
      // comes and all bytes are audio.
      const std::string request = "GET " + mount + " HTTP/1.0\r\nHost: 127.0.0.1\r\nIcy-MetaData: 1\r\n\r\n";
      std::string headers;
      // A connection counts only when the whole request is sent and the status is 200;
      // MSG_NOSIGNAL turns a closed peer into a send error instead of SIGPIPE. Otherwise it
      // retries every 50 ms until wait_ms has passed.
      if (send(s, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size()) &&
          ReadHeaders(s, headers, head_) == 200) {
        socket_ = s;
        metaint_ = HeaderNumber(headers, "icy-metaint:");
        break;
      }
      close(s);
    }
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // Reset before the thread starts, as Run only reads quit_ and only sets ended_.
  quit_ = false;
  ended_ = false;
  thread_ = std::thread([this] { Run(); });
  return true;
}

// Does nothing when no thread runs, so the destructor after a failed Start or a second Stop is
// harmless. The socket is closed only after the join, once Run no longer uses it.
void StreamListener::Stop() {
  if (!thread_.joinable()) return;
  quit_ = true;
  thread_.join();
  close(socket_);
  socket_ = -1;
}

// ICY interleaving: after every metaint_ audio bytes comes one length byte L, then L*16 metadata
// bytes. With metaint_ 16000, a length byte 2 after the 16000th audio byte means 32 metadata bytes
// follow; a length byte 0 gives an empty block that ends at once and audio resumes.
void StreamListener::Run() {
  size_t until_meta = metaint_;  // audio bytes before the next title block
  int meta_left = -1;            // bytes of the title block still to come; -1: none begun
  std::string block;
  // Holds lock_ for the whole chunk so a reader never sees audio without the title that belongs
  // inside it.
  auto take = [&](const uint8_t* p, size_t n) {
    std::lock_guard hold(lock_);
    while (n > 0) {
      // Audio when no block has begun and either there are no ICY blocks or bytes remain before
      // the next one.
      if (meta_left < 0 && (metaint_ == 0 || until_meta > 0)) {
        const size_t k = metaint_ ? std::min(n, until_meta) : n;
        audio_.insert(audio_.end(), p, p + k);
        if (metaint_) until_meta -= k;
        p += k;
        n -= k;
      } else if (meta_left < 0) {
        meta_left = *p++ * 16;
        --n;
        block.clear();
      } else {
        const size_t k = std::min(n, static_cast<size_t>(meta_left));
        block.append(reinterpret_cast<const char*>(p), k);
        meta_left -= static_cast<int>(k);
        p += k;
        n -= k;
      }
      if (meta_left == 0) {
        // A title is recorded at the current audio byte count, only when non-empty and unlike the
        // last one, so a repeated block adds nothing.
        if (const std::string title = IcyTitle(block); !title.empty() && (titles_.empty() || titles_.back().second != title))
          titles_.emplace_back(audio_.size(), title);
        meta_left = -1;
        until_meta = metaint_;
      }
    }
  };
  // head_ goes first, as those bytes preceded everything recv reads here.
  take(head_.data(), head_.size());
  uint8_t buffer[16384];
  while (!quit_.load()) {
    pollfd p{socket_, POLLIN, 0};
    // The 50 ms timeout lets a Stop be seen within about 50 ms; timeouts and poll errors just
    // loop.
    if (poll(&p, 1, 50) <= 0) continue;
    const ssize_t n = recv(socket_, buffer, sizeof buffer, 0);
    // The socket stays open here; Stop closes it.
    if (n <= 0) {
      ended_ = true;
      return;
    }
    take(buffer, static_cast<size_t>(n));
  }
}

size_t StreamListener::AudioBytes() const {
  std::lock_guard hold(lock_);
  return audio_.size();
}

std::vector<uint8_t> StreamListener::Audio() const {
  std::lock_guard hold(lock_);
  // A copy under the lock, since Run may still be appending.
  return audio_;
}

std::vector<std::pair<size_t, std::string>> StreamListener::Titles() const {
  std::lock_guard hold(lock_);
  return titles_;
}

// Feeds the bytes in slices that end at each title's byte offset and drains after each slice, so
// out.Frames() then is the frame reached from the bytes before the title. Titles at bytes 0 and
// 40000 begin at frame 0 and at the frame count decodable from the first 40000 bytes. Output is
// fixed to signed 16-bit stereo at 32, 44.1 or 48 kHz; MPG123_FORCE_STEREO makes mono into two
// channels.
bool DecodeMp3Stream(const std::vector<uint8_t>& audio, const std::vector<std::pair<size_t, std::string>>& titles,
                     DecodedStream& out) {
  out = {};
  mpg123_handle* h = mpg123_new(nullptr, nullptr);
  if (!h) return false;
  mpg123_param(h, MPG123_FLAGS, MPG123_QUIET | MPG123_FORCE_STEREO, 0);
  mpg123_format_none(h);
  for (long rate : {32000L, 44100L, 48000L}) mpg123_format(h, rate, MPG123_STEREO, MPG123_ENC_SIGNED_16);
  if (mpg123_open_feed(h) != MPG123_OK) {
    mpg123_delete(h);
    return false;
  }
  std::vector<unsigned char> pcm(1 << 16);
  // Reads until mpg123 stops returning OK or NEW_FORMAT, keeping done/2 samples from every call;
  // NEW_FORMAT supplies the rate.
  auto drain = [&] {
    for (;;) {
      size_t done = 0;
      const int rc = mpg123_read(h, pcm.data(), pcm.size(), &done);
      if (rc == MPG123_NEW_FORMAT) {
        long rate = 0;
        int channels = 0, encoding = 0;
        mpg123_getformat(h, &rate, &channels, &encoding);
        out.rate = static_cast<int>(rate);
      }
      const auto* s = reinterpret_cast<const int16_t*>(pcm.data());
      out.samples.insert(out.samples.end(), s, s + done / 2);
      if (rc != MPG123_OK && rc != MPG123_NEW_FORMAT) return;
    }
  };
  size_t at = 0;
  for (size_t t = 0; t <= titles.size(); ++t) {
    // Offsets past the audio are clamped; the extra pass with t == titles.size() feeds the
    // remainder.
    const size_t until = t < titles.size() ? std::min(titles[t].first, audio.size()) : audio.size();
    if (until > at) mpg123_feed(h, audio.data() + at, until - at);
    // max keeps the cursor from moving back when offsets are out of order.
    at = std::max(at, until);
    drain();
    if (t < titles.size()) out.titles.emplace_back(out.Frames(), titles[t].second);
  }
  mpg123_delete(h);
  // Success needs a format to have been found.
  return out.rate > 0;
}

namespace {

struct Memory {
  const std::vector<uint8_t>* bytes;
  size_t at = 0;
};

// fread-like: copies up to size*count bytes from the cursor and returns whole items. As only this
// read callback is given, libvorbisfile treats the source as unseekable and reads links in order.
size_t MemoryRead(void* buffer, size_t size, size_t count, void* source) {
  auto* m = static_cast<Memory*>(source);
  const size_t n = std::min(size * count, m->bytes->size() - m->at);
  std::memcpy(buffer, m->bytes->data() + m->at, n);
  m->at += n;
  return size ? n / size : 0;
}

int OpusMemoryRead(void* source, unsigned char* buffer, int size) {
  return static_cast<int>(MemoryRead(buffer, 1, static_cast<size_t>(size), source));
}

// Comments are "NAME=value"; the name matches case-insensitively, so "artist=X" for "ARTIST" gives
// "X". First match wins; empty when none.
std::string CommentOf(char** comments, int count, const char* name) {
  const size_t length = std::strlen(name);
  for (int i = 0; i < count; ++i)
    if (strncasecmp(comments[i], name, length) == 0 && comments[i][length] == '=') return comments[i] + length + 1;
  return {};
}

}  // namespace

bool DecodeVorbisStream(const std::vector<uint8_t>& audio, DecodedStream& out) {
  out = {};
  Memory memory{&audio};
  OggVorbis_File file;
  const ov_callbacks callbacks{MemoryRead, nullptr, nullptr, nullptr};
  if (ov_open_callbacks(&memory, &file, nullptr, 0, callbacks) != 0) return false;
  int link = -1;
  char pcm[16384];
  for (;;) {
    int current = 0;
    // Little-endian, 16-bit, signed output; n counts bytes, so n/2 samples. Holes in the data are
    // skipped.
    const long n = ov_read(&file, pcm, sizeof pcm, 0, 2, 1, &current);
    if (n == OV_HOLE) continue;
    if (n <= 0) break;
    // A title is added when the link changes, at the frame count before that link's samples are
    // appended; the rate is that of the latest link.
    if (current != link || out.titles.empty()) {
      const vorbis_info* info = ov_info(&file, -1);
      const vorbis_comment* comment = ov_comment(&file, -1);
      if (info) out.rate = static_cast<int>(info->rate);
      if (comment)
        out.titles.emplace_back(out.Frames(), TitleOf(CommentOf(comment->user_comments, comment->comments, "ARTIST"),
                                                      CommentOf(comment->user_comments, comment->comments, "TITLE")));
      link = current;
    }
    const auto* s = reinterpret_cast<const int16_t*>(pcm);
    out.samples.insert(out.samples.end(), s, s + n / 2);
  }
  ov_clear(&file);
  return out.rate > 0;
}

bool DecodeOpusStream(const std::vector<uint8_t>& audio, DecodedStream& out) {
  out = {};
  Memory memory{&audio};
  const OpusFileCallbacks callbacks{OpusMemoryRead, nullptr, nullptr, nullptr};
  int error = 0;
  OggOpusFile* file = op_open_callbacks(&memory, &callbacks, nullptr, 0, &error);
  if (!file) return false;
  // op_read_stereo always yields 48 kHz stereo.
  out.rate = 48000;
  int link = -1;
  // 11520 values are 5760 stereo frames, 120 ms at 48 kHz.
  int16_t pcm[11520];
  for (;;) {
    int current = 0;
    const int n = op_read_stereo(file, pcm, static_cast<int>(std::size(pcm)));
    if (n == OP_HOLE) continue;
    if (n <= 0) break;
    // The link of the samples just read; n counts frames, hence 2*n samples below.
    current = op_current_link(file);
    if (current != link) {
      if (const OpusTags* tags = op_tags(file, -1))
        out.titles.emplace_back(out.Frames(), TitleOf(CommentOf(tags->user_comments, tags->comments, "ARTIST"),
                                                      CommentOf(tags->user_comments, tags->comments, "TITLE")));
      link = current;
    }
    out.samples.insert(out.samples.end(), pcm, pcm + 2 * n);
  }
  op_free(file);
  return true;
}

// Only MP3 uses the ICY titles; the Ogg decoders take titles from each link's comments. Unknown
// names give false.
bool DecodeListened(const StreamListener& listener, const std::string& format, DecodedStream& out) {
  const std::vector<uint8_t> audio = listener.Audio();
  if (format == "MP3") return DecodeMp3Stream(audio, listener.Titles(), out);
  if (format == "VORBIS") return DecodeVorbisStream(audio, out);
  if (format == "OPUS") return DecodeOpusStream(audio, out);
  return false;
}

// ("A",0), ("",500), ("A",900), ("B",1200) give ("A",0), ("B",1200).
std::vector<std::pair<size_t, std::string>> TitleChanges(const DecodedStream& stream) {
  std::vector<std::pair<size_t, std::string>> changes;
  for (const auto& t : stream.titles)
    if (!t.second.empty() && (changes.empty() || changes.back().second != t.second)) changes.push_back(t);
  return changes;
}

double ToneAt(const DecodedStream& stream, size_t from, size_t to, const std::vector<double>& candidates) {
  to = std::min(to, stream.Frames());
  if (from >= to || stream.rate <= 0) return 0;
  double best = 0, best_power = 0, energy = 0;
  for (size_t f = from; f < to; ++f) energy += static_cast<double>(stream.samples[2 * f]) * stream.samples[2 * f];
  const double n = static_cast<double>(to - from);
  // The RMS gate: below 1% of 32768, about 328, is -40 dBFS.
  if (std::sqrt(energy / n) < 32768 * 0.01) return 0;
  for (double hz : candidates) {
    // Goertzel recurrence s = x + 2cos(w)s1 − s2 with w = 2π·hz/rate, e.g. 440 Hz at 48000 gives w
    // ≈ 0.0576 rad per frame; the power below is the squared magnitude at hz.
    const double w = 2 * M_PI * hz / stream.rate;
    double s1 = 0, s2 = 0;
    for (size_t f = from; f < to; ++f) {
      const double s = stream.samples[2 * f] + 2 * std::cos(w) * s1 - s2;
      s2 = s1;
      s1 = s;
    }
    const double power = s1 * s1 + s2 * s2 - 2 * std::cos(w) * s1 * s2;
    // The strictly highest power wins, so ties keep the earlier candidate, and 0 stays when every
    // power is 0.
    if (power > best_power) {
      best_power = power;
      best = hz;
    }
  }
  return best;
}

size_t OnsetAfter(const DecodedStream& stream, size_t from, size_t quiet_frames) {
  size_t quiet = 0;
  for (size_t f = from; f < stream.Frames(); ++f) {
    // 1036 ≈ 32768·10^(−30/20), the -30 dBFS threshold. Quiet frames are counted from `from` only;
    // with quiet_frames 0 the first loud frame is returned.
    if (std::abs(static_cast<int>(stream.samples[2 * f])) > 1036) {
      if (quiet >= quiet_frames) return f;
      quiet = 0;
    } else {
      ++quiet;
    }
  }
  return stream.Frames();
}

}  // namespace testsupport
