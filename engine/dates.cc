// Date arithmetic on the civil (proleptic Gregorian) calendar.
#include <ctime>

#include "engine/engine.h"

namespace engine {

// Turns civil dates into a day count from 1970-01-01 and back, so that date arithmetic becomes
// integer arithmetic. AddDays goes through the count and back, and DaysBetween subtracts two
// counts. Both conversions start the year on 1 March, which puts the leap day last, and work in
// 400-year eras of 146097 days.
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
  // Months outside 1..12 carry into the year first.
  int64_t m0 = m - 1;
  // The year takes its carry before m0 is reduced: month 14 becomes February of the next year,
  // month 0 December of the one before.
  y += m0 >= 0 ? m0 / 12 : -((11 - m0) / 12);
  m0 -= (m0 >= 0 ? m0 / 12 : -((11 - m0) / 12)) * 12;
  m = m0 + 1;
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // The day is added last and unchecked, so day 0 gives the day before the first.
  return era * 146097 + doe - 719468 + (d - 1);
}

void CivilFromDays(int64_t z, int64_t* year, unsigned* month, unsigned* day) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  // The last term holds an era's final day in year 399: for doe 146096 the sum is 145999, where
  // 146000 would give 400.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const unsigned d = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  const unsigned m = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  *year = yoe + era * 400 + (m <= 2);
  *month = m;
  *day = d;
}

values::Date AddDays(const values::Date& date, int32_t days) {
  const int64_t z = DaysFromCivil(date.year, date.month, date.day) + days;
  int64_t y;
  unsigned m, d;
  CivilFromDays(z, &y, &m, &d);
  // Tested before the year is narrowed to 16 bits, which could wrap it into range.
  if (y < 1 || y > 9999) return values::Date{0, 0, 0};
  return values::Date{static_cast<int16_t>(y), static_cast<uint16_t>(m), static_cast<uint16_t>(d)};
}

double DaysBetween(const values::Date& d1, const values::Date& d2) {
  return static_cast<double>(DaysFromCivil(d1.year, d1.month, d1.day) -
                             DaysFromCivil(d2.year, d2.month, d2.day));
}

values::Timestamp LocalNow() {
  const time_t now = time(nullptr);
  struct tm t;
  localtime_r(&now, &t);
  return values::Timestamp{static_cast<int16_t>(t.tm_year + 1900),
                           static_cast<uint16_t>(t.tm_mon + 1),
                           static_cast<uint16_t>(t.tm_mday),
                           static_cast<uint16_t>(t.tm_hour),
                           static_cast<uint16_t>(t.tm_min),
                           static_cast<uint16_t>(t.tm_sec),
                           0};
}

}  // namespace engine
