// event_latency: from an XTest key press to the task receiving its YARO key message through
// MsgWait, median; beside it a plain Xlib client's XNextEvent on the same press, in the same
// run (it listens for key presses on the same window).
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

#include "result.h"
#include "yaro_nt/tests/xvfb_server.h"
#include "yaro/window.h"
#include "yaro_nt.h"

namespace {

constexpr int kSamples = 300;

// Takes events until a key press of the wanted direction arrives.
void WaitKey(uint32_t command) {
  for (;;) {
    _MESSAGE* message = MsgWait(nullptr, 0, nullptr);
    if (!message) continue;
    const bool wanted = message->code == MSG_KEY && message->command == command;
    MsgReply(nullptr, message);
    if (wanted) return;
  }
}

}  // namespace

int main() {
  // Static, so the server outlives the thread's window-system connection, which closes when
  // the main thread ends: stopped first, it would leave that connection nothing to close.
  static XvfbServer server;
  if (!server.Start()) {
    std::fprintf(stderr, "event_latency: Xvfb did not start\n");
    return 1;
  }
  _WINDOW* window = WindowCreate(OWNER_TASK, nullptr, WA_WIDTH, 200, WA_HEIGHT, 100, WA_IMAGE, 1);
  Display* injector = XOpenDisplay(nullptr);
  Display* plain = XOpenDisplay(nullptr);
  if (!window || !injector || !plain) {
    std::fprintf(stderr, "event_latency: no window\n");
    return 1;
  }
  const auto xid = reinterpret_cast<Window>(window->system_window);
  XSelectInput(plain, xid, KeyPressMask);
  XSync(plain, False);
  while (_MESSAGE* message = MsgGet(nullptr, nullptr, 0, nullptr, 0)) MsgReply(nullptr, message);

  std::atomic<double> plain_seen{0};
  std::atomic<bool> stop{false};
  std::thread reference([&] {
    while (!stop) {
      XEvent event;
      XNextEvent(plain, &event);
      if (event.type == KeyPress) plain_seen = NowUs();
    }
  });

  const KeyCode key = XKeysymToKeycode(injector, XK_a);
  std::vector<double> ours, theirs;
  for (int i = 0; i < kSamples + 1; ++i) {
    plain_seen = 0;
    const double sent = NowUs();
    XTestFakeKeyEvent(injector, key, True, CurrentTime);
    XFlush(injector);
    WaitKey(KEY_DOWN);
    const double received = NowUs();
    while (plain_seen == 0) std::this_thread::yield();
    if (i > 0) {  // the first press also warms both sides up
      ours.push_back(received - sent);
      theirs.push_back(plain_seen - sent);
    }
    XTestFakeKeyEvent(injector, key, False, CurrentTime);
    XFlush(injector);
    WaitKey(KEY_UP);
  }
  stop = true;
  // Wakes the reference thread out of XNextEvent.
  XTestFakeKeyEvent(injector, key, True, CurrentTime);
  XTestFakeKeyEvent(injector, key, False, CurrentTime);
  XFlush(injector);
  reference.join();
  std::printf("samples %d; runtime p90 %.1f us, plain Xlib p90 %.1f us\n", kSamples,
              [&] { auto v = ours; std::sort(v.begin(), v.end()); return v[v.size() * 9 / 10]; }(),
              [&] { auto v = theirs; std::sort(v.begin(), v.end()); return v[v.size() * 9 / 10]; }());
  PrintResult("event_latency", Median(ours), Median(theirs), "us");
  XCloseDisplay(plain);
  XCloseDisplay(injector);
  WindowDelete(window);
  return 0;
}
