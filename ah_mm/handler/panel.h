// The handler window's keys and fields as functions over the handler: the window only draws
// and forwards them. Every key and every field changed rewrites "ah_mm.cfg".
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace ah_mm {

class Handler;

enum class PanelKey {
  kUp, kDown, kSpace,
  kPad0, kPad1, kPad2, kPad3, kPadPlus, kPadMinus,
  kOne, kFive, kF1, kF2, kF3, kF5, kF6,
};

// The kinds the media flags requester offers.
enum class MediaKind { kNone, kDisable, kCommand, kResident, kArchive };

constexpr int kSpeedFactorMax = 9;

// What became of a field's new value: taken and written, refused (nothing changed), or taken
// but "ah_mm.cfg" could not be written ("Failed to open ah_mm.cfg").
enum class FieldResult { kTaken, kRefused, kNotWritten };

class HandlerPanel {
 public:
  explicit HandlerPanel(Handler& handler) : h_(handler) {}

  // A key (`shift`: with a shift qualifier). False when the configuration could not be written
  // ("Failed to open ah_mm.cfg").
  bool Key(PanelKey key, bool shift = false);

  // Fields. A value outside what the field takes is refused and changes nothing. The station
  // rate (16000 … 192000) takes effect for the buses at their next start; so do the limiter's
  // gain, attack and decay.
  FieldResult SampleRateSet(long rate);
  // Max Gain in dB: the factor 10^(g × 0.05), held between 1 and 100; not a number is refused.
  FieldResult MaxGainSet(double db);
  std::string MaxGainText() const;
  // Attack and decay: above 0 up to 1.
  FieldResult AttackSet(double attack);
  FieldResult DecaySet(double decay);
  // The media row's flags from the requester: the kind chosen and the two bits.
  FieldResult MediaFlagsSet(size_t row, MediaKind kind, bool no_record, bool clone);
  // The media row's path (command media: a mixer, at most 255 characters) and extension
  // (command media: its line, at most 63); text the file cannot hold (braces, control bytes)
  // is refused.
  FieldResult MediaPathSet(size_t row, const std::string& path, const std::string& extension);

  size_t selected_card() const { return selected_; }
  bool ring_status() const { return ring_status_; }
  bool window_requests_ignored() const { return ignore_window_requests_; }
  // "Sample Rate x %d" when the speed factor is above 1, else empty.
  std::string SpeedText() const;

 private:
  bool Changed();
  FieldResult Written() { return Changed() ? FieldResult::kTaken : FieldResult::kNotWritten; }

  Handler& h_;
  size_t selected_ = 0;
  bool ring_status_ = false;
  bool ignore_window_requests_ = false;
};

}  // namespace ah_mm
