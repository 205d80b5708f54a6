// Cart entries in public memory: creation with the station's defaults, copying, stamps,
// lengths and the day-parting text.
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>

#include "supervisor/library/text_copy.h"
#include "supervisor/config/config.h"
#include "supervisor/library/cart_entries.h"
#include "tasklib/time_values.h"
#include "yaro/memory.h"

namespace {

// Serials and creation stamps are the process's own: no two entries it makes share either,
// whichever state they were made for.
uint32_t g_serial = 100;
// The day and millisecond of the last stamp given; -1 means none yet, so the first call keeps the
// clock's millisecond.
int32_t g_last_day = 0, g_last_ms = -1;

// Whole label fields, copied as they are: every entry read from the database gets them.
using Label = char[sizeof(CartUserField::label)];
// Indexed by user field from 0 up to kUserFieldCustomFirst. Each label is a whole field with its
// trailing zeros, so LabelSet copies it unchanged.
constexpr Label kMusicLabels[] = {"CART ID", "TITLE", "ARTIST", "ARTISTLIST", "INTRO", "OUTRO", "TYPE",
                                  "ENERGY", "PACKET", "COMPOSER", "ALBUM", "LABEL", "APRA CODE"};
// Entry i - kUserFieldCommand labels field i, from kUserFieldCommand to the last user field.
constexpr Label kFixedLabels[] = {"Command", "LastPlayed", "Errors", "DayParting"};  // fields 20-23
// The labels of the fields without a TYPE CUST label: "FIELD_%d" with the field number.
constexpr Label kNumberedLabels[] = {"FIELD_13", "FIELD_14", "FIELD_15", "FIELD_16", "FIELD_17", "FIELD_18", "FIELD_19"};

// The last byte is forced to zero so that a label filling the whole field still ends inside it.
void LabelSet(CartUserField* field, const Label& label) {
  std::memcpy(field->label, label, sizeof field->label);
  field->label[sizeof field->label - 1] = '\0';
}


// Four of the eight point slots are in use. Both channels get the same level: -30*256 at the first
// point, 0 at the middle two and -40*256 at the last.
void DefaultPoints(PlayParams* play) {
  play->point_slots = 8;
  play->points_used = 4;
  const int16_t levels[4] = {-30 * 256, 0, 0, -40 * 256};
  for (int i = 0; i < 4; ++i) play->points[i].level[0] = play->points[i].level[1] = levels[i];
}

}  // namespace

// Within one day, a stamp never repeats or goes back. Two calls on day 5 in millisecond 1000 give
// 1000 and then 1001. A new day takes the clock as it is.
void CreationStampNew(const StationDefaults& station, int32_t stamp[3]) {
  const TimeStamp now = TimeNow();
  int32_t ms = now.ms;
  if (now.day == g_last_day && ms <= g_last_ms) ms = g_last_ms + 1;
  g_last_day = now.day;
  g_last_ms = ms;
  stamp[0] = now.day;
  stamp[1] = ms;
  // Only the low four bits of the site are kept: site 18 gives 2.
  stamp[2] = station.site & 0xF;  // installation 0
}

// Information entries keep their labels. The custom fields, from kUserFieldCustomFirst up to
// kUserFieldCommand, are left untouched.
void UserLabelsFix(CartEntry* entry) {
  CartUserField* fields = entry->user_fields;
  if (entry->flags & CART_INFO) return;
  for (int i = 0; i < kUserFieldCustomFirst; ++i) LabelSet(&fields[i], kMusicLabels[i]);
  for (int i = kUserFieldCommand; i < kCartUserFields; ++i) LabelSet(&fields[i], kFixedLabels[i - kUserFieldCommand]);
}

void UserTemplateLabels(const StationDefaults& station, CartEntry* entry) {
  for (int i = kUserFieldCustomFirst; i < kUserFieldCommand; ++i) {
    const Label& label = station.user[i].label;
    // An empty station label falls back to the numbered label of the same field.
    LabelSet(&entry->user_fields[i], label[0] ? label : kNumberedLabels[i - 13]);
  }
}

CartEntry* CartEntryCreate(const StationDefaults& station, int kind, size_t base_size) {
  base_size = std::max(base_size, kCartEntryBaseMin);
  // The base is rounded up to a multiple of 8, so the user fields placed right after it stay
  // aligned. A base of 50 (if above the minimum) becomes 56. Base and fields share one block, so a
  // single MemFree releases both.
  base_size = (base_size + 7) & ~size_t{7};
  const size_t size = base_size + kCartUserFields * sizeof(CartUserField);
  auto* base = static_cast<uint8_t*>(MemAlloc(OWNER_NONE, 0, static_cast<long>(size), MEMF_PUBLIC | MEMF_CLEAR));
  if (!base) return nullptr;
  auto* entry = reinterpret_cast<CartEntry*>(base);
  entry->serial = g_serial++;
  entry->user_field_count = kCartUserFields;
  entry->user_fields = reinterpret_cast<CartUserField*>(base + base_size);
  entry->audio = &entry->audio_block;
  entry->play = &entry->play_block;
  entry->play->audio_block = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(entry->audio));
  DefaultPoints(entry->play);
  entry->audio->cue_ahead_ms = 10000;
  switch (kind) {
    case kEntryNewCart:
      CreationStampNew(station, entry->created);
      *entry->audio = station.audio;
      entry->audio->cue_ahead_ms = 10000;
      entry->play->duck = station.duck;
      for (int i = 0; i < kCartUserFields; ++i) {
        if (station.user[i].label[0]) std::memcpy(entry->user_fields[i].label, station.user[i].label, sizeof station.user[i].label);
        std::memcpy(entry->user_fields[i].value, station.user[i].value, sizeof station.user[i].value);
      }
      SetText(entry->user_fields[kUserFieldTitle].value, sizeof entry->user_fields[kUserFieldTitle].value, " <Enter Title>");
      entry->flags = CART_PASSES_MASKS | CART_F_ID | CART_LINK | CART_MAST | CART_BLNK;
      // Template labels first, then fixed labels: the fixed ones win over anything the station
      // defaults put there.
      UserTemplateLabels(station, entry);
      UserLabelsFix(entry);
      break;
    case kEntryInfo:
    case kEntryNote:
      entry->flags = CART_INFO | CART_LINK;
      SetText(entry->user_fields[kUserFieldTitle].label, sizeof entry->user_fields[kUserFieldTitle].label, "INFO");
      SetText(entry->user_fields[kUserFieldTitle].value, sizeof entry->user_fields[kUserFieldTitle].value, "< Put Info here >");
      break;
    default:
      entry->flags = CART_LINK;
      UserLabelsFix(entry);
      break;
  }
  return entry;
}

CartEntryMaker StationEntryMaker(const StationDefaults& station) {
  // The lambda holds a reference, so the station defaults must stay alive as long as the maker is
  // used.
  return [&station](int kind, size_t base_size) { return CartEntryCreate(station, kind, base_size); };
}

void CartEntryFree(CartEntry* entry) {
  if (entry) MemFree(entry);
}

// The serial, the list link and the field pointers of `to` stay its own.
void CartEntryCopy(CartEntry* to, const CartEntry* from) {
  std::memcpy(to->created, from->created, sizeof to->created);
  to->flags = from->flags;
  to->event = from->event;
  std::memcpy(to->resident_group, from->resident_group, sizeof to->resident_group);
  std::memcpy(to->archive_group, from->archive_group, sizeof to->archive_group);
  to->play_bus = from->play_bus;
  to->record_bus = from->record_bus;
  std::memcpy(to->user_fields, from->user_fields, kCartUserFields * sizeof(CartUserField));
  *to->audio = *from->audio;
  // The audio-block reference must keep naming to's own audio block, not from's, so it is saved
  // and restored around the copy.
  const uint32_t reference = to->play->audio_block;
  *to->play = *from->play;
  to->play->audio_block = reference;
}

int32_t CartLength(const CartEntry* entry) {
  const PlayParams* play = entry->play;
  // Clamping keeps the index inside the eight slots. With 4 points used at 0 and 12000 ms, the
  // length is 12000; a negative span gives 0.
  const int used = std::clamp<int>(play->points_used, 1, 8);
  const int64_t length = static_cast<int64_t>(play->points[used - 1].position_ms) - play->points[0].position_ms;
  return static_cast<int32_t>(std::clamp<int64_t>(length, 0, INT32_MAX));
}

void DayPartingNormalise(char* value) {
  char text[80];
  bool ended = false;
  // After the first NUL every position becomes a blank, as does any character outside '0' to 'o'.
  // All 80 bytes of value are rewritten.
  for (int i = 0; i < 79; ++i) {
    ended = ended || value[i] == '\0';
    text[i] = (!ended && value[i] >= '0' && value[i] <= 'o') ? value[i] : ' ';
  }
  // Positions 4, 9 and 10 are always blanks in the layout, whatever was stored there.
  text[4] = text[9] = text[10] = ' ';
  text[79] = '\0';
  std::memcpy(value, text, sizeof text);
}
