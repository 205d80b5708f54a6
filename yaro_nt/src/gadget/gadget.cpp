// Gadget records: creation and its tags, geometry, lookup, the input lock and deletion.
#include <algorithm>

#include "window/backend.h"
#include "yaro/gadget.h"
#include "yaro/memory.h"

using yaro::win::Extra;

namespace {

void ForgetGadget(_GADGET* gadget) {
  if (!gadget->window || !gadget->window->surface) return;
  yaro::win::WindowExtra* extra = Extra(gadget->window);
  if (extra->locked == gadget) extra->locked = nullptr;
  if (extra->last == gadget) extra->last = nullptr;
}

void FreeGadget(void* user) {
  auto* gadget = static_cast<_GADGET*>(user);
  ForgetGadget(gadget);
  if (gadget->link.next && gadget->link.prev) NodeRemove(&gadget->link);
  gadget->link = {};
}

// A system code sets the kind and the standard masks: a press inside, and while held the
// release and the pointer's coming and going anywhere.
void SetSystemDefaults(_GADGET* gadget) {
  gadget->kind = GKIND_SYSTEM;
  gadget->flags |= GFLAG_ACTIVE;
  gadget->report_mask = GMASK_INSIDE | GEV_LEFT_DOWN | GEV_ENTER | GEV_LEAVE;
  gadget->report_mask_locked = GEV_LEFT_UP | GEV_ENTER | GEV_LEAVE | GEV_MOVE;
  if (gadget->id == GID_EXIT) gadget->help = "Exit - Double Click";
  if (gadget->id == GID_XIT2) gadget->help = "Exit";
  if (gadget->id == GID_WMIN) gadget->help = "Minimize";
}

bool IsSystemId(uint32_t id) { return id == GID_EXIT || id == GID_XIT2 || id == GID_WMIN || id == GID_WODR; }

}  // namespace

_GADGET* GadgetSetUpTags(_GADGET* gadget, TagItem* tags) {
  if (!gadget) return nullptr;
  TagListWalk(tags, [&](uintptr_t tag, uintptr_t value) {
    const int v = static_cast<int>(value);
    switch (tag) {
      case GA_X: gadget->x = v; break;
      case GA_Y: gadget->y = v; break;
      case GA_WIDTH: gadget->width = v; break;
      case GA_HEIGHT: gadget->height = v; break;
      case GA_ADD_X: gadget->x += v; break;
      case GA_ADD_Y: gadget->y += v; break;
      case GA_ADD_WIDTH: gadget->width += v; break;
      case GA_ADD_HEIGHT: gadget->height += v; break;
      case GA_BEVEL_X: gadget->bevel_x = v; break;
      case GA_BEVEL_Y: gadget->bevel_y = v; break;
      case GA_KIND: gadget->kind = static_cast<uint32_t>(value); break;
      case GA_FLAGS: gadget->flags = static_cast<uint32_t>(value); break;
      case GA_REPORT: gadget->report_mask = static_cast<uint32_t>(value); break;
      case GA_REPORT_LOCKED: gadget->report_mask_locked = static_cast<uint32_t>(value); break;
      case GA_SELECT: gadget->select_mask = static_cast<uint32_t>(value); break;
      case GA_UNSELECT: gadget->unselect_mask = static_cast<uint32_t>(value); break;
      case GA_ID:
        gadget->id = static_cast<uint32_t>(value);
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
      default:
        if (tag >= GA_USER1 && tag <= GA_USER4) gadget->user[tag - GA_USER1 + 1] = value;
        break;
    }
  });
  return gadget;
}

_GADGET* GadgetCreateTags(_WINDOW* window, YaroList* list, TagItem* tags) {
  _GADGET** out = nullptr;
  _GADGET* parent = nullptr;
  _GADGET* after = nullptr;
  long extra_bytes = 0;
  TagListWalk(tags, [&](uintptr_t tag, uintptr_t value) {
    switch (tag) {
      case GA_OUT: out = reinterpret_cast<_GADGET**>(value); break;
      case GA_LIST: list = reinterpret_cast<YaroList*>(value); break;
      case GA_AFTER: after = value ? *reinterpret_cast<_GADGET**>(value) : nullptr; break;
      case GA_CHILD_OF: parent = reinterpret_cast<_GADGET*>(value); break;
      case GA_WINDOW: if (!window) window = reinterpret_cast<_WINDOW*>(value); break;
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
  ListNew(&gadget->children);
  GadgetSetUpTags(gadget, tags);
  if (parent) {
    gadget->parent = parent;
    gadget->group = parent;
    parent->flags |= GFLAG_CHILDREN;
    ListAddTail(&parent->children, &gadget->link);
  } else if (after) {
    NodeInsertAfter(&after->link, &gadget->link);
  } else {
    ListAddTail(list ? list : &window->gadgets, &gadget->link);
  }
  if (gadget->flags & GFLAG_LOCKED) Extra(window)->locked = gadget;
  if (out) *out = gadget;
  return gadget;
}

int GadgetDelete(_GADGET* gadget) {
  if (gadget) ResourceDelete(gadget);
  return 1;
}

_GADGET* GadgetFind(_WINDOW* window, uint32_t id) {
  if (!window) return nullptr;
  for (YaroNode* node = window->gadgets.first; !NodeIsEnd(node); node = node->next) {
    auto* gadget = reinterpret_cast<_GADGET*>(node);
    if (gadget->id == id) return gadget;
  }
  return nullptr;
}

intptr_t GadgetCoords(_GADGET* gadget, uintptr_t what) {
  if (!gadget || !gadget->window) return 0;
  const _WINDOW* window = gadget->window;
  const uint32_t place = gadget->flags >> 8 & 0x3F;
  int x = gadget->x, y = gadget->y, width = gadget->width, height = gadget->height;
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

_GADGET* GadgetLock(_GADGET* gadget) {
  if (!gadget || !gadget->window) return nullptr;
  yaro::win::WindowExtra* extra = Extra(gadget->window);
  _GADGET* previous = extra->locked;
  if (previous && previous != gadget) previous->flags &= ~GFLAG_LOCKED;
  extra->locked = gadget;
  gadget->flags |= GFLAG_LOCKED;
  return previous;
}

_GADGET* GadgetUnLock(_GADGET* gadget) {
  if (!gadget || !gadget->window) return nullptr;
  yaro::win::WindowExtra* extra = Extra(gadget->window);
  _GADGET* previous = extra->locked;
  if (previous) previous->flags &= ~GFLAG_LOCKED;
  extra->locked = nullptr;
  return previous;
}
