// A list of entries inside a gadget, with its scroll bar: a header line above the gadget and
// rows of 14 pixels from 4 pixels below its top edge. The file requester's file and device
// lists and the entry-list requester's list are views.
#pragma once
#include "yaro/gadget.h"
#include "yaro/req.h"

namespace yaro::req {

// Which icons a view draws before its entries' texts.
enum class EntryIcons { kNone, kFiles, kDevices };

struct EntryView {
  _GADGET* area = nullptr;  // the list gadget; its user word 0 points back to the view
  _GADGET* bar = nullptr;   // its scroll bar
  ReqFileEntry* entries = nullptr;
  int count = 0;            // entries shown
  int top = 0;              // first visible row
  int current = -1;         // the entry the keys move (drawn framed)
  const char* header = nullptr;  // printf format taking the count
  uint32_t second_text_flag = 0;  // entries with this flag show their second text
  int max_characters = 255;
  bool caller_entries = false;    // a caller's entries (0x80: olive) rather than files (0x80: directory)
  EntryIcons icons = EntryIcons::kNone;
};

constexpr int kEntryRowHeight = 14;
constexpr int kEntryRowsFrom = 4;  // the first row starts this far below the list's top edge

// Makes the view's gadget (id, placed by the placement bits) and its scroll bar beside it.
void ViewCreate(EntryView& view, _WINDOW* window, uint32_t id, uint32_t bar_id, int x, int y, int width, int height,
                uint32_t placement);
// Draws the header, the rows and the scroll bar.
void ViewDraw(EntryView& view);
// Rows that fit in the gadget.
int ViewRows(const EntryView& view);
// The row under window height y as an entry index, or −1 (no entry there).
int ViewEntryAt(const EntryView& view, long y);
// Takes a new count: the scroll bar's total becomes the count plus one, top stays in range.
void ViewSetCount(EntryView& view, int count);
// Makes the entry current and scrolls it into sight.
void ViewSetCurrent(EntryView& view, int index);
// A gadget event of the view's scroll bar: top follows it. Returns whether it moved.
bool ViewScroll(EntryView& view, _GADGET* part, _MESSAGE* event);
// Whether the gadget is one of the parts of the view's scroll bar.
bool ViewOwnsBarPart(const EntryView& view, const _GADGET* gadget);

}  // namespace yaro::req
