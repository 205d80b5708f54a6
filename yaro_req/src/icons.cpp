// The requesters' icons, drawn as pixel art: one character a pixel, '.' clear.
#include "icons.h"

#include <array>
#include <cstring>

#include "req_internal.h"
#include "yaro/gadget.h"

namespace yaro::req {
namespace {

// One icon's resource name and its kIconSize rows of art characters. kArt is indexed by Icon's
// value, so its entries must stay in the enumerators' order.
struct IconArt {
  const char* name;
  const char* rows[kIconSize];  // from the top
};

// In the order of Icon.
constexpr IconArt kArt[kIconCount] = {
    {"REQF_BACKDIR",
     {"............",
      ".oooo.......",
      "oyyyyo......",
      "oyyyyykoooo.",
      "oyyyykkkyyyo",
      "oyyykkkkkyyo",
      "oyyyyykyyyyo",
      "oyyyyykyyyyo",
      "oyyyyykkkkyo",
      "oyyyyyyyyyyo",
      ".oooooooooo.",
      "............"}},
    {"REQF_SHOWDIR",
     {"kkkkkkkkkkkk",
      "kwwwwwwwwwwk",
      "kwoowkkkkkwk",
      "kwyywwwwwwwk",
      "kwwwwwwwwwwk",
      "kwoowkkkkkwk",
      "kwyywwwwwwwk",
      "kwwwwwwwwwwk",
      "kwoowkkkkkwk",
      "kwyywwwwwwwk",
      "kwwwwwwwwwwk",
      "kkkkkkkkkkkk"}},
    {"REQF_NEWDIR",
     {".........G..",
      ".oooo....G..",
      "oyyyyo.GGGGG",
      "oyyyyyoooG..",
      "oyyyyyyyyGyo",
      "oyyyyyyyyyyo",
      "oyyyyyyyyyyo",
      "oyyyyyyyyyyo",
      "oyyyyyyyyyyo",
      "oyyyyyyyyyyo",
      ".oooooooooo.",
      "............"}},
    {"REQF_NEWASSIGN",
     {".........G..",
      "..bbb....G..",
      ".b...b.GGGGG",
      ".b...b...G..",
      ".b...b...G..",
      ".bbbbb......",
      ".b...b..bb..",
      ".b...b..bb..",
      ".b...b......",
      ".b...b..bb..",
      ".b...b..bb..",
      "............"}},
    {"REQF_TYPE_DIR",
     {"............",
      ".oooo.......",
      "oyyyyo......",
      "oyyyyyooooo.",
      "oyyyyyyyyyyo",
      "oyyyyyyyyyyo",
      "oyyyyyyyyyyo",
      "oyyyyyyyyyyo",
      "oyyyyyyyyyyo",
      "oyyyyyyyyyyo",
      ".oooooooooo.",
      "............"}},
    {"REQF_TYPE_CD",
     {"....kkkk....",
      "..kkllllkk..",
      ".kllllllwlk.",
      ".klllllwllk.",
      "kllllkkllllk",
      "klllkwwklllk",
      "klllkwwklllk",
      "kllllkkllllk",
      ".kllllllllk.",
      ".kllllllllk.",
      "..kkllllkk..",
      "....kkkk...."}},
    {"REQF_TYPE_DISK",
     {"............",
      "............",
      "............",
      ".kkkkkkkkkk.",
      ".kwwwwwwwwk.",
      ".kllllllllk.",
      ".kllllllllk.",
      ".klllllllGk.",
      ".kggggggggk.",
      ".kkkkkkkkkk.",
      "............",
      "............"}},
    {"REQF_TYPE_REMOTE",
     {"............",
      ".kkkkkkkkkk.",
      ".kwwwwwwwwk.",
      ".kllllllllk.",
      ".klllllllGk.",
      ".kggggggggk.",
      ".kkkkkkkkkk.",
      ".....kk.....",
      ".....kk.....",
      "kkkkkkkkkkkk",
      "............",
      "............"}},
    {"REQF_TYPE_REMOVE",
     {"kkkkkkkkkkk.",
      "kbbwwwwwwbbk",
      "kbbwwwwwwbbk",
      "kbbwwwwwwbbk",
      "kbbbbbbbbbbk",
      "kbbbbbbbbbbk",
      "kbbgggggbbbk",
      "kbbgkkggbbbk",
      "kbbgkkggbbbk",
      "kbbgggggbbbk",
      "kbbgggggbbbk",
      "kkkkkkkkkkkk"}},
    {"REQF_TYPE_ASSIGN",
     {"............",
      "..bbb.......",
      ".b...b......",
      ".b...b......",
      ".b...b..bb..",
      ".bbbbb..bb..",
      ".b...b......",
      ".b...b......",
      ".b...b..bb..",
      ".b...b..bb..",
      "............",
      "............"}},
};

// Checks at compile time that every row of every icon has its terminating NUL exactly at index
// kIconSize. The loop therefore reads one past the art, up to i == kIconSize. An 11-character row
// fails at i = 11, where there is a NUL but i is not 12. A 13-character row fails at i = 12, where
// there is no NUL. A short row returns before anything past its end is read.
constexpr bool ArtIsWhole() {
  for (const IconArt& art : kArt)
    for (const char* row : art.rows)
      for (int i = 0; i <= kIconSize; ++i)
        if ((row[i] == '\0') != (i == kIconSize)) return false;
  return true;
}
static_assert(ArtIsWhole(), "every icon is 12 rows of 12 pixels");

// The value PixelOf gives for '.' and any other unlisted character. Every listed colour fits in 24
// bits, so it cannot equal this.
constexpr uint32_t kClear = 0xFFFFFFFF;

// Case matters here: 'g' and 'G' are different colours. Any character not listed is clear.
uint32_t PixelOf(char c) {
  switch (c) {
    case 'k': return 0x000000;
    case 'w': return 0xFFFFFF;
    case 'l': return 0xC0C0C0;
    case 'g': return 0x808080;
    case 'y': return 0xF0C850;  // folder
    case 'o': return 0x9C7418;  // folder edge
    case 'b': return 0x2050C0;
    case 'G': return 0x20A040;
    default: return kClear;
  }
}

// This does no range check. The caller must pass one of Icon's kIconCount values, and the same
// holds for IconName.
const IconArt& ArtOf(Icon icon) { return kArt[static_cast<int>(icon)]; }

// The icon's pixels, clear ones taking what clear() gives for each.
template <class Clear>
void Fill(Icon icon, uint32_t* pixels, Clear clear) {
  const IconArt& art = ArtOf(icon);
  for (int row = 0; row < kIconSize; ++row)
    for (int x = 0; x < kIconSize; ++x) {
      // Art is read row-major from the top. pixels must hold kIconSize × kIconSize values, laid
      // out the same way.
      const uint32_t pixel = PixelOf(art.rows[row][x]);
      // Only clear pixels call clear(x, row), with row 0 at the top; every other pixel keeps its
      // art colour.
      pixels[row * kIconSize + x] = pixel == kClear ? clear(x, row) : pixel;
    }
}

// Holds both the pixel arrays and the _BITMAPs that point into them, so the two must live
// together. IconOnFace keeps a single static one for the process.
struct FaceIcons {
  std::array<std::array<uint32_t, kIconSize * kIconSize>, kIconCount> pixels;
  std::array<_BITMAP, kIconCount> bitmaps;
  FaceIcons() {
    // The face colour is looked up once, when the object is built, and every clear pixel of every
    // icon takes it.
    const uint32_t face = ImgColourMap(kFace);
    for (int i = 0; i < kIconCount; ++i) {
      Fill(static_cast<Icon>(i), pixels[i].data(), [face](int, int) { return face; });
      // The bitmap borrows pixels[i] from this same object rather than holding its own pixels.
      bitmaps[i] = {kIconSize, kIconSize, pixels[i].data()};
    }
  }
};

// The buttons' looks: raised, or sunk while selected or pressed, with the icon in the middle.
struct ButtonLook {
  // Three draw elements chained through their first field: raised → sunk → icon → none.
  GadgetDrawElement raised, sunk, icon;
};
// Built once, as a static inside IconButton. Buttons keep pointers into looks, and all buttons
// with the same icon share one ButtonLook.
struct ButtonLooks {
  std::array<ButtonLook, kIconCount> looks;
  ButtonLooks() {
    // The grow-width and grow-height placement bits, shifted up 8 into the flags word, so the
    // bevels cover the whole button.
    const uint32_t whole = (GPLACE_GROW_WIDTH | GPLACE_GROW_HEIGHT) << 8;
    const uint32_t light = PaletteColour(10), shadow = PaletteColour(11);
    for (int i = 0; i < kIconCount; ++i) {
      ButtonLook& look = looks[i];
      // The raised bevel is drawn in the normal and disabled states, and the sunk one in the
      // selected and pressed states. Both are filled with kFace.
      look.raised = {&look.sunk, (DRAWS_NORMAL | DRAWS_DISABLED) | whole | DrawElementType(DRAW_BEVEL_RAISED) | DRAWF_FILL,
                     0, 0, 0, 0, kFace, light, shadow, nullptr, 0};
      look.sunk = {&look.icon, (DRAWS_SELECTED | DRAWS_PRESSED) | whole | DrawElementType(DRAW_BEVEL_RECESSED) | DRAWF_FILL,
                   0, 0, 0, 0, kFace, light, shadow, nullptr, 0};
      // The icon is centred by integer halves. For a 52 × 19 button that gives (52 − 12) / 2 = 20
      // across and (19 − 12) / 2 = 3 up, so the odd pixel goes to the top.
      look.icon = {nullptr, DrawElementType(DRAW_BITMAP), (kIconButtonWidth - kIconSize) / 2,
                   (kIconButtonHeight - kIconSize) / 2, kIconSize, kIconSize, 0, 0, 0, IconOnFace(static_cast<Icon>(i)), 0};
    }
  }
};

}  // namespace

const char* IconName(Icon icon) { return ArtOf(icon).name; }

// A linear strcmp search over all kIconCount names. A null name returns false, and *icon is
// written only on a match.
bool IconByName(const char* name, Icon* icon) {
  for (int i = 0; name && i < kIconCount; ++i)
    if (std::strcmp(kArt[i].name, name) == 0) {
      *icon = static_cast<Icon>(i);
      return true;
    }
  return false;
}

// The first call builds every icon's bitmap at once. The returned pointer stays valid for the rest
// of the process.
const _BITMAP* IconOnFace(Icon icon) {
  static const FaceIcons icons;
  return &icons.bitmaps[static_cast<int>(icon)];
}

// Clear pixels are filled with what the window already shows at those spots before the copy, so
// they look unchanged.
void IconDraw(_WINDOW* window, Icon icon, int x, int y) {
  std::array<uint32_t, kIconSize * kIconSize> pixels;
  // Bitmap rows count from the top, the window's from the bottom.
  Fill(icon, pixels.data(), [&](int px, int row) {
    // The read-back value is masked to 24 bits, the width of PixelOf's colours. For example, with
    // y = 100, art row 0 reads window row 111 and row 11 reads 100, which makes (x, y) the
    // bottom-left corner.
    return static_cast<uint32_t>(ImgGetPixel(window, x + px, y + kIconSize - 1 - row)) & 0xFFFFFF;
  });
  const _BITMAP bitmap{kIconSize, kIconSize, pixels.data()};
  // The image state is saved because ImgSetFrontMix changes it, and restored after the copy.
  // MIX_COPY makes the bitmap replace the pixels rather than mix with them.
  const ImageState saved = window->image;
  ImgSetFrontMix(window, MIX_COPY);
  ImgCopy(window, x, y, 0, 0, &bitmap, 0, 0, 0, 0, 0, 0);
  window->image = saved;
}

// *icon is left untouched whenever this returns false. In the file list only directories get an
// icon. In the device list an assign wins over any drive or volume flag. After that, the low four
// bits pick the icon: for example, a drive with low bits 5 gets kTypeCd, and one with 3 gets
// kTypeDisk.
bool EntryIcon(uint32_t flags, bool device_list, Icon* icon) {
  if (!device_list) {
    if (flags & REQE_DIRECTORY) *icon = Icon::kTypeDir;
    return flags & REQE_DIRECTORY;
  }
  if (flags & REQE_ASSIGN) {
    *icon = Icon::kTypeAssign;
    return true;
  }
  if (!(flags & (REQE_DRIVE | REQE_VOLUME))) return false;
  switch (flags & 0xF) {
    case 2: *icon = Icon::kTypeRemove; break;
    case 4: *icon = Icon::kTypeRemote; break;
    case 5: *icon = Icon::kTypeCd; break;
    default: *icon = Icon::kTypeDisk; break;  // fixed, RAM disk, unknown
  }
  return true;
}

// If PushButton fails this returns null without setting any tags. On success the button draws from
// the shared static look for its icon, starting at the raised element.
_GADGET* IconButton(_WINDOW* window, uint32_t id, Icon icon, const char* help, int x, int y) {
  static const ButtonLooks looks;
  _GADGET* button = PushButton(window, id, nullptr, x, y, kIconButtonWidth, kIconButtonHeight);
  if (button)
    GadgetSetUpTags(button, yaro_detail::TagArray(GA_DRAW1, &looks.looks[static_cast<int>(icon)].raised, GA_HELP, help).data());
  return button;
}

}  // namespace yaro::req
