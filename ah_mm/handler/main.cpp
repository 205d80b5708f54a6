// st_ah_mm: the station's audio handler. Start-up in its fixed order (supervisor, codecs,
// registration, port name, handler record, configuration and cards, timer, buses), the request
// loop on the port "MARVANE_STDMM_Handler", and the shutdown.
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "ah_mm/device/alsa_output.h"
#include "ah_mm/handler/handler.h"
#include "ah_mm/handler/panel.h"
#include "ah_mm/handler/window.h"
#include "tasklib/request.h"
#include "tasklib/task.h"
#include "yaro/clock.h"
#include "yaro/console.h"
#include "yaro/file.h"
#include "yaro/thread_priority.h"
#include "yaro/timer.h"

namespace ah_mm {
namespace {

constexpr uint32_t kFeedTimer = 1;
constexpr uint32_t kFeedPeriodMs = 200;

Handler* g_handler = nullptr;
HandlerPanel* g_panel = nullptr;

void Option(Handler& h, const char* argument) {
  static const char* const kNames[] = {"RATE", "FILTER", "PORT", "HANDLER", "CHANNELS", "HIDE", "PLAYMETERS",
                                       "RECORDMETERS", "BUFFERS", "BUFSIZE", "PLAYSCALE", "RECORDSCALE",
                                       "RECORDGATE", "WMA"};
  const char* value = nullptr;
  const int which = TaskKeywordFind(argument, kNames, static_cast<int>(std::size(kNames)), &value);
  if (which < 0 || !value) return;
  Printf("%s\n", argument);
  const int n = std::atoi(value);
  HandlerOptions& o = h.options;
  switch (which) {
    case 0: o.byte_rate = n; break;
    case 4: o.channels = std::clamp(n, 0, 8); break;
    case 5: o.hide = strcasecmp(value, "ON") == 0; break;
    case 6: o.play_meters = strcasecmp(value, "ON") == 0; break;
    case 7: o.record_meters = strcasecmp(value, "ON") == 0; break;
    case 8: o.buffers = std::clamp(n, 3, 32); break;
    case 9: o.buffer_size = std::clamp(n, 8192, 65536); break;
    case 10: o.play_scale = n; break;
    case 11: o.record_scale = n; break;
    case 12: {
      int threshold = 61440;
      for (int i = 0; i < std::min(std::abs(n), 40); ++i) threshold = threshold * 228 / 256;
      o.record_gate = threshold;
      break;
    }
    default: break;  // recognised, no effect
  }
}

std::string ProgramFolder() {
  std::error_code error;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::string(".") : self.parent_path().string();
}

void Stopping(void* context) {
  auto* h = static_cast<Handler*>(context);
  Printf("Signing Off\n");
  if (h->record && h->record->port == PortFind(nullptr)) h->record->port = nullptr;
  h->Shutdown();
}

int Message(void* context, _MESSAGE* m) {
  auto* h = static_cast<Handler*>(context);
  const uint32_t code = m->code & (MSGC_CODE_MASK | MSGC_WINDOW_EVENT);
  if (m->code & MSGC_REPLIED) return TASK_MSG_UNHANDLED;
  if (code == MSG_TIMER) {
    h->Feed();
    HandlerWindowRingStatus(TaskMainWindow());
    return TASK_MSG_UNHANDLED;
  }
  // F6 in the window makes the handler ignore other tasks' window-mode requests.
  if (code == MSG_WINDOW_CONTROL && m->command == WINDOW_CONTROL_MODE && g_panel && g_panel->window_requests_ignored())
    return TASK_MSG_REPLY;
  if (code == MSG_MULTIMEDIA) {
    Printf("****** Unexpected msg (%d) ****** \n", static_cast<int>(m->command));
    return TASK_MSG_REPLY;
  }
  if (code != MSG_REQUEST || m->command == CMD_QUIT) return TASK_MSG_UNHANDLED;
  return h->Serve(m);
}

int HandlerMain(int argc, char** argv) {
  static Handler handler;
  Handler& h = handler;
  g_handler = &h;
  TaskStopHookSet(Stopping, &h, TASK_STOP_FINISH_TEXT);
  if (!TaskConnect(60)) TaskStop();
  h.codecs = CodecRegistryCreate(ProgramFolder());
  if (TaskRegister(2, 32) != REQ_OK) TaskStop();
  intptr_t lists = 0;
  if (TaskRequest(SupervisorPort(), &lists, SV_CART_LISTS, nullptr, 0, 0, 0, 0) != REQ_OK || !lists) TaskStop();
  h.cart_lists = reinterpret_cast<CartListHeader*>(lists);
  for (int i = 1; i < argc; ++i) Option(h, argv[i]);
  if (!PortFind(kAudioHandlerPortName)) TaskPortName(kAudioHandlerPortName, false);
  h.record = HandlerFind(kDefaultHandlerName);
  if (!h.record || h.record->port) {
    Printf(h.record ? "STDMM_AH already running\n" : "No handler record STDMM_AH\n");
    h.record = nullptr;
    TaskStop();
  }
  h.record->port = PortFind(nullptr);
  bool found = false;
  h.config = ConfigRead(&found);
  h.devices = DevicesFind(h.config.streams);
  const size_t configured_cards = h.config.cards.size();
  h.max_channels = CardsMatch(h.config, h.devices);
  // Cards found for the first time are written down, so the operator can enable them.
  if ((!found || h.config.cards.size() != configured_cards) && !ConfigWrite(h.config)) {
    Printf("Failed to open ah_mm.cfg\n");
  }
  for (auto& mixer : AlsaMixersOpen()) h.mixers.Add(std::move(mixer));
  h.mixers.Add(VirtualMixerOpen(h.virtual_meters, SystemPath(h.config.virtual_mixer_log)));
  h.mixers.Print();
  static HandlerPanel panel(h);
  g_panel = &panel;
  HandlerWindowOpen(h, panel);
  // The start-up pause follows the station clock, so a fast test station is not held up.
  const double rate = std::max(1.0, YaroClockRate());
  std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<int>(2000 / rate)));
  Printf("ARGS %d\n", argc);
  for (int i = 0; i < argc; ++i) Printf("<%s>\n", argv[i]);
  Printf("MAX_CHANNELS %d\n", h.max_channels);
  SetTimer(nullptr, kFeedTimer, kFeedPeriodMs);
  h.stream_cards.Open(h.config, h.engine);
  h.stream_cards.Start();
  h.engine.Start(h.config.limiter, {h.config.rate, h.config.period_frames, h.config.queued_periods},
                 [&h](int bus) { return h.BusDevice(bus); });
  if (!h.MediaStart()) Printf("media thread failed\n");
  h.DevicesWatchStart();
  // Raised after the media thread and the device watcher started, so their copies and listings
  // never run at this priority; below the bus threads, which must never wait for the feeder.
  ThreadPolicySet(THREAD_FIFO, 40);
  const TaskLoopSetup loop{Message, &h, 1};
  TaskLoop(&loop);
}

}  // namespace
}  // namespace ah_mm

int main(int argc, char** argv) { TaskStart(argc, argv, ah_mm::HandlerMain); }
