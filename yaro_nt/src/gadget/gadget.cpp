// Gadget records: creation and its tags, geometry, lookup, the input lock and deletion.
#include <algorithm>
#include <cstring>

#include "gadget/gadget_internal.h"
#include "window/backend.h"
#include "yaro/gadget.h"
#include "yaro/image.h"
#include "yaro/list_range.h"
#include "yaro/memory.h"

using yaro::win::Extra;

namespace {

// Runs only while the window still has a surface. It drops the frame's references and the window's
// references (lock holder and last scan target) to the gadget, so GadgetScan never reaches a
// deleted gadget.
void ForgetGadget(_GADGET* gadget) {
  if (!gadget->window || !gadget->window->surface) return;
  yaro::win::FrameForgetGadget(gadget);
  yaro::win::WindowExtra* extra = Extra(gadget->window);
  if (extra->locked == gadget) extra->locked = nullptr;
  if (extra->last == gadget) extra->last = nullptr;
}

// The free callback given to ResourceCreate: it forgets the gadget, then unlinks it from whatever
// list holds it. The link is removed only when both neighbours are set, so a gadget never inserted
// is skipped, and zeroing it afterwards keeps a second call from unlinking again.
void FreeGadget(void* user) {
  auto* gadget = static_cast<_GADGET*>(user);
  ForgetGadget(gadget);
  if (gadget->link.next && gadget->link.prev) NodeRemove(&gadget->link);
  gadget->link = {};
}

// A system code sets the kind and the standard masks: a press inside, and while held the
// release and the pointer's coming and going anywhere.
void SetSystemDefaults(_GADGET* gadget) {
  // Called when GA_ID is met in the tag walk, so kind and masks given earlier in the list are
  // replaced while later tags override these defaults. GID_WODR gets the masks but no help text.
  gadget->kind = GKIND_SYSTEM;
  gadget->flags |= GFLAG_ACTIVE;
  gadget->report_mask = GMASK_INSIDE | GEV_LEFT_DOWN | GEV_ENTER | GEV_LEAVE;
  gadget->report_mask_locked = GEV_LEFT_UP | GEV_ENTER | GEV_LEAVE | GEV_MOVE;
  if (gadget->id == GID_EXIT) gadget->help = "Exit - Double Click";
  if (gadget->id == GID_XIT2) gadget->help = "Exit";
  if (gadget->id == GID_WMIN) gadget->help = "Minimize";
}

// The ids for which GA_ID applies SetSystemDefaults.
bool IsSystemId(uint32_t id) { return id == GID_EXIT || id == GID_XIT2 || id == GID_WMIN || id == GID_WODR; }

// Text fields: a press inside takes the input lock, a press outside gives it back; while
// locked the field hears the mouse and keys wherever they happen.
void SetTextDefaults(_GADGET* gadget, GadgetTextField* field) {
  // Lock mode 6 takes the lock on any press. Release mode 2 lets go when the unselect mask yields,
  // which here is a left press outside while locked.
  gadget->flags |= GFLAG_ACTIVE | GadgetLockMode(6) | GadgetReleaseMode(2);
  gadget->report_mask = GMASK_INSIDE | GEV_LEFT_DOWN | GEV_ACTIVE;
  gadget->report_mask_locked = GEV_LEFT_DOWN | GEV_MOVE_LEFT | GEV_KEY_DOWN | GEV_KEY_UP | GEV_INACTIVE | GEV_RIGHT_UP;
  gadget->unselect_mask = GMASK_OUTSIDE | GMASK_LOCKED | GEV_LEFT_DOWN;
  field->text_pen = PaletteColour(3);
  field->back_pen = PaletteColour(10);
  field->mark_text_pen = PaletteColour(10);
  field->mark_back_pen = PaletteColour(12);
  field->margin_x = 4;
  field->margin_y = 3;
}

// Creates the text-field record on first need and returns the same one afterwards; it is null only
// when allocation fails. Creating it switches the kind to text, keeping the bits outside
// GKIND_MASK, and runs SetTextDefaults, which overwrites the masks. So GA_REPORT and similar tags
// placed before the first text tag are lost.
GadgetTextField* TextFieldOf(_GADGET* gadget) {
  if (gadget->kind_data) return static_cast<GadgetTextField*>(gadget->kind_data);
  auto* field = static_cast<GadgetTextField*>(MemAlloc(gadget, 0, sizeof(GadgetTextField), MEMF_LOCAL | MEMF_CLEAR));
  if (!field) return nullptr;
  gadget->kind_data = field;
  gadget->kind = (gadget->kind & ~GKIND_MASK) | GKIND_TEXT;
  SetTextDefaults(gadget, field);
  return field;
}

// The text-field tags, applied after the walk so that their order does not matter.
struct TextTags {
  // Set when any text tag was seen; this is what makes GadgetSetUpTags call ApplyTextTags.
  bool any = false;
  // -1 means no GT_CAPACITY was given; the tag itself stores 0 to kTextFieldCapacityMax.
  int capacity = -1;
  const char* copy = nullptr;
  // Cleared by GT_TEXT_COPY_ONLY, so the copy fills the field but leaves gadget->text alone.
  bool copy_sets_label = true;
  char* caller_buffer = nullptr;
};

// Three cases, in priority order. A caller buffer is used in place. Otherwise a copy, or a
// capacity with no buffer yet, allocates a new zeroed buffer. Otherwise the buffer is kept. In
// every case cursor, anchor and scroll are then clamped to the text now held.
void ApplyTextTags(_GADGET* gadget, const TextTags& tags) {
  GadgetTextField* field = TextFieldOf(gadget);
  if (!field) return;
  if (tags.caller_buffer) {
    field->buffer = tags.caller_buffer;
    // Capacity comes from GT_CAPACITY, else the field's earlier capacity, else the text's length
    // plus one. For example, a buffer holding "abc" with neither gives 4, and byte 3 is set to the
    // terminator.
    const int given = tags.capacity > 0 ? tags.capacity : field->capacity;
    field->capacity = given > 0 ? std::min(given, kTextFieldCapacityMax)
                                : static_cast<int>(strnlen(tags.caller_buffer, kTextFieldCapacityMax - 1)) + 1;
    field->buffer[field->capacity - 1] = '\0';
    gadget->text = field->buffer;
  } else if (tags.copy || (tags.capacity > 0 && !field->buffer)) {
    const int length = tags.copy ? static_cast<int>(strnlen(tags.copy, kTextFieldCapacityMax - 1)) : 0;
    // At least the copy plus its terminator, at least the requested capacity, and within
    // 1..kTextFieldCapacityMax. Copying "hello" with capacity 0 gives 6; with capacity 20 it gives
    // 20.
    const int capacity = std::clamp(std::max(tags.capacity, length + 1), 1, kTextFieldCapacityMax);
    auto* buffer = static_cast<char*>(MemAlloc(gadget, 0, capacity, MEMF_LOCAL | MEMF_CLEAR));
    // On allocation failure the old buffer and capacity stay as they were.
    if (!buffer) return;
    // The old buffer is freed only when it is not also the label. The new buffer was allocated
    // cleared, so the copy ends terminated.
    if (field->buffer && field->buffer != gadget->text) MemFree(field->buffer);
    if (tags.copy) std::memcpy(buffer, tags.copy, std::min(length, capacity - 1));
    field->buffer = buffer;
    field->capacity = capacity;
    if (tags.copy_sets_label) gadget->text = buffer;
  }
  // Positions set by tags may lie past the text; clamping keeps each within 0..length.
  const int length = field->buffer ? static_cast<int>(std::strlen(field->buffer)) : 0;
  field->cursor = std::clamp(field->cursor, 0, length);
  field->anchor = std::clamp(field->anchor, 0, length);
  field->scroll = std::clamp(field->scroll, 0, length);
}

}  // namespace

// Applies a tag list to an existing gadget in list order, so a later tag overrides an earlier one
// for the same field; returns the gadget, or null for a null gadget. Text-field tags create the
// field record as soon as one is met, while capacity and buffer tags are only gathered and applied
// after the walk.
_GADGET* GadgetSetUpTags(_GADGET* gadget, TagItem* tags) {
  if (!gadget) return nullptr;
  TextTags text;
  // Every text tag goes through here, so text.any records that ApplyTextTags must run.
  auto field = [&]() -> GadgetTextField* {
    text.any = true;
    return TextFieldOf(gadget);
  };
  TagListWalk(tags, [&](uintptr_t tag, uintptr_t value) {
    const int v = static_cast<int>(value);
    const auto colour = static_cast<uint32_t>(value);
    // GT_MARGIN_X..GT_OPTIONS form one range of text tags. If the field cannot be allocated, the
    // tag is ignored.
    if (tag >= GT_MARGIN_X && tag <= GT_OPTIONS) {
      GadgetTextField* f = field();
      if (!f) return;
      switch (tag) {
        case GT_MARGIN_X: case GT_INNER_X: f->margin_x = std::clamp(v, 0, 1000); break;
        case GT_MARGIN_Y: case GT_INNER_Y: f->margin_y = std::clamp(v, 0, 1000); break;
        // Capacity and buffers are held back for ApplyTextTags; the other text tags write straight
        // into the field.
        case GT_CAPACITY: text.capacity = std::clamp(v, 0, kTextFieldCapacityMax); break;
        case GT_VISIBLE: f->visible = std::clamp(v, 0, kTextFieldCapacityMax); break;
        case GT_SCROLL: f->scroll = std::max(v, 0); break;
        case GT_CURSOR: f->cursor = f->anchor = std::max(v, 0); break;
        case GT_TEXT_PEN: f->text_pen = colour; break;
        case GT_BACK_PEN: f->back_pen = colour; break;
        case GT_MARK_TEXT_PEN: f->mark_text_pen = colour; break;
        case GT_MARK_BACK_PEN: f->mark_back_pen = colour; break;
        // A null copy pointer is taken as an empty string, which still allocates a buffer.
        case GT_TEXT_COPY: text.copy = value ? reinterpret_cast<const char*>(value) : ""; break;
        case GT_TEXT_COPY_ONLY:
          text.copy = value ? reinterpret_cast<const char*>(value) : "";
          text.copy_sets_label = false;
          break;
        case GT_TEXT_BUFFER: text.caller_buffer = reinterpret_cast<char*>(value); break;
        case GT_OPTIONS:
          f->options = colour;
          f->overwrite = colour & TEXTO_OVERWRITE;
          break;
        default: break;
      }
      return;
    }
    switch (tag) {
      case GA_X: gadget->x = v; break;
      case GA_Y: gadget->y = v; break;
      case GA_WIDTH: gadget->width = v; break;
      case GA_HEIGHT: gadget->height = v; break;
      // The GA_ADD_ tags add to whatever an earlier tag or an earlier call set.
      case GA_ADD_X: gadget->x += v; break;
      case GA_ADD_Y: gadget->y += v; break;
      case GA_ADD_WIDTH: gadget->width += v; break;
      case GA_ADD_HEIGHT: gadget->height += v; break;
      case GA_BEVEL_X: gadget->bevel_x = v; break;
      case GA_BEVEL_Y: gadget->bevel_y = v; break;
      case GA_KIND:
        gadget->kind = static_cast<uint32_t>(value);
        // A text kind also creates the field record, and with it the text defaults.
        if ((gadget->kind & GKIND_MASK) == GKIND_TEXT) field();
        break;
      case GA_FLAGS: gadget->flags = static_cast<uint32_t>(value); break;
      case GA_REPORT: gadget->report_mask = static_cast<uint32_t>(value); break;
      case GA_REPORT_LOCKED: gadget->report_mask_locked = static_cast<uint32_t>(value); break;
      case GA_SELECT: gadget->select_mask = static_cast<uint32_t>(value); break;
      case GA_UNSELECT: gadget->unselect_mask = static_cast<uint32_t>(value); break;
      case GA_ID:
        gadget->id = static_cast<uint32_t>(value);
        // A system id applies SetSystemDefaults at once, replacing any kind and masks given before
        // GA_ID.
        if (IsSystemId(gadget->id)) SetSystemDefaults(gadget);
        break;
      case GA_WORD: gadget->word = value; break;
      case GA_TEXT: gadget->text = reinterpret_cast<char*>(value); break;
      case GA_USER: gadget->user[0] = value; break;
      case GA_PROC_MASK1: gadget->proc_mask[0] = static_cast<uint32_t>(value); break;
      case GA_PROC1: gadget->proc[0] = reinterpret_cast<GadgetProc>(value); break;
      case GA_PROC_MASK2: gadget->proc_mask[1] = static_cast<uint32_t>(value); break;
      case GA_PROC2: gadget->proc[1] = reinterpret_cast<GadgetProc>(value); break;
      case GA_STATE: gadget->state = static_cast<uint32_t>(value); break;
      case GA_HELP: gadget->help = reinterpret_cast<const char*>(value); break;
      case GA_DRAW1: gadget->draw_list[0] = reinterpret_cast<void*>(value); break;
      case GA_DRAW2: gadget->draw_list[1] = reinterpret_cast<void*>(value); break;
      case GA_DRAW3: gadget->draw_list[2] = reinterpret_cast<void*>(value); break;
      // kTextFieldLook selects the text-field look by creating the field; any other value becomes
      // the first draw list.
      case GA_DRAW_STANDARD:
        if (value == kTextFieldLook) field();
        else gadget->draw_list[0] = reinterpret_cast<void*>(value);
        break;
      case GA_DRAW_PROC: gadget->custom_draw = reinterpret_cast<void*>(value); break;
      case GA_EDIT_CALLBACK: gadget->edit_callback = reinterpret_cast<void*>(value); break;
      default:
        // GA_USER1..GA_USER4 fill user[1]..user[4], while GA_USER fills user[0]. Unknown tags are
        // ignored.
        if (tag >= GA_USER1 && tag <= GA_USER4) gadget->user[tag - GA_USER1 + 1] = value;
        break;
    }
  });
  if (text.any) ApplyTextTags(gadget, text);
  return gadget;
}

// Creates a gadget in two walks over the same tags: this walk gathers where the gadget goes, then
// GadgetSetUpTags sets its fields and ignores the placement tags. Returns null, with nothing
// created, when no window with a surface is known or allocation fails.
_GADGET* GadgetCreateTags(_WINDOW* window, YaroList* list, TagItem* tags) {
  _GADGET** out = nullptr;
  _GADGET* parent = nullptr;
  _GADGET* after = nullptr;
  long extra_bytes = 0;
  TagListWalk(tags, [&](uintptr_t tag, uintptr_t value) {
    switch (tag) {
      case GA_OUT: out = reinterpret_cast<_GADGET**>(value); break;
      case GA_LIST: list = reinterpret_cast<YaroList*>(value); break;
      // GA_AFTER's value is the address of a gadget pointer, read now. A null address or a null
      // pointer means no anchor.
      case GA_AFTER: after = value ? *reinterpret_cast<_GADGET**>(value) : nullptr; break;
      case GA_CHILD_OF: parent = reinterpret_cast<_GADGET*>(value); break;
      // The window argument takes precedence over GA_WINDOW.
      case GA_WINDOW: if (!window) window = reinterpret_cast<_WINDOW*>(value); break;
      // Extra bytes are allocated after the _GADGET record and capped at 1 MiB.
      case GA_EXTRA: extra_bytes = std::clamp<long>(static_cast<long>(value), 0, 1 << 20); break;
      default: break;
    }
  });
  if (!window || !window->surface) return nullptr;
  // A child gadget is a resource of its parent, so it goes before it.
  auto* gadget = static_cast<_GADGET*>(ResourceCreate(parent ? static_cast<void*>(parent) : window, 0, static_cast<long>(sizeof(_GADGET)) + extra_bytes,
                                                      RES_TAG_FLAGS, MEMF_LOCAL | MEMF_CLEAR, RES_TAG_ID,
                                                      GADGET_RESOURCE_ID, RES_TAG_FREE_CALLBACK, FreeGadget));
  if (!gadget) return nullptr;
  gadget->node_type = GADGET_NODE_TYPE;
  gadget->window = window;
  // The children list must be ready before any child can be appended to it.
  ListNew(&gadget->children);
  GadgetSetUpTags(gadget, tags);
  // Parent comes first, then GA_AFTER, then the list. A child is appended to its parent's
  // children, and the parent is marked so FindTarget searches them.
  if (parent) {
    gadget->parent = parent;
    gadget->group = parent;
    parent->flags |= GFLAG_CHILDREN;
    ListAddTail(&parent->children, &gadget->link);
  } else if (after) {
    NodeInsertAfter(&after->link, &gadget->link);
  } else {
    // GA_LIST overrides the list argument. With neither, the gadget joins the window's own list,
    // which is the list GadgetFind and GadgetValid search.
    ListAddTail(list ? list : &window->gadgets, &gadget->link);
  }
  // A gadget created with GFLAG_LOCKED becomes the window's lock holder directly, without going
  // through GadgetLock.
  if (gadget->flags & GFLAG_LOCKED) Extra(window)->locked = gadget;
  // GA_OUT receives the same pointer that is returned.
  if (out) *out = gadget;
  return gadget;
}

// Deletion goes through the resource system, which calls FreeGadget. The result is 1 whether or
// not a gadget was given.
int GadgetDelete(_GADGET* gadget) {
  if (gadget) ResourceDelete(gadget);
  return 1;
}

// Searches only the window's top-level list, in order. A child, or a gadget in another list, is
// not found, and the first of duplicate ids wins.
_GADGET* GadgetFind(_WINDOW* window, uint32_t id) {
  if (!window) return nullptr;
  for (_GADGET* gadget : ListRange<_GADGET>(&window->gadgets))
    if (gadget->id == id) return gadget;
  return nullptr;
}

// Resolves the gadget's box against the window using the placement bits (flags bits 8–13). A what
// of 0..5 returns x, y, width, height, y+height-1 or x+width-1. A value above 15 is taken as the
// address of five ints, which receive the first five values; 6..15 return 0.
intptr_t GadgetCoords(_GADGET* gadget, uintptr_t what) {
  if (!gadget || !gadget->window) return 0;
  const _WINDOW* window = gadget->window;
  const uint32_t place = gadget->flags >> 8 & 0x3F;
  int x = gadget->x, y = gadget->y, width = gadget->width, height = gadget->height;
  // The placement offsets apply independently and can combine. For example, x = -20 with
  // GPLACE_FROM_RIGHT in a window 300 wide gives 280.
  if (place & GPLACE_ORIGIN) x += window->image.origin_x, y += window->image.origin_y;
  if (place & GPLACE_FROM_TOP) y += window->height;
  if (place & GPLACE_FROM_RIGHT) x += window->width;
  if (place & GPLACE_GROW_WIDTH) width += window->width;
  if (place & GPLACE_GROW_HEIGHT) height += window->height;
  const intptr_t values[6] = {x, y, width, height, y + height - 1, x + width - 1};
  if (what <= 5) return values[what];
  if (what > 15) {
    auto* area = reinterpret_cast<int*>(what);
    for (int i = 0; i < 5; ++i) area[i] = static_cast<int>(values[i]);
  }
  return 0;
}

// Makes the gadget the window's lock holder, clearing GFLAG_LOCKED on any other holder. Returns
// the previous holder, which may be the gadget itself or null.
_GADGET* GadgetLock(_GADGET* gadget) {
  if (!gadget || !gadget->window) return nullptr;
  yaro::win::WindowExtra* extra = Extra(gadget->window);
  _GADGET* previous = extra->locked;
  if (previous && previous != gadget) previous->flags &= ~GFLAG_LOCKED;
  extra->locked = gadget;
  gadget->flags |= GFLAG_LOCKED;
  return previous;
}

// Releases whichever gadget holds the window's lock, not necessarily the one given; the argument
// only names the window. Returns that holder or null.
_GADGET* GadgetUnLock(_GADGET* gadget) {
  if (!gadget || !gadget->window) return nullptr;
  yaro::win::WindowExtra* extra = Extra(gadget->window);
  _GADGET* previous = extra->locked;
  if (previous) previous->flags &= ~GFLAG_LOCKED;
  extra->locked = nullptr;
  return previous;
}

namespace {
// Depth-first search of a list and its children, at most eight levels below the top list. Children
// are searched whether or not GFLAG_CHILDREN is set.
bool InList(YaroList* list, const _GADGET* wanted, int depth) {
  constexpr int kMaxDepth = 8;
  for (_GADGET* gadget : ListRange<_GADGET>(list)) {
    if (gadget == wanted) return true;
    if (depth < kMaxDepth && InList(&gadget->children, wanted, depth + 1)) return true;
  }
  return false;
}
}  // namespace

// True only for a window that FindHWndWindowH still knows and a gadget reachable from its
// top-level list, so a gadget placed with GA_LIST elsewhere does not count.
bool GadgetValid(_WINDOW* window, const _GADGET* gadget) {
  return window && gadget && FindHWndWindowH(window) && InList(&window->gadgets, gadget, 0);
}
