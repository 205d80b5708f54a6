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

// ---------------------------------------------------------------------------------------------
// The file requester: picks a file (or a directory) by browsing assigns, drives and
// directories, filtered by file type; with flags it also makes folders and assigns, renames and
// deletes. Paths are YARO paths throughout ("CART_INFO:sub/x.wav", "C::dir/x.wav").

// An entry of the file and device lists, and of the entry-list requester's array.
struct ReqFileEntry {
  uint32_t caller[2];
  uint32_t flags;
  uint32_t reserved[4];
  char text[256];  // the name; a volume entry's label (or a second text) starts 128 bytes in
};
constexpr int kReqEntrySecondText = 128;
// File-list flags.
constexpr uint32_t REQE_DIRECTORY = 0x80, REQE_FILE = 0x100;
// Device-list flags: a drive carries its type in the low bits (3 fixed).
constexpr uint32_t REQE_DRIVE = 0x10, REQE_VOLUME = 0x20, REQE_ASSIGN = 0x40, REQE_DRIVE_FIXED = 3;
// Entry-list flags: show the second text; olive text; marked (cyan).
constexpr uint32_t REQE_SECOND_TEXT = 0x20, REQE_OLIVE = 0x80, REQE_MARKED = 0x8000;

// A file type of the caller's table: its name and its patterns separated by ';'. The table
// ends at the first type without a name (at most 32 are used).
struct ReqFileType {
  uint8_t reserved[12];
  char name[64];
  char patterns[1204];
};
static_assert(sizeof(ReqFileType) == 1280);

// Flags (tag REQF_TAG_FLAGS).
constexpr uint32_t REQF_NAME_ONLY = 0x1;      // return the file name only
constexpr uint32_t REQF_DIRECTORY = 0x2;      // return the directory; volume labels listed too
constexpr uint32_t REQF_SAVE = 0x4;           // narrower window without the device list
constexpr uint32_t REQF_SYSTEM_DIALOG = 0x8;  // the desktop's dialog: the requester itself serves
constexpr uint32_t REQF_NO_FOLDERS = 0x20;    // no folder buttons; directories stay as they are
constexpr uint32_t REQF_DELETE_KEY = 0x100;   // Delete deletes the selected entry (asked first)
constexpr uint32_t REQF_ALT_RENAME = 0x200;   // Alt+click renames the clicked entry
constexpr uint32_t REQF_MULTIPLE = 0x4000;    // Ctrl+click toggles, Shift+click marks a range

// Tags of ReqFileTag and ReqList1Tag.
constexpr uintptr_t REQF_TAG_WINDOW = 1001, REQF_TAG_FLAGS = 1002, REQF_TAG_LENGTH = 1003, REQF_TAG_PATH = 1004,
                    REQF_TAG_DIRECTORY = 1005, REQF_TAG_NAME = 1006, REQF_TAG_TITLE = 1007,
                    REQF_TAG_PATTERN = 1008, REQF_TAG_PATTERN_BUFFER = 1009, REQF_TAG_TYPES = 1012,
                    REQF_TAG_TYPE_INDEX = 1013, REQF_TAG_ENTRIES = 1020, REQF_TAG_CLICKABLE = 1021,
                    REQF_TAG_SHOWN = 1022;

constexpr int kReqFileMaxFiles = 5000;
constexpr int kReqFileMaxDevices = 100;
constexpr int kReqFileMaxTypes = 32;

// What the file requester keeps; handed to the caller when asked for (free it with
// ReqFileFree), else freed on return.
struct _REQFILE {
  uint32_t flags;  // the caller's, plus 0x10
  _WINDOW* window;
  int x, y, width, height;
  char type_text[256];
  char pattern[256];
  char path[256];       // the name field: the full path of the choice
  char name[256];
  char directory[256];  // the directory part, after the volume
  char volume[256];     // up to and including the first colon
  ReqFileEntry* files;
  int file_count;
  ReqFileEntry* devices;
  int device_count;
  int type_index;
  const ReqFileType* types;
  int type_count;
};

// Shows the file requester (tags REQF_TAG_*). The result's low 32 bits are non-zero when the
// operator confirmed and 0 when he cancelled (or no window could be made); its high 32 bits are
// 1 when the record was handed out through record_out (null: not wanted). On confirming, the
// path buffer (tag 1004, at most tag 1003's length − 1 characters) receives the full path, the
// name (REQF_NAME_ONLY) or the directory (REQF_DIRECTORY); tags 1005, 1006 and 1009 receive
// the volume and directory, the name and the include pattern; tag 1013 the type index.
uint64_t ReqFileTagList(void* reserved, _REQFILE** record_out, TagItem* tags);
template <class... Tags>
uint64_t ReqFileTag(void* reserved, _REQFILE** record_out, Tags... tags) {
  auto list = yaro_detail::TagArray(tags...);
  return ReqFileTagList(reserved, record_out, list.data());
}
// The file requester with two types, "Native" with the pattern and "All" with "*.*". The path
// buffer holds the initial path and receives the choice (at most length − 1 characters).
uint64_t ReqFileSimple(_WINDOW* parent, uint32_t flags, char* path, int length, const char* title,
                       const char* pattern);
// Frees a record handed out by ReqFileTag. Returns 0.
int ReqFileFree(_REQFILE* record);

// The entry-list requester: a caller's array of entries (ended by an empty text) in a window
// built like the file requester's, where the operator marks entries (REQE_MARKED). Tags as
// above plus REQF_TAG_ENTRIES, REQF_TAG_CLICKABLE and REQF_TAG_SHOWN; flags: 0x1 the
// directories button shown pressed, 0x20 no folder buttons, 0x40 no text field. Returns 0
// cancelled, 1 "Ok", 2 editing of the text field ended with a key, 3 an entry double-clicked.
// On a non-zero result the text field (the last clicked entry's text) goes to tag 1004's
// buffer and the type index through tag 1013.
constexpr uint32_t REQL1_DIRS_PRESSED = 0x1, REQL1_NO_FOLDERS = 0x20, REQL1_NO_TEXT = 0x40;
constexpr int REQL1_DOUBLE_CLICK = 3;
int ReqList1TagList(void* reserved0, void* reserved1, TagItem* tags);
template <class... Tags>
int ReqList1Tag(void* reserved0, void* reserved1, Tags... tags) {
  auto list = yaro_detail::TagArray(tags...);
  return ReqList1TagList(reserved0, reserved1, list.data());
}
