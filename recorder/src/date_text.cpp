// The simulator's date and UTC clock as the short texts of the flight record.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "recorder/snapshot.h"

namespace fr::recorder {
namespace {

struct MonthRow {
  int32_t end;  // last day of the year in the month, common year
  std::string_view text;
};

constexpr std::array<MonthRow, 12> kMonths = {{
    {31, " Jan. "},
    {59, " Feb. "},
    {90, " Mar. "},
    {120, " Apr. "},
    {151, " May "},
    {181, " Jun. "},
    {212, " Jul. "},
    {243, " Aug. "},
    {273, " Sep. "},
    {304, " Oct. "},
    {334, " Nov. "},
    {365, " Dec. "},
}};

constexpr std::string_view kBeyondDecember = " Ukn. ";

bool IsLeapYear(int32_t year) {
  // Remainders of negative years are negative or zero; only zero matters.
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

std::string TwoDigits(int32_t value) {
  std::string text = std::to_string(value);
  if (value >= 0 && value <= 9) text.insert(text.begin(), '0');
  return text;
}

}  // namespace

std::string getDateSim(int32_t day, int32_t year) {
  const int32_t leap = IsLeapYear(year) ? 1 : 0;

  // Days beyond December's end land in the extra row. Day 0 and negative
  // days fall in January and are printed as they are ("0 Jan. 2023",
  // "-5 Jan. 2023"): the day is never offset there, so no arithmetic can
  // overflow and the text stays short.
  std::string_view month = kBeyondDecember;
  int32_t previousEnd = 0;
  std::size_t m = 0;
  for (; m < kMonths.size(); ++m) {
    const int32_t end = kMonths[m].end + (m == 0 ? 0 : leap);
    if (day <= end) break;
    previousEnd = end;
  }
  if (m < kMonths.size()) month = kMonths[m].text;
  // previousEnd is December's end (365 + leap) in the extra row.
  const int32_t dayOfMonth = day - previousEnd;

  std::string text = std::to_string(dayOfMonth);
  text += month;
  text += std::to_string(year);
  return text;
}

std::string ClockText(int32_t hour, int32_t minute) {
  return TwoDigits(hour) + TwoDigits(minute) + "Z";
}

}  // namespace fr::recorder
