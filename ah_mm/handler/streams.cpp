// Streams of the carts the handler serves: their audio files found on the media, their outputs
// (play slot, decoding chain, ring), positioning and the feeding of the rings.
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "ah_mm/device/station_clock.h"
#include "ah_mm/handler/cart_audio.h"
#include "ah_mm/handler/handler.h"
#include "tasklib/time_values.h"
#include "yaro/clock.h"
#include "yaro/console.h"
#include "yaro/list_range.h"

namespace ah_mm {

int BusOfWord(uint32_t word) {
  for (int b = 0; b < kBusCount; ++b)
    if (word & (PLAY_BUS_OUTPUT << b)) return b;
  return 0;
}

Handler::~Handler() { Shutdown(); }

void Handler::Shutdown() {
  device_watcher_.Stop();
  media_.Stop();
  while (!active_.empty()) StopNow(active_.back());
  engine.Stop();
  stream_cards.Stop();
  if (codecs) CodecRegistryDestroy(codecs);
  codecs = nullptr;
}

bool Handler::CartLive(const CartEntry* cart) const {
  if (!cart || !cart_lists) return false;
  // Read without the list semaphore: the control task holds it while it waits for this
  // handler's replies, and the entries are only read here.
  for (const CartList* list : ListRange<const CartList>(&cart_lists->lists))
    for (const CartEntry* entry : ListRange<const CartEntry>(&list->entries))
      if (entry == cart) return cart->play && cart->audio;
  return false;
}

bool Handler::StreamActive(const HandlerStream* s) const {
  return s && std::find(active_.begin(), active_.end(), s) != active_.end();
}

HandlerStream* Handler::StreamOf(CartEntry* cart) {
  auto* s = reinterpret_cast<HandlerStream*>(cart->stream);
  if (!s) return nullptr;
  if (StreamActive(s) && s->cart == cart) return s;
  cart->stream = 0;  // stale: the request carries on without it
  return nullptr;
}

HandlerStream* Handler::StreamNew(CartEntry* cart) {
  HandlerStream* s;
  if (!free_.empty()) {
    s = free_.back();
    free_.pop_back();
  } else {
    all_.push_back(std::make_unique<HandlerStream>());
    s = all_.back().get();
  }
  *s = HandlerStream{};
  s->cart = cart;
  s->state = kStreamPlay;
  active_.push_back(s);
  cart->stream = reinterpret_cast<uintptr_t>(s);
  return s;
}

void Handler::StreamRelease(HandlerStream* s) {
  OutputDetach(s);
  CodecChainClose(*s);
  if (s->file) AudioFileRelease(s->file);
  s->file = nullptr;
  if (s->cart && s->cart->stream == reinterpret_cast<uintptr_t>(s)) s->cart->stream = 0;
  active_.erase(std::remove(active_.begin(), active_.end(), s), active_.end());
  free_.push_back(s);
}

AudioFile* Handler::AudioOpen(CartEntry* cart, bool skip_prefix, int mode) {
  return CartAudioOpen(config, *cart->audio, skip_prefix, mode);
}

void Handler::FormatCopy(CartEntry* cart, const AudioFile& file) {
  AudioData& audio = *cart->audio;
  FieldSet(audio.format, sizeof audio.format, FieldText(file.format_name, sizeof file.format_name));
  audio.rate = static_cast<uint16_t>(std::clamp(file.sample_rate, 0, 65535));
  audio.channels = static_cast<uint8_t>(std::clamp<int>(file.channels, 0, 255));
  audio.size_divisor = file.divisor;
  audio.size_multiplier = file.multiplier;
  cart->play->speed = 0;
}

int Handler::StartPoint(const CartEntry* cart) const {
  const PlayParams& p = *cart->play;
  return p.points_used ? std::max(0, p.points[0].position_ms) : 0;
}

// A free play slot (or, with pre-emption, the least recently started one that is not
// recording), a decoding chain to the bus format and a ring on the cart's bus.
bool Handler::OutputAttach(HandlerStream* s, bool preempt) {
  if (s->ring >= 0) return true;
  int slot = -1;
  for (int i = 0; i < kPlaySlots && slot < 0; ++i)
    if (!slots_[i].stream || !StreamActive(slots_[i].stream)) slot = i;
  if (slot < 0 && !preempt) return false;
  if (slot < 0) {
    for (int i = 0; i < kPlaySlots; ++i) {
      if (slots_[i].stream->state & kStreamRecord) continue;
      if (slot < 0 || slots_[i].sequence < slots_[slot].sequence) slot = i;
    }
    if (slot < 0) return false;
    HandlerStream* loser = slots_[slot].stream;
    CartEntry* lost = loser->cart;
    StopNow(loser);
    lost->audio_state = (lost->audio_state & ~(CART_STATE_HELD | CART_STATE_CUEING | CART_STATE_CUED | CART_STATE_PLAYING)) | CART_STATE_LOST;
  }
  if (!StationChainBuild(*codecs, *s, config.rate)) return false;
  s->bus = BusOfWord(s->cart->play->bus);
  s->ring = engine.RingAllocate(s->bus, s);
  if (s->ring < 0) return false;
  s->slot = slot;
  slots_[slot].stream = s;
  SlotRenew(s);
  return true;
}

// Every start takes a new sequence number: pre-emption takes the least recently started slot.
void Handler::SlotRenew(HandlerStream* s) {
  if (s->slot < 0) return;
  sequence_ = sequence_ == UINT32_MAX ? 1 : sequence_ + 1;
  slots_[s->slot].sequence = sequence_;
}

void Handler::OutputDetach(HandlerStream* s) {
  if (s->ring >= 0) {
    ring_underruns_ += engine.ring(s->ring).underruns.load();
    engine.RingReset(s->ring);
    engine.RingFree(s->ring);
  }
  if (s->slot >= 0 && slots_[s->slot].stream == s) slots_[s->slot] = {};
  s->ring = -1;
  s->slot = -1;
}

// Empties the ring and moves the stream to `ms`; the ring is read again from there.
void Handler::Position(HandlerStream* s, int ms) {
  engine.RingReset(s->ring);
  s->state |= kStreamRepositionPending;
  s->state &= ~kStreamExhausted;
  CodecStreamSeek(*s, ms);
  s->ring_start_ms = ms;
  s->state |= kStreamPositioned;
  engine.ring(s->ring).requested.fetch_or(kRingReading);
}

// Reads up to max_blocks blocks of decoded audio into the ring: the blocks read.
int Handler::FeedRing(int n, int max_blocks) {
  Ring& r = engine.ring(n);
  auto* s = static_cast<HandlerStream*>(r.owner);
  if (!s || !s->file) return 0;
  if (s->state & kStreamRepositionPending) {
    s->state &= ~kStreamExhausted;
    r.requested.fetch_and(~kRingEnd);
  }
  int blocks = 0;
  while (blocks < max_blocks && !(r.requested.load() & kRingEnd) && !r.Full()) {
    auto* bytes = reinterpret_cast<uint8_t*>(engine.RingFillBlock(n));
    const int got = CodecStreamRead(*s, std::span<uint8_t>(bytes, kBlockBytes));
    if (got < 1) {
      r.requested.fetch_or(kRingEnd);
      break;
    }
    r.requested.fetch_and(~kRingFlushed);
    s->state &= ~kStreamRepositionPending;
    engine.RingCommit(n);
    ++blocks;
    sched_yield();
  }
  return blocks;
}

int Handler::PlayedMs(const HandlerStream* s) const {
  if (s->ring < 0) return s->ring_start_ms;
  const int64_t frames = const_cast<Engine&>(engine).ring(s->ring).frames_mixed.load();
  return s->ring_start_ms + static_cast<int>(frames * 1000 / config.rate);
}

void Handler::Feed() {
  ++engine.watchdog();
  StationClockFollow();
  DevicesWatch();
  stream_cards.Report();
  const int64_t skip = engine.TakeSkippedMs();
  bool first_pass = true;
  for (const bool include_cued : {false, true}) {
    for (bool progress = true; progress;) {
      progress = false;
      for (int n = 0; n < kRingCount; ++n) {
        Ring& r = engine.ring(n);
        const uint32_t flags = r.requested.load();
        if ((flags & (kRingOpen | kRingReading)) != (kRingOpen | kRingReading)) continue;
        const bool running = flags & kRingRunning;
        if (!running && !include_cued) continue;
        auto* s = static_cast<HandlerStream*>(r.owner);
        if (first_pass && running && skip && s) s->cart->start = TimeStampAdd(s->cart->start, -skip);
        if (FeedRing(n, 1) > 0) progress = true;
      }
      first_pass = false;
    }
  }
  // Rings that ran out: the cart's end point comes back to where its audio ended; stops at a
  // station time are finished once the bus has passed their frame.
  for (HandlerStream* s : std::vector<HandlerStream*>(active_)) {
    if (s->state & kStreamRecord) RecordServe(s, false);
    if (s->ring < 0) continue;
    Ring& r = engine.ring(s->ring);
    if (const int64_t late = r.late_frames.exchange(0))
      s->cart->start = TimeStampAdd(s->cart->start, static_cast<int>(std::llround(late * 1000.0 / config.rate)));
    if (s->stop_pending && r.stopped_by_time.load()) {
      CartEntry* cart = s->cart;
      // The end goes to the play log: the frame the stop fell on, not when this timer saw it.
      cart->stop = TimeOfStation(std::llround(static_cast<double>(r.stopped_at_us.load()) / 1000.0));
      StopNow(s);
      Unload(cart);
      continue;
    }
    if ((r.requested.load() & kRingEnd) && r.Empty() && !(s->state & kStreamExhausted)) {
      s->state |= kStreamExhausted;
      PlayParams& p = *s->cart->play;
      if (p.points_used > 0) {
        PlayPoint& end = p.points[p.points_used - 1];
        const int played = PlayedMs(s) % kMissingFileLength;
        if (end.position_ms > played) end.position_ms = played;
      }
    }
  }
}

void Handler::LevelApply(HandlerStream* s, int left, int right) {
  s->level[0] = static_cast<int16_t>(left);
  s->level[1] = static_cast<int16_t>(right);
  s->state |= kStreamLevelSet;
  if ((s->state & kStreamCommand) && s->command) {
    s->command.mixer->SetVolume(*s->command.line, 0, CommandVolume(WholeDb(left)));
    s->command.mixer->SetVolume(*s->command.line, 1, CommandVolume(WholeDb(right)));
  }
  if (s->ring >= 0) engine.RingSetGains(s->ring, RingGain(WholeDb(left)), RingGain(WholeDb(right)));
}

// The station time (ms) of the first frame of the next period the bus mixes.
double Handler::NextStartTime(int bus) const {
  return engine.NextAirTime(bus) + engine.output().period_frames * 1000.0 / config.rate;
}

// A time of day as the station time of its nearest occurrence (within 12 hours of now).
int64_t Handler::StationTimeOfDay(intptr_t ms_of_day) const {
  const int64_t now = YaroClockNow();
  const TimeStamp today = TimeOfStation(now);
  int64_t at = TimeToStation({today.day, static_cast<int32_t>(ms_of_day)});
  if (at - now > kMsPerDay / 2) at -= kMsPerDay;
  if (now - at > kMsPerDay / 2) at += kMsPerDay;
  return at;
}

void Handler::StopNow(HandlerStream* s) {
  CartEntry* cart = s->cart;
  // The stop stamp is written before the cart is seen at rest by the tasks that log it.
  std::atomic_thread_fence(std::memory_order_release);
  if ((s->state & kStreamCommand) && s->command) s->command.mixer->SetMute(*s->command.line, true);
  if ((s->state & (kStreamRecord | kStreamClosing)) == kStreamRecord) RecordFinish(s);
  StreamRelease(s);
  cart->audio_state &= ~(CART_STATE_ENDING | CART_STATE_PLAYING | CART_STATE_LOST | CART_STATE_PAUSED);
}

}  // namespace ah_mm
