// Text fields: editing by mouse and keys while the field holds its window's input lock, the
// clipboard, and drawing the text with its cursor and selection.
#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "yaro/gadget.h"
#include "yaro/image.h"
#include "yaro/memory.h"

namespace {

// Distinct bit values returned by GadgetDefProcText, so that one result can carry two of them, as
// kResultAccepted | kResultKeyUp does when a key release ends editing.
constexpr intptr_t kResultHandled = 1, kResultRightRelease = 32, kResultActive = 0x8000, kResultAccepted = 0x10000,
                   kResultKeyDown = 0x400000, kResultKeyUp = 0x800000;
constexpr uint32_t kCtrlKey = QUAL_CTRL, kAltKey = QUAL_ALT;
constexpr int kLineGap = 2;

// Pairs a gadget with its field state. Cursor and anchor are byte positions in the buffer, and the
// selection is the range between them. The helpers keep the text NUL-terminated within capacity.
struct Edit {
  _GADGET* gadget;
  GadgetTextField* field;
  // Bounded by capacity, so a buffer with no terminator counts as exactly capacity bytes long.
  int Length() const { return static_cast<int>(strnlen(field->buffer, field->capacity)); }
  bool HasSelection() const { return field->cursor != field->anchor; }
  int SelectionStart() const { return std::min(field->cursor, field->anchor); }
  int SelectionEnd() const { return std::max(field->cursor, field->anchor); }

  // Both ends are clamped so that 0 <= from <= to <= length. The move then shifts the tail,
  // including its terminator, down over the range. For example, Erase(1, 3) on "abcd" moves "d\0"
  // to index 1, which leaves "ad" with the cursor at 1.
  void Erase(int from, int to) {
    const int length = Length();
    from = std::clamp(from, 0, length);
    to = std::clamp(to, from, length);
    std::memmove(field->buffer + from, field->buffer + to, length - to + 1);
    field->cursor = field->anchor = from;
  }
  void EraseSelection() {
    if (HasSelection()) Erase(SelectionStart(), SelectionEnd());
  }
  // Inserts (or overwrites, up to the line's end) as much of the text as the capacity takes;
  // the cursor follows.
  void Insert(std::string_view text) {
    // An active selection is deleted first, so new text replaces it.
    EraseSelection();
    const int length = Length();
    size_t used = 0;
    // Overwrite mode replaces characters in place, stopping at a line break or the end of the
    // text; whatever text is left is then inserted.
    if (field->overwrite)
      while (used < text.size() && field->cursor < length && field->buffer[field->cursor] != '\n')
        field->buffer[field->cursor++] = text[used++];
    // One byte is always kept for the terminator. With capacity 8, length 5 and the text "abcd",
    // count is 2, so only "ab" goes in.
    const int count = std::min(field->capacity - 1 - length, static_cast<int>(text.size() - used));
    if (count > 0) {
      // The tail after the cursor, terminator included, is shifted right to open a gap of count
      // bytes.
      std::memmove(field->buffer + field->cursor + count, field->buffer + field->cursor, length - field->cursor + 1);
      std::memcpy(field->buffer + field->cursor, text.data() + used, count);
      field->cursor += count;
    }
    field->anchor = field->cursor;
  }
  // With extend set, the anchor stays where it was, so the selection grows or shrinks from it.
  void MoveTo(int position, bool extend) {
    field->cursor = std::clamp(position, 0, Length());
    if (!extend) field->anchor = field->cursor;
  }
};

bool Multiline(const GadgetTextField* field) { return field->options & TEXTO_MULTILINE; }

// What may come in from the clipboard: printable text, line breaks only in multi-line fields.
std::string Pasteable(const char* text, bool multiline) {
  std::string kept;
  for (const char* c = text; *c; ++c) {
    const auto byte = static_cast<unsigned char>(*c);
    if (byte == '\n' && multiline) kept += '\n';
    else if (byte >= 32 && byte != 127) kept += *c;
  }
  return kept;
}

// Widths are summed a character at a time and only as far as the area reaches, so a long text
// costs no more than what is shown.
int CharWidth(_WINDOW* window, const char* text, int at) { return ImgTextWidth(window, text + at, 1); }

struct TextArea {
  int x, y, width, height, ascent, descent, line_height;
};

// The area is inset by the margins on both sides. Line height is ascent + descent + kLineGap; for
// example, ascent 10 and descent 3 give 15.
TextArea AreaOf(_GADGET* gadget, const GadgetTextField* field, int x, int y, int width, int height) {
  TextArea area{x + field->margin_x, y + field->margin_y, width - 2 * field->margin_x, height - 2 * field->margin_y, 0, 0, 0};
  ImgFontMetrics(gadget->window, &area.ascent, &area.descent);
  area.line_height = area.ascent + area.descent + kLineGap;
  return area;
}

// Lines of the text as (start, end) byte ranges; a single-line field has one.
std::vector<std::pair<int, int>> Lines(const GadgetTextField* field, int length) {
  std::vector<std::pair<int, int>> lines;
  int start = 0;
  for (int i = 0; i <= length; ++i)
    if (i == length || (Multiline(field) && field->buffer[i] == '\n')) {
      lines.emplace_back(start, i);
      start = i + 1;
    }
  return lines;
}

// Returns the first line whose end is at or after the position, so a position on a line break
// belongs to the line before it. A position past every line maps to the last line.
int LineOf(const std::vector<std::pair<int, int>>& lines, int position) {
  for (size_t i = 0; i < lines.size(); ++i)
    if (position <= lines[i].second) return static_cast<int>(i);
  return static_cast<int>(lines.size()) - 1;
}

// Keeps the cursor inside the shown part of its line (the first shown character moves).
void ScrollToCursor(_GADGET* gadget, GadgetTextField* field, const TextArea& area,
                    const std::vector<std::pair<int, int>>& lines) {
  // A fixed-scroll field keeps its scroll unchanged. A multi-line field always shows each line
  // from its start.
  if ((field->options & TEXTO_FIXED_SCROLL) || Multiline(field)) {
    if (Multiline(field)) field->scroll = 0;
    return;
  }
  const int line_start = lines[LineOf(lines, field->cursor)].first;
  // The first shown character is never earlier than the start of the cursor's line.
  field->scroll = std::max(field->scroll, line_start);
  if (field->cursor < field->scroll) field->scroll = field->cursor;
  // A positive visible value limits the shown part by character count instead of by pixel width.
  if (field->visible > 0) {
    if (field->cursor - field->scroll > field->visible) field->scroll = field->cursor - field->visible;
    return;
  }
  // This walks back from the cursor, summing widths until they pass area.width - 1. That leaves a
  // column for the cursor bar, and the character that would overflow stays hidden.
  int width = 0, first = field->cursor;
  while (first > field->scroll) {
    width += CharWidth(gadget->window, field->buffer, first - 1);
    if (width > area.width - 1) break;
    --first;
  }
  field->scroll = first;
}

// The character boundary nearest to x on the line shown at y.
int PositionAt(_GADGET* gadget, GadgetTextField* field, intptr_t x, intptr_t y) {
  // GadgetCoords fills the array; only the first four entries, x, y, width and height, are used
  // here.
  int geometry[5];
  GadgetCoords(gadget, reinterpret_cast<uintptr_t>(geometry));
  const TextArea area = AreaOf(gadget, field, geometry[0], geometry[1], geometry[2], geometry[3]);
  Edit edit{gadget, field};
  const auto lines = Lines(field, edit.Length());
  int line = 0;
  if (Multiline(field) && area.line_height > 0)
    line = std::clamp(static_cast<int>((area.y + area.height - 1 - y) / area.line_height), 0, static_cast<int>(lines.size()) - 1);
  // A single-line field measures from its first shown character, not from the start of its text.
  const int start = Multiline(field) ? lines[line].first : std::max(field->scroll, lines[0].first);
  const int end = lines[line].second;
  const intptr_t offset = x - area.x;
  int best = start, left = 0;
  // The scan stops at the first character whose midpoint lies right of x. A click on the right
  // half of a character therefore lands after it: with widths of 8, offset 5 gives position 1.
  for (int i = start; i < end; ++i) {
    const int width = CharWidth(gadget->window, field->buffer, i);
    if (offset < left + width / 2) break;
    left += width;
    best = i + 1;
  }
  return best;
}

void Redraw(_GADGET* gadget) { GadgetDraw(gadget, GDRAW_DEFAULT, 0); }

// The callback receives 1 when editing starts and 2 when it ends.
void Callback(_GADGET* gadget, int what) {
  if (gadget->edit_callback) reinterpret_cast<GadgetEditCallback>(gadget->edit_callback)(gadget, what);
}

// Releases the input lock if it is held. The editing flag means the end is reported only once. The
// selection is then collapsed before the redraw.
void EndEditing(_GADGET* gadget, GadgetTextField* field) {
  if (gadget->flags & GFLAG_LOCKED) GadgetUnLock(gadget);
  if (field->editing) {
    field->editing = false;
    Callback(gadget, 2);
  }
  field->anchor = field->cursor;
  Redraw(gadget);
}

// Checked on key release. In a multi-line field a plain Return inserts a line break, so only
// Shift+Return ends editing there.
bool EndsEditing(uint32_t key, bool multiline, bool shift) {
  switch (key) {
    case VKEY_TAB:
    case VKEY_ESCAPE:
    case VKEY_UP:
    case VKEY_DOWN: return true;
    case VKEY_RETURN: return !multiline || shift;
    default: return false;
  }
}

void KeyDown(Edit& edit, uint32_t key, uint32_t character, uint32_t qualifier) {
  GadgetTextField* field = edit.field;
  // The arrow, Home and End keys move by bytes; Shift keeps the anchor and so extends the
  // selection.
  const bool shift = qualifier & QUAL_SHIFT, ctrl = qualifier & kCtrlKey, alt = qualifier & kAltKey;
  switch (key) {
    case VKEY_BACK:
      if (edit.HasSelection()) edit.EraseSelection();
      else if (field->cursor > 0) edit.Erase(field->cursor - 1, field->cursor);
      return;
    case VKEY_DELETE:
      if (edit.HasSelection()) edit.EraseSelection();
      else edit.Erase(field->cursor, field->cursor + 1);
      return;
    case VKEY_LEFT: edit.MoveTo(field->cursor - 1, shift); return;
    case VKEY_RIGHT: edit.MoveTo(field->cursor + 1, shift); return;
    case VKEY_HOME: edit.MoveTo(0, shift); return;
    case VKEY_END: edit.MoveTo(edit.Length(), shift); return;
    case VKEY_INSERT: field->overwrite = !field->overwrite; return;
    case VKEY_RETURN:
      // Return in a single-line field, or with Shift held, does nothing on press; editing ends on
      // its release.
      if (Multiline(field) && !shift) edit.Insert("\n");
      return;
    default: break;
  }
  // With no selection, the whole text is copied.
  if (ctrl && key == 'C') {
    const bool selection = edit.HasSelection();
    const int from = selection ? edit.SelectionStart() : 0;
    const int to = selection ? edit.SelectionEnd() : edit.Length();
    ClipboardSet(field->buffer + from, to - from);
    return;
  }
  if (ctrl && key == 'V') {
    // The receiving buffer has the field's capacity. A negative result from ClipboardGet pastes
    // nothing, and Insert trims the filtered text to the room left.
    std::string pasted(static_cast<size_t>(field->capacity), '\0');
    if (ClipboardGet(pasted.data(), field->capacity) >= 0) edit.Insert(Pasteable(pasted.c_str(), Multiline(field)));
    return;
  }
  // Other Ctrl and Alt combinations are ignored so that shortcuts never type characters.
  if (ctrl || alt) return;
  if (character >= 32 && character != 127 && character < 256) edit.Insert(std::string(1, static_cast<char>(character)));
}

}  // namespace

GadgetTextField* GadgetTextFieldGet(_GADGET* gadget) {
  // Returns null for a null gadget or one of any other kind.
  if (!gadget || (gadget->kind & GKIND_MASK) != GKIND_TEXT) return nullptr;
  return static_cast<GadgetTextField*>(gadget->kind_data);
}

intptr_t GadgetDefProcText(_GADGET* gadget, _MESSAGE* event) {
  GadgetTextField* field = GadgetTextFieldGet(gadget);
  // A gadget with no usable field or buffer, or an event that is null, is answered as handled
  // without any change.
  if (!field || !field->buffer || field->capacity <= 0 || !event) return kResultHandled;
  Edit edit{gadget, field};
  const uint32_t bits = event->command;
  const auto qualifier = static_cast<uint32_t>(event->argument[2]);
  // Checks run in a fixed order: deactivation, activation, press, drag, then keys. An event with
  // several bits set is handled only by the first that matches.
  if (bits & GEV_INACTIVE) {
    EndEditing(gadget, field);
    return kResultAccepted;
  }
  if (bits & GEV_ACTIVE) {
    WindowSetActive(gadget->window);
    field->editing = true;
    Callback(gadget, 1);
    // On activation the field either selects all its text or puts the cursor at its first shown
    // character, then at the click if a press came with it.
    if (field->options & TEXTO_SELECT_ALL) {
      field->anchor = 0;
      field->cursor = edit.Length();
    } else {
      edit.MoveTo(field->scroll, false);
      if (bits & GEV_LEFT_DOWN) edit.MoveTo(PositionAt(gadget, field, event->argument[0], event->argument[1]), false);
    }
    Redraw(gadget);
    return kResultActive;
  }
  if (bits & GEV_LEFT_DOWN) {
    // A double click selects the whole text instead of placing the cursor.
    if (qualifier & QUAL_DOUBLECLICK) {
      field->anchor = 0;
      field->cursor = edit.Length();
    } else {
      edit.MoveTo(PositionAt(gadget, field, event->argument[0], event->argument[1]), false);
    }
    Redraw(gadget);
    return kResultHandled;
  }
  if (bits & GEV_MOVE_LEFT) {
    // Dragging keeps the anchor set by the press, so the selection spans from there to the
    // pointer.
    edit.MoveTo(PositionAt(gadget, field, event->argument[0], event->argument[1]), true);
    Redraw(gadget);
    return kResultHandled;
  }
  // argument[3] holds the key code in its low 16 bits and the character in its high 16 bits.
  const auto key = static_cast<uint32_t>(event->argument[3]) & 0xFFFF;
  const auto character = static_cast<uint32_t>(event->argument[3]) >> 16 & 0xFFFF;
  if (bits & GEV_KEY_DOWN) {
    KeyDown(edit, key, character, qualifier);
    Redraw(gadget);
    return kResultKeyDown;
  }
  if (bits & GEV_KEY_UP) {
    if (!EndsEditing(key, Multiline(field), qualifier & QUAL_SHIFT)) return kResultKeyUp;
    EndEditing(gadget, field);
    return kResultAccepted | kResultKeyUp;
  }
  return bits & GEV_RIGHT_UP ? kResultRightRelease : kResultHandled;
}

int GadImgEditText(_GADGET* gadget, int x, int y, int width, int height) {
  GadgetTextField* field = GadgetTextFieldGet(gadget);
  // Returns -1 when the gadget is not a text field or has no window, and 0 in every other case.
  if (!field || !gadget->window) return -1;
  if (!field->buffer) return 0;
  _WINDOW* window = gadget->window;
  Edit edit{gadget, field};
  const int length = edit.Length();
  // Cursor and anchor are clamped to the current length before the buffer is indexed by them.
  field->cursor = std::clamp(field->cursor, 0, length);
  field->anchor = std::clamp(field->anchor, 0, length);
  const TextArea area = AreaOf(gadget, field, x, y, width, height);
  if (area.width <= 0 || area.height <= 0) return 0;
  const auto lines = Lines(field, length);
  ScrollToCursor(gadget, field, area, lines);
  // The window's image state is saved here and restored after the loop, so the pen and mix changes
  // stay local to this drawing.
  const ImageState saved = window->image;
  ImgSetBackMix(window, BACKMIX_TRANSPARENT);
  ImgSetFrontMix(window, MIX_COPY);
  // Single-line text sits in the middle; lines of a multi-line field run down from the top.
  int baseline = Multiline(field) ? area.y + area.height - area.ascent
                                  : area.y + (area.height - area.ascent - area.descent) / 2 + area.descent;
  // The highlight and cursor depend on the input lock, not on the editing flag.
  const bool editing = gadget->flags & GFLAG_LOCKED;
  for (const auto& [line_start, line_end] : lines) {
    // Drawing stops at the first line that lies entirely below the area.
    if (baseline + area.ascent < area.y) break;
    const int start = Multiline(field) ? line_start : std::max(field->scroll, line_start);
    // The characters that fit.
    int end = start;
    // end stops before the first character that would make the line wider than the area.
    for (int shown = 0; end < line_end; ++end) {
      shown += CharWidth(window, field->buffer, end);
      if (shown > area.width) break;
    }
    // The selection is clipped to the part of this line that is shown.
    const int mark_from = std::clamp(edit.SelectionStart(), start, end), mark_to = std::clamp(edit.SelectionEnd(), start, end);
    if (editing && mark_to > mark_from) {
      const int left = ImgTextWidth(window, field->buffer + start, mark_from - start);
      const int right = ImgTextWidth(window, field->buffer + start, mark_to - start);
      ImgSetPen(window, 1, field->mark_back_pen);
      ImgDrawRectFill(window, area.x + left, baseline - area.descent, right - left, area.ascent + area.descent);
    }
    ImgSetMode(window, IMG_TEXT_COLOUR, field->text_pen);
    // The text is printed in three pieces (before, inside and after the selection) so the marked
    // piece can use its own pen.
    ImgPrintXY(window, area.x, baseline, field->buffer + start, mark_from - start);
    if (mark_to > mark_from) {
      // Without the lock, marked text takes the normal pen, so the selection cannot be seen.
      ImgSetMode(window, IMG_TEXT_COLOUR, editing ? field->mark_text_pen : field->text_pen);
      ImgPrint(window, field->buffer + mark_from, mark_to - mark_from);
    }
    ImgSetMode(window, IMG_TEXT_COLOUR, field->text_pen);
    ImgPrint(window, field->buffer + mark_to, end - mark_to);
    // The cursor bar is 2 pixels wide in overwrite mode and 1 otherwise. It is held inside the
    // area's last column.
    if (editing && field->cursor >= start && field->cursor <= end) {
      const int cursor_x = area.x + ImgTextWidth(window, field->buffer + start, field->cursor - start);
      ImgSetPen(window, 1, field->text_pen);
      ImgDrawRectFill(window, std::min(cursor_x, area.x + area.width - 1), baseline - area.descent,
                      field->overwrite ? 2 : 1, area.ascent + area.descent);
    }
    // Each following line sits one line height lower.
    baseline -= area.line_height;
  }
  window->image = saved;
  return 0;
}
