// Date arithmetic over the civil calendar.
#include <gtest/gtest.h>

#include "engine/engine.h"

namespace {

using values::Date;

// AddDays also normalises its input: month 13 of 2020 becomes January 2021, and day 0 of January
// becomes 31 December, even when zero days are added. A result outside the years 1 to 9999 comes
// back as the all-zero date.
TEST(AddDays, CalendarCases) {
  struct Case {
    Date date;
    int32_t days;
    Date expected;
  };
  const Case cases[] = {
      {{2020, 2, 28}, 1, {2020, 2, 29}},
      {{2019, 2, 28}, 1, {2019, 3, 1}},
      {{2000, 2, 28}, 1, {2000, 2, 29}},
      {{1900, 2, 28}, 1, {1900, 3, 1}},
      {{2020, 12, 31}, 1, {2021, 1, 1}},
      {{2020, 3, 1}, -1, {2020, 2, 29}},
      {{1969, 12, 31}, 1, {1970, 1, 1}},
      {{1850, 6, 15}, 10, {1850, 6, 25}},
      {{2020, 1, 1}, -32768, {1930, 4, 15}},
      {{9999, 12, 31}, 1, {0, 0, 0}},
      {{1, 1, 1}, -1, {0, 0, 0}},
      {{2020, 1, 31}, 0, {2020, 1, 31}},
      {{2020, 13, 1}, 0, {2021, 1, 1}},
      {{2020, 1, 0}, 0, {2019, 12, 31}},
  };
  for (const auto& c : cases) {
    const Date r = engine::AddDays(c.date, c.days);
    EXPECT_EQ(r.year, c.expected.year)
        << c.date.year << "-" << c.date.month << "-" << c.date.day << " + " << c.days;
    EXPECT_EQ(r.month, c.expected.month) << c.date.year << "-" << c.date.month << "-" << c.date.day;
    EXPECT_EQ(r.day, c.expected.day) << c.date.year << "-" << c.date.month << "-" << c.date.day;
  }
}

TEST(DaysBetween, SignedWholeDays) {
  // The result is the first date minus the second; February 2020 has 29 days.
  EXPECT_EQ(engine::DaysBetween({2020, 3, 1}, {2020, 2, 1}), 29.0);
  EXPECT_EQ(engine::DaysBetween({2020, 2, 1}, {2020, 3, 1}), -29.0);
  EXPECT_EQ(engine::DaysBetween({1970, 1, 1}, {1969, 12, 31}), 1.0);
  EXPECT_EQ(engine::DaysBetween({9999, 12, 31}, {1, 1, 1}), 3652058.0);
}

TEST(Civil, RoundTripsEveryDayOfFourCenturies) {
  // These 400 years are one full Gregorian cycle of 146097 days; the last bound is exclusive.
  const int64_t first = engine::DaysFromCivil(1800, 1, 1);
  const int64_t last = engine::DaysFromCivil(2200, 1, 1);
  int64_t y;
  unsigned m, d;
  for (int64_t z = first; z < last; ++z) {
    engine::CivilFromDays(z, &y, &m, &d);
    // ASSERT ends the test at the first bad day instead of reporting thousands.
    ASSERT_EQ(engine::DaysFromCivil(y, m, d), z);
  }
  // A shift common to both functions would survive the round trip, so the epoch is fixed
  // separately.
  EXPECT_EQ(engine::DaysFromCivil(1970, 1, 1), 0);
}

}  // namespace
