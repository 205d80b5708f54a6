/*
 * Turns panel keys and field edits into changes to the handler's configuration and engine. Key
 * moves the card selection, flips a selected card's bus bits, adjusts its open limit, steps the
 * engine speed, toggles the limiter mode or the panel's own switches, or appends a media row. Each
 * field setter checks its value, stores it and answers through Written. Every key, and every field
 * that is taken, ends in Changed, which rewrites the configuration file.
 */
#include "ah_mm/handler/panel.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "ah_mm/handler/handler.h"
#include "yaro/console.h"

namespace ah_mm {
namespace {

constexpr int kOpensMax = 10;
constexpr size_t kMediaMax = 64;

}  // namespace

bool HandlerPanel::Key(PanelKey key, bool shift) {
  HandlerConfig& config = h_.config;
  // Null when there are no cards or the selection lies past the list, so the card keys below do
  // nothing.
  CardEntry* card = selected_ < config.cards.size() ? &config.cards[selected_] : nullptr;
  // Bus n is the bit kCardBus0 shifted left by n; XOR switches it on or off.
  auto toggle_bus = [&](int bus) {
    if (card) card->flags ^= kCardBus0 << bus;
  };
  switch (key) {
    case PanelKey::kUp:
      if (selected_ > 0) --selected_;
      break;
    case PanelKey::kDown:
      if (selected_ + 1 < config.cards.size()) ++selected_;
      break;
    case PanelKey::kSpace:
      // Space flips bus 0 only on a present card; the pad keys flip bus bits whatever the card's
      // state.
      if (card && (card->flags & kCardPresent)) toggle_bus(0);
      break;
    case PanelKey::kPad0: toggle_bus(0); break;
    case PanelKey::kPad1: toggle_bus(1); break;
    case PanelKey::kPad2: toggle_bus(2); break;
    case PanelKey::kPad3: toggle_bus(3); break;
    case PanelKey::kPadPlus:
      // The open limit stays within 1 to 10.
      if (card) card->max_opens = std::min(card->max_opens + 1, kOpensMax);
      break;
    case PanelKey::kPadMinus:
      if (card) card->max_opens = std::max(card->max_opens - 1, 1);
      break;
    case PanelKey::kOne:
      // Shift steps the factor and wraps past kSpeedFactorMax: 3 gives 4, 9 gives 1. Without shift
      // the speed resets to 1.
      h_.engine.SetSpeed(shift ? h_.engine.Speed() % kSpeedFactorMax + 1 : 1);
      break;
    case PanelKey::kFive:
    case PanelKey::kF1:
      if (!h_.mixers.ListingWrite()) Printf("Failed to write AH_mm_mixer.inf\n");
      break;
    case PanelKey::kF2: ring_status_ = !ring_status_; break;
    case PanelKey::kF3:
      config.limiter.mode ^= 1;
      h_.engine.SetLimiterMode(config.limiter.mode);
      break;
    case PanelKey::kF5:
      if (config.media.size() < kMediaMax) {
        MediaEntry added;
        added.flags = kMediaClone | kMediaResident;
        added.name = "NEW";
        h_.MediaEdit([&] { config.media.push_back(added); });
      }
      break;
    case PanelKey::kF6: ignore_window_requests_ = !ignore_window_requests_; break;
  }
  // Recomputed after every key because a bus toggle may change the channel count.
  h_.max_channels = CardsChannels(config);
  return Changed();
}

FieldResult HandlerPanel::SampleRateSet(long rate) {
  if (!StationRateValid(rate)) return FieldResult::kRefused;
  h_.config.rate = static_cast<int>(rate);
  return Written();
}

FieldResult HandlerPanel::MaxGainSet(double db) {
  if (!std::isfinite(db)) return FieldResult::kRefused;
  // The exponent is held between 0 and 2, so the factor runs from 1 to 100. It is stored scaled by
  // 4096: 6 dB gives 10^0.3 ≈ 1.995, stored as 8172.
  const double exponent = std::min(std::max(db * 0.05, 0.0), 2.0);
  h_.config.limiter.max_gain = static_cast<int>(std::pow(10.0, exponent) * 4096);
  return Written();
}

std::string HandlerPanel::MaxGainText() const {
  // A factor below 1 counts as 1, so the text never shows below 0.0dB; 8172 reads back as 6.0dB.
  const double factor = std::max(h_.config.limiter.max_gain / 4096.0, 1.0);
  char text[32];
  std::snprintf(text, sizeof text, "%1.1fdB", 20 * std::log10(factor));
  return text;
}

FieldResult HandlerPanel::AttackSet(double attack) {
  if (!LimiterTimeValid(attack)) return FieldResult::kRefused;
  h_.config.limiter.attack = LimiterTimeKept(attack);
  return Written();
}

FieldResult HandlerPanel::DecaySet(double decay) {
  if (!LimiterTimeValid(decay)) return FieldResult::kRefused;
  h_.config.limiter.decay = LimiterTimeKept(decay);
  return Written();
}

FieldResult HandlerPanel::MediaFlagsSet(size_t row, MediaKind kind, bool no_record, bool clone) {
  if (row >= h_.config.media.size()) return FieldResult::kRefused;
  uint32_t flags = 0;
  switch (kind) {
    case MediaKind::kNone: break;
    case MediaKind::kDisable: flags = 0; break;
    case MediaKind::kCommand: flags = kMediaCommand; break;
    case MediaKind::kResident: flags = kMediaResident; break;
    case MediaKind::kArchive: flags = kMediaArchive; break;
  }
  // kNone leaves the row with no flags at all, while kDisable still carries the two requested
  // bits.
  if (kind != MediaKind::kNone) flags |= (no_record ? kMediaNoRecord : 0) | (clone ? kMediaClone : 0);
  h_.MediaEdit([&] { h_.config.media[row].flags = flags; });
  return Written();
}

FieldResult HandlerPanel::MediaPathSet(size_t row, const std::string& path, const std::string& extension) {
  if (row >= h_.config.media.size() || !BracedFieldValid(path, 255) || !BracedFieldValid(extension, 63))
    return FieldResult::kRefused;
  h_.MediaEdit([&] {
    h_.config.media[row].path = path;
    h_.config.media[row].extension = extension;
  });
  return Written();
}

std::string HandlerPanel::SpeedText() const {
  const int factor = h_.engine.Speed();
  // At factor 1 the text is empty, so nothing is shown.
  return factor > 1 ? "Sample Rate x " + std::to_string(factor) : std::string();
}

bool HandlerPanel::Changed() {
  if (ConfigWrite(h_.config)) return true;
  Printf("Failed to open ah_mm.cfg\n");
  return false;
}

}  // namespace ah_mm
