// The selection rules of a group item: separations, yesterday protection, the same-artist rule,
// song type, energy range and the cart's day-parting. Soft rules add to a penalty score, hard
// ones (the slot's NBRK bits) exclude the candidate.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "supervisor/index/cart_index.h"
#include "supervisor/scheduler/scheduler.h"
#include "tasklib/time_values.h"

namespace {

// One separation rule over one history: the number of violations and the smallest distance.
struct Separation {
  int violations = 0;
  int32_t nearest = INT32_MAX;
};

void SeparationTest(const int32_t* history, int32_t now, int32_t shift, int32_t minutes, Separation* found) {
  for (int i = 0; i < kHistorySize; ++i) {
    if (!history[i]) continue;
    const int32_t distance = std::abs(now - (history[i] + shift));
    if (distance >= minutes) continue;
    ++found->violations;
    found->nearest = std::min(found->nearest, distance);
  }
}

// Applies a separation's outcome: false when it excludes the candidate.
bool SeparationApply(const Separation& found, int32_t minutes, bool hard, uint32_t reason, Verdict* v) {
  if (!found.violations) return true;
  v->reasons |= reason;
  if (hard) return false;
  v->score += 10 * found.violations + minutes * 100 / std::max(found.nearest, 1);
  return true;
}

bool TypeMatches(const char* wanted, const char* type) {
  for (int i = 0; i < 4; ++i) {
    const auto a = static_cast<unsigned char>(wanted[i]);
    const auto b = static_cast<unsigned char>(type[i]);
    if (a < '!' && b < '!') return true;
    if (a != b) return false;
  }
  return true;
}

// Excluded by its day-parting: exhausted, not allowed in this hour, or outside its dates.
bool DayPartExcludes(const char* text, const RuleContext& c) {
  if (std::strlen(text) < 79) return false;
  if (CounterRead(text + 5) == 1) return true;
  if (c.weekday >= 0 && c.weekday <= 6 && CellRead(text + 23 + 8 * c.weekday, c.hour) == 0) return true;
  const int32_t first = Number6Read(text + 11);
  const int32_t last = Number6Read(text + 17);
  return (first && c.day < first) || (last && c.day > last);
}

}  // namespace

Verdict CandidateScore(const ShiftSlot& slot, const RuleContext& c, const CandidateFacts& f) {
  Verdict v{0, 0};
  const uint32_t hard = slot.flags;
  auto exclude = [&v] {
    v.score = kScoreExcluded;
    return v;
  };
  if (slot.song_separation) {
    Separation found;
    SeparationTest(f.history, c.schedule_minutes, 0, slot.song_separation, &found);
    if (!SeparationApply(found, slot.song_separation, hard & SHIFT_HARD_SONG, kReasonSong, &v)) return exclude();
  }
  if (slot.yesterday_separation) {
    Separation found;
    SeparationTest(f.history, c.schedule_minutes, 1440, slot.yesterday_separation, &found);
    if (!SeparationApply(found, slot.yesterday_separation, hard & SHIFT_HARD_YESTERDAY, kReasonYesterday, &v))
      return exclude();
  }
  if (slot.artist_separation == kShiftSameArtist) {
    // A hard same-artist rule excludes the candidate like every other hard rule, so that the
    // search goes on and a failure still shows as an error line in the programme.
    if (c.previous_artist != kNoArtist && std::find(f.artists, f.artists + 4, c.previous_artist) == f.artists + 4) {
      v.reasons |= kReasonArtist;
      if (hard & SHIFT_HARD_ARTIST) return exclude();
      v.score += 10;
    }
  } else if (slot.artist_separation) {
    Separation found;
    for (const int32_t* history : f.artist_history)
      if (history) SeparationTest(history, c.schedule_minutes, 0, slot.artist_separation, &found);
    if (!SeparationApply(found, slot.artist_separation, hard & SHIFT_HARD_ARTIST, kReasonArtist, &v)) return exclude();
  }
  if ((slot.type[0] || slot.type[1] || slot.type[2] || slot.type[3]) && f.type && !TypeMatches(slot.type, f.type)) {
    v.reasons |= kReasonType;
    if (hard & SHIFT_HARD_TYPE) return exclude();
    v.score += 200;
  }
  if (slot.energy_min && f.energy) {
    const int32_t e = std::max(std::atoi(f.energy), 0);
    const int32_t low = slot.energy_min, high = slot.energy_max;
    if (e < low || e > high) {
      v.reasons |= kReasonEnergy;
      if (hard & SHIFT_HARD_ENERGY) return exclude();
      const int32_t range = std::abs(high - low) + 1;
      const int32_t excess = e < low ? low - e : e - high;
      v.score += excess * excess * 100 / range + 1;
    }
  }
  if (f.day_parting && DayPartExcludes(f.day_parting, c)) {
    v.reasons |= kReasonDayPart;
    return exclude();
  }
  return v;
}

void ReasonWords(uint32_t reasons, char* out, size_t size) {
  static const struct {
    uint32_t bit;
    const char* word;
  } kWords[] = {{kReasonDig, "Dig "},     {kReasonType, "Type "},       {kReasonEnergy, "Energy "},
                {kReasonSong, "Song "},   {kReasonArtist, "Artist "},   {kReasonYesterday, "YDay "},
                {kReasonDayPart, "DayPart "}};
  if (!size) return;
  out[0] = '\0';
  for (const auto& w : kWords)
    if (reasons & w.bit) std::strncat(out, w.word, size - std::strlen(out) - 1);
}
