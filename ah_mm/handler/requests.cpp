// The requests served on the handler's port: cart loads, plays, stops, seeks, pauses, levels,
// lengths, and the handler's own requests.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "ah_mm/format_table.h"
#include "ah_mm/wave_format.h"
#include "ah_mm/handler/autocue.h"
#include "ah_mm/handler/cart_audio.h"
#include "ah_mm/handler/handler.h"
#include "tasklib/audio_handler_records.h"
#include "tasklib/request.h"
#include "tasklib/request_service.h"
#include "tasklib/time_values.h"
#include "yaro/clock.h"
#include "yaro/console.h"

namespace ah_mm {
namespace {

constexpr const char* kBuildDate = __DATE__;
constexpr int32_t kStatusRefused = 1;  // an unknown request, a cart the handler does not hold, a failed one
// The largest buffer a request may carry: any overview or text a client asks for.
constexpr uint64_t kBufferMax = 64u << 20;

TimeStamp Now() { return TimeOfStation(YaroClockNow()); }

TimeStamp StampOfMs(double station_ms) { return TimeOfStation(static_cast<int64_t>(std::llround(station_ms))); }

}  // namespace

intptr_t Handler::Load(CartEntry* cart, bool preempt) {
  uint32_t& state = cart->audio_state;
  if (cart->flags & CART_INFO) {
    state = (state & ~(CART_STATE_ERRORS | CART_STATE_CUEING | CART_STATE_LOST | CART_STATE_PAUSED)) | CART_STATE_CUED;
    return 1;
  }
  if (StreamOf(cart)) return 1;
  state |= CART_STATE_HELD;
  cart->play->bus = cart->play_bus;
  const std::string_view resident = FieldText(cart->audio->resident_media, sizeof cart->audio->resident_media);
  if (const MediaEntry* command = CommandMediaByName(config, resident)) return CommandLoad(cart, *command);
  const AutocueTokens autocue = AutocueScan(*cart);
  if (autocue.cue_file && !(cart->flags & CART_MAST)) AutocueRead(*cart, autocue.name);
  AudioFile* file = AudioOpen(cart, false, kAudioOpenPlay);
  // A header describing no audio that can be (absurd rate, channels or sample sizes) could
  // only go to air as garbage.
  if (file && !AudioFilePlausible(*file)) {
    AudioFileRelease(file);
    file = nullptr;
  }
  if (!file) {
    cart->flags |= CART_RECORD_FAILED | CART_LOAD_FAILED;
    return 0;
  }
  if (autocue.cue_length) AutocueLength(*cart, file->length_ms);
  HandlerStream* s = StreamNew(cart);
  s->file = file;
  // A container only a plug-in reads is judged by its decoder now, not when a slot frees: a
  // file no decoder takes fails its cart like any other, so the chain it is on can skip it.
  if (!file->file && !StationChainBuild(*codecs, *s, config.rate)) {
    StreamRelease(s);
    cart->flags |= CART_RECORD_FAILED | CART_LOAD_FAILED;
    return 0;
  }
  state &= ~(CART_STATE_ERRORS | CART_STATE_LOST | CART_STATE_PAUSED | CART_STATE_CUEING | CART_STATE_CUED);
  if (OutputAttach(s, preempt)) {
    const int start = StartPoint(cart);
    Position(s, start);
    FeedRing(s->ring, 4);
    cart->position = {0, start};
    state |= CART_STATE_CUED;
  } else {
    FormatCopy(cart, *file);
    state |= CART_STATE_CUEING;
  }
  cart->flags &= ~CART_LOAD_FAILED;
  return 1;
}

// A cart on command media switches a mixer line instead of playing a file: it is cued at once.
// Only one cart at a time has a line; another cart naming it plays without touching it.
intptr_t Handler::CommandLoad(CartEntry* cart, const MediaEntry& media) {
  HandlerStream* s = StreamNew(cart);
  CommandLineClaim(s, media);
  cart->position = {0, StartPoint(cart)};
  cart->audio_state = (cart->audio_state & ~(CART_STATE_ERRORS | CART_STATE_LOST | CART_STATE_PAUSED | CART_STATE_CUEING)) | CART_STATE_CUED;
  cart->flags &= ~CART_LOAD_FAILED;
  return 1;
}

void Handler::CommandLineClaim(HandlerStream* s, const MediaEntry& media) {
  s->state |= kStreamCommand;
  const MixerLineRef line = mixers.Find(media.path, media.extension);
  const bool taken = std::any_of(active_.begin(), active_.end(), [&](const HandlerStream* other) {
    return other != s && (other->state & kStreamCommand) && other->command == line;
  });
  if (!taken) s->command = line;
}

// Play unmutes the line; the play level is not applied to command media.
intptr_t Handler::CommandPlay(HandlerStream* s) {
  CartEntry* cart = s->cart;
  if (s->command) s->command.mixer->SetMute(*s->command.line, false);
  const int position = (cart->audio_state & CART_STATE_PAUSED) ? cart->position.ms : StartPoint(cart);
  cart->position = {0, position};
  cart->start = TimeStampAdd(Now(), -position);
  cart->stop = {};  // until this play ends
  s->state |= kStreamStarted;
  cart->audio_state = (cart->audio_state & ~(CART_STATE_ENDING | CART_STATE_PLAYING | CART_STATE_END_HANDLED | CART_STATE_LOST | CART_STATE_PAUSED)) |
                      CART_STATE_ENDING | CART_STATE_PLAYING;
  cart->flags |= CART_STARTED;
  return 1;
}

intptr_t Handler::Unload(CartEntry* cart) {
  uint32_t& state = cart->audio_state;
  constexpr uint32_t kCleared = CART_STATE_HELD | CART_STATE_CUEING | CART_STATE_CUED | CART_STATE_LOST | CART_STATE_PAUSED;
  if (cart->flags & CART_INFO) {
    state &= ~kCleared;
    return 1;
  }
  if (state & CART_STATE_PLAYING) return 0;
  if (HandlerStream* s = StreamOf(cart)) StreamRelease(s);
  state &= ~kCleared;
  return 1;
}

intptr_t Handler::Play(CartEntry* cart, intptr_t at) {
  uint32_t& state = cart->audio_state;
  if (cart->flags & CART_RECORD) return RecordStart(cart);
  if (cart->flags & CART_INFO) return 0;
  if (state & CART_STATE_PLAYING) return 0;
  HandlerStream* s = StreamOf(cart);
  if (!s && CommandMediaByName(config, FieldText(cart->audio->resident_media, sizeof cart->audio->resident_media))) {
    if (!Load(cart, true)) return 0;
    s = StreamOf(cart);
  }
  if (s && (s->state & kStreamCommand)) return CommandPlay(s);
  if (s && s->ring < 0) {
    if (!OutputAttach(s, true)) return 0;
    Position(s, StartPoint(cart));
  }
  if (!s || !(state & (CART_STATE_CUED | CART_STATE_PAUSED))) {
    if (!s && !Load(cart, true)) return 0;
    s = StreamOf(cart);
    if (!s || (s->ring < 0 && !OutputAttach(s, true))) {
      Printf("MMPlay error %d\n", 0);
      return 0;
    }
    if (!(s->state & kStreamPositioned)) Position(s, StartPoint(cart));
  }
  // The starting level: point 0's when a fade-in runs from it, else point 1's.
  const PlayParams& p = *cart->play;
  const PlayPoint& from = p.points_used > 1 && p.points[1].position_ms - p.points[0].position_ms > 0 ? p.points[0]
                                                                                                      : p.points[p.points_used > 1 ? 1 : 0];
  const int left = p.volume[0] + from.level[0];
  const int right = p.volume[1] + from.level[1];
  cart->play->last_level[0] = static_cast<int16_t>(std::clamp(left, -32768, 32767));
  cart->play->last_level[1] = static_cast<int16_t>(std::clamp(right, -32768, 32767));
  LevelApply(s, cart->play->last_level[0], cart->play->last_level[1]);

  const bool resume = state & CART_STATE_PAUSED;
  Ring& r = engine.ring(s->ring);
  if (!resume && (r.frames_mixed.load() > 0 || s->ring_start_ms != StartPoint(cart))) Position(s, StartPoint(cart));
  if (!resume) cart->position = {0, s->ring_start_ms};
  FeedRing(s->ring, 4);
  const int position = resume ? PlayedMs(s) : s->ring_start_ms;
  double start_ms = NextStartTime(s->bus);
  if (at) start_ms = std::max(start_ms, static_cast<double>(StationTimeOfDay(at)));
  r.start_at_us = static_cast<int64_t>(std::llround(start_ms * 1000));
  if (!resume) r.cue = stream_cards.Cue(*cart);
  engine.RingRun(s->ring, true);
  s->state |= kStreamStarted;
  SlotRenew(s);
  cart->position = {0, position};
  cart->start = StampOfMs(start_ms - position);
  cart->stop = {};  // until this play ends
  state = (state & ~(CART_STATE_ENDING | CART_STATE_PLAYING | CART_STATE_END_HANDLED | CART_STATE_LOST | CART_STATE_PAUSED)) | CART_STATE_ENDING |
          CART_STATE_PLAYING;
  cart->flags |= CART_STARTED;
  return 1;
}

intptr_t Handler::Stop(CartEntry* cart, intptr_t at) {
  HandlerStream* s = StreamOf(cart);
  if (!s) {
    cart->audio_state &= ~CART_STATE_PLAYING;
  } else if (at && s->ring >= 0 && (cart->audio_state & CART_STATE_PLAYING) &&
             StationTimeOfDay(at) > NextStartTime(s->bus)) {
    // Ends at the frame that goes to air at that time; the timer finishes the stop.
    engine.ring(s->ring).stop_at_us = StationTimeOfDay(at) * 1000;
    s->stop_pending = true;
    return 1;
  } else {
    // What was mixed still goes to air: the cart's last sample is the one before the bus's
    // next frame.
    if (s->ring >= 0 && (cart->audio_state & CART_STATE_PLAYING) && engine.NextAirTime(s->bus) > 0)
      cart->stop = TimeOfStation(std::llround(engine.NextAirTime(s->bus)));
    StopNow(s);
  }
  cart->flags &= ~(CART_RECORD | CART_RECORD_FAILED);
  Unload(cart);
  if (cart->flags & CART_MAST) {
    const AutocueTokens autocue = AutocueScan(*cart);
    if (autocue.cue_file) AutocueWrite(*cart, autocue.name);
  }
  return 1;
}

intptr_t Handler::Seek(CartEntry* cart, intptr_t position) {
  const uint32_t state = cart->audio_state;
  if ((cart->flags & (CART_INFO | CART_RECORD)) || !(state & (CART_STATE_CUEING | CART_STATE_CUED | CART_STATE_PLAYING))) return 0;
  const int ms = static_cast<int>(std::clamp<intptr_t>(position, 0, kMissingFileLength));
  HandlerStream* s = StreamOf(cart);
  if (!s) {
    cart->start = TimeStampAdd(Now(), -ms);
    return 2;
  }
  double start_ms = static_cast<double>(YaroClockNow());
  if (s->ring >= 0) {
    const bool running = engine.ring(s->ring).requested.load() & kRingRunning;
    Position(s, ms);
    FeedRing(s->ring, 4);
    if (running) {
      start_ms = NextStartTime(s->bus);
      engine.ring(s->ring).start_at_us = static_cast<int64_t>(std::llround(start_ms * 1000));
      engine.RingRun(s->ring, true);
    }
  } else {
    CodecStreamSeek(*s, ms);
  }
  cart->audio_state |= CART_STATE_ENDING;
  cart->position = {0, ms};
  cart->start = StampOfMs(start_ms - ms);
  return 10;
}

intptr_t Handler::Pause(CartEntry* cart) {
  uint32_t& state = cart->audio_state;
  HandlerStream* s = StreamOf(cart);
  if (state & CART_STATE_PLAYING) {
    if (s && s->ring >= 0) engine.RingRun(s->ring, false);
    cart->stop = TimeStampAdd(Now(), -StartPoint(cart));
    if (s && (s->state & kStreamCommand)) {
      if (s->command) s->command.mixer->SetMute(*s->command.line, true);
      cart->position = {0, static_cast<int32_t>(std::clamp<int64_t>(YaroClockNow() - TimeToStation(cart->start), 0, kMissingFileLength - 1))};
    } else if (s) {
      cart->position = {0, PlayedMs(s)};
    }
    state = (state & ~CART_STATE_PLAYING) | CART_STATE_PAUSED;
    return 1;
  }
  if ((state & CART_STATE_PAUSED) && !(state & CART_STATE_CUEING) && s && (s->ring >= 0 || (s->state & kStreamCommand)))
    return Play(cart, 0);
  return 0;
}

intptr_t Handler::Recue(CartEntry* cart) {
  HandlerStream* s = StreamOf(cart);
  if (!s) return Load(cart, false);
  if (cart->audio_state & CART_STATE_PLAYING) return 0;
  if (s->state & kStreamCommand) {
    cart->audio_state = (cart->audio_state & ~(CART_STATE_CUEING | CART_STATE_PAUSED)) | CART_STATE_CUED;
    return 1;
  }
  if (!OutputAttach(s, false)) return 0;
  Position(s, StartPoint(cart));
  FeedRing(s->ring, 4);
  cart->position = {0, s->ring_start_ms};
  cart->audio_state = (cart->audio_state & ~(CART_STATE_CUEING | CART_STATE_PAUSED)) | CART_STATE_CUED;
  return 1;
}

intptr_t Handler::Level(CartEntry* cart, intptr_t left, intptr_t right) {
  if (HandlerStream* s = StreamOf(cart))
    LevelApply(s, static_cast<int16_t>(left & 0xFFFF), static_cast<int16_t>(right & 0xFFFF));
  return 1;
}

intptr_t Handler::Length(CartEntry* cart, int32_t* status) {
  if (cart->flags & CART_INFO) return 0;
  AudioFile* file = AudioOpen(cart, true, kAudioOpenInfo);
  if (!file) return kMissingFileLength;
  FormatCopy(cart, *file);
  const int length = file->length_ms;
  AudioFileRelease(file);
  *status = 0;
  return length;
}

namespace {

// A peak as dB × 256 by the meter scale.
int PeakDb(int peak, int scale) {
  const int v = peak >> 8;
  if (v <= 0) return -128 * 256;
  if (v >= 240) return scale * 256;
  int p = 240;
  int db = scale;
  do {
    p = p * 228 / 256;
    --db;
  } while (p > v);
  return db * 256;
}

}  // namespace

// Software meters where the options ask for them, else the cards' peak-meter controls.
intptr_t Handler::Meters(_MESSAGE* m) {
  int play[2] = {};
  int record[2] = {};
  if (!options.play_meters || !options.record_meters) mixers.Meters(play, record);
  if (options.play_meters) {
    const BusMeters& meters = engine.meters(0);
    play[0] = meters.left.load();
    play[1] = meters.right.load();
  }
  if (options.record_meters) {
    record[0] = record_peak_[0];
    record[1] = record_peak_[1];
  }
  m->argument[0] = PeakDb(play[0], options.play_scale);
  m->argument[1] = PeakDb(play[1], options.play_scale);
  m->argument[2] = PeakDb(record[0], options.record_scale);
  m->argument[3] = PeakDb(record[1], options.record_scale);
  return meters_from_record_ ? 1 : 0;
}

intptr_t Handler::Identity(_MESSAGE* m) {
  char banner[256];
  const int latency_ms = engine.LatencyFrames() * 1000 / config.rate;
  const int n = std::snprintf(banner, sizeof banner,
                              "Marvane STDMM_AH audio handler 3.57 (%s) latency %d ms underruns %u"
                              " ring underruns %u stream drops %u ms periods %llu\nOS Active %d, Free %d\n",
                              kBuildDate, latency_ms, Underruns(), RingUnderruns(), stream_cards.DroppedMs(),
                              static_cast<unsigned long long>(engine.PeriodsMixed(0)), static_cast<int>(active_.size()),
                              static_cast<int>(free_.size()));
  RequestBufferWrite(m, 2, banner, static_cast<size_t>(n) + 1);
  m->argument[0] = kStatusTextForm;
  return n + 1;
}

// Steps through the formats offered for recordings from the descriptor in the message, which
// is rewritten with the format reached; the status holds the result bits.
intptr_t Handler::FormatStep(_MESSAGE* m) {
  const AhFormatDescriptor given = AhFormatDescriptorGet(*m);
  FormatDescriptor d{};
  std::memcpy(d.name, given.name, std::min(sizeof d.name - 1, strnlen(given.name, sizeof given.name)));
  d.rate = given.rate;
  d.channels = given.channels;
  m->status = StepFormat(d, static_cast<int>(m->argument[0] & (kFormatStepNext | kFormatStepPrevious)));
  AhFormatDescriptor out{};
  std::memcpy(out.name, d.name, sizeof out.name);
  out.rate = static_cast<uint16_t>(d.rate);
  out.channels = static_cast<uint8_t>(d.channels);
  out.divisor = static_cast<uint16_t>(d.divisor);
  out.multiplier = static_cast<uint16_t>(d.multiplier);
  AhFormatDescriptorPut(*m, out);
  return 1;
}

// Periods the sound cards played without audio from the bus, over all buses.
uint32_t Handler::Underruns() const {
  uint32_t total = 0;
  for (int b = 0; b < kBusCount; ++b) total += engine.DeviceUnderruns(b);
  return total;
}

// Periods in which a playing ring had no audio ready (the feeder fell behind), so far.
uint32_t Handler::RingUnderruns() const {
  uint32_t total = ring_underruns_;
  for (const HandlerStream* s : active_)
    if (s->ring >= 0) total += const_cast<Engine&>(engine).ring(s->ring).underruns.load();
  return total;
}

// The resident media are searched for the source file; where it is found becomes the cart's
// resident media, and the name is cleared when it is nowhere.
intptr_t Handler::Verify(CartEntry* cart) {
  if (cart->audio->source[0] == '\0') return 0;
  AudioFile* file = AudioOpen(cart, true, kAudioOpenInfo);
  if (!file) return 0;
  AudioFileRelease(file);
  return 1;
}

// The requests as a table: each row runs one operation on the cart the object word names
// (checked to be a live entry of a cart list before it runs: RW_OBJECT) or on the handler.
struct HandlerRequests {
  static CartEntry* Cart(const _MESSAGE* m) { return reinterpret_cast<CartEntry*>(m->object); }
  static std::string_view ResidentMedia(const CartEntry& cart) {
    return FieldText(cart.audio->resident_media, sizeof cart.audio->resident_media);
  }
  // The recording time the media named has left for the cart.
  static intptr_t RecordTimeLeft(const Handler& h, const CartEntry& cart, std::string_view media) {
    const MediaEntry* entry = MediaByName(h.config, media);
    return static_cast<intptr_t>(ah_mm::FreeRecordTime(h.config, cart, entry, h.options.byte_rate));
  }

  static void Identity(Handler& h, _MESSAGE* m) { RequestAnswer(m, h.Identity(m), REQ_OK); }
  static void Load(Handler& h, _MESSAGE* m) { RequestAnswer(m, h.Load(Cart(m), false), REQ_OK); }
  static void Unload(Handler& h, _MESSAGE* m) { RequestAnswer(m, h.Unload(Cart(m)), REQ_OK); }
  static void Play(Handler& h, _MESSAGE* m) { RequestAnswer(m, h.Play(Cart(m), m->argument[1]), REQ_OK); }
  static void Stop(Handler& h, _MESSAGE* m) { RequestAnswer(m, h.Stop(Cart(m), m->argument[0]), REQ_OK); }
  static void Seek(Handler& h, _MESSAGE* m) { RequestAnswer(m, h.Seek(Cart(m), m->argument[0]), REQ_OK); }
  static void Pause(Handler& h, _MESSAGE* m) { RequestAnswer(m, h.Pause(Cart(m)), REQ_OK); }
  static void Level(Handler& h, _MESSAGE* m) {
    RequestAnswer(m, h.Level(Cart(m), m->argument[1], m->argument[3]), REQ_OK);
  }
  // The media thread replies to what it takes; what it cannot take is refused here.
  static void Media(Handler& h, _MESSAGE* m) {
    if (h.media_.Forward(m)) return;
    RequestAnswer(m, 0, kStatusRefused);
    MsgReply(nullptr, m);
  }
  static void Verify(Handler& h, _MESSAGE* m) { RequestAnswer(m, h.Verify(Cart(m)), REQ_OK); }
  static void FreeRecordTime(Handler& h, _MESSAGE* m) {
    const CartEntry& cart = *Cart(m);
    const std::string media = m->argument[0] ? TextAt(m->argument[0]) : std::string(ResidentMedia(cart));
    RequestAnswer(m, RecordTimeLeft(h, cart, media), REQ_OK);
  }
  static void MediaFreeSpace(Handler& h, _MESSAGE* m) {
    const std::string group = RequestBufferText(m, 0, kBufferMax);
    RequestAnswer(m, static_cast<intptr_t>(ah_mm::MediaFreeSpace(h.config, group)), REQ_OK);
  }
  static void NoRoute(Handler&, _MESSAGE* m) { RequestAnswer(m, 0, REQ_OK); }
  static void RecordPrepare(Handler& h, _MESSAGE* m) { RequestAnswer(m, h.RecordPrepare(Cart(m)), REQ_OK); }
  static void RecordStart(Handler& h, _MESSAGE* m) { RequestAnswer(m, h.RecordStart(Cart(m)), REQ_OK); }
  static void Recue(Handler& h, _MESSAGE* m) { RequestAnswer(m, h.Recue(Cart(m)), REQ_OK); }
  static void Elapsed(Handler&, _MESSAGE* m) {
    const CartEntry* cart = Cart(m);
    if (cart->audio_state & CART_STATE_PLAYING)
      RequestAnswer(m, static_cast<intptr_t>(YaroClockNow() - TimeToStation(cart->start)), REQ_OK);
    else
      RequestAnswer(m, -1, kStatusRefused);
  }
  // A record-entry's length is the recording time its media has left.
  static void Length(Handler& h, _MESSAGE* m) {
    CartEntry* cart = Cart(m);
    int32_t status = 1;
    const intptr_t length =
        (cart->flags & CART_RECORD) ? RecordTimeLeft(h, *cart, ResidentMedia(*cart)) : h.Length(cart, &status);
    RequestAnswer(m, length, length < 0 ? kStatusRefused : REQ_OK);
  }
  static void Name(Handler&, _MESSAGE* m) {
    RequestAnswer(m, reinterpret_cast<intptr_t>(kDefaultHandlerName), REQ_OK);
  }
  static void Speed(Handler& h, _MESSAGE* m) {
    const intptr_t before = h.engine.Speed();
    h.engine.SetSpeed(m->argument[0] < 1 ? 1 : static_cast<int>(std::min<intptr_t>(m->argument[0], 2)));
    RequestAnswer(m, before, REQ_OK);
  }
  static void Meters(Handler& h, _MESSAGE* m) { RequestAnswer(m, h.Meters(m), REQ_OK); }
  // The status holds the result bits the step sets.
  static void FormatStep(Handler& h, _MESSAGE* m) { m->secondary = h.FormatStep(m); }

  static constexpr RequestRoute<Handler> kRoutes[] = {
      {CMD_STATUS_TEXT, Identity, 0},
      {AH_LOAD, Load, RW_OBJECT},
      {AH_UNLOAD, Unload, RW_OBJECT},
      {AH_RECORD_UNLOAD, Unload, RW_OBJECT},
      {AH_PLAY, Play, RW_OBJECT},
      {AH_STOP, Stop, RW_OBJECT},
      {AH_RECORD_STOP, Stop, RW_OBJECT},
      {AH_SEEK, Seek, RW_OBJECT},
      {AH_PAUSE, Pause, RW_OBJECT},
      {AH_SET_LEVEL, Level, RW_OBJECT},
      {AH_SET_LEVEL_ALT, Level, RW_OBJECT},
      {AH_MEDIA_DELETE_RESIDENT, Media, RW_OBJECT, true},
      {AH_MEDIA_COPY, Media, RW_OBJECT, true},
      {AH_MEDIA_ARCHIVE, Media, RW_OBJECT, true},
      {AH_MEDIA_RESTORE, Media, RW_OBJECT, true},
      {AH_MEDIA_COPY_GROUPS, Media, RW_OBJECT, true},
      {AH_MEDIA_DELETE_ARCHIVE, Media, RW_OBJECT, true},
      {AH_WAVEFORM_OVERVIEW, Media, RW_OBJECT, true},
      {AH_VERIFY_AUDIO, Verify, RW_OBJECT},
      {AH_FREE_RECORD_TIME, FreeRecordTime, RW_OBJECT},
      {AH_MEDIA_FREE_SPACE, MediaFreeSpace, 0},
      {AH_BUS_ROUTE_PLAY, NoRoute, 0},
      {AH_BUS_ROUTE_RECORD, NoRoute, 0},
      {AH_RECORD_PREPARE, RecordPrepare, RW_OBJECT},
      {AH_RECORD_START, RecordStart, RW_OBJECT},
      {AH_RECUE, Recue, RW_OBJECT},
      {AH_ELAPSED, Elapsed, RW_OBJECT},
      {AH_LENGTH, Length, RW_OBJECT},
      {AH_HANDLER_NAME, Name, 0},
      {AH_NO_OPERATION, NoRoute, 0},
      {AH_PLAYBACK_SPEED, Speed, 0},
      {AH_METERS, Meters, 0},
      {AH_FORMAT_STEP, FormatStep, 0},
  };
  static bool CartSound(Handler& h, intptr_t object) {
    return h.CartLive(reinterpret_cast<const CartEntry*>(object));
  }
  static constexpr RequestService<Handler> kService{kRoutes, kStatusRefused, kStatusRefused, kBufferMax, CartSound};
};

int Handler::Serve(_MESSAGE* m) { return RequestServe(HandlerRequests::kService, *this, m); }

}  // namespace ah_mm
