// The handler window's editable fields: text fields for the limiter's gain, attack and decay
// and the station rate, and the requesters a media row's Flags and Audio Path open. Each
// change goes through the panel, which refuses what the field does not take and rewrites
// "ah_mm.cfg".
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "ah_mm/handler/panel.h"
#include "yaro/window.h"

namespace ah_mm {

class Handler;

// The window's rows, counted from the top below the title bar, each kFieldLine pixels high.
constexpr int kFieldLine = 16, kFieldTitleRoom = 26;
constexpr int kRowLimiter = 1, kRowMediaFirst = 4, kRowRate = 13;
constexpr size_t kMediaRowsShown = 8;
// The y of a row's bottom edge in a window of that height.
constexpr int RowBottom(int window_height, int row) { return window_height - kFieldTitleRoom - kFieldLine * (row + 1); }

// Where the fields and the media columns sit.
struct FieldPlace {
  uint32_t id;
  int label_x, field_x, field_width, row;
  const char* label;
};
constexpr int kFieldTextCapacity = 16;
enum FieldIndex { kFieldMaxGain, kFieldAttack, kFieldDecay, kFieldRate, kFieldCount };
extern const FieldPlace kFieldPlaces[kFieldCount];
// The media columns' left edges: Flags, Name, Audio Path, .Ext, GMedia, and the right end.
constexpr int kMediaColumns[] = {20, 90, 220, 470, 530, 612};

struct WindowFields {
  Handler* handler = nullptr;
  HandlerPanel* panel = nullptr;
  char texts[kFieldCount][kFieldTextCapacity] = {};
  std::string notice;  // the last refusal, shown until the next change is taken
};

// Makes the text fields in the window and fills them with the current values.
void FieldsCreate(_WINDOW* window, WindowFields& fields);
// Puts the current values into the fields' texts.
void FieldsFill(WindowFields& fields);
// A gadget event of one of the fields: editing that ended takes the text (Escape puts the
// current value back). Returns false when the gadget is none of the fields.
bool FieldsGadgetEvent(WindowFields& fields, _MESSAGE* event);
// A left press at (x, y): on a media row's Flags or Audio Path it opens that row's requester
// and applies what the operator chose. Returns false when the press was on neither.
bool FieldsMediaPress(_WINDOW* window, WindowFields& fields, int x, int y);

}  // namespace ah_mm
