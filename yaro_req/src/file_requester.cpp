// The file requester: its window, its lists and its modal loop on the task's own port.
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "entry_view.h"
#include "file_lists.h"
#include "file_paths.h"
#include "icons.h"
#include "req_internal.h"
#include "yaro/file.h"
#include "yaro/image.h"
#include "yaro/memory.h"

namespace {

using namespace yaro::req;

// Window position and size; a save requester has no device list and is narrower.
constexpr int kX = 80, kY = 100, kWidth = 470, kSaveWidth = 350, kHeight = 400;
// Capacity used for each text field and for each copy into the record's path, pattern and type
// text.
constexpr int kFieldCapacity = 255;
constexpr int kTextBuffer = 256;
constexpr uint32_t kOpenedFlag = 0x10;
// Gadget ids built from four-character codes; GadgetEvent dispatches on them.
constexpr uint32_t kOkId = GadgetCode("R_OK"), kCancelId = GadgetCode("R_NO"), kTypeId = GadgetCode("R_TP"),
                   kNameId = GadgetCode("R_TX"), kIncludeId = GadgetCode("R_IN"), kFilesId = GadgetCode("LST1"),
                   kFilesBarId = GadgetCode("SL1H"), kDevicesId = GadgetCode("LST2"), kDevicesBarId = GadgetCode("SL2H"),
                   kParentId = GadgetCode("PRNT"), kShowDirsId = GadgetCode("SDIR"), kNewDirId = GadgetCode("NEWD"),
                   kNewAssignId = GadgetCode("NEWA");
// GadgetDefProcText's result must carry both bits before an Include edit rebuilds the file list.
constexpr intptr_t kEditEndedByKey = 0x10000 | 0x800000;
constexpr uint32_t kCurrentTypePen = PaletteColour(11);

// Layout, from the bottom edge up (y grows upwards); the lists fill what is left.
constexpr int kMargin = 8, kButtonY = 8, kIncludeY = 34, kNameY = 58, kTypeY = 82, kFolderY = 106, kListsY = 132;
constexpr int kFieldX = 80, kFieldHeight = 19, kScrollWidth = 15, kDeviceWidth = 130;
// The lists get a height of −(132 + 42) = −174, which leaves them what remains between the rows
// below and the top room.
constexpr int kListsTopRoom = 20 + 4 + 18;  // title bar, border, list header

// Arguments read from the tag list; tags that are not given keep these defaults, such as a
// 256-byte length and the title "Open File".
struct Tags {
  _WINDOW* parent = nullptr;
  uint32_t flags = 0;
  int length = kTextBuffer;
  char* path = nullptr;
  char* directory = nullptr;
  char* name = nullptr;
  const char* title = "Open File";
  const char* pattern = nullptr;
  char* pattern_buffer = nullptr;
  const ReqFileType* types = nullptr;
  int32_t* type_index = nullptr;
};

Tags ReadTags(TagItem* list) {
  Tags tags;
  // Unknown tags are ignored, and a repeated tag overrides the earlier one; length is clamped to 0
  // through 1 << 20, and a null title keeps the default.
  TagListWalk(list, [&](uintptr_t tag, uintptr_t value) {
    switch (tag) {
      case REQF_TAG_WINDOW: tags.parent = reinterpret_cast<_WINDOW*>(value); break;
      case REQF_TAG_FLAGS: tags.flags = static_cast<uint32_t>(value); break;
      case REQF_TAG_LENGTH: tags.length = static_cast<int>(std::clamp<intptr_t>(static_cast<intptr_t>(value), 0, 1 << 20)); break;
      case REQF_TAG_PATH: tags.path = reinterpret_cast<char*>(value); break;
      case REQF_TAG_DIRECTORY: tags.directory = reinterpret_cast<char*>(value); break;
      case REQF_TAG_NAME: tags.name = reinterpret_cast<char*>(value); break;
      case REQF_TAG_TITLE:
        if (value) tags.title = reinterpret_cast<const char*>(value);
        break;
      case REQF_TAG_PATTERN: tags.pattern = reinterpret_cast<const char*>(value); break;
      case REQF_TAG_PATTERN_BUFFER: tags.pattern_buffer = reinterpret_cast<char*>(value); break;
      case REQF_TAG_TYPES: tags.types = reinterpret_cast<const ReqFileType*>(value); break;
      case REQF_TAG_TYPE_INDEX: tags.type_index = reinterpret_cast<int32_t*>(value); break;
      default: break;
    }
  });
  return tags;
}


// Counts types until the array is null, a name is empty or kReqFileMaxTypes is reached.
int CountTypes(const ReqFileType* types) {
  int count = 0;
  while (types && count < kReqFileMaxTypes && types[count].name[0]) ++count;
  return count;
}

// State every handler shares: the record holds the texts and lists, the views draw them, and
// last_clicked anchors Shift ranges (−1 for none).
struct Dialog {
  _REQFILE* record = nullptr;
  _WINDOW* window = nullptr;
  EntryView files, devices;
  bool show_directories = true;
  int last_clicked = -1;
};

// Example: name "All" with patterns "*.*" gives "All (*.*)".
std::string TypeText(const ReqFileType& type) {
  return std::string(Bounded(type.name, sizeof type.name - 1)) + " (" +
         std::string(Bounded(type.patterns, sizeof type.patterns - 1)) + ")";
}

// The current location. Example: "Work:" plus "src/" gives "Work:src/".
std::string Where(const _REQFILE* record) { return std::string(record->volume) + record->directory; }

_GADGET* Field(Dialog& dialog, uint32_t id) { return GadgetFind(dialog.window, id); }

// Shows the text of a field from its start, the cursor at its end.
void FieldChanged(Dialog& dialog, uint32_t id) {
  _GADGET* gadget = Field(dialog, id);
  if (!gadget) return;
  if (GadgetTextField* field = GadgetTextFieldGet(gadget)) {
    const int length = static_cast<int>(strnlen(field->buffer, static_cast<size_t>(field->capacity)));
    field->cursor = field->anchor = length;
    field->scroll = 0;
  }
  GadgetDraw(gadget, GDRAW_DEFAULT, 0);
}

void SetPathField(Dialog& dialog, std::string_view path) {
  // record->path is the name field's buffer, so writing it and then calling FieldChanged shows the
  // new text.
  CopyBounded(dialog.record->path, kFieldCapacity, path);
  FieldChanged(dialog, kNameId);
}

void RebuildFiles(Dialog& dialog) {
  _REQFILE* record = dialog.record;
  record->file_count = BuildFileList(record->files, kReqFileMaxFiles, Where(record), Bounded(record->pattern, 255),
                                     dialog.show_directories);
  // Old indices mean nothing in the new list, so the scroll position, the current entry and the
  // Shift anchor are reset.
  dialog.files.top = 0;
  dialog.files.current = -1;
  dialog.last_clicked = -1;
  ViewSetCount(dialog.files, record->file_count);
  ViewDraw(dialog.files);
}

void RebuildDevices(Dialog& dialog) {
  _REQFILE* record = dialog.record;
  // A save requester has no device array; volume labels are listed only in directory mode.
  if (!record->devices) return;
  record->device_count = BuildDeviceList(record->devices, kReqFileMaxDevices, record->flags & REQF_DIRECTORY);
  ViewSetCount(dialog.devices, record->device_count);
  ViewDraw(dialog.devices);
}

// Goes to a new volume and directory: the name field shows it, the file list follows.
void GoTo(Dialog& dialog, const SplitPath& where) {
  _REQFILE* record = dialog.record;
  CopyBounded(record->volume, sizeof record->volume, where.volume);
  CopyBounded(record->directory, sizeof record->directory, where.directory);
  // The file name is cleared, so the name field shows only the new location.
  record->name[0] = '\0';
  SetPathField(dialog, Where(record));
  RebuildFiles(dialog);
}

void Paint(Dialog& dialog) {
  // Each label sits 5 pixels higher than its field's y; the null entry ends the array.
  const FaceLabel labels[] = {{"File Type", kMargin, kTypeY + 5}, {"File Name", kMargin, kNameY + 5},
                              {"Include", kMargin, kIncludeY + 5}, {nullptr, 0, 0}};
  PaintFace(dialog.window, labels, dialog.show_directories);
}

bool MakeWindow(Dialog& dialog, _WINDOW* desktop, const char* title) {
  _REQFILE* record = dialog.record;
  const bool save = record->flags & REQF_SAVE;
  // The record and the window take the same geometry: 350 wide in save mode, 470 otherwise.
  record->x = kX, record->y = kY, record->width = save ? kSaveWidth : kWidth, record->height = kHeight;
  _WINDOW* window = WindowCreate(record, nullptr, WA_PARENT, desktop, WA_MODE, WindowKind(WKIND_FRAME) | WMODE_TOPMOST,
                                 WA_X, record->x, WA_Y, record->y, WA_WIDTH, record->width, WA_HEIGHT, record->height,
                                 WA_IMAGE, 1, WA_BORDER, 0, WA_TITLE_TEXT, title, WA_CLOSE1, 0);
  if (!window) return false;
  dialog.window = record->window = window;
  WindowSetMinSize(window, kMinWidth, kMinHeight);
  OkCancelButtons(window, "OK", kMargin, kButtonY);
  WideTextField(window, kIncludeId, kFieldX, kIncludeY, kMargin, record->pattern, kFieldCapacity);
  WideTextField(window, kNameId, kFieldX, kNameY, kMargin, record->path, kFieldCapacity);
  WideTextField(window, kTypeId, kFieldX, kTypeY, kMargin, record->type_text, kFieldCapacity);
  // The four folder buttons, shown only when folders are allowed, sit left to right on one row,
  // each its button width plus 4 apart.
  if (!(record->flags & REQF_NO_FOLDERS)) {
    const struct {
      uint32_t id;
      Icon icon;
      const char* help;
    } folder_buttons[] = {{kParentId, Icon::kBackDir, "Parent Directory"},
                          {kShowDirsId, Icon::kShowDir, "Show Directories"},
                          {kNewDirId, Icon::kNewDir, "New Folder"},
                          {kNewAssignId, Icon::kNewAssign, "New Assign"}};
    int x = kMargin;
    for (const auto& button : folder_buttons) {
      IconButton(window, button.id, button.icon, button.help, x, kFolderY);
      x += kIconButtonWidth + 4;
    }
  }
  const int list_height = -kListsY - kListsTopRoom;
  const uint32_t grow = GPLACE_GROW_WIDTH | GPLACE_GROW_HEIGHT;
  dialog.files.entries = record->files;
  dialog.files.header = "File List: [%d]  ";
  dialog.files.icons = EntryIcons::kFiles;
  if (save) {
    // The file list spans the width less both margins and its bar.
    ViewCreate(dialog.files, window, kFilesId, kFilesBarId, kMargin, kListsY, -2 * kMargin - kScrollWidth, list_height, grow);
  } else {
    // Otherwise 153 pixels on the right (130 for the device list, 15 for its bar and 8 of margin)
    // are kept out of the file list.
    const int device_room = kDeviceWidth + kScrollWidth + kMargin;
    ViewCreate(dialog.files, window, kFilesId, kFilesBarId, kMargin, kListsY, -2 * kMargin - kScrollWidth - device_room,
               list_height, grow);
    dialog.devices.entries = record->devices;
    dialog.devices.header = "Device List: [%d]  ";
    dialog.devices.second_text_flag = REQE_VOLUME;
    dialog.devices.icons = EntryIcons::kDevices;
    // The device list is placed from the right edge and keeps its width while growing in height;
    // it shows a volume entry's label.
    ViewCreate(dialog.devices, window, kDevicesId, kDevicesBarId, -device_room, kListsY, kDeviceWidth, list_height,
               GPLACE_FROM_RIGHT | GPLACE_GROW_HEIGHT);
  }
  // Success rests only on the file list and its bar being made.
  return dialog.files.area && dialog.files.bar;
}

// The pop-up list of file types over the type field; choosing one takes its patterns.
void ChooseType(Dialog& dialog) {
  _REQFILE* record = dialog.record;
  // Nothing happens when there are no types or the list cannot be made.
  if (record->type_count <= 0) return;
  _REQLIST* list = ReqListCreate(record->type_count);
  if (!list) return;
  ReqListAddTitle(list, "File Type");
  for (int i = 0; i < record->type_count; ++i)
    ReqListAddItem(list, TypeText(record->types[i]).c_str(), REQI_GROUP1 | REQI_CLICK_CLOSES, static_cast<uint32_t>(i));
  // The stored index is clamped to a valid type before it is highlighted.
  list->current = std::clamp(record->type_index, 0, record->type_count - 1);
  ReqListSetPen(list, list->current, kCurrentTypePen);
  _GADGET* field = Field(dialog, kTypeId);
  // The list's top comes from the type field's coordinate 4 plus 1, and its width from coordinate
  // 2; without the field, the layout values and 200 pixels are used instead.
  const int top = field ? static_cast<int>(GadgetCoords(field, 4)) + 1 : kTypeY + kFieldHeight;
  const int width = field ? static_cast<int>(GadgetCoords(field, 2)) : 200;
  if (ReqListCreateWindow(list, dialog.window, kFieldX, top, width, 0)) ReqListReq(list);
  // The first marked item, if any, becomes the type: its text and patterns replace the two fields,
  // and the file list is rebuilt for the new pattern.
  for (int i = 0; i < list->count; ++i) {
    if (!(list->items[i].flags & REQI_MARKED)) continue;
    record->type_index = i;
    CopyBounded(record->type_text, kFieldCapacity, TypeText(record->types[i]));
    CopyBounded(record->pattern, kFieldCapacity, Bounded(record->types[i].patterns, sizeof record->types[i].patterns - 1));
    FieldChanged(dialog, kTypeId);
    FieldChanged(dialog, kIncludeId);
    RebuildFiles(dialog);
    break;
  }
  ReqListDelete(list);
  Paint(dialog);
}

// Asks for a name with the text requester; returns it when it may name a file or folder.
bool AskName(const char* prompt, std::string_view prefill, std::string* name) {
  // The prefill is cut to fit the 256-byte buffer; each caller checks the returned name with
  // IsPlainName.
  char buffer[kTextBuffer];
  CopyBounded(buffer, sizeof buffer, prefill);
  if (ReqGetSimpleString(buffer, sizeof buffer, prompt) == REQS_CANCELLED) return false;
  *name = buffer;
  return true;
}

// Beeps for a refused or failed action; callers return right after it, leaving the lists
// unchanged.
void Failed() { WindowBeep(700, 200); }

void NewFolder(Dialog& dialog) {
  std::string name;
  if (!AskName("Folder Name", "New Folder", &name)) return;
  // The folder is made as location + name + "/", and only a result of 1 counts as success.
  if (!IsPlainName(name) || FileDirCreate((Where(dialog.record) + name + "/").c_str()) != 1) return Failed();
  RebuildFiles(dialog);
}

void NewAssign(Dialog& dialog) {
  std::string name;
  if (!AskName("Assign Name:", "New Assign", &name)) return;
  // A typed trailing colon is optional; the name is then limited to 30 characters and compared
  // case-insensitively with each existing assign.
  if (!name.empty() && name.back() == ':') name.pop_back();
  constexpr size_t kAssignNameMax = 30;  // 31 with the colon
  if (!IsPlainName(name) || name.size() > kAssignNameMax) return Failed();
  // A new assign never replaces one the station has (CART_INFO: repointed from a file dialog
  // would hide the whole library), nor is one made for a place without a volume.
  const std::string assign = name + ":";
  for (_ASSIGN* entry = FileAssignNext(nullptr); entry; entry = FileAssignNext(entry))
    if (strncasecmp(entry->name, assign.c_str(), sizeof entry->name) == 0) return Failed();
  const std::string target = Where(dialog.record);
  // FileAssignSet gets the name with its colon and the current location; the device list is
  // rebuilt only on success.
  if (dialog.record->volume[0] == '\0' || !FileAssignSet(assign.c_str(), target.c_str())) return Failed();
  RebuildDevices(dialog);
}

// Whether the operator may rename or delete this entry.
bool MayChange(const Dialog& dialog, const ReqFileEntry& entry) {
  // Files may always change; directories may change only when folders are allowed.
  return !(entry.flags & REQE_DIRECTORY) || !(dialog.record->flags & REQF_NO_FOLDERS);
}

void Rename(Dialog& dialog, int index) {
  const ReqFileEntry& entry = dialog.record->files[index];
  if (!MayChange(dialog, entry)) return;
  const std::string old_name = entry.text;
  std::string name;
  if (!AskName("Rename File/Dir", old_name, &name)) return;
  const std::string where = Where(dialog.record);
  // Renames within the current directory, passing the new name before the old one; FileRename must
  // return 0.
  if (!IsPlainName(name) || FileRename(where.c_str(), name.c_str(), where.c_str(), old_name.c_str()) != 0)
    return Failed();
  RebuildFiles(dialog);
}

bool DeleteEntry(const std::string& where, const ReqFileEntry& entry) {
  if (!(entry.flags & REQE_DIRECTORY)) return FileDelete(where.c_str(), entry.text) == 0;
  // Only an empty directory goes: nothing in it is lost by a slip of the key.
  char system_path[4096];
  // A name that is not plain is refused, so the joined path names an entry of the current
  // directory; rmdir removes only empty directories.
  if (!IsPlainName(entry.text) ||
      FilePathToSystem(system_path, sizeof system_path, (where + entry.text).c_str()) != 0)
    return false;
  return rmdir(system_path) == 0;
}

void Delete(Dialog& dialog) {
  // Acts on the current entry, the one the arrow keys move, not on the marked entries.
  const int index = dialog.files.current;
  if (index < 0 || index >= dialog.record->file_count) return;
  const ReqFileEntry entry = dialog.record->files[index];
  if (!MayChange(dialog, entry)) return;
  char question[kTextBuffer + 40];
  std::snprintf(question, sizeof question, "OK To Delete File/Dir <%s>?", Printable(entry.text).c_str());
  // Given no buffer, the simple-string requester only asks the question; nothing is deleted unless
  // the answer is REQS_OK.
  if (ReqGetSimpleString(nullptr, 0, question) != REQS_OK) return;
  if (!DeleteEntry(Where(dialog.record), entry)) return Failed();
  RebuildFiles(dialog);
}

// Marks the clicked entry: alone, or with Ctrl toggled, or with Shift the range from the last
// clicked one when several may be chosen.
void Select(Dialog& dialog, int index, uint32_t qualifier) {
  ReqFileEntry* files = dialog.record->files;
  const int count = dialog.record->file_count;
  const bool several = dialog.record->flags & REQF_MULTIPLE;
  if (several && (qualifier & QUAL_CTRL)) {
    files[index].flags ^= REQE_MARKED;
  } else if (several && (qualifier & QUAL_SHIFT) && dialog.last_clicked >= 0 && dialog.last_clicked < count) {
    // Example: with the last click on 3, a Shift-click on 7 marks entries 3 to 7 and unmarks all
    // others.
    const int from = std::min(index, dialog.last_clicked), to = std::max(index, dialog.last_clicked);
    for (int i = 0; i < count; ++i)
      files[i].flags = i >= from && i <= to ? files[i].flags | REQE_MARKED : files[i].flags & ~REQE_MARKED;
  } else {
    for (int i = 0; i < count; ++i) files[i].flags &= ~REQE_MARKED;
    files[index].flags |= REQE_MARKED;
  }
  // The clicked entry becomes both the anchor and the current entry, scrolled into sight.
  dialog.last_clicked = index;
  ViewSetCurrent(dialog.files, index);
}

// A click (or a key) chose an entry of the file list; returns the outcome.
int Choose(Dialog& dialog, int index, bool twice) {
  _REQFILE* record = dialog.record;
  const ReqFileEntry& entry = record->files[index];
  if (entry.flags & REQE_DIRECTORY) {
    if (twice) {
      // A double click on a directory enters it when the volume and new directory together stay
      // under 255 characters; a single click only selects it.
      const SplitPath into{record->volume, std::string(record->directory) + entry.text + "/", ""};
      if (into.directory.size() + into.volume.size() < kFieldCapacity) GoTo(dialog, into);
      else Failed();
    }
    return kStillAsking;
  }
  CopyBounded(record->name, sizeof record->name, entry.text);
  // A file puts its name in the record and its full path in the name field; a double click
  // confirms it.
  SetPathField(dialog, Where(record) + entry.text);
  return twice ? REQS_OK : kStillAsking;
}

int FileListPress(Dialog& dialog, const _MESSAGE* message) {
  // argument[1] carries the window y of the press, and argument[2] carries its qualifiers.
  const int index = ViewEntryAt(dialog.files, message->argument[1]);
  if (index < 0) return kStillAsking;
  const auto qualifier = static_cast<uint32_t>(message->argument[2]);
  // When renaming is allowed, Alt+click renames instead of selecting.
  if ((qualifier & QUAL_ALT) && (dialog.record->flags & REQF_ALT_RENAME)) {
    Rename(dialog, index);
    return kStillAsking;
  }
  Select(dialog, index, qualifier);
  const int outcome = Choose(dialog, index, qualifier & QUAL_DOUBLECLICK);
  // The list is redrawn only while the requester keeps asking.
  if (outcome == kStillAsking) ViewDraw(dialog.files);
  return outcome;
}

void DeviceListPress(Dialog& dialog, const _MESSAGE* message) {
  const int index = ViewEntryAt(dialog.devices, message->argument[1]);
  if (index < 0) return;
  ReqFileEntry* devices = dialog.record->devices;
  for (int i = 0; i < dialog.record->device_count; ++i) devices[i].flags &= ~REQE_MARKED;
  devices[index].flags |= REQE_MARKED;
  dialog.devices.current = index;
  ViewDraw(dialog.devices);
  // The entry's own text is the path. Example: "Work:" gives volume "Work:" and directory "",
  // while "C::" gives "C:" and ":".
  GoTo(dialog, Split(devices[index].text));
}

int GadgetEvent(Dialog& dialog, _MESSAGE* message) {
  _GADGET* gadget = EventGadget(dialog.window, message);
  if (!gadget) return kStillAsking;
  const uint32_t id = gadget->id;
  // Scroll-bar parts are matched through their parent before ids are checked, so bar events never
  // reach the id checks below.
  if (ViewOwnsBarPart(dialog.files, gadget->parent)) {
    if (ViewScroll(dialog.files, gadget, message)) ViewDraw(dialog.files);
    return kStillAsking;
  }
  if (ViewOwnsBarPart(dialog.devices, gadget->parent)) {
    if (ViewScroll(dialog.devices, gadget, message)) ViewDraw(dialog.devices);
    return kStillAsking;
  }
  if (id == kFilesId) return (message->command & GEV_LEFT_DOWN) ? FileListPress(dialog, message) : kStillAsking;
  if (id == kDevicesId) {
    if (message->command & GEV_LEFT_DOWN) DeviceListPress(dialog, message);
    return kStillAsking;
  }
  if (id == kNameId) {
    // The text procedure edits record->path directly; the name is split from it only when results
    // are given.
    GadgetDefProcText(gadget, message);
    return kStillAsking;
  }
  if (id == kIncludeId) {
    if ((GadgetDefProcText(gadget, message) & kEditEndedByKey) == kEditEndedByKey) RebuildFiles(dialog);
    return kStillAsking;
  }
  if (id == kTypeId) {
    // The type is chosen from the pop-up list, never typed.
    if (gadget->flags & GFLAG_LOCKED) GadgetUnLock(gadget);
    if (message->command & GEV_LEFT_DOWN) ChooseType(dialog);
    return kStillAsking;
  }
  if (id == GID_XIT2 || id == GID_EXIT) {
    GadgetDefProcSys(gadget, message);
    // The window's close gadgets cancel the requester when released over.
    return ReleasedOn(message) ? REQS_CANCELLED : kStillAsking;
  }
  const bool button = id == kOkId || id == kCancelId || id == kParentId || id == kShowDirsId || id == kNewDirId ||
                      id == kNewAssignId;
  if (!button) {
    GadgetDefaultProc(nullptr, message);
    return kStillAsking;
  }
  // Buttons are redrawn on each event and act only when the press is released over them.
  GadgetDraw(gadget, GDRAW_DEFAULT, 0);
  if (!ReleasedOn(message)) return kStillAsking;
  if (id == kOkId) return REQS_OK;
  if (id == kCancelId) return REQS_CANCELLED;
  // Parent walks up one level, possibly from an assign onto the drive it leads to, and shows the
  // result.
  if (id == kParentId) GoTo(dialog, Parent({dialog.record->volume, dialog.record->directory, ""}));
  if (id == kShowDirsId) {
    dialog.show_directories = !dialog.show_directories;
    RebuildFiles(dialog);
  }
  if (id == kNewDirId) NewFolder(dialog);
  if (id == kNewAssignId) NewAssign(dialog);
  Paint(dialog);
  return kStillAsking;
}

int KeyEvent(Dialog& dialog, const _MESSAGE* message) {
  if (message->command != KEY_DOWN) return kStillAsking;
  // The key code is the low 16 bits of argument[3].
  const auto key = static_cast<uint32_t>(message->argument[3]) & 0xFFFF;
  // Delete acts only when the caller allowed the delete key.
  if (key == VKEY_DELETE && (dialog.record->flags & REQF_DELETE_KEY)) {
    Delete(dialog);
    Paint(dialog);
    return kStillAsking;
  }
  if ((key != VKEY_UP && key != VKEY_DOWN) || dialog.record->file_count == 0) return kStillAsking;
  // With no current entry, Down starts at −1 and Up at the count, so they reach the first and last
  // entries; clamping holds the ends.
  const int from = dialog.files.current < 0 ? (key == VKEY_DOWN ? -1 : dialog.record->file_count) : dialog.files.current;
  const int index = std::clamp(from + (key == VKEY_DOWN ? 1 : -1), 0, dialog.record->file_count - 1);
  Select(dialog, index, 0);
  // Choose with twice set to false returns kStillAsking for files and directories alike, so keys
  // fill the name field but never close the requester.
  const int outcome = Choose(dialog, index, false);
  ViewDraw(dialog.files);
  return outcome;
}

int Serve(Dialog& dialog, _MESSAGE* message) {
  // One static table routes gadget, key and repaint events, and the dialog travels as the void
  // pointer.
  static const RequesterEvents kEvents{
      [](void* d, _MESSAGE* m) { return GadgetEvent(*static_cast<Dialog*>(d), m); },
      [](void* d, _MESSAGE* m) { return KeyEvent(*static_cast<Dialog*>(d), m); },
      [](void* d) { Paint(*static_cast<Dialog*>(d)); }};
  return ServeRequester(dialog.window, message, kEvents, &dialog);
}

int Run(Dialog& dialog) {
  // Waits on the calling task's port; a failed lookup or a failed wait cancels.
  _PORT* port = PortFind(nullptr);
  if (!port) return REQS_CANCELLED;
  for (;;) {
    _MESSAGE* message = MsgWait(port, 0, nullptr);
    if (!message) return REQS_CANCELLED;
    const int outcome = Serve(dialog, message);
    if (outcome != kStillAsking) return outcome;
  }
}

void TakeInitial(_REQFILE* record, const Tags& tags) {
  // At most the caller's length, capped at 255, is read from the path; a length of 0 reads up to
  // 255.
  const size_t readable = tags.length > 0 ? std::min<size_t>(static_cast<size_t>(tags.length), kFieldCapacity) : kFieldCapacity;
  CopyBounded(record->path, kFieldCapacity, Bounded(tags.path, readable));
  // A pattern tag wins over the pattern buffer, and an empty pattern becomes "*".
  const char* pattern = tags.pattern ? tags.pattern : tags.pattern_buffer;
  CopyBounded(record->pattern, kFieldCapacity, Bounded(pattern, kFieldCapacity - 1));
  if (!record->pattern[0]) CopyBounded(record->pattern, kFieldCapacity, "*");
  record->types = tags.types;
  record->type_count = CountTypes(tags.types);
  const int index = tags.type_index ? *tags.type_index : 0;
  // An out-of-range type index falls back to 0.
  record->type_index = index >= 0 && index < record->type_count ? index : 0;
  if (record->type_count > 0) CopyBounded(record->type_text, kFieldCapacity, TypeText(record->types[record->type_index]));
  // The initial path is split into volume, directory and name for the first scan.
  const SplitPath split = Split(record->path);
  CopyBounded(record->volume, sizeof record->volume, split.volume);
  CopyBounded(record->directory, sizeof record->directory, split.directory);
  CopyBounded(record->name, sizeof record->name, split.name);
}

void GiveResults(_REQFILE* record, const Tags& tags) {
  // Results come from the name field's text, which the operator may have typed, split again.
  const SplitPath split = Split(record->path);
  CopyBounded(record->volume, sizeof record->volume, split.volume);
  CopyBounded(record->directory, sizeof record->directory, split.directory);
  CopyBounded(record->name, sizeof record->name, split.name);
  const size_t length = static_cast<size_t>(tags.length);
  std::string chosen = record->path;
  // What goes back as the path depends on the flags: the name alone, the directory part or the
  // whole path.
  if (tags.flags & REQF_NAME_ONLY) chosen = split.name;
  else if (tags.flags & REQF_DIRECTORY) chosen = DirectoryOf(record->path);
  // Each output buffer receives at most tags.length bytes, and the chosen type index is written
  // back as well.
  CopyBounded(tags.path, length, chosen);
  CopyBounded(tags.directory, length, Where(record));
  CopyBounded(tags.name, length, split.name);
  CopyBounded(tags.pattern_buffer, length, record->pattern);
  if (tags.type_index) *tags.type_index = record->type_index;
}

}  // namespace

uint64_t ReqFileTagList(void*, _REQFILE** record_out, TagItem* list) {
  // record_out stays null unless a record is handed back.
  if (record_out) *record_out = nullptr;
  const Tags tags = ReadTags(list);
  auto* record = static_cast<_REQFILE*>(MemAlloc(OWNER_TASK, 0, sizeof(_REQFILE), MEMF_LOCAL | MEMF_CLEAR));
  if (!record) return 0;
  record->flags = tags.flags | kOpenedFlag;
  // The file and device arrays are allocated with the record as their owner; a save requester gets
  // no device array.
  record->files = static_cast<ReqFileEntry*>(
      MemAlloc(record, 0, static_cast<long>(sizeof(ReqFileEntry)) * kReqFileMaxFiles, MEMF_LOCAL | MEMF_CLEAR));
  if (!(record->flags & REQF_SAVE))
    record->devices = static_cast<ReqFileEntry*>(
        MemAlloc(record, 0, static_cast<long>(sizeof(ReqFileEntry)) * kReqFileMaxDevices, MEMF_LOCAL | MEMF_CLEAR));
  // Any allocation failure frees the record and returns 0.
  if (!record->files || (!(record->flags & REQF_SAVE) && !record->devices)) {
    MemFree(record);
    return 0;
  }
  TakeInitial(record, tags);
  Dialog dialog;
  dialog.record = record;
  _WINDOW* desktop = WindowCreate(OWNER_TASK, nullptr, WA_DESKTOP, 1);
  int outcome = REQS_CANCELLED;
  // Devices are listed before files, and results are written back only when the requester was not
  // cancelled.
  if (desktop && MakeWindow(dialog, desktop, tags.title)) {
    RebuildDevices(dialog);
    RebuildFiles(dialog);
    Paint(dialog);
    outcome = Run(dialog);
    if (outcome != REQS_CANCELLED) GiveResults(record, tags);
  }
  // Both windows are deleted before returning, so a handed-back record has no window.
  if (record->window) WindowDelete(record->window);
  record->window = nullptr;
  if (desktop) WindowDelete(desktop);
  // Bit 0 is set when the choice is confirmed, and bit 32 when the record goes to the caller, who
  // releases it with ReqFileFree. Example: confirmed and handed back gives 0x100000001.
  const uint64_t confirmed = outcome != REQS_CANCELLED ? 1 : 0;
  if (!record_out) {
    MemFree(record);
    return confirmed;
  }
  *record_out = record;
  return confirmed | uint64_t{1} << 32;
}

uint64_t ReqFileSimple(_WINDOW* parent, uint32_t flags, char* path, int length, const char* title, const char* pattern) {
  // The third, zeroed type ends the type list, since CountTypes stops at an empty name.
  ReqFileType types[3] = {};
  CopyBounded(types[0].name, sizeof types[0].name, "Native");
  CopyBounded(types[0].patterns, sizeof types[0].patterns, Bounded(pattern, sizeof types[0].patterns - 1));
  CopyBounded(types[1].name, sizeof types[1].name, "All");
  CopyBounded(types[1].patterns, sizeof types[1].patterns, "*.*");
  // The caller's pattern is also the starting pattern, and type index 0 makes "Native" the type
  // shown first.
  return ReqFileTag(nullptr, nullptr, REQF_TAG_WINDOW, parent, REQF_TAG_FLAGS, flags, REQF_TAG_LENGTH, length,
                    REQF_TAG_PATH, path, REQF_TAG_TITLE, title, REQF_TAG_PATTERN, pattern, REQF_TAG_TYPES, types);
}

int ReqFileFree(_REQFILE* record) {
  // A null record is ignored, and the result is 0 in every case.
  if (record) MemFree(record);
  return 0;
}
