// The requesters: a pop-up list of items to pick or mark, and a text prompt with "Ok" and
// "Cancel". Each runs a modal loop on the calling task's own port: messages from other tasks
// that arrive meanwhile go to MsgProcTaskDefault, so the task keeps answering requests while
// a dialog is open.
#pragma once
#include <cstdint>

#include "yaro/port.h"
#include "yaro/window.h"

struct _REQLIST;

// Item flags.
constexpr uint32_t REQI_MARKED = 0x1;
constexpr uint32_t REQI_GROUP1 = 0x10, REQI_GROUP2 = 0x20, REQI_GROUP4 = 0x40, REQI_GROUP8 = 0x80;
constexpr uint32_t REQI_MULTI = 0x100;          // also in group 0x10; with Ctrl the others stay marked
constexpr uint32_t REQI_CLICK_CLOSES = 0x10000000;
constexpr uint32_t REQI_IN_USE = 0x80000000;
constexpr int kReqItemText = 128;
constexpr int kReqListRowHeight = 16;
constexpr int kReqListMaxItems = 65536;  // beyond this a list is not made bigger

struct ReqListItem {
  uint32_t flags;
  uint16_t group_bits;
  uint16_t group_mask;
  uint32_t pen;
  uint32_t value;
  uintptr_t user;  // the caller's; never touched
  char text[kReqItemText];
};

// Callback events (first argument); the third argument is an item index.
constexpr int REQL_TOGGLED = 1, REQL_LEFT = 4, REQL_CURRENT = 5, REQL_REPAINT = 100, REQL_ACCEPTED = 101,
              REQL_ESCAPED = 102;
using ReqListCallback = void (*)(int event, _REQLIST* list, int index);

struct _REQLIST {
  int32_t capacity;      // item slots: the number asked for plus 32
  int32_t count;         // one more than the highest slot in use
  uint32_t reserved0;
  int32_t row_height;    // 16
  int32_t top;           // first visible row
  int32_t rows;          // visible rows; 0: worked out when the window is made
  int32_t current;       // the item drawn with the marker
  _WINDOW* window;       // while the list is open
  ReqListCallback callback;
  uint32_t reserved1;
  void* caller;          // kept for the caller
  char title[32];
  ReqListItem* items;    // capacity items, in the same allocation
};

// Makes a list with room for number + 32 items (number cut to kReqListMaxItems; negative
// counts as 0). Returns the list, or null without memory.
_REQLIST* ReqListCreate(int number);
// Frees the list (its window too, if open). Returns 0.
int ReqListDelete(_REQLIST* list);
// Copies the title (at most 31 characters; null: empty).
void ReqListAddTitle(_REQLIST* list, const char* title);
// Adds an item in the first free slot: text (at most 127 characters), flags | REQI_IN_USE,
// value, black pen, exclusive groups from REQI_GROUP*. Returns its index, −1 when full.
int ReqListAddItem(_REQLIST* list, const char* text, uint32_t flags, uint32_t value);
// The item's text colour. Returns 0, −1 for an index outside the list.
int ReqListSetPen(_REQLIST* list, int index, uint32_t colour);
// Opens the list's window: with a parent a pop-up hanging in it, else a free frame window
// kept topmost; height −1 hangs the list down from y, 0 sizes it to the items (at most 600).
// Returns the window, or null for a null list or when it cannot be made.
_WINDOW* ReqListCreateWindow(_REQLIST* list, _WINDOW* parent, int x, int y, int width, int height);
// Runs the modal loop until the list's window has closed. Returns 0.
int ReqListReq(_REQLIST* list);

// The text request: a prompt, and with a text limit a one-line text field.
struct ReqString {
  uint32_t reserved0;
  _WINDOW* parent;
  _WINDOW* window;   // the requester window (in the requester's own copy)
  int32_t x, y;
  uint32_t reserved1[3];
  char prompt[256];
  int32_t limit;     // non-zero: show the text field; 0: a yes/no question
  char text[256];    // initial text in, entered text out
};
constexpr int REQS_CANCELLED = 0, REQS_OK = 1, REQS_KEY = 2;

// Asks: 0 cancelled, 1 "Ok", 2 editing ended with a key (Return, Tab, Escape, Up, Down). With
// a non-zero result and a text limit the entered text is copied back into the request.
int ReqGetString(ReqString* request);
// The steps of ReqGetString: open the requester (null when its window cannot be made), run
// its loop, close it.
struct ReqStringDialog;
ReqStringDialog* ReqOpenGetString(const ReqString* request);
int ReqProcGetString(ReqStringDialog* dialog);
int ReqCloseGetString(ReqStringDialog* dialog);
// A text request from defaults (x 30, y 100) on a desktop window: buffer null or size 0 asks
// a yes/no question; otherwise the buffer's text is offered and the answer copied back (at
// most size − 1 characters). Returns as ReqGetString.
int ReqGetSimpleString(char* buffer, int size, const char* prompt);
