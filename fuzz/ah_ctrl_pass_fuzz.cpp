// The control task's pass over a list of damaged entries: every field a cart file, another task
// or a damaged list could put there (points, segues, lead-ins, flags, state, stamps, list
// fields), against a handler that plays by the clock, over a run of passes at moments the input
// picks. No crash, no hang, no read outside an entry's points.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "ah_ctrl/tests/pass_fixture.h"

namespace {

class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  template <typename T>
  T Take() {
    T value{};
    const size_t n = std::min(sizeof value, size_ - std::min(used_, size_));
    std::memcpy(&value, data_ + used_, n);
    used_ += sizeof value;
    return value;
  }
  bool more() const { return used_ < size_; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t used_ = 0;
};

constexpr int kEntriesMax = 24;
constexpr int kPassesMax = 64;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ah_ctrl;
  Input in(data, size);
  MemoryList ml;
  FakeHandler handler;
  const int count = in.Take<uint8_t>() % kEntriesMax;
  std::vector<CartEntry*> entries;
  for (int i = 0; i < count; ++i) {
    CartEntry* e = ml.Add(in.Take<int32_t>(), in.Take<int32_t>(), in.Take<int32_t>(), in.Take<int32_t>(), in.Take<uint32_t>());
    PlayParams& p = *e->play;
    p.points_used = in.Take<uint8_t>();
    for (PlayPoint& point : p.points) {
      point.position_ms = in.Take<int32_t>();
      point.level[0] = in.Take<int16_t>();
      point.level[1] = in.Take<int16_t>();
    }
    p.duck = in.Take<int16_t>();
    p.volume[0] = in.Take<int16_t>();
    e->audio_state = in.Take<uint32_t>();
    e->event = {in.Take<int32_t>(), in.Take<int32_t>()};
    e->start = {in.Take<int32_t>(), in.Take<int32_t>()};
    e->audio->cue_ahead_ms = in.Take<int32_t>();
    const uint8_t extra = in.Take<uint8_t>();
    e->stream = extra & 1;
    if (extra & 2) handler.failing.insert(e);
    if (extra & 4) e->saved_params = &e->params_copy;
    entries.push_back(e);
  }
  OnAirListWork* w = ml.work();
  const uint8_t current = in.Take<uint8_t>();
  if (count) w->current = current < 2 * count ? entries[current % count] : nullptr;
  const uint8_t selected = in.Take<uint8_t>();
  if (count) w->selected = selected < 2 * count ? entries[selected % count] : nullptr;
  const uint32_t options = in.Take<uint32_t>();
  std::memcpy(w->options, &options, sizeof w->options);
  w->options[ONAIR_OPT_SERVE] = 1;
  w->flags = in.Take<uint32_t>();
  w->duck_level = in.Take<int16_t>();
  w->duck_word = in.Take<uint16_t>();
  PassSettings settings;
  settings.handover_ms = in.Take<uint16_t>() % 2000;
  settings.duck_time_ms = DuckTimeFrom(in.Take<int32_t>());
  Controller controller(handler, settings);
  TimeStamp clock{740000, static_cast<int32_t>(in.Take<uint32_t>() % kMsPerDay)};
  for (int pass = 0; pass < kPassesMax && (pass == 0 || in.more()); ++pass) {
    clock = TimeStampAdd(clock, in.Take<int16_t>());
    handler.clock = clock;
    controller.Pass(ml.header(), clock, false);
  }
  return 0;
}
