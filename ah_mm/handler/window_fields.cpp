// The handler window's editable fields and the media rows' requesters.
#include "ah_mm/handler/window_fields.h"

#include <strings.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

#include "ah_mm/handler/handler.h"
#include "ah_mm/handler/window.h"
#include "yaro/console.h"
#include "yaro/gadget.h"
#include "yaro/req.h"

namespace ah_mm {

// The entries are in field-index order, which kRefusals and the texts share. Each entry gives the
// gadget id, where the label and the text field start, the field's width, its row and the label.
const FieldPlace kFieldPlaces[kFieldCount] = {
    {GadgetCode("F_MG"), 160, 240, 66, kRowLimiter, "Max Gain:"},
    {GadgetCode("F_AT"), 320, 378, 60, kRowLimiter, "Attack:"},
    {GadgetCode("F_DC"), 452, 506, 60, kRowLimiter, "Decay:"},
    {GadgetCode("F_RT"), 8, 112, 70, kRowRate, "Sample Rate:"},
};

namespace {

// FieldsGadgetEvent acts on a field only when this bit is set in the result of GadgetDefProcText;
// any other event is just consumed.
constexpr intptr_t kEditAccepted = 0x10000;
constexpr int kFlagsListWidth = 150, kPickerWidth = 300;

// The refusals are indexed by field, in the same order as kFieldPlaces.
const char* const kRefusals[kFieldCount] = {
    "Max Gain refused: give a number of dB",
    "Attack refused: give a number above 0 up to 1",
    "Decay refused: give a number above 0 up to 1",
    "Sample Rate refused: give a whole number from 16000 to 192000",
};

// The text without spaces around it, when it holds only what a plain decimal number is
// written with (so "inf", "nan" and hexadecimal are no numbers here).
std::string_view NumberText(const char* text, std::string_view unit = {}) {
  // The returned view points into text, so callers copy it at once. Only spaces are trimmed.
  std::string_view s(text);
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  // The unit is matched case-insensitively at the end. For example, "6dB" gives "6".
  if (!unit.empty() && s.size() >= unit.size() &&
      strncasecmp(s.data() + s.size() - unit.size(), unit.data(), unit.size()) == 0)
    s.remove_suffix(unit.size());
  // Character checks alone let through forms such as "1e5" or "+-"; strtol or strtod then decides
  // whether they are numbers.
  if (s.empty() || s.find_first_not_of("0123456789+-.eE") != std::string_view::npos) return {};
  return s;
}

bool WholeNumber(const char* text, long* value) {
  // A successful parse needs base 10, no overflow (errno) and an end at the terminator. So "44100"
  // gives 44100, while "1.5" stops at '.' and is refused.
  const std::string digits(NumberText(text));
  if (digits.empty()) return false;
  errno = 0;
  char* end = nullptr;
  *value = std::strtol(digits.c_str(), &end, 10);
  return errno == 0 && *end == '\0';
}

bool RealNumber(const char* text, double* value, std::string_view unit = {}) {
  const std::string number(NumberText(text, unit));
  if (number.empty()) return false;
  char* end = nullptr;
  *value = std::strtod(number.c_str(), &end);
  return *end == '\0';
}

// Hands the text of a field to the panel.
FieldResult Take(WindowFields& fields, int index) {
  HandlerPanel& panel = *fields.panel;
  const char* text = fields.texts[index];
  long whole = 0;
  double real = 0;
  switch (index) {
    // Only Max Gain may carry the "dB" unit. These lines only parse the text; the panel's setters
    // judge the value and give the result.
    case kFieldMaxGain: return RealNumber(text, &real, "dB") ? panel.MaxGainSet(real) : FieldResult::kRefused;
    case kFieldAttack: return RealNumber(text, &real) ? panel.AttackSet(real) : FieldResult::kRefused;
    case kFieldDecay: return RealNumber(text, &real) ? panel.DecaySet(real) : FieldResult::kRefused;
    default: return WholeNumber(text, &whole) ? panel.SampleRateSet(whole) : FieldResult::kRefused;
  }
}

// Tells the operator how a change went, and shows the current values again.
void Report(WindowFields& fields, FieldResult result, const char* refusal) {
  // The notice is drawn by HandlerWindowDraw in place of the hint.
  if (result == FieldResult::kRefused) {
    fields.notice = refusal;
    Printf("%s\n", refusal);
    WindowBeep(700, 200);
  } else {
    fields.notice.clear();
  }
  // The fields are refilled in either case, so a refused text reverts to the configured value.
  FieldsFill(fields);
}

// The desktop position of a point of the window (a pop-up list is placed on the desktop).
std::pair<int, int> OnDesktop(const _WINDOW* window, int x, int y) { return {window->x + x, window->y + y}; }

void EscapeNoted(int event, _REQLIST* list, int) {
  // The caller field points at ListAsk's local flag, so it may be written only while ReqListReq
  // runs.
  if (event == REQL_ESCAPED) *static_cast<bool*>(list->caller) = true;
}

// Runs the list as a pop-up hanging from (x, y) of the window; false when the operator left it
// with Escape or it could not be shown.
bool ListAsk(_WINDOW* window, _REQLIST* list, int x, int y, int width) {
  bool escaped = false;
  list->caller = &escaped;
  list->callback = EscapeNoted;
  const auto [desktop_x, desktop_y] = OnDesktop(window, x, y);
  // If the list cannot be created, the function returns false before the request starts.
  if (!ReqListCreateWindow(list, window, desktop_x, desktop_y, width, -1)) return false;
  ReqListReq(list);
  return !escaped;
}

// The Flags requester: one kind of "Disable", "Command", "Resident Media" and "Archive Media",
// and the two bits.
void FlagsAsk(_WINDOW* window, WindowFields& fields, size_t row, int x, int y) {
  static const struct {
    const char* text;
    MediaKind kind;
  } kKinds[] = {{"Disable", MediaKind::kDisable},
                {"Command", MediaKind::kCommand},
                {"Resident Media", MediaKind::kResident},
                {"Archive Media", MediaKind::kArchive}};
  const uint32_t flags = fields.handler->config.media[row].flags;
  // Items 0 to 3 form group 1 with values 0 to 3. The current kind is marked where its bits match
  // kind_codes, but flags of 0 mark none, even though Disable's code is also 0.
  const uint32_t kind_bits = flags & kMediaKindMask;
  _REQLIST* list = ReqListCreate(6);
  if (!list) return;
  ReqListAddTitle(list, "Flags");
  const uint32_t kind_codes[] = {0, kMediaCommand, kMediaResident, kMediaArchive};
  for (int i = 0; i < 4; ++i) {
    const int item = ReqListAddItem(list, kKinds[i].text, REQI_GROUP1, static_cast<uint32_t>(i));
    if (flags != 0 && kind_bits == kind_codes[i]) list->items[item].flags |= REQI_MARKED;
  }
  // No Record and Clone Audio are independent items with values 4 and 5.
  const int no_record = ReqListAddItem(list, "No Record", 0, 4);
  const int clone = ReqListAddItem(list, "Clone Audio", 0, 5);
  if (flags & kMediaNoRecord) list->items[no_record].flags |= REQI_MARKED;
  if (flags & kMediaClone) list->items[clone].flags |= REQI_MARKED;
  if (ListAsk(window, list, x, y, kFlagsListWidth)) {
    MediaKind kind = MediaKind::kNone;
    // Items 0 to 3 are read as the kind items. The last marked one wins, and none marked leaves
    // kNone.
    for (int i = 0; i < 4; ++i)
      if (list->items[i].flags & REQI_MARKED) kind = kKinds[i].kind;
    const FieldResult result = fields.panel->MediaFlagsSet(row, kind, list->items[no_record].flags & REQI_MARKED,
                                                           list->items[clone].flags & REQI_MARKED);
    Report(fields, result, "Flags refused: the media row is gone");
  }
  ReqListDelete(list);
}

// The Audio Path of a command media: a picker of the mixers and their lines.
void MixerLineAsk(_WINDOW* window, WindowFields& fields, size_t row, int x, int y) {
  std::vector<std::pair<std::string, std::string>> choices;
  for (const auto& mixer : fields.handler->mixers.mixers())
    for (const MixerLine& line : mixer->Lines()) choices.emplace_back(mixer->Name(), line.name);
  // The list is capped at kReqListMaxItems, and choices past its capacity are not offered.
  _REQLIST* list = ReqListCreate(static_cast<int>(std::min<size_t>(choices.size(), kReqListMaxItems)));
  if (!list) return;
  ReqListAddTitle(list, "Audio Path");
  for (size_t i = 0; i < choices.size() && static_cast<int>(i) < list->capacity; ++i) {
    const std::string text = choices[i].first + " / " + choices[i].second;
    // Each item's value is its index in choices, which the lookup below uses to find the mixer and
    // the line.
    ReqListAddItem(list, text.c_str(), REQI_GROUP1 | REQI_CLICK_CLOSES, static_cast<uint32_t>(i));
  }
  if (ListAsk(window, list, x, y, kPickerWidth)) {
    // The first marked item decides, and the loop stops there.
    for (int i = 0; i < list->count; ++i) {
      if (!(list->items[i].flags & REQI_MARKED)) continue;
      const auto& [mixer, line] = choices[list->items[i].value];
      Report(fields, fields.panel->MediaPathSet(row, mixer, line), "Audio Path refused: the mixer's names do not fit");
      break;
    }
  }
  ReqListDelete(list);
}

// The Audio Path of other media: a directory from the file requester.
void DirectoryAsk(_WINDOW* window, WindowFields& fields, size_t row) {
  const MediaEntry& media = fields.handler->config.media[row];
  // The buffer is seeded with the current path, cut to 255 characters, and the requester writes
  // the chosen directory back into it.
  char path[256] = {};
  std::snprintf(path, sizeof path, "%s", media.path.c_str());
  const std::string extension = media.extension;
  const uint64_t result = ReqFileTag(nullptr, nullptr, REQF_TAG_WINDOW, window, REQF_TAG_FLAGS, REQF_DIRECTORY,
                                     REQF_TAG_LENGTH, sizeof path, REQF_TAG_PATH, path, REQF_TAG_TITLE, "Audio Path");
  // When the low 32 bits of the result are zero, nothing is changed.
  if (!static_cast<uint32_t>(result)) return;
  Report(fields, fields.panel->MediaPathSet(row, path, extension),
         "Audio Path refused: no braces or control characters, at most 255 characters");
}

}  // namespace

void FieldsCreate(_WINDOW* window, WindowFields& fields) {
  // The buffers are filled before the gadgets take them as their text buffers, so the first
  // drawing shows the configured values.
  FieldsFill(fields);
  for (int i = 0; i < kFieldCount; ++i) {
    const FieldPlace& place = kFieldPlaces[i];
    // A negative y is measured down from the top, past the title room, to the bottom of the
    // field's row. The gadget edits fields.texts[i] in place.
    GadgetCreate(window, nullptr, GA_ID, place.id, GA_X, place.field_x, GA_Y,
                 -(kFieldTitleRoom + kFieldLine * (place.row + 1)), GA_WIDTH, place.field_width, GA_HEIGHT, kFieldLine,
                 GA_KIND, GKIND_TEXT, GA_FLAGS,
                 GFLAG_ACTIVE | GadgetLockMode(6) | GadgetReleaseMode(2) | GPLACE_FROM_TOP << 8, GT_CAPACITY,
                 kFieldTextCapacity, GT_TEXT_BUFFER, fields.texts[i], GT_OPTIONS, TEXTO_SELECT_ALL);
  }
}

void FieldsFill(WindowFields& fields) {
  const HandlerConfig& config = fields.handler->config;
  auto& texts = fields.texts;
  std::snprintf(texts[kFieldMaxGain], kFieldTextCapacity, "%s", fields.panel->MaxGainText().c_str());
  // Attack and Decay show three decimals; for example, 0.25 shows as "0.250".
  std::snprintf(texts[kFieldAttack], kFieldTextCapacity, "%1.3f", config.limiter.attack);
  std::snprintf(texts[kFieldDecay], kFieldTextCapacity, "%1.3f", config.limiter.decay);
  std::snprintf(texts[kFieldRate], kFieldTextCapacity, "%d", config.rate);
}

bool FieldsGadgetEvent(WindowFields& fields, _MESSAGE* event) {
  // The message carries the gadget's pointer in its cart_list field.
  auto* gadget = reinterpret_cast<_GADGET*>(event->cart_list);
  if (!gadget) return false;
  int index = 0;
  while (index < kFieldCount && kFieldPlaces[index].id != gadget->id) ++index;
  if (index == kFieldCount) return false;
  const intptr_t result = GadgetDefProcText(gadget, event);
  if (!(result & kEditAccepted)) return true;
  const bool escaped = (event->command & GEV_KEY_UP) && (event->argument[3] & 0xFFFF) == VKEY_ESCAPE;
  // The typed text is saved and the fields are refilled from the configuration. If the text
  // matches the configured value, or Escape was pressed, the configured text stays in the field;
  // otherwise the typed text is put back and handed to the panel.
  char shown[kFieldTextCapacity];
  std::memcpy(shown, fields.texts[index], sizeof shown);
  FieldsFill(fields);
  // A field left as it was shown changes nothing and writes nothing.
  if (escaped || std::strncmp(shown, fields.texts[index], sizeof shown) == 0) return true;
  std::memcpy(fields.texts[index], shown, sizeof shown);
  Report(fields, Take(fields, index), kRefusals[index]);
  // The window is redrawn so that a new refusal notice, or its removal, is shown.
  HandlerWindowDraw(gadget->window);
  return true;
}

bool FieldsMediaPress(_WINDOW* window, WindowFields& fields, int x, int y) {
  // Only the rows that DrawMedia shows are hit-tested.
  const size_t rows = std::min(fields.handler->config.media.size(), kMediaRowsShown);
  for (size_t row = 0; row < rows; ++row) {
    const int bottom = RowBottom(window->height, kRowMediaFirst + static_cast<int>(row));
    // A row spans from its bottom up one field line.
    if (y < bottom || y >= bottom + kFieldLine) continue;
    if (x >= kMediaColumns[0] && x < kMediaColumns[1]) {
      FlagsAsk(window, fields, row, kMediaColumns[0], bottom);
    } else if (x >= kMediaColumns[2] && x < kMediaColumns[3]) {
      // Command media pick a mixer line, and other media pick a directory.
      if (fields.handler->config.media[row].flags & kMediaCommandBit) MixerLineAsk(window, fields, row, x, bottom);
      else DirectoryAsk(window, fields, row);
    } else {
      // A press in any other column returns false without a redraw.
      return false;
    }
    HandlerWindowDraw(window);
    return true;
  }
  return false;
}

}  // namespace ah_mm
