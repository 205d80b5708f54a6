// Recordings: the file prepared on the cart's resident media, audio taken from a record card's
// input or from the mix of a bus, the recording gate that finds the first and last loud byte,
// and the cart's points set from them when the recording stops.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "ah_mm/handler/cart_audio.h"
#include "ah_mm/handler/handler.h"
#include "tasklib/time_values.h"
#include "yaro/clock.h"
#include "yaro/console.h"
#include "yaro/file.h"

namespace ah_mm {
namespace {

constexpr uint32_t kRecordFromMix = 0x80000000u;

// A recording name from the time: the day number and the tenths of a second, both in base 32.
std::string GeneratedName(TimeStamp now) {
  auto base32 = [](int64_t value) {
    std::string digits;
    do {
      digits.insert(digits.begin(), "0123456789abcdefghijklmnopqrstuv"[value % 32]);
      value /= 32;
    } while (value > 0);
    return digits;
  };
  return base32(std::max(now.day, 0)) + base32(std::max(now.ms, 0) / 100) + ".wav";
}

}  // namespace

intptr_t Handler::RecordPrepare(CartEntry* cart) {
  if (!(cart->flags & CART_MAST) || (cart->flags & CART_INFO)) return 0;
  if (StreamOf(cart)) return 0;
  AudioData& audio = *cart->audio;
  const std::string_view resident = FieldText(audio.resident_media, sizeof audio.resident_media);
  if (const MediaEntry* command = CommandMediaByName(config, resident)) return CommandRecordPrepare(cart, *command);
  const MediaEntry* media = MediaByName(config, resident);
  auto fail = [cart] {
    cart->flags |= CART_RECORD_FAILED | CART_LOAD_FAILED;
    return 0;
  };
  if (!media || (media->flags & kMediaKindMask) != kMediaResident || media->path.empty()) return fail();
  cart->audio_state |= CART_STATE_HELD;
  cart->play->bus = cart->record_bus;
  std::string_view source = FieldText(audio.source, sizeof audio.source);
  std::string prefix;
  if (source.starts_with("{=")) {
    const size_t end = source.find('}');
    prefix = std::string(source.substr(0, end == std::string_view::npos ? source.size() : end + 1));
    source.remove_prefix(prefix.size());
  }
  std::string name(source);
  if (name.empty()) {
    name = GeneratedName(TimeOfStation(YaroClockNow()));
    std::snprintf(audio.source, sizeof audio.source, "%s%s", prefix.c_str(), name.c_str());
  }
  const int start = StartPoint(cart);
  const std::string format(FieldText(audio.format, sizeof audio.format));
  AudioFile* file = start == 0 ? AudioFileCreate(media->path, name, format, audio.rate, audio.channels,
                                                 kAudioOpenRecord | kAudioOpenEmpty)
                               : AudioFileOpen(media->path, name, kAudioOpenRecord);
  if (!file) return fail();
  HandlerStream* s = StreamNew(cart);
  s->state = kStreamRecord;
  s->file = file;
  if (!CodecRecordingOpen(*s)) {
    StreamRelease(s);
    return fail();
  }
  s->from_mix = cart->record_bus & kRecordFromMix;
  if (s->from_mix) {
    Ring& capture = engine.ring(kCaptureRing);
    if (capture.requested.load() & kRingOpen) {
      StreamRelease(s);
      return fail();
    }
    capture.write = 0;
    capture.read = 0;
    capture.owner = s;
    capture.requested = kRingOpen;
  } else {
    for (size_t c = 0; c < config.cards.size(); ++c) {
      CardEntry& card = config.cards[c];
      if ((card.flags & (kCardRecord | kCardPresent | kCardBus0)) != (kCardRecord | kCardPresent | kCardBus0)) continue;
      if (card.opens >= card.max_opens) continue;
      s->input_card = static_cast<int>(c);
      ++card.opens;
      break;
    }
    if (s->input_card < 0) Printf("MMOpen Chan in use %d\n", 0);
    s->buffer.assign(static_cast<size_t>(options.buffer_size) / 2, 0);
  }
  FormatCopy(cart, *file);
  if (file->divisor)
    options.byte_rate = file->sample_rate * file->channels * 2 * file->multiplier / file->divisor;
  LevelApply(s, 0, 0);
  cart->position = {0, start};
  cart->flags &= ~CART_RECORD_FAILED;
  cart->audio_state = (cart->audio_state & ~(CART_STATE_ERRORS | CART_STATE_LOST | CART_STATE_PAUSED | CART_STATE_CUEING)) | CART_STATE_CUED;
  return 1;
}

// A recording on command media has no file and no input: it switches its mixer line (the
// feed of a recorder outside the handler, say) on at the start and off at the stop. The level
// of 0 dB is kept for the stream, not put on the line, so preparing leaves the operator's fader
// where it stands.
intptr_t Handler::CommandRecordPrepare(CartEntry* cart, const MediaEntry& media) {
  cart->audio_state |= CART_STATE_HELD;
  cart->play->bus = cart->record_bus;
  HandlerStream* s = StreamNew(cart);
  s->state = kStreamRecord;
  CommandLineClaim(s, media);
  s->level[0] = s->level[1] = 0;
  s->state |= kStreamLevelSet;
  cart->position = {0, StartPoint(cart)};
  cart->flags &= ~(CART_RECORD_FAILED | CART_LOAD_FAILED);
  cart->audio_state = (cart->audio_state & ~(CART_STATE_ERRORS | CART_STATE_LOST | CART_STATE_PAUSED | CART_STATE_CUEING)) | CART_STATE_CUED;
  return 1;
}

intptr_t Handler::RecordStart(CartEntry* cart) {
  if (cart->audio_state & CART_STATE_PLAYING) return 0;
  HandlerStream* s = StreamOf(cart);
  // A stream a load cued for play (the control task cues coming entries ahead) gives way to
  // the recording.
  if (s && !(s->state & kStreamRecord)) StreamRelease(s);
  if (!StreamOf(cart) && !RecordPrepare(cart)) return 0;
  s = StreamOf(cart);
  if (!s || !(s->state & kStreamRecord)) return 0;
  if (s->state & kStreamCommand) {
    if (s->command) s->command.mixer->SetMute(*s->command.line, false);
    s->input_running = true;
  } else if (s->from_mix) {
    engine.ring(kCaptureRing).requested.fetch_or(kRingReading | kRingRunning);
  } else if (s->input_card >= 0) {
    const int channels = std::clamp<int>(s->file->channels, 1, 2);
    const CardEntry& card = config.cards[static_cast<size_t>(s->input_card)];
    const DeviceInfo* device = card.device >= 0 && static_cast<size_t>(card.device) < devices.size()
                                   ? &devices[static_cast<size_t>(card.device)]
                                   : nullptr;
    if (device && !device->is_virtual)
      s->input = AlsaRecordOpen(device->alsa_name, s->file->sample_rate, channels);
    else if (device)
      s->input = VirtualRecordOpen(SystemPath(config.virtual_record), s->file->sample_rate, channels, virtual_meters);
  }
  if (!(s->state & kStreamCommand) && !s->from_mix && !s->input) {
    Printf("MMRecord error %d\n", 0);
    return 0;
  }
  s->input_running = true;
  cart->start = TimeStampAdd(TimeOfStation(YaroClockNow()), -StartPoint(cart));
  cart->audio_state = (cart->audio_state & ~(CART_STATE_PLAYING | CART_STATE_END_HANDLED | CART_STATE_LOST | CART_STATE_PAUSED)) | CART_STATE_PLAYING;
  return 1;
}

// Moves what the input or the capture ring holds into the file; `final` also takes a last
// partial buffer.
void Handler::RecordServe(HandlerStream* s, bool final) {
  if (!s->input_running || !s->file) return;
  if (s->from_mix) {
    Ring& capture = engine.ring(kCaptureRing);
    while (!capture.Empty()) {
      const int read = capture.read.load();
      RecordBuffer(s, std::span<int16_t>(capture.Block(read), kBlockFrames * 2));
      capture.read.store((read + 1) % kRingBlocks, std::memory_order_release);
    }
    return;
  }
  if (!s->input) return;
  const size_t size = s->buffer.size() - s->buffer.size() % 2;
  while (s->input->Available() >= size || (final && s->input->Available() > 0)) {
    const size_t got = s->input->Read(std::span<int16_t>(s->buffer.data(), size));
    RecordBuffer(s, std::span<int16_t>(s->buffer.data(), got));
  }
}

// One buffer of recorded audio: the record peaks (each decays to a third, takes the buffer's
// peak and is doubled), the write, and the gate on those peaks.
void Handler::RecordBuffer(HandlerStream* s, std::span<int16_t> samples) {
  const int channels = s->from_mix ? 2 : std::clamp<int>(s->file->channels, 1, 2);
  int peak[2] = {};
  for (size_t i = 0; i < samples.size(); ++i) {
    const int c = channels == 2 ? static_cast<int>(i % 2) : 0;
    peak[c] = std::max(peak[c], std::abs(static_cast<int>(samples[i])));
  }
  if (channels == 1) peak[1] = peak[0];
  for (int c = 0; c < 2; ++c) record_peak_[c] = std::max(record_peak_[c] / 3, peak[c]) * 2;
  if (options.record_meters) meters_from_record_ = true;
  AudioFile& file = *s->file;
  const int written = CodecStreamWrite(*s, std::span<uint8_t>(reinterpret_cast<uint8_t*>(samples.data()), samples.size_bytes()));
  if (written < 0) return;
  if (record_peak_[0] > options.record_gate || record_peak_[1] > options.record_gate) {
    if (file.first_loud_byte == -1) file.first_loud_byte = file.bytes_written;
    file.last_loud_byte = file.bytes_written;
  }
}

void Handler::RecordFinish(HandlerStream* s) {
  RecordServe(s, true);
  s->state |= kStreamClosing;
  if (s->from_mix) {
    Ring& capture = engine.ring(kCaptureRing);
    capture.requested = 0;
    capture.owner = nullptr;
  }
  if (s->input && s->input->Overruns()) Printf("Record overruns %u\n", s->input->Overruns());
  s->input.reset();
  if (s->input_card >= 0) {
    CardEntry& card = config.cards[static_cast<size_t>(s->input_card)];
    card.opens = std::max(0, card.opens - 1);
    s->input_card = -1;
  }
  s->input_running = false;
  record_peak_[0] = record_peak_[1] = 0;
  if (!s->file) return;  // command media: nothing was recorded, the cart's points stay
  CodecChainClose(*s);  // the encoder writes its last bytes
  PointsFinalise(s->cart, *s->file);
}

// The points of a finished recording: from the first loud moment, fading in from −30 dB, to
// 200 ms after the last loud one, fading out to −40 dB.
void Handler::PointsFinalise(CartEntry* cart, const AudioFile& file) {
  PlayParams& p = *cart->play;
  const int offset = p.next_link[1];
  const int position = cart->position.ms;
  const int old_end = p.points_used ? p.points[std::min<int>(p.points_used, 8) - 1].position_ms : 0;
  p.points_used = 4;
  for (int i = 0; i < 4; ++i) p.points[i] = PlayPoint{};
  int end = position;
  if (offset != 0) {
    p.next_link[1] = static_cast<int32_t>(int64_t{old_end} + offset - position);
  } else if (file.bytes_per_second > 0) {
    const int64_t bps = file.bytes_per_second;
    const auto first = static_cast<int32_t>(int64_t{file.first_loud_byte} * 10 / bps * 100);
    p.points[0].position_ms = first;
    p.points[1].position_ms = first;
    end = static_cast<int32_t>(int64_t{file.last_loud_byte} * 10 / bps * 100 + 200);
  }
  p.points[3].position_ms = end;
  p.points[2].position_ms = end;
  p.points[0].level[0] = p.points[0].level[1] = -7680;
  p.points[3].level[0] = p.points[3].level[1] = -10240;
  if (offset == 0) p.next_link[1] = 0;
  p.previous_link[1] = 0;
}

}  // namespace ah_mm
