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
#include "tasklib/time_values.h"
#include "yaro/clock.h"
#include "yaro/console.h"

namespace ah_mm {
namespace {

constexpr const char* kHandlerName = "STDMM_AH";
constexpr const char* kBuildDate = __DATE__;

TimeStamp Now() { return TimeOfStation(YaroClockNow()); }

TimeStamp StampOfMs(double station_ms) { return TimeOfStation(static_cast<int64_t>(std::llround(station_ms))); }

}  // namespace

intptr_t Handler::Load(CartEntry* cart, bool preempt) {
  uint32_t& state = cart->audio_state;
  if (cart->flags & CART_INFO) {
    state = (state & ~(kStateErrors | kStateCueing | kStateLost | kStatePaused)) | kStateCued;
    return 1;
  }
  if (StreamOf(cart)) return 1;
  state |= kStateHeld;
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
  state &= ~(kStateErrors | kStateLost | kStatePaused | kStateCueing | kStateCued);
  if (OutputAttach(s, preempt)) {
    const int start = StartPoint(cart);
    Position(s, start);
    FeedRing(s->ring, 4);
    cart->position = {0, start};
    state |= kStateCued;
  } else {
    FormatCopy(cart, *file);
    state |= kStateCueing;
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
  cart->audio_state = (cart->audio_state & ~(kStateErrors | kStateLost | kStatePaused | kStateCueing)) | kStateCued;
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
  const int position = (cart->audio_state & kStatePaused) ? cart->position.ms : StartPoint(cart);
  cart->position = {0, position};
  cart->start = TimeStampAdd(Now(), -position);
  s->state |= kStreamStarted;
  cart->audio_state = (cart->audio_state & ~(kStateEnding | kStatePlaying | kStateEndHandled | kStateLost | kStatePaused)) |
                      kStateEnding | kStatePlaying;
  cart->flags |= CART_STARTED;
  return 1;
}

intptr_t Handler::Unload(CartEntry* cart) {
  uint32_t& state = cart->audio_state;
  constexpr uint32_t kCleared = kStateHeld | kStateCueing | kStateCued | kStateLost | kStatePaused;
  if (cart->flags & CART_INFO) {
    state &= ~kCleared;
    return 1;
  }
  if (state & kStatePlaying) return 0;
  if (HandlerStream* s = StreamOf(cart)) StreamRelease(s);
  state &= ~kCleared;
  return 1;
}

intptr_t Handler::Play(CartEntry* cart, intptr_t at) {
  uint32_t& state = cart->audio_state;
  if (cart->flags & CART_RECORD) return RecordStart(cart);
  if (cart->flags & CART_INFO) return 0;
  if (state & kStatePlaying) return 0;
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
  if (!s || !(state & (kStateCued | kStatePaused))) {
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

  const bool resume = state & kStatePaused;
  Ring& r = engine.ring(s->ring);
  if (!resume && (r.frames_mixed.load() > 0 || s->ring_start_ms != StartPoint(cart))) Position(s, StartPoint(cart));
  if (!resume) cart->position = {0, s->ring_start_ms};
  FeedRing(s->ring, 4);
  const int position = resume ? PlayedMs(s) : s->ring_start_ms;
  double start_ms = NextStartTime(s->bus);
  if (at) start_ms = std::max(start_ms, static_cast<double>(StationTimeOfDay(at)));
  r.start_at_us = static_cast<int64_t>(std::llround(start_ms * 1000));
  engine.RingRun(s->ring, true);
  s->state |= kStreamStarted;
  SlotRenew(s);
  cart->position = {0, position};
  cart->start = StampOfMs(start_ms - position);
  state = (state & ~(kStateEnding | kStatePlaying | kStateEndHandled | kStateLost | kStatePaused)) | kStateEnding |
          kStatePlaying;
  cart->flags |= CART_STARTED;
  return 1;
}

intptr_t Handler::Stop(CartEntry* cart, intptr_t at) {
  HandlerStream* s = StreamOf(cart);
  if (!s) {
    cart->audio_state &= ~kStatePlaying;
  } else if (at && s->ring >= 0 && (cart->audio_state & kStatePlaying) &&
             StationTimeOfDay(at) > NextStartTime(s->bus)) {
    // Ends at the frame that goes to air at that time; the timer finishes the stop.
    engine.ring(s->ring).stop_at_us = StationTimeOfDay(at) * 1000;
    s->stop_pending = true;
    return 1;
  } else {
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
  if ((cart->flags & (CART_INFO | CART_RECORD)) || !(state & (kStateCueing | kStateCued | kStatePlaying))) return 0;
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
  cart->audio_state |= kStateEnding;
  cart->position = {0, ms};
  cart->start = StampOfMs(start_ms - ms);
  return 10;
}

intptr_t Handler::Pause(CartEntry* cart) {
  uint32_t& state = cart->audio_state;
  HandlerStream* s = StreamOf(cart);
  if (state & kStatePlaying) {
    if (s && s->ring >= 0) engine.RingRun(s->ring, false);
    cart->stop = TimeStampAdd(Now(), -StartPoint(cart));
    if (s && (s->state & kStreamCommand)) {
      if (s->command) s->command.mixer->SetMute(*s->command.line, true);
      cart->position = {0, static_cast<int32_t>(std::clamp<int64_t>(YaroClockNow() - TimeToStation(cart->start), 0, kMissingFileLength - 1))};
    } else if (s) {
      cart->position = {0, PlayedMs(s)};
    }
    state = (state & ~kStatePlaying) | kStatePaused;
    return 1;
  }
  if ((state & kStatePaused) && !(state & kStateCueing) && s && (s->ring >= 0 || (s->state & kStreamCommand)))
    return Play(cart, 0);
  return 0;
}

intptr_t Handler::Recue(CartEntry* cart) {
  HandlerStream* s = StreamOf(cart);
  if (!s) return Load(cart, false);
  if (cart->audio_state & kStatePlaying) return 0;
  if (s->state & kStreamCommand) {
    cart->audio_state = (cart->audio_state & ~(kStateCueing | kStatePaused)) | kStateCued;
    return 1;
  }
  if (!OutputAttach(s, false)) return 0;
  Position(s, StartPoint(cart));
  FeedRing(s->ring, 4);
  cart->position = {0, s->ring_start_ms};
  cart->audio_state = (cart->audio_state & ~(kStateCueing | kStatePaused)) | kStateCued;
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
                              " ring underruns %u periods %llu\nOS Active %d, Free %d\n",
                              kBuildDate, latency_ms, Underruns(), RingUnderruns(),
                              static_cast<unsigned long long>(engine.PeriodsMixed(0)), static_cast<int>(active_.size()),
                              static_cast<int>(free_.size()));
  MsgBuffer& out = m->buffer[2];
  if (out.pointer && out.capacity > static_cast<uint32_t>(n)) {
    std::memcpy(out.pointer, banner, static_cast<size_t>(n) + 1);
    out.length = static_cast<uint32_t>(n + 1);
  }
  m->argument[0] = 0x20000;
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

bool Handler::Serve(_MESSAGE* m) {
  m->status = 0;
  auto* cart = reinterpret_cast<CartEntry*>(m->object);
  const bool cart_request = (m->command >= AH_LOAD && m->command <= 296) || (m->command >= 4096 && m->command <= 4098) ||
                            m->command == 4121 || m->command == 4115 || m->command == AH_WAVEFORM_OVERVIEW;
  if (cart_request && !CartLive(cart)) {
    m->secondary = 0;
    m->status = 1;
    return true;
  }
  const intptr_t* a = m->argument;
  intptr_t result = 0;
  switch (m->command) {
    case CMD_STATUS_TEXT: result = Identity(m); break;
    case AH_LOAD: result = Load(cart, false); break;
    case AH_UNLOAD:
    case 274: result = Unload(cart); break;
    case AH_PLAY: result = Play(cart, a[1]); break;
    case AH_STOP:
    case AH_RECORD_STOP: result = Stop(cart, a[0]); break;
    case AH_SEEK: result = Seek(cart, a[0]); break;
    case AH_PAUSE: result = Pause(cart); break;
    case AH_SET_LEVEL:
    case 289: result = Level(cart, a[1], a[3]); break;
    case AH_MEDIA_DELETE_RESIDENT:
    case AH_MEDIA_COPY:
    case AH_MEDIA_ARCHIVE:
    case AH_MEDIA_RESTORE:
    case AH_MEDIA_COPY_GROUPS:
    case AH_MEDIA_DELETE_ARCHIVE:
    case AH_WAVEFORM_OVERVIEW:
      if (media_.Forward(m)) return false;
      m->status = 1;
      break;
    case AH_VERIFY_AUDIO: result = Verify(cart); break;
    case AH_FREE_RECORD_TIME: {
      const std::string name = a[0] ? TextAt(a[0]) : std::string(cart->audio->resident_media, strnlen(cart->audio->resident_media, 32));
      result = static_cast<intptr_t>(FreeRecordTime(config, *cart, MediaByName(config, name), options.byte_rate));
      break;
    }
    case AH_MEDIA_FREE_SPACE: {
      const MsgBuffer& b = m->buffer[0];
      const std::string group = b.pointer && b.capacity ? std::string(static_cast<const char*>(b.pointer), strnlen(static_cast<const char*>(b.pointer), b.capacity)) : std::string();
      result = static_cast<intptr_t>(MediaFreeSpace(config, group));
      break;
    }
    case AH_BUS_ROUTE_PLAY:
    case AH_BUS_ROUTE_RECORD: result = 0; break;
    case AH_RECORD_PREPARE: result = RecordPrepare(cart); break;
    case AH_RECORD_START: result = RecordStart(cart); break;
    case AH_RECUE: result = Recue(cart); break;
    case AH_ELAPSED:
      if (cart->audio_state & kStatePlaying) {
        result = static_cast<intptr_t>(YaroClockNow() - TimeToStation(cart->start));
      } else {
        result = -1;
        m->status = 1;
      }
      break;
    case AH_LENGTH: {
      int32_t status = 1;
      result = (cart->flags & CART_RECORD)
                   ? static_cast<intptr_t>(FreeRecordTime(config, *cart,
                                                          MediaByName(config, std::string(cart->audio->resident_media,
                                                                                          strnlen(cart->audio->resident_media, 32))),
                                                          options.byte_rate))
                   : Length(cart, &status);
      if (cart->flags & CART_RECORD) status = 0;
      if (result < 0) m->status = 1;
      break;
    }
    case AH_HANDLER_NAME: result = reinterpret_cast<intptr_t>(kHandlerName); break;
    case AH_NO_OPERATION: result = 0; break;
    case AH_PLAYBACK_SPEED: {
      result = engine.Speed();
      engine.SetSpeed(a[0] < 1 ? 1 : static_cast<int>(std::min<intptr_t>(a[0], 2)));
      break;
    }
    case AH_METERS: result = Meters(m); break;
    case AH_FORMAT_STEP: result = FormatStep(m); break;
    default:
      result = 0;
      m->status = 1;
      break;
  }
  m->secondary = result;
  return true;
}

}  // namespace ah_mm
