// draw_rate: a typical announcer repaint (a 1024 x 768 window: 20 list rows of text, boxes,
// rounded corners, two meters) drawn and shown under Xvfb, in frames per second; beside it
// the same repaint drawn with cairo into an image surface and shown the same way (shared
// memory, XShmPutImage, a round trip per frame).
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <cairo.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "result.h"
#include "yaro_nt/tests/xvfb_server.h"
#include "yaro/image.h"
#include "yaro_nt.h"

namespace {

// Both sides paint the same 1024 x 768 picture, so their frame rates compare.
constexpr int kWidth = 1024, kHeight = 768;
constexpr int kRows = 20, kRowHeight = 28, kListTop = 120;
constexpr int kMeterSegments = 40;
// Each side draws for about two seconds per round. Three rounds alternate the two sides, and the
// median of each side is reported.
constexpr double kRoundSeconds = 2.0;
constexpr int kRounds = 3;

struct Row {
  std::string time, title, length;
};

std::vector<Row> MakeRows() {
  std::vector<Row> rows;
  for (int i = 0; i < kRows; ++i)
    rows.push_back({"12:" + std::to_string(10 + i) + ":05", "Artist Number " + std::to_string(i) + " - A Song Title Of Some Length",
                    "0" + std::to_string(i % 6) + ":4" + std::to_string(i % 10)});
  return rows;
}

// The meter level runs between 0.05 and 0.95, with the second meter one radian ahead. Times 40
// segments, it lights 2 to 38 of them; meter 0 at frame 0 lights 20.
double Level(int frame, int meter) { return 0.5 + 0.45 * std::sin(frame * 0.21 + meter); }

// Segment colours of a meter: green, then yellow, then red at the top.
uint32_t SegmentRgb(int segment) { return segment < 28 ? 0x00C000 : segment < 36 ? 0xE0E000 : 0xE00000; }

// Each frame repaints the whole window, background first. The coordinates mirror DrawCairo's
// top-left ones, so y here counts up from the bottom edge: the header at kHeight - 80 is the cairo
// header at 10.
void DrawYaro(_WINDOW* w, _FONT* font, const std::vector<Row>& rows, int frame) {
  ImgSetFrontMix(w, MIX_COPY);
  ImgSetPen(w, 1, PaletteColour(18));
  ImgDrawRectFill(w, 0, 0, kWidth, kHeight);
  ImgSetFont(w, reinterpret_cast<uintptr_t>(font));
  ImgSetMode(w, IMG_BACK_MIX, BACKMIX_TRANSPARENT);
  // Header with rounded corners and the station's title.
  ImgSetPen(w, 1, PaletteColour(12));
  ImgDrawRect(w, 10, kHeight - 80, kWidth - 20, 70, 12, RECT_FILL | RECT_ROUNDED);
  ImgSetPen(w, 1, PaletteColour(1));
  ImgPrintXY(w, 30, kHeight - 50, "Marvane On Air  -  Studio 1", -1);
  // The list.
  for (int i = 0; i < kRows; ++i) {
    // Row 0 lands at 768 - 120 - 28 = 620 from the bottom, with its top at 647. That is 121 from
    // the top, where DrawCairo puts it.
    const int y = kHeight - kListTop - (i + 1) * kRowHeight;
    ImgSetPen(w, 1, i % 2 ? RgbColour(240, 240, 240) : RgbColour(224, 232, 240));
    ImgDrawRectFill(w, 10, y, 840, kRowHeight - 1);
    ImgSetPen(w, 1, PaletteColour(11));
    ImgDrawRect(w, 10, y, 840, kRowHeight - 1, 0, RECT_FRAME);
    // The highlighted row steps one row per frame and wraps every 20 frames.
    ImgSetPen(w, 1, i == frame % kRows ? PaletteColour(13) : PaletteColour(0));
    ImgPrintXY(w, 20, y + 8, rows[i].time.c_str(), -1);
    ImgPrintXY(w, 120, y + 8, rows[i].title.c_str(), -1);
    ImgPrintXY(w, 760, y + 8, rows[i].length.c_str(), -1);
  }
  // Buttons: rounded boxes with labels and shaded corners.
  for (int b = 0; b < 6; ++b) {
    const int x = 10 + b * 140;
    ImgSetPen(w, 1, PaletteColour(34));
    ImgDrawRect(w, x, 20, 130, 50, 8, RECT_FILL | RECT_ROUNDED);
    ImgSetPen(w, 1, PaletteColour(0));
    ImgDrawRect(w, x, 20, 130, 50, 8, RECT_FRAME | RECT_ROUNDED);
    ImgEfxRounded(w, x, 20, 130, 50, 0);
    ImgPrintXY(w, x + 20, 40, "PLAY NEXT", -1);
  }
  // Two meters.
  for (int m = 0; m < 2; ++m) {
    const int x = 880 + m * 60;
    const int lit = static_cast<int>(Level(frame, m) * kMeterSegments);
    for (int s = 0; s < kMeterSegments; ++s) {
      const uint32_t rgb = s < lit ? SegmentRgb(s) : 0x303030;
      // Splits 0xRRGGBB into its three bytes.
      ImgSetPen(w, 1, RgbColour(rgb >> 16, rgb >> 8 & 0xFF, rgb & 0xFF));
      // Segments stack upward 12 apart from y 100, matching kHeight - 110 - s * 12 on the cairo
      // side.
      ImgDrawRectFill(w, x, 100 + s * 12, 40, 10);
    }
  }
}

// Scales each byte of 0xRRGGBB to cairo's 0 to 1 range.
void CairoRgb(cairo_t* cr, uint32_t rgb) {
  cairo_set_source_rgb(cr, (rgb >> 16) / 255.0, (rgb >> 8 & 0xFF) / 255.0, (rgb & 0xFF) / 255.0);
}

// Four quarter arcs of radius r run clockwise in cairo's y-down space, starting at the top-right
// corner. The new sub-path keeps the current point from joining the outline, and r must not exceed
// half of w or h.
void CairoRoundRect(cairo_t* cr, double x, double y, double w, double h, double r) {
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
  cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
  cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
  cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

// The same picture through cairo (top-left origin).
void DrawCairo(cairo_t* cr, const std::vector<Row>& rows, int frame) {
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
  CairoRgb(cr, 0xD0D0D0);
  cairo_paint(cr);
  cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, 14);
  CairoRgb(cr, 0x000080);
  CairoRoundRect(cr, 10, 10, kWidth - 20, 70, 12);
  cairo_fill(cr);
  CairoRgb(cr, 0xFFFFFF);
  cairo_move_to(cr, 30, 50);
  cairo_show_text(cr, "Marvane On Air  -  Studio 1");
  for (int i = 0; i < kRows; ++i) {
    // Rows run down from y 121, 28 apart, and the text baselines sit 19 below each row's top.
    const double y = kListTop + i * kRowHeight + 1;
    CairoRgb(cr, i % 2 ? 0xF0F0F0 : 0xE0E8F0);
    cairo_rectangle(cr, 10, y, 840, kRowHeight - 1);
    cairo_fill(cr);
    CairoRgb(cr, 0x808080);
    // The half-pixel offset puts the 1-pixel frame on whole pixels rather than across two.
    cairo_rectangle(cr, 10.5, y + 0.5, 839, kRowHeight - 2);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
    CairoRgb(cr, i == frame % kRows ? 0x800000 : 0x000000);
    cairo_move_to(cr, 20, y + kRowHeight - 9);
    cairo_show_text(cr, rows[i].time.c_str());
    cairo_move_to(cr, 120, y + kRowHeight - 9);
    cairo_show_text(cr, rows[i].title.c_str());
    cairo_move_to(cr, 760, y + kRowHeight - 9);
    cairo_show_text(cr, rows[i].length.c_str());
  }
  for (int b = 0; b < 6; ++b) {
    const double x = 10 + b * 140, y = kHeight - 70;
    CairoRgb(cr, 0xC0C0C0);
    CairoRoundRect(cr, x, y, 130, 50, 8);
    // fill_preserve keeps the path, so the same outline is stroked next.
    cairo_fill_preserve(cr);
    CairoRgb(cr, 0x000000);
    cairo_stroke(cr);
    cairo_move_to(cr, x + 20, y + 30);
    cairo_show_text(cr, "PLAY NEXT");
  }
  for (int m = 0; m < 2; ++m) {
    const double x = 880 + m * 60;
    const int lit = static_cast<int>(Level(frame, m) * kMeterSegments);
    for (int s = 0; s < kMeterSegments; ++s) {
      CairoRgb(cr, s < lit ? SegmentRgb(s) : 0x303030);
      cairo_rectangle(cr, x, kHeight - 110 - s * 12, 40, 10);
      cairo_fill(cr);
    }
  }
}

// The reference's own window and shared-memory picture.
struct CairoWindow {
  Display* display = nullptr;
  Window window = 0;
  GC gc = nullptr;
  XImage* image = nullptr;
  XShmSegmentInfo shm{};
  cairo_surface_t* surface = nullptr;

  // The order matters. The image is made without data, then a segment sized to its rows is
  // attached to it and to the server. XSync waits for the server's attach before IPC_RMID marks
  // the segment for removal once both sides detach.
  bool Open() {
    display = XOpenDisplay(nullptr);
    if (!display) return false;
    const int screen = DefaultScreen(display);
    window = XCreateSimpleWindow(display, RootWindow(display, screen), 0, 0, kWidth, kHeight, 0, 0, 0);
    XMapWindow(display, window);
    gc = XCreateGC(display, window, 0, nullptr);
    image = XShmCreateImage(display, DefaultVisual(display, screen), DefaultDepth(display, screen), ZPixmap, nullptr, &shm,
                            kWidth, kHeight);
    // A failure here leaves the display open for the destructor to close.
    if (!image) return false;
    shm.shmid = shmget(IPC_PRIVATE, static_cast<size_t>(image->bytes_per_line) * kHeight, IPC_CREAT | 0600);
    shm.shmaddr = image->data = static_cast<char*>(shmat(shm.shmid, nullptr, 0));
    shm.readOnly = False;
    XShmAttach(display, &shm);
    XSync(display, False);
    shmctl(shm.shmid, IPC_RMID, nullptr);
    // The cairo surface draws straight into the shared image bytes with the image's own row
    // stride, so Show needs no copy.
    surface = cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(image->data), CAIRO_FORMAT_RGB24,
                                                  kWidth, kHeight, image->bytes_per_line);
    return cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS;
  }
  void Show() {
    // Cairo must be flushed before its pixels are read elsewhere. XSync then waits for the server,
    // so each frame is a full round trip.
    cairo_surface_flush(surface);
    XShmPutImage(display, window, gc, image, 0, 0, 0, 0, kWidth, kHeight, False);
    XSync(display, False);
  }
  ~CairoWindow() {
    if (surface) cairo_surface_destroy(surface);
    // The server detaches and is synced before the local detach. image->data is cleared so
    // XDestroyImage does not free the shared memory.
    if (image) {
      XShmDetach(display, &shm);
      XSync(display, False);
      shmdt(shm.shmaddr);
      image->data = nullptr;
      XDestroyImage(image);
    }
    if (display) XCloseDisplay(display);
  }
};

// Calls frame with 0, 1, 2 and so on until kRoundSeconds pass, then divides by the time measured
// after the last frame, so that frame's overrun counts.
template <class Frame>
double FramesPerSecond(Frame&& frame) {
  const double start = NowUs();
  int frames = 0;
  while (NowUs() - start < kRoundSeconds * 1e6) frame(frames++);
  return frames / ((NowUs() - start) / 1e6);
}

}  // namespace

int main() {
  // Static, so the server outlives the thread's window-system connection, which closes when
  // the main thread ends: stopped first, it would leave that connection nothing to close.
  static XvfbServer server;
  if (!server.Start()) {
    std::fprintf(stderr, "draw_rate: Xvfb did not start\n");
    return 1;
  }
  const std::vector<Row> rows = MakeRows();
  _WINDOW* window = WindowCreate(OWNER_TASK, nullptr, WA_WIDTH, kWidth, WA_HEIGHT, kHeight, WA_IMAGE, 1);
  _FONT* font = FontOpen(0, "DejaVu Sans", FONT_HEIGHT, 16);
  CairoWindow reference;
  if (!window || !font || !reference.Open()) {
    std::fprintf(stderr, "draw_rate: no window\n");
    return 1;
  }
  cairo_t* cr = cairo_create(reference.surface);
  std::vector<double> ours, theirs;
  // The two sides alternate within each round, so drift in the machine's load reaches both.
  for (int round = 0; round < kRounds; ++round) {
    ours.push_back(FramesPerSecond([&](int frame) {
      DrawYaro(window, font, rows, frame);
      WindowUpdate(window);
    }));
    theirs.push_back(FramesPerSecond([&](int frame) {
      DrawCairo(cr, rows, frame);
      reference.Show();
    }));
    std::printf("round %d: runtime %.1f fps, cairo %.1f fps\n", round + 1, ours.back(), theirs.back());
  }
  // Setting DRAW_RATE_SCREENSHOT saves the runtime window's last frame to that path.
  if (const char* shot = std::getenv("DRAW_RATE_SCREENSHOT")) WindowScreenshot(window, shot);
  cairo_destroy(cr);
  WindowDelete(window);
  // The runtime's median is the value and cairo's median is the reference.
  PrintResult("draw_rate", Median(ours), Median(theirs), "fps");
  return 0;
}
