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
};

// Kinds (bits 16-19).
constexpr uint32_t GKIND_TEXT = 0x20000, GKIND_SYSTEM = 0x40000, GKIND_BORDER = 0x50000, GKIND_TITLE = 0x60000,
                   GKIND_SCROLL = 0x70000, GKIND_KNOB = 0x80000;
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
                    GA_PROC_MASK1 = 148, GA_PROC1 = 149, GA_PROC_MASK2 = 150, GA_PROC2 = 151, GA_STATE = 156,
                    GA_HELP = 160, GA_USER1 = 170, GA_USER4 = 173;

// The ID of a system gadget: the four letters in memory order, the last one plus 0x80.
constexpr uint32_t SystemGadgetId(const char (&code)[5]) {
  return static_cast<uint32_t>(static_cast<uint8_t>(code[0])) | static_cast<uint32_t>(static_cast<uint8_t>(code[1])) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(code[2])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(code[3]) + 0x80) << 24;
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
intptr_t GadgetDefProcSys(_GADGET* gadget, _MESSAGE* event);
