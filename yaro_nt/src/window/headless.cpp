// The headless back end: system windows that exist only in memory. It reports what a window
// system would (focus changes, minimising) and shows nothing; the pixels stay in each
// window's surface, where screenshots and tests read them.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "window/backend.h"

namespace yaro::win {
namespace {

// Desktop size reported by DesktopSize; it is fixed because there is no screen to ask.
constexpr int kScreenWidth = 1920;
constexpr int kScreenHeight = 1080;

// Record of one in-memory window. Its heap address is the opaque handle Create returns, so it must
// not move while the window lives, which is why windows_ holds it through unique_ptr.
struct HeadlessWindow {
  _WINDOW* window;
  void* parent;
  int x, y_top, width, height;
  bool shown;
  // Minimums start at kWindowMinSize until SetMinSize changes them.
  int min_width = kWindowMinSize, min_height = kWindowMinSize;
};

class Headless final : public Backend {
 public:
  const char* Name() const override { return "headless"; }

  // Moving the unique_ptr into the vector moves ownership, not the record, so the handle stays
  // valid when the vector later grows.
  void* Create(const SystemWindowSpec& spec) override {
    auto made = std::make_unique<HeadlessWindow>(
        HeadlessWindow{spec.window, spec.parent, spec.x, spec.y_top, spec.width, spec.height, spec.show});
    void* handle = made.get();
    windows_.push_back(std::move(made));
    return handle;
  }

  // Focus is cleared first so focus_ never names a freed record; a handle not in windows_ erases
  // nothing.
  void Destroy(void* system_window) override {
    if (focus_ == system_window) focus_ = nullptr;
    std::erase_if(windows_, [&](const auto& w) { return w.get() == system_window; });
  }

  // A size below the window's minimum is refused as a window manager would: it takes the minimum.
  void MoveResize(void* system_window, int x, int y_top, int width, int height) override {
    if (HeadlessWindow* w = Find(system_window)) {
      w->x = x;
      w->y_top = y_top;
      // After SetMinSize(h, 200, 100), a request for 150×300 stores 200×300.
      w->width = std::max(width, w->min_width);
      w->height = std::max(height, w->min_height);
    }
  }

  // New minimums do not change the stored size; they only take effect at the next MoveResize.
  void SetMinSize(void* system_window, int width, int height) override {
    if (HeadlessWindow* w = Find(system_window)) {
      w->min_width = width;
      w->min_height = height;
    }
  }

  void Show(void* system_window, bool show) override {
    if (HeadlessWindow* w = Find(system_window)) w->shown = show;
  }

  void Stack(void*, Stacking) override {}

  // Giving focus to the window that has it, or taking it from one that has not, returns at once,
  // so no duplicate notices are queued. Otherwise the previous holder, if any, gets KILLFOCUS with
  // the new window as last argument, then the new holder gets SETFOCUS with the previous one.
  void Focus(void* system_window, bool give) override {
    if (give == (focus_ == system_window)) return;
    void* previous = focus_;
    if (give) {
      if (previous) QueueNotice(previous, SYSMSG_KILLFOCUS, 0, system_window);
      focus_ = system_window;
      QueueNotice(system_window, SYSMSG_SETFOCUS, 0, previous);
    } else {
      // Taking focus leaves no window focused.
      focus_ = nullptr;
      QueueNotice(system_window, SYSMSG_KILLFOCUS);
    }
  }

  // Only the notice is queued: 1 when minimised, 0 when restored; the record's shown flag is
  // untouched.
  void Minimise(void* system_window, bool minimise) override {
    QueueNotice(system_window, SYSMSG_SIZED, minimise ? 1 : 0);
  }

  void Capture(void*, bool) override {}
  void SetTitle(void*, const char*) override {}
  void SetPointer(void*, uint32_t) override {}
  int WarpPointer(void*, int, int) override { return 0; }
  void Present(void*, const draw::Surface&) override {}
  void DesktopSize(int* width, int* height) override {
    *width = kScreenWidth;
    *height = kScreenHeight;
  }
  void Bell() override {}
  void Sync() override {}
  // The text lives only in this back end, so Clipboard reads back what was set here.
  bool SetClipboard(const std::string& text) override {
    clipboard_ = text;
    has_clipboard_ = true;
    return true;
  }
  bool Clipboard(std::string* text) override {
    // has_clipboard_, not the text, decides whether there is anything; before any SetClipboard the
    // result is false and *text is left as it was.
    if (has_clipboard_) *text = clipboard_;
    return has_clipboard_;
  }
  // No descriptor for the thread's wait to watch; Pump has nothing to read.
  int Fd() const override { return -1; }
  void Pump() override {}

 private:
  // Linear scan; null for a handle never created or already destroyed.
  HeadlessWindow* Find(void* system_window) {
    for (const auto& w : windows_)
      if (w.get() == system_window) return w.get();
    return nullptr;
  }

  std::vector<std::unique_ptr<HeadlessWindow>> windows_;
  void* focus_ = nullptr;
  std::string clipboard_;
  bool has_clipboard_ = false;
};

}  // namespace

std::unique_ptr<Backend> MakeHeadlessBackend() { return std::make_unique<Headless>(); }

}  // namespace yaro::win
