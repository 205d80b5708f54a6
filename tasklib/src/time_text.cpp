// Time values as text: the LCD display form and the typed form.
#include <algorithm>
#include <climits>
#include <cstdlib>

#include "tasklib/time_values.h"

namespace {

// The order of the enumerators is the display order: hours, minutes, seconds, then the fraction.
enum Field { kHours, kMinutes, kSeconds, kFraction, kFields };

struct Shown {
  bool present = false;
  int digits = 0;
  int32_t value = 0;
  // Used with 1, 11 and 12 hours and with 1 minute; buffer[0] then gets '1' instead of '8'.
  bool half_digit = false;  // the leading digit shows only 0 or 1
};

// Writes the low `digits` decimal digits of value with leading zeros, most significant first.
// digits must stay in 0..4 to index kPowers; with 0 it writes nothing.
void Put(char*& out, int32_t value, int digits) {
  static constexpr int32_t kPowers[] = {1, 10, 100, 1000};
  for (int d = digits - 1; d >= 0; --d) *out++ = static_cast<char>('0' + value / kPowers[d] % 10);
}

}  // namespace

// The mask is a time value whose parts pick the fields: a mask of 23:59:59.999 with value 3723456
// gives " 01:02:03.456". The result points one character past buffer[0], which holds the layout
// character. With a null buffer a thread-local one is used, and the next call on the same thread
// overwrites it.
const char* TimeFormat(char* buffer, int32_t value, int32_t mask) {
  thread_local char shared[kTimeTextSize];
  if (!buffer) buffer = shared;
  // The value is widened before llabs, so INT32_MIN also gets its magnitude; the sign is shown on
  // its own.
  const int64_t magnitude = std::llabs(int64_t{value});
  const auto hours = static_cast<int32_t>(magnitude / 3600000);
  const auto minutes = static_cast<int32_t>(magnitude / 60000 % 60);
  const auto seconds = static_cast<int32_t>(magnitude / 1000 % 60);
  const auto millis = static_cast<int32_t>(magnitude % 1000);
  const int32_t mask_hours = mask / 3600000, mask_minutes = mask / 60000 % 60;
  const int32_t mask_seconds = mask / 1000 % 60, mask_millis = mask % 1000;

  Shown field[kFields];
  // Mask hours 1 with minutes 39 selects total minutes, shown as (hours*60+minutes) mod 100: 1 h 5
  // min shows 65. Minutes 1 with seconds 39 does the same for seconds.
  const bool total_minutes = mask_hours == 1 && mask_minutes == 39;
  const bool total_seconds = !total_minutes && mask_minutes == 1 && mask_seconds == 39;
  // -1 matches no case, so in total-minutes mode no hour field is shown.
  switch (total_minutes ? -1 : mask_hours) {
    case 9: field[kHours] = {true, 1, hours % 10}; break;
    case 23: field[kHours] = {true, 2, hours % 24}; break;
    case 99: field[kHours] = {true, 2, hours % 100}; break;
    case 11: field[kHours] = {true, 2, hours % 12, true}; break;
    // Twelve-hour clock where 0 shows as 12: 13 h shows 1, and 0 h and 12 h both show 12.
    case 12: field[kHours] = {true, 2, hours % 12 ? hours % 12 : 12, true}; break;
    case 1: field[kHours] = {true, 1, hours & 1, true}; break;
    default: break;
  }
  if (total_minutes) {
    field[kMinutes] = {true, 2, (hours * 60 + minutes) % 100};
  } else if (!total_seconds) {
    switch (mask_minutes) {
      case 9: field[kMinutes] = {true, 1, minutes % 10}; break;
      case 59: field[kMinutes] = {true, 2, minutes}; break;
      case 99: field[kMinutes] = {true, 2, minutes % 100}; break;
      case 1: field[kMinutes] = {true, 1, minutes & 1, true}; break;
      default: break;
    }
  }
  if (total_seconds) {
    field[kSeconds] = {true, 2, (minutes * 60 + seconds) % 100};
  } else {
    switch (mask_seconds) {
      // Mask seconds 50 shows only the tens of the seconds: 47 s shows 4.
      case 50: field[kSeconds] = {true, 1, seconds / 10}; break;
      case 59: field[kSeconds] = {true, 2, seconds}; break;
      case 99: field[kSeconds] = {true, 2, seconds % 100}; break;
      default: break;
    }
  }
  bool am_pm = false;
  switch (mask_millis) {
    case 9: field[kFraction] = {true, 1, millis / 100}; break;
    case 99: field[kFraction] = {true, 2, millis / 10}; break;
    case 999: field[kFraction] = {true, 3, millis}; break;
    // Mask millis 1 shows no digits, only an AM/PM marker: '<' before noon and '=' after, taken
    // from the time of day.
    case 1: field[kFraction] = {true, 0, 0}; am_pm = true; break;
    default: break;
  }

  char* out = buffer;
  *out++ = '8';
  char* const text = out;
  *out++ = value < 0 ? '-' : ' ';
  bool first = true;
  for (int f = kHours; f < kFields; ++f) {
    if (!field[f].present) continue;
    if (first) {
      buffer[0] = field[f].half_digit ? '1' : '8';
    } else if (f == kFraction) {
      *out++ = am_pm ? (magnitude % kMsPerDay < kMsPerDay / 2 ? '<' : '=') : '.';
    } else {
      *out++ = ':';
    }
    // When the fraction is the first field shown, no separator branch runs, so the marker is
    // written here instead.
    if (first && f == kFraction && am_pm) *out++ = magnitude % kMsPerDay < kMsPerDay / 2 ? '<' : '=';
    first = false;
    Put(out, field[f].value, field[f].digits);
  }
  *out = '\0';
  return text;
}

// Accepts "[[year-]month-]day_" followed by hours:minutes:seconds.fraction, and stops at the first
// character that does not fit. It returns false only when the first non-space character is neither
// a digit nor '_'. Both outputs are zeroed first.
bool TimeParse(const char* text, int32_t* day, int32_t* ms) {
  *day = 0;
  *ms = 0;
  const char* p = text;
  while (*p == ' ') ++p;
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  if (!digit(*p) && *p != '_') return false;
  auto number = [&] {
    int32_t n = 0;
    while (digit(*p) && n < 100000000) n = n * 10 + (*p++ - '0');
    while (digit(*p)) ++p;
    return n;
  };

  // The phase says what the next separator means.
  enum Phase { kFirst, kDate2, kDate3, kHoursNext, kMinutesNext, kSecondsNext } phase = kFirst;
  int32_t date[3] = {}, dates = 0;
  int32_t hours = 0, minutes = 0, seconds = 0, millis = 0;
  auto end_date = [&] {
    // After three numbers they are year, month, day; after two month and day; after one the day.
    const int32_t year = dates == 3 ? date[0] : 0;
    // "3-14_" gives dates 2, so month 3, day 14 and year 0. *day stays 0 when DayNumber gives no
    // positive number.
    const int32_t month = dates >= 2 ? date[dates - 2] : 0;
    const int32_t mday = date[dates - 1];
    const int32_t number = DayNumber(year, month, mday);
    *day = number > 0 ? number : 0;
  };
  auto fraction = [&] {
    // Up to three digits become milliseconds: ".5" gives 500, ".25" gives 250. Any further digits
    // are left unread.
    for (int32_t scale = 100; scale > 0 && digit(*p); scale /= 10) millis += (*p++ - '0') * scale;
  };
  for (int32_t n = number();;) {
    const char c = *p;
    // ';' is accepted as a colon.
    const bool colon = c == ':' || c == ';';
    if (phase == kFirst || phase == kDate2 || phase == kDate3) {
      // A third '-' is not taken; it ends the date and the parse.
      if (c == '-' && phase != kDate3) {
        date[dates++] = n;
        phase = phase == kFirst ? kDate2 : kDate3;
      } else if (c == '_') {
        date[dates++] = n;
        end_date();
        phase = kHoursNext;
      } else if (phase == kFirst && colon) {
        hours = n;  // a time without a date
        phase = kMinutesNext;
      } else if (phase == kFirst && c == '.') {
        seconds = n;
        ++p;
        fraction();
        break;
      } else {
        // A bare number is hours: "7" gives 25200000 ms.
        if (phase == kFirst) {
          hours = n;
        } else {
          date[dates++] = n;
          end_date();
        }
        break;
      }
    } else if (phase == kHoursNext) {
      if (colon) {
        hours = n;
        phase = kMinutesNext;
      } else {
        if (c == '.') {
          seconds = n;
          ++p;
          fraction();
        } else {
          hours = n;
        }
        break;
      }
    } else if (phase == kMinutesNext) {
      if (colon) {
        minutes = n;
        phase = kSecondsNext;
      } else {
        // "5:30.2" gives 5 min 30.2 s, that is 330200 ms.
        if (c == '.') {
          // hours:minutes followed by a fraction were minutes and seconds
          minutes = hours;
          hours = 0;
          seconds = n;
          ++p;
          fraction();
        } else {
          minutes = n;
        }
        break;
      }
    } else {
      seconds = n;
      if (c == '.') {
        ++p;
        fraction();
      }
      break;
    }
    // Steps over the separator just taken.
    ++p;
    n = number();
  }
  // The sum is built in 64 bits, where even about 1e9 hours fits, and is then clamped to
  // INT32_MAX.
  const int64_t total = int64_t{hours} * 3600000 + int64_t{minutes} * 60000 + int64_t{seconds} * 1000 + millis;
  *ms = static_cast<int32_t>(std::min<int64_t>(total, INT32_MAX));
  return true;
}
