// Dates and times as every program keeps them: day numbers (730500 is 1 January 2000) and
// milliseconds since midnight; their calendar fields, the LCD display texts and their parsing,
// and the packed counters and cells of the day-parting text.
#pragma once
#include <cstdint>

#include "tasklib/cart_entry.h"

constexpr int32_t kMsPerDay = 86400000;

struct TimeCalendar {
  int32_t day;  // day number
  int32_t ms;   // milliseconds since midnight
  int32_t millisecond;  // 0-999
  int32_t second;
  int32_t minute;
  int32_t hour;
  int32_t mday;  // 1-31
  int32_t month;  // 1-12
  int32_t year;
  int32_t weekday;  // 0 = Sunday
};

// The local date and time of the station clock, to the hundredth of a second.
TimeStamp TimeNow();
// The local date and time of a station instant (ms since 1970), to the millisecond.
TimeStamp TimeOfStation(int64_t station_ms);
// The station instant (ms since 1970) of a local date and time: the inverse of TimeOfStation.
// Where the clocks are put back, a time that occurs twice gives one of its two instants. Any
// stamp gives a value (its time of day is not checked).
int64_t TimeToStation(TimeStamp stamp);
// A stamp moved by a number of milliseconds, its time of day kept in 0 … 86399999.
TimeStamp TimeStampAdd(TimeStamp stamp, int64_t ms);
// The difference a − b of two times of day folded into −12 h … +12 h.
int32_t TimeOfDayDifference(int32_t a, int32_t b);
// Day number of a calendar date (month 1-12; February has 29 days in years divisible by 4).
int32_t DayNumber(int32_t year, int32_t month, int32_t mday);
// Fills every field of the calendar from a day number (0 or more) and the milliseconds of the
// day (0 … 86399999); other values give fields out of their ranges.
void TimeToCalendar(int32_t day, int32_t ms, TimeCalendar* calendar);
// Fills the day number and milliseconds from the calendar's date and time fields.
void TimeFromCalendar(TimeCalendar* calendar);
// TimeToCalendar of TimeNow.
void TimeNowCalendar(TimeCalendar* calendar);

// Display masks the programs use.
constexpr int32_t kMaskHmsMillis = 86399999;     // hh:mm:ss.mmm
constexpr int32_t kMaskHms = 86399000;           // hh:mm:ss
constexpr int32_t kMaskLongHms = 359999000;      // up to 99:59:59
constexpr int32_t kMaskMinutesMillis = 5999999;  // up to 99 minutes, seconds and thousandths
constexpr int32_t kMaskMinutesHundredths = 5999099;
constexpr int32_t kMaskMinutesTenths = 5999009;
constexpr int32_t kMaskSeconds = 99000;          // seconds up to 99
// Room a caller's buffer needs for TimeFormat: the marker, the sign, "hh:mm:ss.mmm" and NUL.
constexpr int kTimeTextSize = 16;

// Formats a time or duration for the LCD displays: a sign ('-' or blank) and the fields the
// mask selects. The byte before the returned text is '1' when the leading digit can only show
// 0 or 1 (a half digit), '8' otherwise. Without a buffer a per-thread one is used.
const char* TimeFormat(char* buffer, int32_t value, int32_t mask);
// Reads "[[[y-]m-]d_]h:m:s.fff" and its shorter forms. False (and 0, 0) unless the text starts,
// after blanks, with a digit or '_'. The day is 0 when the text has no date.
bool TimeParse(const char* text, int32_t* day, int32_t* ms);

// The four-digit counters of the day-parting text: only decimal digits count.
int32_t CounterRead(const char* four);
// Writes the value, clipped to 0-9999, as four digits (no terminator).
void CounterWrite(char* four, int32_t value);
// Six characters of six bits each, most significant first, character − '0' for '0'…'o'.
int32_t Number6Read(const char* six);
// Writes the low 36 bits of the value as six characters (no terminator).
void Number6Write(char* six, int32_t value);
// Two-bit cells 0-23 of a text: cell n is bits 2 × (n mod 3) of character n / 3. A character
// outside '0'…'o' reads as 63. Cells outside 0-23 read as 0 and are never written.
// The text must hold at least eight characters. CellWrite stores the low two bits of the
// value; a character outside '0'…'o' is first taken as 63.
int32_t CellRead(const char* text, int32_t cell);
void CellWrite(char* text, int32_t cell, int32_t value);
