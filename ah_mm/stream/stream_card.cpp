#include "ah_mm/stream/stream_card.h"

#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <shout/shout.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <utility>

namespace ah_mm {
namespace {

constexpr double kQueueSeconds = 5;       // of station audio between the bus and the sender
constexpr double kBacklogSeconds = 4;     // of encoded audio the connection may hold unsent
constexpr double kConnectTimeoutS = 5;
constexpr double kStalledS = 5;           // without a byte taken by the server
constexpr double kFirstPauseS = 0.5;
constexpr double kLongestPauseS = 10;
constexpr double kRefusedPauseS = 60;     // a server that refused the login is asked less often
// The sender looks at its queue this often when it found it empty: at a fast station clock it
// then takes a few dozen periods at once, without waking hundreds of times a second.
constexpr auto kIdle = std::chrono::milliseconds(50);
constexpr int kSendsPerSecond = 10;  // encoded audio goes out in pieces of about 100 ms
// The sender threads' name, as the system lists them (and the benchmarks find them).
constexpr const char* kSenderThreadName = "mm-stream";

double SteadySeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void Idle() { std::this_thread::sleep_for(kIdle); }

std::once_flag g_shout_started;

unsigned ShoutFormat(StreamFormat format) { return format == StreamFormat::kMp3 ? SHOUT_FORMAT_MP3 : SHOUT_FORMAT_OGG; }

}  // namespace

// The libshout of this system frees a connection record only while it is connected, and
// keeps the state of a connection that failed under it (some kilobytes per outage): the leak
// checks of test builds are told so, as nothing of the handler's own is behind them.
extern "C" const char* __lsan_default_suppressions() { return "leak:libshout.so\n"; }

StreamCard::StreamCard(const StreamSettings& settings, int rate, int period_frames,
                       std::shared_ptr<const TitleBoard> titles, std::unique_ptr<StreamEncoder> encoder)
    : settings_(settings), titles_(std::move(titles)), encoder_(std::move(encoder)) {
  const size_t count = std::max<size_t>(4, static_cast<size_t>(kQueueSeconds * rate / std::max(1, period_frames)));
  slots_.resize(count);
  for (Slot& s : slots_) s.samples.resize(static_cast<size_t>(period_frames) * 2);
  backlog_limit_ = static_cast<int64_t>(kBacklogSeconds * settings.bitrate * 1000 / 8);
  send_bytes_ = settings.bitrate * 1000 / 8 / kSendsPerSecond;
}

StreamCard::~StreamCard() { Stop(); }

void StreamCard::Start() {
  std::call_once(g_shout_started, shout_init);
  quit_ = false;
  sender_ = std::thread([this] { Run(); });
}

void StreamCard::Stop() {
  if (!sender_.joinable()) return;
  quit_ = true;
  sender_.join();
  if (shout_) shout_free(shout_);  // frees the record and closes the connection
  shout_ = nullptr;
  record_ = nullptr;
}

void StreamCard::Period(std::span<const int16_t> frames, double, std::span<const RingStart> starts) {
  const uint64_t put = put_.load(std::memory_order_relaxed);
  Slot& slot = slots_[put % slots_.size()];
  if (put - taken_.load(std::memory_order_acquire) >= slots_.size() || frames.size() > slot.samples.size()) {
    dropped_.fetch_add(frames.size() / 2, std::memory_order_relaxed);
    for (const RingStart& s : starts)
      if (s.cue) dropped_cue_.store(s.cue, std::memory_order_relaxed);
    return;
  }
  std::copy(frames.begin(), frames.end(), slot.samples.begin());
  slot.count = frames.size();
  slot.start_count = static_cast<int>(std::min(starts.size(), std::size(slot.starts)));
  std::copy_n(starts.begin(), slot.start_count, slot.starts);
  put_.store(put + 1, std::memory_order_release);
}

std::vector<std::string> StreamCard::TakeConsoleLines() {
  std::lock_guard hold(console_lock_);
  return std::exchange(console_, {});
}

void StreamCard::Say(std::string line) {
  std::lock_guard hold(console_lock_);
  console_.push_back(std::move(line));
}

void StreamCard::Run() {
  // Encoding and sending never compete with the bus threads: normal priority, whatever the
  // creating thread had.
  sched_param normal{};
  pthread_setschedparam(pthread_self(), SCHED_OTHER, &normal);
  pthread_setname_np(pthread_self(), kSenderThreadName);
  // A server that goes away makes a write fail with EPIPE instead of ending the handler.
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
  while (!quit_.load()) {
    if (!shout_ && SteadySeconds() >= next_try_) Connect();
    const uint64_t taken = taken_.load(std::memory_order_relaxed);
    if (taken == put_.load(std::memory_order_acquire)) {
      Idle();
      continue;
    }
    Serve(slots_[taken % slots_.size()]);
    taken_.store(taken + 1, std::memory_order_release);
  }
}

// Audio a period brought, cut at the frames where carts begin: the title changes there.
void StreamCard::Serve(Slot& slot) {
  const std::span<const int16_t> samples(slot.samples.data(), slot.count);
  if (const uint32_t cue = dropped_cue_.exchange(0, std::memory_order_relaxed)) TitleChange(cue);
  if (!shout_) {
    dropped_.fetch_add(slot.count / 2, std::memory_order_relaxed);
    for (int i = 0; i < slot.start_count; ++i) TitleChange(slot.starts[i].cue);
    return;
  }
  // Too much still unsent: the connection is slower than the air, and this period is dropped.
  if (shout_queuelen(shout_) > backlog_limit_) {
    dropped_.fetch_add(slot.count / 2, std::memory_order_relaxed);
    for (int i = 0; i < slot.start_count; ++i) TitleChange(slot.starts[i].cue);
    if (!Send()) Disconnect();
    return;
  }
  std::sort(slot.starts, slot.starts + slot.start_count,
            [](const RingStart& a, const RingStart& b) { return a.frame < b.frame; });
  size_t at = 0;
  for (int i = 0; i < slot.start_count && shout_; ++i) {
    const size_t cut = std::min(samples.size(), static_cast<size_t>(std::max(0, slot.starts[i].frame)) * 2);
    if (cut > at) encoder_->Encode(samples.subspan(at, cut - at), out_);
    at = std::max(at, cut);
    TitleChange(slot.starts[i].cue);
  }
  if (!shout_) return;
  encoder_->Encode(samples.subspan(at), out_);
  if (static_cast<int64_t>(out_.size()) >= send_bytes_ && !Send()) Disconnect();
}

void StreamCard::TitleChange(uint32_t cue) {
  std::optional<StreamTitle> title = titles_->Find(cue);
  if (!title || (title_known_ && *title == title_)) return;
  title_ = *title;
  title_known_ = true;
  if (!shout_) return;
  if (encoder_->TitleInStream(title_, out_)) return;
  // The audio before the change goes first, so the server places the title where it begins.
  if (!Send()) {
    Disconnect();
    return;
  }
  SendMetadata();
}

void StreamCard::SendMetadata() {
  if (!title_known_) return;
  shout_metadata_t* metadata = shout_metadata_new();
  if (!metadata) return;
  const std::string song = title_.artist.empty() ? title_.title : title_.artist + " - " + title_.title;
  // A refused update leaves the old title; the audio goes on.
  if (shout_metadata_add(metadata, "song", song.c_str()) == SHOUTERR_SUCCESS &&
      shout_set_metadata_utf8(shout_, metadata) != SHOUTERR_SUCCESS && !metadata_refused_) {
    Say("Stream title refused <" + Where() + ">\n");
    metadata_refused_ = true;
  }
  shout_metadata_free(metadata);
}

bool StreamCard::Send() {
  const int rc = out_.empty() ? SHOUTERR_SUCCESS : shout_send(shout_, out_.data(), out_.size());
  out_.clear();
  if (rc != SHOUTERR_SUCCESS && rc != SHOUTERR_BUSY) return false;
  // A server that takes nothing for long (stopped, or its network gone) counts as lost.
  const ssize_t unsent = shout_queuelen(shout_);
  const double now = SteadySeconds();
  if (unsent <= 0 || unsent < unsent_) progress_ = now;
  unsent_ = unsent;
  return now - progress_ < kStalledS;
}

// The card keeps one connection record for all its tries: the libshout of this system frees a
// record only while it is connected, so a record per try would be lost at every failed try.
bool StreamCard::Prepare() {
  if (record_) return true;
  shout_t* s = shout_new();
  if (!s) return false;
  const std::string bitrate = std::to_string(settings_.bitrate);
  bool set = shout_set_host(s, settings_.host.c_str()) == SHOUTERR_SUCCESS &&
             shout_set_port(s, static_cast<unsigned short>(settings_.port)) == SHOUTERR_SUCCESS &&
             shout_set_mount(s, settings_.mount.c_str()) == SHOUTERR_SUCCESS &&
             shout_set_user(s, "source") == SHOUTERR_SUCCESS &&
             shout_set_password(s, settings_.password.c_str()) == SHOUTERR_SUCCESS &&
             shout_set_protocol(s, SHOUT_PROTOCOL_HTTP) == SHOUTERR_SUCCESS &&
             shout_set_content_format(s, ShoutFormat(settings_.format), SHOUT_USAGE_AUDIO, nullptr) == SHOUTERR_SUCCESS &&
             shout_set_nonblocking(s, SHOUT_BLOCKING_NONE) == SHOUTERR_SUCCESS;
  if (set && !settings_.name.empty()) set = shout_set_meta(s, SHOUT_META_NAME, settings_.name.c_str()) == SHOUTERR_SUCCESS;
  if (set) (void)shout_set_audio_info(s, SHOUT_AI_BITRATE, bitrate.c_str());
  record_ = s;
  return set;
}

std::string StreamCard::Where() const {
  return settings_.host + ":" + std::to_string(settings_.port) + settings_.mount;
}

bool StreamCard::Connect() {
  int rc = Prepare() ? shout_open(record_) : SHOUTERR_INSANE;
  const double give_up = SteadySeconds() + kConnectTimeoutS;
  while ((rc == SHOUTERR_BUSY || rc == SHOUTERR_RETRY) && !quit_.load() && SteadySeconds() < give_up) {
    Idle();
    rc = shout_get_connected(record_);
  }
  if (rc == SHOUTERR_SUCCESS || rc == SHOUTERR_CONNECTED) {
    shout_ = record_;
    Say(std::string(ever_connected_ ? "Stream reconnected <" : "Stream connected <") + Where() + ">\n");
    ever_connected_ = true;
    outage_told_ = false;
    metadata_refused_ = false;
    pause_s_ = 0;
    out_.clear();
    unsent_ = 0;
    progress_ = SteadySeconds();
    encoder_->Restart(title_, out_);
    if (!Send()) {
      Disconnect();
      return false;
    }
    SendMetadata();
    return true;
  }
  if (record_) (void)shout_close(record_);
  const bool refused = rc == SHOUTERR_NOLOGIN;
  if (!outage_told_) {
    Say(refused ? "Stream login refused <" + Where() + "> (check its password)\n"
                : "Stream not reachable <" + Where() + ">, trying again\n");
    outage_told_ = true;
  }
  // Each failed try waits longer, up to a limit: a server away for long is not hammered.
  pause_s_ = std::min(pause_s_ == 0 ? kFirstPauseS : pause_s_ * 2, refused ? kRefusedPauseS : kLongestPauseS);
  next_try_ = SteadySeconds() + pause_s_;
  return false;
}

void StreamCard::Disconnect() {
  if (!shout_) return;
  (void)shout_close(shout_);
  shout_ = nullptr;
  out_.clear();
  if (!quit_.load()) {
    Say("Stream lost <" + Where() + ">\n");
    outage_told_ = true;
    pause_s_ = kFirstPauseS;
    next_try_ = SteadySeconds() + pause_s_;
  }
}

}  // namespace ah_mm
