// The window-system back ends behind the window layer: X11 and headless. A back end owns the
// system windows of one thread and turns what the window system reports into SystemEvents
// on the thread's queue.
#pragma once
#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "draw/surface.h"
#include "yaro/window.h"

namespace yaro::win {

struct SystemWindowSpec {
  _WINDOW* window;
  void* parent;  // the parent's system window, or null for a top-level window
  int x, y_top, width, height;  // relative to the parent (or the screen), y from the top
  uint32_t kind;
  const char* title;
  bool show;
  bool focus;
  bool topmost;
  bool override_redirect;  // menus: placed without the window manager
};

enum class Stacking { Top, Bottom, Topmost, NotTopmost };

class Backend {
 public:
  virtual ~Backend() = default;
  virtual const char* Name() const = 0;
  virtual void* Create(const SystemWindowSpec& spec) = 0;
  virtual void Destroy(void* system_window) = 0;
  virtual void MoveResize(void* system_window, int x, int y_top, int width, int height) = 0;
  // The smallest size the window system lets the window take.
  virtual void SetMinSize(void* system_window, int width, int height) = 0;
  virtual void Show(void* system_window, bool show) = 0;
  virtual void Stack(void* system_window, Stacking how) = 0;
  virtual void Focus(void* system_window, bool give) = 0;
  virtual void Minimise(void* system_window, bool minimise) = 0;
  virtual void Capture(void* system_window, bool capture) = 0;
  virtual void SetTitle(void* system_window, const char* title) = 0;
  virtual void SetPointer(void* system_window, uint32_t shape) = 0;
  virtual int WarpPointer(void* system_window, int x, int y_top) = 0;
  virtual void Present(void* system_window, const draw::Surface& surface) = 0;
  virtual void DesktopSize(int* width, int* height) = 0;
  virtual void Bell() = 0;
  // Returns when the window system has handled everything sent so far.
  virtual void Sync() = 0;
  // The clipboard's plain text: the window system keeps what the thread offers; Clipboard
  // returns false when nobody offers text.
  virtual bool SetClipboard(const std::string& text) = 0;
  virtual bool Clipboard(std::string* text) = 0;
  // The descriptor the thread's wait watches, −1 when there is none.
  virtual int Fd() const = 0;
  // Reads what the window system has sent and queues it as SystemEvents.
  virtual void Pump() = 0;
};

std::unique_ptr<Backend> MakeX11Backend();  // null when no display can be opened
std::unique_ptr<Backend> MakeHeadlessBackend();

// The calling thread's back end, connected on first use (and its wait sources registered).
Backend* ThreadBackend();
// Queues an event for the thread's conversion (at the end, or ahead of all others).
void QueueSystemEvent(const SystemEvent& event);
void QueueSystemEventFirst(const SystemEvent& event);
// Queues a notice the window system itself would send (focus, size, paint) for a window.
void QueueNotice(void* system_window, uint32_t message, uintptr_t wparam = 0, void* other_window = nullptr);
// Notes that the window was drawn into; it is shown when the thread next waits.
void MarkDrawn(_WINDOW* window);
// Forgets a window that is being deleted (pending presentation and events).
void ForgetWindow(_WINDOW* window);
// Shows the window's surface now.
void PresentNow(_WINDOW* window);
// Milliseconds of the system tick.
uint32_t TickMs();

}  // namespace yaro::win

struct _GADGET;

namespace yaro::win {
// Makes the thread's next wait look at its window-system queue again (events read by the
// window-system library outside the wait leave the connection's descriptor quiet).
void KickQueue();
// The per-window state the window layer keeps beside the record.
struct WindowExtra {
  draw::Surface surface;
  bool paint_queued = false;  // the first repaint event was produced
  std::string title;
  pid_t thread = 0;
  _GADGET* locked = nullptr;  // holds the window's input lock
  _GADGET* last = nullptr;    // took the window's last gadget event
  int min_width = kWindowMinSize, min_height = kWindowMinSize;
};
// The windows the calling thread created, oldest first.
std::vector<_WINDOW*> ThreadWindows();
// The calling thread's window with the title (empty: its first top-level window), or null.
_WINDOW* ChosenWindow(const std::string& title);
// Answers the runtime's own window-control messages (screenshots); passes everything else.
_MESSAGE* ScanWindowControl(_MESSAGE* message);
inline WindowExtra* Extra(_WINDOW* window) { return static_cast<WindowExtra*>(window->surface); }
}  // namespace yaro::win
