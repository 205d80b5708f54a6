// The text of SHIFT.cfg for the slot table: header, comment block, one block per slot.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "supervisor/shift/shift.h"

namespace {

constexpr const char* kHeader = "Marvane ASC V3.0 SHIFT";

// The key reference every written file carries (readers skip comment lines).
constexpr const char* kComments[] = {
    ".----------------------------------------------------------------",
    ".TYPE SHSL day hour            // must come first",
    ".FLAG FSAF                     //optional FailSAFe item",
    ".SHFT {Shift Title [63 char]}",
    ".GRUP {Select Group [31 char]}",
    ".CART {Specific Cart [31 char]}",
    ".NOTE {Break Note [63 char]}",
    ".CLOK {Clock Name[63 char]}",
    ".LENG ms                       //Length of cart",
    ".EVNT ms                       // optional. if given then entry becomes a timed_event.",
    ".                              //   time in 'ms' relative to 'TYPE ... day hour'  above",
    ".                              // This value can also be negative for starting before",
    ".                              //   top of hour as in New Intro...",
    ".DIG_ 0, 1-255                 // DIG depth of group. if 0 then entire group.",
    ".STYP {Song Type [4 char]}     // if not supplied then Song TYPe",
    ".                              // not tested.",
    ".ENRG Min [Max]                // Max is opional. if omited Max == Min",
    ".                              // If Min==Max = 0 then ENeRGy not tested",
    ".ASEP minutes                  // Artist SEPeration   0== not active",
    ".SSEP minutes                  // Song SEPeration",
    ".YSEP minutes                  // YesterDAY song protection",
    "._END                          // END of entry TYPE.  Manditory!",
    ".----------------------------------------------------------------",
};
static_assert(std::size(kComments) == 23);

void Line(std::string* out, const char* format, ...) __attribute__((format(printf, 2, 3)));
void Line(std::string* out, const char* format, ...) {
  char text[128];
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(text, sizeof text, format, arguments);
  va_end(arguments);
  *out += text;
  *out += '\n';
}

// A text field as it can be written: at most 31 characters even when the manager left no NUL,
// and line breaks as blanks, since a line break would end the line and start a key of its own.
std::string FieldText(const char (&text)[kShiftTextMax + 1]) {
  std::string field(text, strnlen(text, kShiftTextMax));
  for (char& c : field)
    if (c == '\n' || c == '\r') c = ' ';
  return field;
}

void TextLine(std::string* out, const char* key, const char (&text)[kShiftTextMax + 1]) {
  Line(out, "%s {%s}", key, FieldText(text).c_str());
}

// "STYPE {cccc}" with unused positions as NUL bytes. A control character would not read back
// (the reader stops at the first) and a line break would split the line, so those go out as NUL.
void TypeLine(std::string* out, const char (&type)[4]) {
  *out += "STYPE {";
  for (char c : type) *out += static_cast<unsigned char>(c) < ' ' ? '\0' : c;
  *out += "}\n";
}

const char* KindKey(uint32_t flags) {
  switch (flags & SHIFT_KIND_MASK) {
    case SHIFT_KIND_NOTE:
      return "NOTE";
    case SHIFT_KIND_CART:
      return "CART";
    case SHIFT_KIND_CLOCK:
      return "CLOK";
    case 0:
      return flags & SHIFT_HEADER ? nullptr : "GRUP";  // a header of kind 0 has only its SHFT line
    default:
      return "GRUP";
  }
}

void SlotBlock(std::string* out, const ShiftSlot& slot) {
  Line(out, "TYPE SHSL %d %d", slot.weekday, slot.hour);
  if (slot.flags & SHIFT_FAILSAFE) Line(out, "FLAG FSAF");
  if (slot.flags & SHIFT_COND) Line(out, "FLAG COND");
  if (slot.flags & SHIFT_HARD_MASK) Line(out, "NBRK 0x%X", slot.flags & SHIFT_HARD_MASK);
  if (slot.flags & SHIFT_HEADER) TextLine(out, "SHFT", slot.text);
  if (const char* key = KindKey(slot.flags)) TextLine(out, key, slot.text);
  Line(out, "PRTY %d", slot.priority);
  Line(out, "LENG %d", slot.length);
  switch (slot.flags & SHIFT_TIMING_MASK) {
    case SHIFT_TIMING_START:
      Line(out, "TESD %d", slot.offset);
      break;
    case SHIFT_TIMING_END:
      Line(out, "TEED %d", slot.offset);
      break;
    case SHIFT_TIMING_TEAD:
      Line(out, "TEAD %d", slot.offset);
      break;
    default:
      break;  // untimed, or a timing no reader knows
  }
  if (slot.dig) Line(out, "DIG_ %d", slot.dig);
  if (slot.type[0] || slot.type[1] || slot.type[2] || slot.type[3]) TypeLine(out, slot.type);
  if (slot.energy_min == slot.energy_max && slot.energy_min)
    Line(out, "ENRG %d", slot.energy_min);
  else if (slot.energy_min)
    Line(out, "ENRG %d %d", slot.energy_min, slot.energy_max);
  if (slot.artist_separation) Line(out, "ASEP %d", slot.artist_separation);
  if (slot.song_separation) Line(out, "SSEP %d", slot.song_separation);
  if (slot.yesterday_separation) Line(out, "YSEP %d", slot.yesterday_separation);
  Line(out, "_END");
}

}  // namespace

std::string ShiftSlotsText(const ShiftSlot* slots) {
  std::string out;
  Line(&out, "%s", kHeader);
  Line(&out, "%s", "");
  for (const char* comment : kComments) Line(&out, "%s", comment);
  Line(&out, "%s", "");
  for (int i = 0; i < kShiftSlots && (slots[i].flags & SHIFT_IN_USE); ++i) SlotBlock(&out, slots[i]);
  return out;
}
