// The handler's window: drawn from the configuration; its keys go to the panel, its fields
// to the field editing.
#include "ah_mm/handler/window.h"

#include <algorithm>
#include <cstdio>

#include "ah_mm/handler/handler.h"
#include "ah_mm/handler/window_fields.h"
#include "tasklib/task.h"
#include "yaro/console.h"
#include "yaro/gadget.h"
#include "yaro/image.h"
#include "yaro/memory.h"

namespace ah_mm {
namespace {

// The window's size, also the default width that Lines::Text cuts its text to.
constexpr int kWidth = 620, kHeight = 480;
// Rows are one field line high, so the drawn labels line up with the text gadgets that
// FieldsCreate places on the same rows.
constexpr int kLine = kFieldLine, kLeft = 8, kIndent = 20;
// The bottom lines: the hint (or the last refusal) and the ring status line.
constexpr int kHintY = 30, kRingStatusX = 200, kRingStatusY = 15, kRingStatusWidth = 260;
constexpr uint32_t kFace = PaletteColour(18), kInk = PaletteColour(3), kHeading = PaletteColour(12),
                   kSelectedFill = PaletteColour(4), kSelectedInk = PaletteColour(10), kRefusalInk = PaletteColour(13);  // dark red
constexpr uint32_t kVkeySpace = 0x20, kVkeyOne = 0x31, kVkeyFive = 0x35, kVkeyPad0 = 0x60, kVkeyPadPlus = 0x6B,
                   kVkeyPadMinus = 0x6D;

// The WindowFields pointer given to WindowCreate as WA_USER0; a window without one yields null,
// and every caller checks for that.
WindowFields* PartsOf(_WINDOW* window) { return reinterpret_cast<WindowFields*>(window->user[0]); }

// Writes lines from the top of the window down.
class Lines {
 public:
  // y counts up from the window's bottom, so the cursor starts at the bottom of row 0 and Next
  // subtracts a line to move down.
  explicit Lines(_WINDOW* window) : window_(window), y_(RowBottom(window->height, 0)) {}
  // Writes the text at x, cut to what fits in the width.
  void Text(int x, const std::string& text, uint32_t ink = kInk, int width = kWidth) {
    // The length starts at a third of the width in characters and drops one character at a time
    // until the measured text fits. For example, a width of 620 allows at most 206 characters
    // before any measuring.
    int length = static_cast<int>(std::min<size_t>(text.size(), static_cast<size_t>(width / 3)));
    while (length > 0 && ImgTextWidth(window_, text.c_str(), length) > width) --length;
    ImgSetMode(window_, IMG_TEXT_COLOUR, ink);
    // The text sits 3 above the row's y, inside the band that Fill paints from y upward.
    ImgPrintXY(window_, x, y_ + 3, text.c_str(), length);
  }
  void Fill(uint32_t colour) {
    ImgSetPen(window_, 1, colour);
    // The band spans the window's width less the kLeft margin on each side, one line tall, at the
    // current row.
    ImgDrawRectFill(window_, kLeft, y_, window_->width - 2 * kLeft, kLine);
  }
  void Next() { y_ -= kLine; }
  // Moves down to the row.
  void To(int row) { y_ = RowBottom(window_->height, row); }
  int y() const { return y_; }

 private:
  _WINDOW* window_;
  int y_;
};

// Output longer than 319 characters is cut by snprintf, which still ends it with a terminator.
std::string Format(const char* format, auto... values) {
  char text[320];
  std::snprintf(text, sizeof text, format, values...);
  return text;
}

void DrawLimiter(Lines& lines, const HandlerConfig& config) {
  lines.Text(kLeft, "LIMITER", kHeading);
  lines.To(kRowLimiter);
  // Only bit 0 of the limiter mode decides between ON and OFF.
  lines.Text(kIndent, Format("Limiter (F3): %s", (config.limiter.mode & 1) ? "ON" : "OFF"));
  // This relies on Max Gain through Decay being consecutive field indices; only the labels are
  // drawn here, because the fields themselves are gadgets.
  for (int i = kFieldMaxGain; i <= kFieldDecay; ++i) lines.Text(kFieldPlaces[i].label_x, kFieldPlaces[i].label);
  lines.Next();
}

void DrawMedia(Lines& lines, const HandlerConfig& config) {
  constexpr int kColumnCount = 5;
  lines.Text(kLeft, "MEDIA", kHeading);
  lines.Next();
  // Each column is cut to the gap before the next column less 4, so kMediaColumns needs one entry
  // more than there are columns.
  const char* headings[] = {"Flags", "Name", "Audio Path (F5 - add new)", ".Ext", "GMedia"};
  for (int i = 0; i < kColumnCount; ++i)
    lines.Text(kMediaColumns[i], headings[i], kInk, kMediaColumns[i + 1] - kMediaColumns[i] - 4);
  for (size_t row = 0; row < config.media.size(); ++row) {
    lines.To(kRowMediaFirst + static_cast<int>(row));
    // At row kMediaRowsShown a "..." replaces the rest of the rows and drawing stops.
    // FieldsMediaPress hit-tests only up to the same limit.
    if (row == kMediaRowsShown) return lines.Text(kIndent, "...");
    const MediaEntry& media = config.media[row];
    const std::string fields[] = {Format("0x%X", media.flags), media.name, media.path, media.extension, media.group};
    for (int i = 0; i < kColumnCount; ++i)
      lines.Text(kMediaColumns[i], fields[i], kInk, kMediaColumns[i + 1] - kMediaColumns[i] - 4);
  }
}

void DrawRate(Lines& lines, const HandlerPanel& panel) {
  lines.To(kRowRate);
  lines.Text(kFieldPlaces[kFieldRate].label_x, kFieldPlaces[kFieldRate].label, kHeading);
  // The panel's speed text goes 12 to the right of the rate field's end; an empty text draws
  // nothing.
  if (const std::string speed = panel.SpeedText(); !speed.empty())
    lines.Text(kFieldPlaces[kFieldRate].field_x + kFieldPlaces[kFieldRate].field_width + 12, speed, kHeading);
  lines.Next();
}

void DrawCards(Lines& lines, const HandlerConfig& config, const HandlerPanel& panel) {
  lines.Text(kLeft, "SOUND CARDS", kHeading);
  lines.Next();
  for (size_t i = 0; i < config.cards.size(); ++i) {
    // The lines below keep the hint and the ring status.
    if (lines.y() < kHintY + 2 * kLine) return lines.Text(kIndent, "...");
    const bool selected = i == panel.selected_card();
    // The selected card's row is filled first so that its text in the selected ink is drawn over
    // the fill.
    if (selected) lines.Fill(kSelectedFill);
    lines.Text(kIndent, CardLine(config.cards[i]), selected ? kSelectedInk : kInk, kWidth - kIndent - kLeft);
    lines.Next();
  }
}

// The ring status line of the capture ring: its flags, the blocks waiting and the read index.
void DrawRingStatus(_WINDOW* window, const WindowFields& parts) {
  // The status area is cleared before the on/off check, so turning the status off also blanks a
  // line drawn earlier.
  ImgSetPen(window, 1, kFace);
  ImgDrawRectFill(window, kRingStatusX, kRingStatusY - 3, kRingStatusWidth, kLine);
  if (!parts.panel->ring_status()) return;
  Ring& capture = parts.handler->engine.ring(kCaptureRing);
  const std::string status =
      Format("(%d)F:%X L:%2.2d B:%2.2d", 0, capture.requested.load(), capture.Waiting(), capture.read.load());
  ImgSetMode(window, IMG_TEXT_COLOUR, kInk);
  ImgPrintXY(window, kRingStatusX, kRingStatusY, status.c_str(), -1);
}

intptr_t WindowProcedure(_WINDOW* window, _MESSAGE* message) {
  WindowFields* parts = PartsOf(window);
  if (!parts) return 0;
  // Only the code bits and the window-event bit take part in choosing how to handle the message.
  const uint32_t code = message->code & (MSGC_CODE_MASK | MSGC_WINDOW_EVENT);
  if (code == MSG_REPAINT) {
    HandlerWindowDraw(window);
    return WPROC_HANDLED;
  }
  // Gadget messages count as handled only when they belong to one of the fields.
  if (code == MSG_GADGET) return FieldsGadgetEvent(*parts, message) ? WPROC_HANDLED : 0;
  if (code == MSG_MOUSE) {
    // A left press passes its window coordinates to the media rows, which may open a requester.
    if (message->command == MOUSE_LEFT_DOWN)
      FieldsMediaPress(window, *parts, static_cast<int>(message->argument[0]), static_cast<int>(message->argument[1]));
    return WPROC_HANDLED;
  }
  if (code != MSG_KEY) return 0;
  PanelKey key;
  // A key that is not a key-down, or whose low 16 bits map to no panel key, is swallowed without
  // any action.
  if (message->command != KEY_DOWN || !PanelKeyOf(static_cast<uint32_t>(message->argument[3]) & 0xFFFF, &key))
    return WPROC_HANDLED;
  const bool shift = static_cast<uint32_t>(message->argument[2]) & QUAL_SHIFT;
  // When the panel returns false, the message is printed to the console, but the fields and the
  // window are refreshed all the same.
  if (!parts->panel->Key(key, shift)) Printf("Failed to open ah_mm.cfg\n");
  parts->notice.clear();  // the refusal was answered by another change
  // The fields are refilled from the configuration because the key may have changed the values
  // they show.
  FieldsFill(*parts);
  HandlerWindowDraw(window);
  return WPROC_HANDLED;
}

}  // namespace

std::string CardLine(const CardEntry& card) {
  std::string line = (card.flags & kCardRecord) ? "RECORD " : "PLAY ";
  line += (card.flags & kCardPresent) ? Format("(%d) %s ", card.device, card.product.c_str())
                                      : Format("?? %s", card.product.c_str());
  line += Format(" %d of %d", card.opens, card.max_opens);
  if (!(card.flags & (kCardBus0 * 0xF))) return line + " => DISABLED ";
  line += " => ENABLED channel:";
  // Each of the four bus bits that is set is listed. For example, bits 0 and 2 give " 0  2 ".
  for (int bus = 0; bus < 4; ++bus)
    if (card.flags & (kCardBus0 << bus)) line += Format(" %d ", bus);
  return line;
}

bool PanelKeyOf(uint32_t virtual_key, PanelKey* key) {
  // The table is searched in order. F4 has no entry, and keypad 1 to 3 follow keypad 0 by value.
  static const struct {
    uint32_t virtual_key;
    PanelKey key;
  } kKeys[] = {{VKEY_UP, PanelKey::kUp},          {VKEY_DOWN, PanelKey::kDown},         {kVkeySpace, PanelKey::kSpace},
               {kVkeyPad0, PanelKey::kPad0},      {kVkeyPad0 + 1, PanelKey::kPad1},     {kVkeyPad0 + 2, PanelKey::kPad2},
               {kVkeyPad0 + 3, PanelKey::kPad3},  {kVkeyPadPlus, PanelKey::kPadPlus},   {kVkeyPadMinus, PanelKey::kPadMinus},
               {kVkeyOne, PanelKey::kOne},        {kVkeyFive, PanelKey::kFive},         {VKEY_F1, PanelKey::kF1},
               {VKEY_F1 + 1, PanelKey::kF2},      {VKEY_F1 + 2, PanelKey::kF3},         {VKEY_F1 + 4, PanelKey::kF5},
               {VKEY_F1 + 5, PanelKey::kF6}};
  for (const auto& entry : kKeys)
    if (entry.virtual_key == virtual_key) {
      *key = entry.key;
      return true;
    }
  // On no match, *key is left untouched.
  return false;
}

_WINDOW* HandlerWindowOpen(Handler& handler, HandlerPanel& panel) {
  // The window keeps only a pointer to these parts, so they live in one static object; each open
  // resets it, and any earlier window then shares the new contents.
  static WindowFields parts;
  parts = WindowFields{};
  parts.handler = &handler;
  parts.panel = &panel;
  const uint32_t hidden = handler.options.hide ? WMODE_HIDDEN : 0;
  _WINDOW* window = WindowCreate(OWNER_TASK, nullptr, WA_X, 60, WA_Y, 60, WA_WIDTH, kWidth, WA_HEIGHT, kHeight, WA_MODE,
                                 WindowKind(WKIND_FRAME) | hidden, WA_IMAGE, 1, WA_BORDER, 0, WA_TITLE_TEXT,
                                 "Audio Handler - STDMM_AH", WA_MINIMISE, 0, WA_USER0, &parts, WA_PROC, WindowProcedure);
  if (!window) return nullptr;
  // The window becomes the main window before the gadgets are created and the first drawing is
  // done.
  TaskMainWindowSet(window);
  FieldsCreate(window, parts);
  HandlerWindowDraw(window);
  return window;
}

void HandlerWindowDraw(_WINDOW* window) {
  WindowFields* parts = window ? PartsOf(window) : nullptr;
  if (!parts) return;
  const HandlerConfig& config = parts->handler->config;
  // The image state is saved here and restored at the end, so the mix, pen and font set for
  // drawing do not outlast this call.
  const ImageState saved = window->image;
  ImgSetFrontMix(window, MIX_COPY);
  ImgSetBackMix(window, BACKMIX_TRANSPARENT);
  ImgSetPen(window, 1, kFace);
  // The whole face is cleared first. The sections then share one Lines cursor, and SOUND CARDS
  // continues from the line after the rate, so the order of the calls sets the layout.
  ImgDrawRectFill(window, 0, 0, window->width, window->height);
  ImgSetFont(window, 1);
  Lines lines(window);
  DrawLimiter(lines, config);
  DrawMedia(lines, config);
  DrawRate(lines, *parts->panel);
  DrawCards(lines, config, *parts->panel);
  const bool refused = !parts->notice.empty();
  ImgSetMode(window, IMG_TEXT_COLOUR, refused ? kRefusalInk : kInk);
  // A stored refusal replaces the keypad hint, drawn in the refusal ink, until the next change
  // clears it.
  ImgPrintXY(window, kIndent, kHintY, refused ? parts->notice.c_str() : "KeyPad 0,1,2,3 to Enable/Disable", -1);
  DrawRingStatus(window, *parts);
  window->image = saved;
  // The gadgets are drawn last, over the freshly cleared face.
  GadgetWindowDraw(window, 0, 0);
}

void HandlerWindowRingStatus(_WINDOW* window) {
  WindowFields* parts = window ? PartsOf(window) : nullptr;
  // Nothing is drawn while the status is off, the window is hidden by the options or the window is
  // minimised.
  if (!parts || !parts->panel->ring_status() || parts->handler->options.hide || (window->mode & WMODE_MINIMISED))
    return;
  const ImageState saved = window->image;
  ImgSetFrontMix(window, MIX_COPY);
  ImgSetBackMix(window, BACKMIX_TRANSPARENT);
  ImgSetFont(window, 1);
  DrawRingStatus(window, *parts);
  window->image = saved;
}

}  // namespace ah_mm
