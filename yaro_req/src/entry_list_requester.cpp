// The entry-list requester: a caller's array of entries in a window built like the file
// requester's, where the operator marks entries and may edit a line of text.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "entry_view.h"
#include "icons.h"
#include "req_internal.h"
#include "yaro/image.h"
#include "yaro/memory.h"

namespace {

using namespace yaro::req;

constexpr int kX = 100, kY = 100, kWidth = 350, kHeight = 305;
constexpr int kFieldCapacity = 255;
constexpr int kShownCharacters = 31;
constexpr int kMaxEntries = 1 << 20;  // an array without its empty entry is not read past this
// Gadget ids are four-letter codes; R_OK and R_NO match those OkCancelButtons creates.
constexpr uint32_t kOkId = GadgetCode("R_OK"), kCancelId = GadgetCode("R_NO"), kTypeId = GadgetCode("R_TP"),
                   kTextId = GadgetCode("R_TX"), kListId = GadgetCode("LST1"), kBarId = GadgetCode("SL1H"),
                   kParentId = GadgetCode("PRNT"), kShowDirsId = GadgetCode("SDIR");
// Both bits must be set in GadgetDefProcText's result before editing counts as ended by a key.
constexpr intptr_t kEditEndedByKey = 0x10000 | 0x800000;
constexpr int kMargin = 8, kButtonY = 8, kTextY = 34, kTypeY = 58, kFolderY = 82, kListY = 108, kFieldX = 80,
              kScrollWidth = 15, kListTopRoom = 20 + 4 + 18;

// Defaults for absent tags; clickable and shown at −1 mean the tag was not given.
struct Tags {
  uint32_t flags = 0;
  int length = 256;
  char* buffer = nullptr;
  const char* title = "Open File";
  const ReqFileType* types = nullptr;
  int32_t* type_index = nullptr;
  ReqFileEntry* entries = nullptr;
  long clickable = -1;
  long shown = -1;
};

// Length is clamped to 0..2^20, and clickable and shown to 0..kMaxEntries. A negative value
// therefore becomes 0 rather than "not given". A null title keeps "Open File".
Tags ReadTags(TagItem* list) {
  Tags tags;
  TagListWalk(list, [&](uintptr_t tag, uintptr_t value) {
    const auto number = static_cast<intptr_t>(value);
    switch (tag) {
      case REQF_TAG_FLAGS: tags.flags = static_cast<uint32_t>(value); break;
      case REQF_TAG_LENGTH: tags.length = static_cast<int>(std::clamp<intptr_t>(number, 0, 1 << 20)); break;
      case REQF_TAG_PATH: tags.buffer = reinterpret_cast<char*>(value); break;
      case REQF_TAG_TITLE:
        if (value) tags.title = reinterpret_cast<const char*>(value);
        break;
      case REQF_TAG_TYPES: tags.types = reinterpret_cast<const ReqFileType*>(value); break;
      case REQF_TAG_TYPE_INDEX: tags.type_index = reinterpret_cast<int32_t*>(value); break;
      case REQF_TAG_ENTRIES: tags.entries = reinterpret_cast<ReqFileEntry*>(value); break;
      case REQF_TAG_CLICKABLE: tags.clickable = std::clamp<intptr_t>(number, 0, kMaxEntries); break;
      case REQF_TAG_SHOWN: tags.shown = std::clamp<intptr_t>(number, 0, kMaxEntries); break;
      default: break;
    }
  });
  return tags;
}

// State of one call. The text field edits text in place, and the type field edits type_text.
struct Dialog {
  Tags tags;
  _WINDOW* window = nullptr;
  EntryView list;
  int usable = 0;     // entries before the first empty one, within those shown
  int clickable = 0;  // of those, the ones a click may mark
  char text[kFieldCapacity + 1] = {};
  char type_text[kFieldCapacity + 1] = {};
  int type_count = 0;
  int type_index = 0;
};


// Writes "name (patterns)", with the name bounded to 63 characters and the patterns to 1203, then
// cut to 255 by snprintf. For example, "Wave" with "*.wav" gives "Wave (*.wav)". Without types the
// text is left as it was.
void ShowType(Dialog& dialog) {
  if (dialog.type_count == 0) return;
  const ReqFileType& type = dialog.tags.types[dialog.type_index];
  std::snprintf(dialog.type_text, sizeof dialog.type_text, "%.*s (%.*s)", static_cast<int>(Bounded(type.name, 63).size()),
                type.name, static_cast<int>(Bounded(type.patterns, 1203).size()), type.patterns);
}

// Puts cursor and anchor after the last character and scrolls so the end is in view. For example,
// 40 characters with 31 visible gives scroll 9; a visible count of 0 counts as 1.
void FieldShowsEnd(_GADGET* gadget) {
  if (!gadget) return;
  if (GadgetTextField* field = GadgetTextFieldGet(gadget)) {
    const int length = static_cast<int>(strnlen(field->buffer, static_cast<size_t>(field->capacity)));
    field->cursor = field->anchor = length;
    field->scroll = std::max(0, length - std::max(field->visible, 1));
  }
  GadgetDraw(gadget, GDRAW_DEFAULT, 0);
}

// Labels appear only for fields that exist.
void Paint(Dialog& dialog) {
  const bool text = GadgetFind(dialog.window, kTextId), type = GadgetFind(dialog.window, kTypeId);
  const FaceLabel labels[] = {{text ? "File Name" : nullptr, kMargin, kTextY + 5},
                              {type ? "File Type" : nullptr, kMargin, kTypeY + 5}, {nullptr, 0, 0}};
  // Without a text field the type's label comes first.
  PaintFace(dialog.window, text ? labels : labels + 1, dialog.tags.flags & REQL1_DIRS_PRESSED);
}

// Returns false when the window, or the list's area or bar, cannot be made. A window already made
// stays in dialog.window for the caller to delete.
bool MakeWindow(Dialog& dialog, _WINDOW* desktop) {
  _WINDOW* window = WindowCreate(OWNER_TASK, nullptr, WA_PARENT, desktop, WA_MODE, WindowKind(WKIND_FRAME) | WMODE_TOPMOST,
                                 WA_X, kX, WA_Y, kY, WA_WIDTH, kWidth, WA_HEIGHT, kHeight, WA_IMAGE, 1, WA_BORDER, 0,
                                 WA_TITLE_TEXT, dialog.tags.title, WA_CLOSE1, 0);
  if (!window) return false;
  dialog.window = window;
  WindowSetMinSize(window, kMinWidth, kMinHeight);
  OkCancelButtons(window, "Ok", kMargin, kButtonY);
  if (!(dialog.tags.flags & REQL1_NO_TEXT)) WideTextField(window, kTextId, kFieldX, kTextY, kMargin, dialog.text, kFieldCapacity);
  if (dialog.type_count > 0) WideTextField(window, kTypeId, kFieldX, kTypeY, kMargin, dialog.type_text, kFieldCapacity);
  if (!(dialog.tags.flags & REQL1_NO_FOLDERS)) {
    IconButton(window, kParentId, Icon::kBackDir, "Parent Directory", kMargin, kFolderY);
    IconButton(window, kShowDirsId, Icon::kShowDir, "Show Directories", kMargin + kIconButtonWidth + 4, kFolderY);
  }
  // The view draws the caller's array itself, so marks set by ListPress show at once.
  dialog.list.entries = dialog.tags.entries;
  dialog.list.header = "File List: [%d]  ";
  dialog.list.second_text_flag = REQE_SECOND_TEXT;
  dialog.list.caller_entries = true;
  dialog.list.max_characters = kShownCharacters;
  ViewCreate(dialog.list, window, kListId, kBarId, kMargin, kListY, -2 * kMargin - kScrollWidth, -kListY - kListTopRoom,
             GPLACE_GROW_WIDTH | GPLACE_GROW_HEIGHT);
  ViewSetCount(dialog.list, dialog.usable);
  return dialog.list.area && dialog.list.bar;
}

// Maps the press's y (argument[1]) to an entry and ignores entries at or past clickable. For
// example, with 3 clickable a press on entry 5 does nothing. The entry becomes current and its
// text fills the field.
int ListPress(Dialog& dialog, const _MESSAGE* message) {
  const int index = ViewEntryAt(dialog.list, message->argument[1]);
  if (index < 0 || index >= dialog.clickable) return kStillAsking;
  ReqFileEntry& entry = dialog.tags.entries[index];
  const bool twice = static_cast<uint32_t>(message->argument[2]) & QUAL_DOUBLECLICK;
  // A single click toggles the mark. A double-click sets it, so the entry ends marked whatever its
  // state was, and the loop ends with REQL1_DOUBLE_CLICK.
  entry.flags = twice ? entry.flags | REQE_MARKED : entry.flags ^ REQE_MARKED;
  dialog.list.current = index;
  CopyBounded(dialog.text, sizeof dialog.text, Bounded(entry.text, sizeof entry.text - 1));
  FieldShowsEnd(GadgetFind(dialog.window, kTextId));
  ViewDraw(dialog.list);
  return twice ? REQL1_DOUBLE_CLICK : kStillAsking;
}

// Parts of the view's scroll bar are checked first, then the list, the two text fields, the system
// exit gadgets and the buttons; any other gadget gets the default handling.
int GadgetEvent(Dialog& dialog, _MESSAGE* message) {
  _GADGET* gadget = EventGadget(dialog.window, message);
  if (!gadget) return kStillAsking;
  const uint32_t id = gadget->id;
  if (ViewOwnsBarPart(dialog.list, gadget->parent)) {
    if (ViewScroll(dialog.list, gadget, message)) ViewDraw(dialog.list);
    return kStillAsking;
  }
  if (id == kListId) return (message->command & GEV_LEFT_DOWN) ? ListPress(dialog, message) : kStillAsking;
  if (id == kTextId)
    return (GadgetDefProcText(gadget, message) & kEditEndedByKey) == kEditEndedByKey ? REQS_KEY : kStillAsking;
  if (id == kTypeId) {
    const intptr_t result = GadgetDefProcText(gadget, message);
    const auto key = static_cast<uint32_t>(message->argument[3]) & 0xFFFF;
    if ((result & kEditEndedByKey) == kEditEndedByKey && (key == VKEY_UP || key == VKEY_DOWN)) {
      // Up and Down move the type and stop at the ends. For example, with 3 types at index 2, Down
      // stays at 2.
      dialog.type_index = std::clamp(dialog.type_index + (key == VKEY_DOWN ? 1 : -1), 0, dialog.type_count - 1);
    }
    // What is shown is always the chosen type: typing into the field changes nothing.
    ShowType(dialog);
    GadgetDraw(gadget, GDRAW_DEFAULT, 0);
    return kStillAsking;
  }
  // The system exit gadgets cancel only when released on.
  if (id == GID_XIT2 || id == GID_EXIT) {
    GadgetDefProcSys(gadget, message);
    return ReleasedOn(message) ? REQS_CANCELLED : kStillAsking;
  }
  if (id == kOkId || id == kCancelId || id == kParentId || id == kShowDirsId) {
    GadgetDraw(gadget, GDRAW_DEFAULT, 0);
    if (ReleasedOn(message) && id == kOkId) return REQS_OK;
    if (ReleasedOn(message) && id == kCancelId) return REQS_CANCELLED;
    // Pressing Show Directories changes its state, and repainting sets it back from
    // REQL1_DIRS_PRESSED.
    if (id == kShowDirsId) Paint(dialog);  // it keeps the look the caller gave it
    return kStillAsking;
  }
  GadgetDefaultProc(nullptr, message);
  GadgetDraw(gadget, GDRAW_DEFAULT, 0);
  return kStillAsking;
}

int Serve(Dialog& dialog, _MESSAGE* message) {
  // There is no key handler, so keys reach this dialog only through its gadgets.
  static const RequesterEvents kEvents{
      [](void* d, _MESSAGE* m) { return GadgetEvent(*static_cast<Dialog*>(d), m); },
      nullptr,
      [](void* d) { Paint(*static_cast<Dialog*>(d)); }};
  return ServeRequester(dialog.window, message, kEvents, &dialog);
}

// Entries up to the first empty text, within the limit.
int Usable(const ReqFileEntry* entries, long limit) {
  int count = 0;
  while (entries && count < limit && entries[count].text[0]) ++count;
  return count;
}

}  // namespace

int ReqList1TagList(void*, void*, TagItem* list) {
  Dialog dialog;
  dialog.tags = ReadTags(list);
  const Tags& tags = dialog.tags;
  // When shown is not given, entries are counted up to the first empty one, at most kMaxEntries.
  const long shown = tags.shown >= 0 ? tags.shown : kMaxEntries;
  dialog.usable = Usable(tags.entries, shown);
  // The clickable count is min(usable, clickable), with usable used when the tag is absent. For
  // example, usable 10 with clickable 4 gives 4, and with clickable 20 gives 10.
  dialog.clickable = static_cast<int>(std::min<long>(dialog.usable, tags.clickable >= 0 ? tags.clickable : dialog.usable));
  // The initial text is read up to min(length, 255) characters, or 255 when length is 0.
  const size_t readable = tags.length > 0 ? std::min<size_t>(static_cast<size_t>(tags.length), kFieldCapacity) : kFieldCapacity;
  CopyBounded(dialog.text, kFieldCapacity, Bounded(tags.buffer, readable));
  while (tags.types && dialog.type_count < kReqFileMaxTypes && tags.types[dialog.type_count].name[0]) ++dialog.type_count;
  const int index = tags.type_index ? *tags.type_index : 0;
  // A missing or out-of-range type index starts at the first type.
  dialog.type_index = index >= 0 && index < dialog.type_count ? index : 0;
  ShowType(dialog);

  _WINDOW* desktop = WindowCreate(OWNER_TASK, nullptr, WA_DESKTOP, 1);
  int outcome = REQS_CANCELLED;
  _PORT* port = PortFind(nullptr);
  if (desktop && port && MakeWindow(dialog, desktop)) {
    Paint(dialog);
    do {
      // The loop waits on the port PortFind(nullptr) returned; a null message ends it, and the
      // still-open outcome becomes a cancel.
      _MESSAGE* message = MsgWait(port, 0, nullptr);
      if (!message) break;
      outcome = Serve(dialog, message);
    } while (outcome == kStillAsking);
    if (outcome == kStillAsking) outcome = REQS_CANCELLED;
  }
  // CopyBounded writes nothing for a null buffer or length 0, so such a call returns the outcome
  // without copying text.
  if (outcome != REQS_CANCELLED) {
    CopyBounded(tags.buffer, static_cast<size_t>(tags.length), dialog.text);
    if (tags.type_index) *tags.type_index = dialog.type_index;
  }
  // The window is deleted even when MakeWindow failed after creating it.
  if (dialog.window) WindowDelete(dialog.window);
  if (desktop) WindowDelete(desktop);
  return outcome;
}
