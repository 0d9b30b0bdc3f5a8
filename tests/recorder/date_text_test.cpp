/*
 * Tests the text built for the simulator's date and clock. getDateSim turns a day-of-year count
 * and a year into "day Mon. year": day 1 is 1 January, February gets 29 days under the Gregorian
 * leap rule, and day 0 and negative days stay in January. Days past the year's end are counted on
 * under "Ukn.". ClockText writes the hour and minute as four digits followed by Z.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "recorder/snapshot.h"

namespace fr::recorder {
namespace {

// One row: the day-of-year count, the year, and the text getDateSim must return for them.
struct DateCase {
  int32_t day;
  int32_t year;
  const char* expected;
};

// Worked example: day 135 in 2023 comes after 31+28+31+30 = 120 days, so it is 15 May. In 2024
// February has 29 days, so 121 days come first and it is 14 May.
TEST(DateText, DayOfYearToText) {
  const DateCase cases[] = {
      // Common years: 2023, and 1900 (divisible by 100, not by 400).
      {0, 2023, "0 Jan. 2023"},
      {1, 2023, "1 Jan. 2023"},
      {31, 2023, "31 Jan. 2023"},
      {32, 2023, "1 Feb. 2023"},
      {59, 2023, "28 Feb. 2023"},
      {60, 2023, "1 Mar. 2023"},
      {121, 2023, "1 May 2023"},
      {135, 2023, "15 May 2023"},
      {365, 2023, "31 Dec. 2023"},
      {366, 2023, "1 Ukn. 2023"},
      {400, 2023, "35 Ukn. 2023"},
      {0, 1900, "0 Jan. 1900"},
      {31, 1900, "31 Jan. 1900"},
      {32, 1900, "1 Feb. 1900"},
      {59, 1900, "28 Feb. 1900"},
      {60, 1900, "1 Mar. 1900"},
      {135, 1900, "15 May 1900"},
      {365, 1900, "31 Dec. 1900"},
      {366, 1900, "1 Ukn. 1900"},
      {400, 1900, "35 Ukn. 1900"},
      // Leap years: 2024, and 2000 (divisible by 400).
      {0, 2024, "0 Jan. 2024"},
      {5, 2024, "5 Jan. 2024"},
      {31, 2024, "31 Jan. 2024"},
      {32, 2024, "1 Feb. 2024"},
      {59, 2024, "28 Feb. 2024"},
      {60, 2024, "29 Feb. 2024"},
      {61, 2024, "1 Mar. 2024"},
      {135, 2024, "14 May 2024"},
      {365, 2024, "30 Dec. 2024"},
      {366, 2024, "31 Dec. 2024"},
      {367, 2024, "1 Ukn. 2024"},
      {400, 2024, "34 Ukn. 2024"},
      {0, 2000, "0 Jan. 2000"},
      {31, 2000, "31 Jan. 2000"},
      {32, 2000, "1 Feb. 2000"},
      {59, 2000, "28 Feb. 2000"},
      {60, 2000, "29 Feb. 2000"},
      {135, 2000, "14 May 2000"},
      {365, 2000, "30 Dec. 2000"},
      {366, 2000, "31 Dec. 2000"},
      {400, 2000, "34 Ukn. 2000"},
  };
  // The trace names the day and year of a failing row.
  for (const DateCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.day) + "/" + std::to_string(c.year));
    EXPECT_EQ(getDateSim(c.day, c.year), c.expected);
  }
}

// Every month text, at the month's last day in a common year and in a leap
// year (one day later from February on).
TEST(DateText, EveryMonthText) {
  const DateCase cases[] = {
      {31, 2023, "31 Jan. 2023"},  {59, 2023, "28 Feb. 2023"},  {90, 2023, "31 Mar. 2023"},
      {120, 2023, "30 Apr. 2023"}, {151, 2023, "31 May 2023"},  {181, 2023, "30 Jun. 2023"},
      {212, 2023, "31 Jul. 2023"}, {243, 2023, "31 Aug. 2023"}, {273, 2023, "30 Sep. 2023"},
      {304, 2023, "31 Oct. 2023"}, {334, 2023, "30 Nov. 2023"}, {365, 2023, "31 Dec. 2023"},
      {91, 2024, "31 Mar. 2024"},  {121, 2024, "30 Apr. 2024"}, {152, 2024, "31 May 2024"},
      {182, 2024, "30 Jun. 2024"}, {213, 2024, "31 Jul. 2024"}, {244, 2024, "31 Aug. 2024"},
      {274, 2024, "30 Sep. 2024"}, {305, 2024, "31 Oct. 2024"}, {335, 2024, "30 Nov. 2024"},
  };
  // Each month's last day is checked, so a wrong month length would shift every later month's
  // text.
  for (const DateCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.day) + "/" + std::to_string(c.year));
    EXPECT_EQ(getDateSim(c.day, c.year), c.expected);
  }
}

// Values a simulator never sends but a caller could pass: no crash, no
// overflow, a short text.
TEST(DateText, OutOfRangeArguments) {
  // Extremes of int32_t. kMax in 2023 is past 365 days, so it prints 2147483647 - 365 = 2147483282
  // Ukn.; in 2024 it is 366 less.
  constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
  constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
  const DateCase cases[] = {
      {-5, 2023, "-5 Jan. 2023"},
      {kMin, 2023, "-2147483648 Jan. 2023"},
      {kMax, 2023, "2147483282 Ukn. 2023"},
      {kMax, 2024, "2147483281 Ukn. 2024"},
      {60, -4, "29 Feb. -4"},  // year -4 follows the same leap rule
      {60, -100, "1 Mar. -100"},
      {60, 0, "29 Feb. 0"},
      {60, kMin, "29 Feb. -2147483648"},  // divisible by 4, not by 100
      {kMin, kMin, "-2147483648 Jan. -2147483648"},
  };
  for (const DateCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.day) + "/" + std::to_string(c.year));
    EXPECT_EQ(getDateSim(c.day, c.year), c.expected);
  }
}

// Each part is padded to two digits and Z is appended, so 9 and 5 give 0905Z.
TEST(ClockText, HoursAndMinutesWithTwoDigits) {
  struct Case {
    int32_t hour;
    int32_t minute;
    const char* expected;
  };
  // Both 10:09 and 9:10 appear, so a swapped hour and minute would show up as a failure.
  const Case cases[] = {
      {9, 5, "0905Z"},   {14, 30, "1430Z"}, {0, 0, "0000Z"},
      {23, 59, "2359Z"}, {10, 9, "1009Z"},  {9, 10, "0910Z"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(ClockText(c.hour, c.minute), c.expected);
  }
}

}  // namespace
}  // namespace fr::recorder
