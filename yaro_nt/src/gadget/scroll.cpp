// Scroll bars: the bar and its parts (knob, page areas, arrows) as child gadgets, their places
// from the position, and the standard behaviour of each part.
#include <algorithm>

#include "yaro/gadget.h"
#include "yaro/image.h"
#include "yaro/memory.h"
#include "yaro/timer.h"

namespace {

// Shortest knob along the track, unless the track itself is shorter.
constexpr int kKnobMin = 5;
// Interval between repeated steps while an arrow or page area is held.
constexpr uint32_t kRepeatMs = 100;
constexpr int kValueLimit = 1 << 30;  // positions and sizes stay far from overflow

// A press inside takes the lock until the release; while held the part hears the pointer
// and its repeat timer wherever they are.
constexpr uint32_t kPartFlags = GFLAG_ACTIVE | GadgetLockMode(6) | GadgetReleaseMode(7);
constexpr uint32_t kPartReport = GMASK_INSIDE | GEV_LEFT_DOWN;
constexpr uint32_t kPartReportLocked = GEV_LEFT_UP | GEV_MOVE_LEFT | GEV_TIMER | GEV_ENTER | GEV_LEAVE;

// The highest position is total minus visible, but not below minimum. With minimum 0, total 200
// and visible 50 it is 150; with visible 300 it is 0.
int MaxPosition(const GadgetScrollBar& bar) { return std::max(bar.minimum, bar.total - bar.visible); }

// Sets the position within its range. Returns whether it changed.
bool SetPosition(GadgetScrollBar& bar, long position) {
  const int clamped = static_cast<int>(std::clamp<long>(position, bar.minimum, MaxPosition(bar)));
  if (clamped == bar.position) return false;
  bar.position = clamped;
  return true;
}

struct Track {
  int start, length;  // along the bar's axis, in window coordinates
  // Length of the knob along the track.
  int knob_length;
};

// The track between the arrows, along x for a horizontal bar and along y (from the bottom)
// for a vertical one.
Track TrackOf(_GADGET* bar_gadget, const GadgetScrollBar& bar) {
  // Example: a vertical bar 16 wide and 100 high gets arrows 16 long, so the track starts 16 above
  // the bar's y and is 68 long. The knob takes the visible share: with total 200, minimum 0 and
  // visible 50 it is 68*50/200 = 17.
  int g[5];
  GadgetCoords(bar_gadget, reinterpret_cast<uintptr_t>(g));
  const int across = bar.horizontal ? g[3] : g[2];
  const int along = bar.horizontal ? g[2] : g[3];
  // Each arrow is square, but at most a third of the bar's length.
  const int arrow = std::min(across, along / 3);
  Track track{(bar.horizontal ? g[0] : g[1]) + arrow, std::max(0, along - 2 * arrow), 0};
  // An empty or inverted range gives a knob that fills the track.
  const long range = static_cast<long>(bar.total) - bar.minimum;
  track.knob_length = range > 0 ? static_cast<int>(std::min<long>(track.length, static_cast<long>(track.length) * bar.visible / range))
                                : track.length;
  track.knob_length = std::min(track.length, std::max(kKnobMin, track.knob_length));
  return track;
}

// Offset of the knob from the track's start at the low end of the position (the top of a
// vertical bar, the left of a horizontal one).
int KnobOffset(const Track& track, const GadgetScrollBar& bar) {
  // Scales the position across the free room. With the track above (68 long, knob 17) and
  // positions 0..150, position 75 puts the knob 51*75/150 = 25 from the low end.
  const long span = static_cast<long>(MaxPosition(bar)) - bar.minimum;
  // With no range to move through, the knob sits at the low end.
  if (span <= 0) return 0;
  return static_cast<int>(static_cast<long>(track.length - track.knob_length) * (bar.position - bar.minimum) / span);
}

void Place(_GADGET* part, int x, int y, int width, int height) {
  if (!part) return;
  part->flags &= ~0x3F00;  // parts are placed in plain window coordinates
  part->x = x;
  part->y = y;
  // Negative sizes, as on a track shorter than the knob, become 0.
  part->width = std::max(0, width);
  part->height = std::max(0, height);
}

// Places all five parts from the bar's box and its current position. It must run after any change
// of position, range or bar geometry.
void Layout(_GADGET* bar_gadget, GadgetScrollBar& bar) {
  int g[5];
  GadgetCoords(bar_gadget, reinterpret_cast<uintptr_t>(g));
  const Track track = TrackOf(bar_gadget, bar);
  const int offset = KnobOffset(track, bar);
  if (bar.horizontal) {
    // The arrow length is recovered from how far the track starts inside the bar.
    const int arrow = track.start - g[0];
    Place(bar.arrow_low, g[0], g[1], arrow, g[3]);
    Place(bar.arrow_high, track.start + track.length, g[1], arrow, g[3]);
    Place(bar.page_low, track.start, g[1], offset, g[3]);
    Place(bar.knob, track.start + offset, g[1], track.knob_length, g[3]);
    Place(bar.page_high, track.start + offset + track.knob_length, g[1], track.length - offset - track.knob_length, g[3]);
  } else {
    // Position grows downwards: the low end is at the top.
    const int arrow = track.start - g[1];
    // top is the track's high y. page_low runs down from there by offset, then comes the knob, and
    // page_high fills the rest down to the track's start.
    const int top = track.start + track.length;
    Place(bar.arrow_low, g[0], top, g[2], arrow);
    Place(bar.arrow_high, g[0], g[1], g[2], arrow);
    Place(bar.page_low, g[0], top - offset, g[2], offset);
    Place(bar.knob, g[0], top - offset - track.knob_length, g[2], track.knob_length);
    Place(bar.page_high, g[0], track.start, g[2], track.length - offset - track.knob_length);
  }
}

// Creates one part as a child of the bar, with the shared lock behaviour; it is selected on a
// press inside and unselected on a left release. The caller's tags for the part follow through
// TAG_MORE and can override these; a zero tag pointer ends the list instead.
_GADGET* MakePart(_GADGET* bar_gadget, uint32_t kind, uintptr_t extra_tags) {
  TagItem tags[] = {{GA_CHILD_OF, reinterpret_cast<uintptr_t>(bar_gadget)},
                    {GA_KIND, kind},
                    {GA_FLAGS, kPartFlags},
                    {GA_REPORT, kPartReport},
                    {GA_REPORT_LOCKED, kPartReportLocked},
                    {GA_SELECT, GMASK_INSIDE | GEV_LEFT_DOWN},
                    {GA_UNSELECT, GEV_LEFT_UP},
                    {extra_tags ? TAG_MORE : TAG_DONE, extra_tags}};
  return GadgetCreateTags(bar_gadget->window, nullptr, tags);
}

}  // namespace

// Returns the bar's record only for a gadget of kind GKIND_SCROLL, and null otherwise.
GadgetScrollBar* GadgetScrollGet(_GADGET* bar) {
  if (!bar || (bar->kind & GKIND_MASK) != GKIND_SCROLL) return nullptr;
  return static_cast<GadgetScrollBar*>(bar->kind_data);
}

// Creates the bar gadget, its record and its five parts. On any failure the bar gadget is deleted
// and null returned.
_GADGET* GadgetScrollCreateTags(_WINDOW* window, YaroList* list, TagItem* tags) {
  // The caller's tags are chained after these, so its GA_ tags apply to the bar and may override
  // these; kind and flags are set again after creation.
  TagItem bar_tags[] = {{GA_KIND, GKIND_SCROLL}, {GA_FLAGS, GFLAG_ACTIVE | GFLAG_CHILDREN}, {TAG_MORE, reinterpret_cast<uintptr_t>(tags)}};
  _GADGET* gadget = GadgetCreateTags(window, list, bar_tags);
  if (!gadget) return nullptr;
  auto* bar = static_cast<GadgetScrollBar*>(MemAlloc(gadget, 0, sizeof(GadgetScrollBar), MEMF_LOCAL | MEMF_CLEAR));
  if (!bar) {
    GadgetDelete(gadget);
    return nullptr;
  }
  gadget->kind = (gadget->kind & ~GKIND_MASK) | GKIND_SCROLL;
  gadget->flags |= GFLAG_ACTIVE | GFLAG_CHILDREN;
  gadget->kind_data = bar;
  bar->step = 1;
  bar->total = 1;
  bar->visible = 1;
  bar->track_pen = PaletteColour(34);
  bar->knob_pen = PaletteColour(18);
  uintptr_t part_tags[5] = {};
  TagListWalk(tags, [&](uintptr_t tag, uintptr_t value) {
    // Every numeric value is clamped to ±2^30 before use.
    const int v = static_cast<int>(std::clamp<long>(static_cast<intptr_t>(value), -kValueLimit, kValueLimit));
    switch (tag) {
      case GS_POSITION: bar->position = v; break;
      case GS_MINIMUM: bar->minimum = v; break;
      case GS_TOTAL: bar->total = v; break;
      case GS_VISIBLE: bar->visible = std::max(0, v); break;
      case GS_STEP: bar->step = std::max(1, v); break;
      case GS_HORIZONTAL: bar->horizontal = value != 0; break;
      case GS_TRACK_PEN: bar->track_pen = static_cast<uint32_t>(value); break;
      case GS_KNOB_PEN: bar->knob_pen = static_cast<uint32_t>(value); break;
      default:
        // The five part tags, in the order knob, page low, page high, arrow low, arrow high, each
        // hold a tag list passed to that part.
        if (tag >= GS_KNOB_TAGS && tag <= GS_ARROW_HIGH_TAGS) part_tags[tag - GS_KNOB_TAGS] = value;
        break;
    }
  });
  // Total is raised to at least minimum and the position clamped, so minimum ≤ position ≤
  // MaxPosition holds before layout.
  bar->total = std::max(bar->total, bar->minimum);
  bar->position = std::clamp(bar->position, bar->minimum, MaxPosition(*bar));
  bar->knob = MakePart(gadget, GKIND_KNOB, part_tags[0]);
  bar->page_low = MakePart(gadget, GKIND_PAGE_LOW, part_tags[1]);
  bar->page_high = MakePart(gadget, GKIND_PAGE_HIGH, part_tags[2]);
  bar->arrow_low = MakePart(gadget, GKIND_ARROW_LOW, part_tags[3]);
  bar->arrow_high = MakePart(gadget, GKIND_ARROW_HIGH, part_tags[4]);
  if (!bar->knob || !bar->page_low || !bar->page_high || !bar->arrow_low || !bar->arrow_high) {
    GadgetDelete(gadget);
    return nullptr;
  }
  bar->knob->select_mask = 0;  // the knob drags; it is never "selected"
  Layout(gadget, *bar);
  return gadget;
}

// For use after fields of the record have been changed directly: it restores the range rules and
// relays the parts, and flags bit 0 also redraws. Returns -1 for a gadget that is not a scroll
// bar.
int GadgetScrollSetup(_GADGET* gadget, uint32_t flags) {
  GadgetScrollBar* bar = GadgetScrollGet(gadget);
  if (!bar) return -1;
  bar->total = std::max(bar->total, bar->minimum);
  bar->position = std::clamp(bar->position, bar->minimum, MaxPosition(*bar));
  Layout(gadget, *bar);
  if (flags & 1) GadgetDraw(gadget, GDRAW_DEFAULT, 0);
  return 0;
}

// Standard behaviour of a part, reached through GadgetDefaultProc. Arrows move by step and page
// areas by visible, on the press and on each repeat; the knob follows the pointer. Every call
// relays and redraws the bar, and returns 1 only when the position changed.
intptr_t GadgetDefProcScroll(_GADGET* part, _MESSAGE* event) {
  if (!part || !event || !part->parent) return 0;
  _GADGET* bar_gadget = part->parent;
  GadgetScrollBar* bar = GadgetScrollGet(bar_gadget);
  if (!bar) return 0;
  const uint32_t bits = event->command;
  const uint32_t kind = part->kind & GKIND_MASK;
  bool changed = false;
  const Track track = TrackOf(bar_gadget, *bar);
  // Along the track from its low end (top of a vertical bar).
  auto along = [&](intptr_t x, intptr_t y) {
    // For a vertical bar the distance counts down from the top: with the track starting at 16 and
    // 68 long, a y of 83 gives 0.
    return bar->horizontal ? static_cast<int>(x) - track.start : track.start + track.length - 1 - static_cast<int>(y);
  };
  const bool press = bits & GEV_LEFT_DOWN;
  // A repeat needs the gadget timer, the pointer still over the part and the lock still held, so
  // holding the button outside the part pauses the repeat.
  const bool repeat = (bits & GEV_TIMER) && (part->state & GSTATE_INSIDE) && (part->flags & GFLAG_LOCKED);
  switch (kind) {
    case GKIND_ARROW_LOW:
    case GKIND_ARROW_HIGH:
      if (press || repeat) changed = SetPosition(*bar, static_cast<long>(bar->position) + (kind == GKIND_ARROW_LOW ? -bar->step : bar->step));
      // The press starts the repeat timer, and the release below stops it.
      if (press) SetTimer(part->window, GADGET_TIMER_ID, kRepeatMs);
      break;
    case GKIND_PAGE_LOW:
    case GKIND_PAGE_HIGH:
      if (press || repeat)
        changed = SetPosition(*bar, static_cast<long>(bar->position) + (kind == GKIND_PAGE_LOW ? -bar->visible : bar->visible));
      if (press) SetTimer(part->window, GADGET_TIMER_ID, kRepeatMs);
      break;
    case GKIND_KNOB: {
      const int knob_start = KnobOffset(track, *bar);
      // The grab point within the knob, kept so the knob does not jump to the pointer.
      if (press) bar->drag_from = along(event->argument[0], event->argument[1]) - knob_start;
      if ((bits & GEV_MOVE_LEFT) && (part->flags & GFLAG_LOCKED)) {
        const int room = track.length - track.knob_length;
        const long span = static_cast<long>(MaxPosition(*bar)) - bar->minimum;
        const int offset = std::clamp(along(event->argument[0], event->argument[1]) - bar->drag_from, 0, std::max(0, room));
        // The offset is mapped back to a position, rounded to the nearest: with room 51 and span
        // 150, an offset of 25 gives (3750+25)/51 = 74.
        if (room > 0) changed = SetPosition(*bar, bar->minimum + (span * offset + room / 2) / room);
      }
      break;
    }
    default: break;
  }
  // On release the shared gadget timer stops and the part is unselected.
  if (bits & GEV_LEFT_UP) {
    KillTimer(part->window, GADGET_TIMER_ID);
    part->state &= ~GSTATE_SELECTED;
  }
  Layout(bar_gadget, *bar);
  GadgetDraw(bar_gadget, GDRAW_DEFAULT, 0);
  return changed ? 1 : 0;
}
