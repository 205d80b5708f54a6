// A station that plays a cart list on its own: the real supervisor, st_ah_mm on the virtual
// play card writing the air to a WAV file, and st_ah_ctrl conducting a list the test fills and
// sets up as the announcer would (all four option bytes 1). The target defines
// SUPERVISOR_PROGRAM, AH_MM_PROGRAM and AH_CTRL_PROGRAM.
#pragma once
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tasklib/onair_list.h"
#include "tasklib/request.h"
#include "testsupport/air_levels.h"
#include "testsupport/audio_handler.h"
#include "testsupport/child.h"
#include "testsupport/station.h"
#include "testsupport/wave.h"
#include "yaro/clock.h"

namespace ah_ctrl::test {

constexpr int kRate = 48000;
constexpr int16_t kTone = testsupport::kChannelTone;  // a constant sample, one channel per cart

// A file of constant samples on one channel (0 left, 1 right).
inline testsupport::Pcm OneChannel(int ms, int channel, int16_t value = kTone) {
  return testsupport::OneChannel(kRate, ms, channel, value);
}

class OnAirStation {
 public:
  testsupport::Station station;
  testsupport::AudioHandler handler;
  std::unique_ptr<testsupport::Child> ctrl;
  CartList* list = nullptr;
  const std::filesystem::path& dir = station.dir().path();
  double clock_rate = 1;

  // Supervisor, handler and control task on a station clock running `rate` times the wall.
  bool Start(double rate, std::vector<std::string> ctrl_arguments = {}) {
    clock_rate = rate;
    station.dir().Write("ci/station.cfg", "Marvane ASC V1.0\nTYPE GRUP\nNAME 0x1 {Music}{}{}\n_END\n"
                                          "TYPE HAND\nNAME 0x0 {STDMM_AH}\n_END\n");
    std::filesystem::create_directories(dir / "audio");
    // The limiter off, so the air holds each cart at the level it was given; the card's queue
    // 85 ms of the station clock, so the fast clock still leaves a loaded machine 17 ms of the
    // wall clock to refill it.
    station.dir().Write("ah_mm.cfg", "LIMT 0x0 3.0 0.100 0.010\nRATE 48000\nOUTP 1024 4\nMEDA 0x1 {AUDIO}{" + testsupport::YaroPath(dir / "audio") +
                                         "/}{}{#}\nCARD 0x110 1 {Marvane Virtual Play}\nVAIR {" +
                                         testsupport::YaroPath(dir / "air.wav") + "}\n");
    YaroClockSet(YaroClockNow(), rate);
    if (!station.Start(SUPERVISOR_PROGRAM)) return Fail("supervisor");
    if (!handler.Start(AH_MM_PROGRAM, dir)) return Fail("handler");
    list = reinterpret_cast<CartList*>(station.Send({SV_CART_LIST_OPEN, 0, 0, {0, 0x1}}).secondary);
    if (!list) return Fail("list");
    ctrl_arguments.insert(ctrl_arguments.begin(), AH_CTRL_PROGRAM);
    testsupport::ChildOptions options;
    options.directory = dir.string();
    options.log_file = (dir / "ctrl_err").string();
    ctrl = std::make_unique<testsupport::Child>(ctrl_arguments, options);
    if (!testsupport::AwaitPort(kControlPortName, std::chrono::seconds(30), ctrl->pid())) return Fail("control task");
    return true;
  }
  OnAirListWork* work() const { return OnAirWork(list); }

  // An entry of a file in audio/ (written once per name) from `start` to `end` ms.
  CartEntry* Cart(const std::string& file, const testsupport::Pcm& pcm, int32_t start, int32_t end, int32_t segue = 0,
                  int32_t lead_in = 0, uint32_t flags = 0) {
    if (!std::filesystem::exists(dir / "audio" / file)) testsupport::WriteWave(dir / "audio" / file, pcm);
    // Appended after the last entry (a new entry without one goes to the head).
    const intptr_t after = ListIsEmpty(&list->entries) ? 0 : reinterpret_cast<intptr_t>(list->entries.last);
    auto* e = reinterpret_cast<CartEntry*>(
        station.Send({SV_CART_ENTRY_NEW, reinterpret_cast<intptr_t>(list), after, {kEntryNewCart, 0}}).secondary);
    if (!e) return nullptr;
    std::snprintf(e->audio->source, sizeof e->audio->source, "%s", file.c_str());
    std::snprintf(e->audio->handler, sizeof e->audio->handler, "%s", kDefaultHandlerName);
    std::snprintf(e->audio->resident_media, sizeof e->audio->resident_media, "AUDIO");
    std::snprintf(e->user_fields[kUserFieldTitle].value, sizeof e->user_fields[kUserFieldTitle].value, "%s", file.c_str());
    PlayParams& p = *e->play;
    p.points_used = 2;
    p.points[0] = p.points[1] = {};
    p.points[0].position_ms = start;
    p.points[1].position_ms = end;
    p.next_link[1] = segue;
    p.previous_link[1] = lead_in;
    p.volume[0] = p.volume[1] = 0;
    e->flags = (e->flags & ~(CART_LINK | CART_TEON | CART_EVENT_KIND_MASK | CART_PDUK | CART_NDUK)) | flags;
    return e;
  }
  // The list goes to the control task, as the announcer opens its on-air list.
  void Serve() {
    OnAirListWork* w = work();
    w->options[ONAIR_OPT_AUTOMATION] = w->options[ONAIR_OPT_CUE_AHEAD] = w->options[ONAIR_OPT_TIMED] = 1;
    w->options[ONAIR_OPT_SERVE] = 1;
  }
  // Play-next on the entry: it becomes current and is played.
  bool PlayNow(CartEntry* e) {
    work()->current = e;
    return handler.Cart(AH_PLAY, e, e->play_bus) == 1;
  }
  // Waits for a span of station time.
  void WaitStation(int ms) const {
    std::this_thread::sleep_for(std::chrono::microseconds(static_cast<int64_t>(ms * 1000.0 / clock_rate)));
  }
  std::string CtrlErr() const { return station.dir().Read("ctrl_err"); }

  // Stops the control task and the handler and reads what went to air.
  testsupport::Air StopAndReadAir() {
    StopCtrl();
    handler.Stop();
    testsupport::Air air;
    testsupport::ReadAir(dir / "air.wav", air);
    return air;
  }
  int StopCtrl() {
    if (!ctrl) return -1;
    if (_PORT* port = PortFind(kControlPortName)) testsupport::Station::SendTo(port, {CMD_QUIT});
    const int code = ctrl->Wait();
    ctrl.reset();
    return code;
  }
  ~OnAirStation() {
    StopCtrl();
    handler.Stop();
    station.Stop();
    YaroClockReset();
  }

 private:
  bool Fail(const char* what) const {
    std::fprintf(stderr, "%s did not start\n%s%s", what, station.dir().Read("err").c_str(), station.dir().Read("ah_err").c_str());
    return false;
  }
};

using testsupport::ChannelDb;
using testsupport::ChannelOnsets;
using testsupport::FrameAt;
using testsupport::LongestSilenceMs;

}  // namespace ah_ctrl::test
