// Gadgets: rectangles inside a window that react to the mouse and the keyboard. Every mouse,
// key and gadget-timer event of a window passes the gadget scan inside MsgGet, which turns it
// into a gadget event (code 0x20005) naming the gadget, or consumes it.
#pragma once
#include <cstdint>

#include "yaro/list.h"
#include "yaro/port.h"
#include "yaro/tags.h"
#include "yaro/window.h"

struct _GADGET;
// A gadget procedure (tags 149, 151): called by the scan with the gadget event.
using GadgetProc = intptr_t (*)(_GADGET* gadget, _MESSAGE* event);

constexpr uint16_t GADGET_NODE_TYPE = 259;
constexpr uint16_t GADGET_RESOURCE_ID = 11;

struct _GADGET {
  YaroNode link;
  uint16_t node_type;
  uint16_t reserved;
  char* text;
  YaroList children;
  _GADGET* group;
  uint32_t id;
  const char* help;
  int x, y, width, height;
  int bevel_x, bevel_y;
  _WINDOW* window;
  uint32_t kind;
  uint32_t flags;
  uint32_t state;
  uint32_t report_mask;         // tag 135: while not holding the input lock
  uint32_t report_mask_locked;  // tag 136
  uint32_t select_mask;         // tag 137
  uint32_t unselect_mask;       // tag 139
  uint32_t proc_mask[2];
  GadgetProc proc[2];
  void* draw_list[3];
  void* custom_draw;
  void* edit_callback;
  uintptr_t word;               // tag 142
  uintptr_t user[5];            // tag 147, tags 170-173
  _GADGET* parent;              // the gadget whose child list holds this one
  void* kind_data;              // text fields: GadgetTextField; scroll bars: GadgetScrollBar
};

// What a text field keeps beside its record.
struct GadgetTextField {
  char* buffer;            // the text being edited, NUL-terminated
  int capacity;            // bytes of the buffer, the NUL included
  int visible;             // characters shown (0: as many as fit)
  int scroll;              // first character shown
  int cursor;
  int anchor;              // the other end of the selection (== cursor: none)
  uint32_t options;        // TEXTO_*
  uint32_t text_pen, back_pen, mark_text_pen, mark_back_pen;
  int margin_x, margin_y;  // between the frame and the text
  bool overwrite;
  bool editing;            // between the edit callback's 1 and 2
};
constexpr uint32_t TEXTO_OVERWRITE = 0x1, TEXTO_MULTILINE = 0x2, TEXTO_SELECT_ALL = 0x8, TEXTO_FIXED_SCROLL = 0x20;
constexpr int kTextFieldCapacityMax = 65536;
// Told when editing starts (1) and ends (2) (tag 159).
using GadgetEditCallback = void (*)(_GADGET* gadget, int what);

// What a scroll bar keeps beside its record; its parts are its children.
struct GadgetScrollBar {
  int position, minimum, total, visible, step;
  bool horizontal;
  uint32_t track_pen, knob_pen;
  _GADGET *knob, *page_low, *page_high, *arrow_low, *arrow_high;
  int drag_from;           // knob drags: pointer offset from the knob's start along the track
};

// Kinds (bits 16-19).
constexpr uint32_t GKIND_TEXT = 0x20000, GKIND_SYSTEM = 0x40000, GKIND_BORDER = 0x50000, GKIND_TITLE = 0x60000,
                   GKIND_SCROLL = 0x70000, GKIND_KNOB = 0x80000, GKIND_PAGE_LOW = 0xA0000, GKIND_PAGE_HIGH = 0xB0000,
                   GKIND_ARROW_LOW = 0xC0000, GKIND_ARROW_HIGH = 0xD0000, GKIND_MASK = 0xF0000;
// Flags (tag 132).
constexpr uint32_t GFLAG_ACTIVE = 0x1, GFLAG_CHILDREN = 0x2, GFLAG_TOGGLE_SELECT = 0x100000,
                   GFLAG_TOGGLE_UNSELECT = 0x200000, GFLAG_LOCKED = 0x800000;
constexpr uint32_t GPLACE_FRAME_ONLY = 0x1, GPLACE_ORIGIN = 0x2, GPLACE_FROM_TOP = 0x4, GPLACE_FROM_RIGHT = 0x8,
                   GPLACE_GROW_WIDTH = 0x10, GPLACE_GROW_HEIGHT = 0x20;
constexpr uint32_t GadgetLockMode(uint32_t mode) { return (mode & 0xF) << 24; }
constexpr uint32_t GadgetReleaseMode(uint32_t mode) { return (mode & 0xF) << 28; }
// State bits.
constexpr uint32_t GSTATE_SELECTED = 0x1, GSTATE_INSIDE = 0x1000, GSTATE_PRESS = 0x2000, GSTATE_CHANGED = 0x8000,
                   GSTATE_DOUBLE_PRESS = 0x10000;
// Event bits (command word of gadget events; also the scan bits the masks select).
constexpr uint32_t GEV_LEFT_DOWN = 0x1, GEV_MIDDLE_DOWN = 0x2, GEV_RIGHT_DOWN = 0x4, GEV_LEFT_UP = 0x8,
                   GEV_MIDDLE_UP = 0x10, GEV_RIGHT_UP = 0x20, GEV_MOVE_LEFT = 0x40, GEV_MOVE_MIDDLE = 0x80,
                   GEV_MOVE_RIGHT = 0x100, GEV_MOVE_SAME = 0x200, GEV_MOVE_NEW = 0x400, GEV_MOVE = 0x600,
                   GEV_ENTER = 0x800, GEV_LEAVE = 0x1000, GEV_SELECTED = 0x2000, GEV_UNSELECTED = 0x4000,
                   GEV_ACTIVE = 0x8000, GEV_INACTIVE = 0x10000, GEV_ENTER_LOCKED = 0x20000, GEV_TIMER = 0x40000,
                   GEV_KEY_DOWN = 0x400000, GEV_KEY_UP = 0x800000;
// Mask qualifiers.
constexpr uint32_t GMASK_INSIDE = 0x10000000, GMASK_OUTSIDE = 0x20000000, GMASK_LOCKED = 0x40000000,
                   GMASK_UNLOCKED = 0x80000000;
constexpr uint32_t GADGET_TIMER_ID = 32769;

// Creation tags.
constexpr uintptr_t GA_OUT = 100, GA_LIST = 101, GA_AFTER = 102, GA_WINDOW_LIST = 103, GA_CHILD_OF = 105,
                    GA_X = 120, GA_Y = 121, GA_WIDTH = 122, GA_HEIGHT = 123, GA_ADD_X = 124, GA_ADD_Y = 125,
                    GA_ADD_WIDTH = 126, GA_ADD_HEIGHT = 127, GA_BEVEL_X = 129, GA_BEVEL_Y = 130, GA_KIND = 131,
                    GA_FLAGS = 132, GA_REPORT = 135, GA_REPORT_LOCKED = 136, GA_SELECT = 137, GA_UNSELECT = 139,
                    GA_ID = 141, GA_WORD = 142, GA_TEXT = 143, GA_WINDOW = 145, GA_EXTRA = 146, GA_USER = 147,
                    GA_PROC_MASK1 = 148, GA_PROC1 = 149, GA_PROC_MASK2 = 150, GA_PROC2 = 151, GA_DRAW1 = 152,
                    GA_DRAW2 = 153, GA_DRAW3 = 154, GA_DRAW_STANDARD = 155, GA_STATE = 156, GA_DRAW_PROC = 157,
                    GA_EDIT_CALLBACK = 159, GA_HELP = 160, GA_USER1 = 170, GA_USER4 = 173;
// Text field tags.
constexpr uintptr_t GT_MARGIN_X = 201, GT_MARGIN_Y = 202, GT_CAPACITY = 203, GT_VISIBLE = 204, GT_SCROLL = 205,
                    GT_CURSOR = 206, GT_TEXT_PEN = 207, GT_BACK_PEN = 208, GT_MARK_TEXT_PEN = 211,
                    GT_MARK_BACK_PEN = 212, GT_INNER_X = 213, GT_INNER_Y = 214, GT_TEXT_COPY = 215,
                    GT_TEXT_BUFFER = 216, GT_TEXT_COPY_ONLY = 217, GT_OPTIONS = 218;
constexpr uintptr_t kTextFieldLook = 667649;  // tag 155: the standard text-field look
// Scroll bar tags.
constexpr uintptr_t GS_POSITION = 300, GS_MINIMUM = 301, GS_TOTAL = 302, GS_VISIBLE = 303, GS_STEP = 304,
                    GS_HORIZONTAL = 305, GS_TRACK_PEN = 306, GS_KNOB_PEN = 307, GS_KNOB_TAGS = 320,
                    GS_PAGE_LOW_TAGS = 321, GS_PAGE_HIGH_TAGS = 322, GS_ARROW_LOW_TAGS = 323, GS_ARROW_HIGH_TAGS = 324;

// The ID of a system gadget: the four letters in memory order, the last one plus 0x80.
constexpr uint32_t SystemGadgetId(const char (&code)[5]) {
  return static_cast<uint32_t>(static_cast<uint8_t>(code[0])) | static_cast<uint32_t>(static_cast<uint8_t>(code[1])) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(code[2])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(code[3]) + 0x80) << 24;
}
// A task's gadget ID from its four-letter code, the letters in memory order.
constexpr uint32_t GadgetCode(const char (&code)[5]) {
  return static_cast<uint32_t>(static_cast<uint8_t>(code[0])) | static_cast<uint32_t>(static_cast<uint8_t>(code[1])) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(code[2])) << 16 | static_cast<uint32_t>(static_cast<uint8_t>(code[3])) << 24;
}
constexpr uint32_t GID_EXIT = SystemGadgetId("EXIT"), GID_XIT2 = SystemGadgetId("XIT2"),
                   GID_WMIN = SystemGadgetId("WMIN"), GID_WODR = SystemGadgetId("WODR");

// Creates a gadget in the window (inserted after the list head, default: the window's list).
// Returns the gadget, or null without a window or memory. Unknown tags are skipped.
_GADGET* GadgetCreateTags(_WINDOW* window, YaroList* list, TagItem* tags);
template <class... Tags>
_GADGET* GadgetCreate(_WINDOW* window, YaroList* list, Tags... tags) {
  auto items = yaro_detail::TagArray(tags...);
  return GadgetCreateTags(window, list, items.data());
}
// Applies geometry, kind, flags, masks and words to an existing gadget. Returns the gadget.
_GADGET* GadgetSetUpTags(_GADGET* gadget, TagItem* tags);
// Unlinks and frees the gadget and its children, clearing the window's references. Returns 1.
int GadgetDelete(_GADGET* gadget);
// The first gadget of the window's list with the ID, or null.
_GADGET* GadgetFind(_WINDOW* window, uint32_t id);
// Resolved geometry (placement bits applied): what 0 x, 1 y, 2 width, 3 height, 4 top edge,
// 5 right edge; what above 15 is the address of five words receiving x, y, width, height, top.
intptr_t GadgetCoords(_GADGET* gadget, uintptr_t what);
// Gives the gadget its window's input lock; returns the gadget that held it.
_GADGET* GadgetLock(_GADGET* gadget);
// Clears the lock of the gadget's window; returns the gadget that held it.
_GADGET* GadgetUnLock(_GADGET* gadget);
// The scan of one message: the message (rewritten into a gadget event when a gadget took
// it), or null when a gadget consumed it.
_MESSAGE* GadgetScan(_MESSAGE* message);
// The standard behaviour of the gadget's kind for a gadget event; 0 for other kinds or
// messages. gadget_out receives the gadget when not null.
intptr_t GadgetDefaultProc(_GADGET** gadget_out, _MESSAGE* event);
// The press, release and drag handling every gadget kind shares (frame and title gadgets drag
// the window); the result bits of the event, 0 without gadget or event.
intptr_t GadgetDefProcSys(_GADGET* gadget, _MESSAGE* event);

// Whether the gadget is one of the window's (in its list or a child of one of them).
bool GadgetValid(_WINDOW* window, const _GADGET* gadget);

// Drawing. Draw flags: the gadget itself, its children, the gadgets following it in its list,
// and which of its three draw lists (a gadget without one gets its kind's standard look).
constexpr uint32_t GDRAW_SELF = 0x10000, GDRAW_CHILDREN = 0x20000, GDRAW_FOLLOWING = 0x40000,
                   GDRAW_FOLLOWING2 = 0x80000, GDRAW_LIST1 = 0x100000, GDRAW_LIST2 = 0x200000,
                   GDRAW_LIST3 = 0x400000, GDRAW_TITLE_ONLY = 0x800000, GDRAW_DEFAULT = 0x130000;
// Draws the gadget (flags 0: GDRAW_DEFAULT). Returns the number of gadgets drawn.
int GadgetDraw(_GADGET* gadget, uint32_t flags, int reserved);
// Draws every gadget of the window (GDRAW_TITLE_ONLY: the title gadget only). Returns the count.
int GadgetWindowDraw(_WINDOW* window, uint32_t flags, int reserved);
// Draws the window's gadgets with the ID. Returns the count.
int GadgetDrawID(_WINDOW* window, uint32_t id, uint32_t flags, int reserved);
// A gadget's own drawing (tag 157): replaces every other drawing of the gadget.
using GadgetDrawProc = int (*)(_GADGET* gadget, uint32_t flags);

// A draw list element. The flags word: byte 0 the visual states it is drawn in (DRAWS_*, 0 all),
// byte 1 placement bits as a gadget's (relative to the gadget), bits 16–23 the type, bit 24
// filled (shapes, rectangles) or rounded corners (bitmaps). Geometry is relative to the
// gadget's bottom-left corner; a text element without text draws the gadget's.
struct GadgetDrawElement {
  const GadgetDrawElement* next;
  uint32_t flags;
  int x, y, width, height;
  uint32_t pen, light, shadow;  // colour values (light and shadow: bevels)
  const void* data;             // text, _BITMAP, ImgPoint array, or the custom element's data
  int count;                    // points of a shape
};
constexpr uint32_t DRAWS_NORMAL = 0x1, DRAWS_SELECTED = 0x2, DRAWS_PRESSED = 0x4, DRAWS_DISABLED = 0x8;
constexpr uint32_t DRAW_SHAPE = 0x02, DRAW_RECT = 0x03, DRAW_BEVEL_RAISED = 0x05, DRAW_BEVEL_RECESSED = 0x0A,
                   DRAW_BEVEL_ROUNDED = 0x0B, DRAW_TEXT = 0x10, DRAW_TEXT_CENTRED = 0x12, DRAW_TEXT_RIGHT = 0x13,
                   DRAW_TEXT_CLIPPED = 0x17, DRAW_EDIT_TEXT = 0x18, DRAW_TEXT_CENTRED_CLIPPED = 0x19,
                   DRAW_TEXT_RIGHT_CLIPPED = 0x1A, DRAW_BITMAP = 0x23, DRAW_CUSTOM = 0x24, DRAW_CUSTOM2 = 0x26,
                   DRAW_CUSTOM3 = 0x27;
constexpr uint32_t DRAWF_FILL = 0x1000000;
constexpr uint32_t DrawElementType(uint32_t type) { return (type & 0xFF) << 16; }
// Interprets the draw list for the gadget within its resolved geometry (or the five words
// x, y, width, height, top given). Returns the number of elements drawn, −1 without gadget.
int GDIDraw(_GADGET* gadget, const GadgetDrawElement* list, const int* geometry);
// The procedure custom elements are drawn by (null: they draw nothing). Returns 0.
using GadgetCustomDraw = void (*)(_GADGET* gadget, const GadgetDrawElement* element, const int* geometry);
int GDIDrawCustomSetup(GadgetCustomDraw procedure);
// Draws a text field's text, cursor and selection into the area. Returns 0, −1 for a gadget
// that is no text field.
int GadImgEditText(_GADGET* gadget, int x, int y, int width, int height);

// Text fields: the standard editing (see text_field.cpp). Returns the event's result bits.
intptr_t GadgetDefProcText(_GADGET* gadget, _MESSAGE* event);
// The text field record of a text-field gadget (the gadget's own), or null for any other.
GadgetTextField* GadgetTextFieldGet(_GADGET* gadget);

// Scroll bars: creates the bar with its knob, page areas and arrows (tags GS_*; GS_*_TAGS
// give each part extra tags). Returns the bar or null.
_GADGET* GadgetScrollCreateTags(_WINDOW* window, YaroList* list, TagItem* tags);
template <class... Tags>
_GADGET* GadgetScrollCreate(_WINDOW* window, YaroList* list, Tags... tags) {
  auto items = yaro_detail::TagArray(tags...);
  return GadgetScrollCreateTags(window, list, items.data());
}
// Recomputes the parts' places from the bar's geometry and position; flags 1 also redraws.
int GadgetScrollSetup(_GADGET* bar, uint32_t flags);
// The scroll bar record of a bar (the gadget's own), or null for any other gadget.
GadgetScrollBar* GadgetScrollGet(_GADGET* bar);
// The standard behaviour of a scroll bar part. Returns 1 when the position changed, else 0.
intptr_t GadgetDefProcScroll(_GADGET* part, _MESSAGE* event);

// The window's frame gadgets (tags 540–546) are made by WindowSetTags; their layout follows
// the window's size. Returns 0.
int GadgetFrameLayout(_WINDOW* window);
