// The requesters' own small images: the four folder buttons' and the list entries' types,
// known by their resource names ("REQF_BACKDIR" …), kept as pixel art in the code.
#pragma once
#include <cstdint>

#include "yaro/gadget.h"
#include "yaro/image.h"
#include "yaro/req.h"

namespace yaro::req {

enum class Icon { kBackDir, kShowDir, kNewDir, kNewAssign, kTypeDir, kTypeCd, kTypeDisk, kTypeRemote, kTypeRemove, kTypeAssign };
constexpr int kIconCount = 10;
constexpr int kIconSize = 12;

// The icon's resource name.
const char* IconName(Icon icon);
// The icon by its resource name; false for a name that is none of them.
bool IconByName(const char* name, Icon* icon);
// The icon on the requesters' face colour, made once and kept for the process.
const _BITMAP* IconOnFace(Icon icon);
// Draws the icon with its bottom-left corner at (x, y); its clear pixels keep what is there.
void IconDraw(_WINDOW* window, Icon icon, int x, int y);
// The icon of a list entry: directories of the file list; assigns, drives and volumes (by
// their drive type) of the device list. False when the entry has none.
bool EntryIcon(uint32_t flags, bool device_list, Icon* icon);
// A push button of kIconButtonWidth × kIconButtonHeight showing the icon in place of a text;
// the help text is its quick help.
constexpr int kIconButtonWidth = 52, kIconButtonHeight = 19;
_GADGET* IconButton(_WINDOW* window, uint32_t id, Icon icon, const char* help, int x, int y);

}  // namespace yaro::req
