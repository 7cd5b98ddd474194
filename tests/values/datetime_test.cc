// Dates, times and timestamps: the plain and escape text forms, field
// validation, and formatting into exact and short buffers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/values/guarded.h"
#include "values/values.h"

namespace {

using resources::ERR_DATATRUNCATED;
using resources::ERR_INVALIDDATETIME;
using resources::ERR_NOTCONVERTABLE;
using values::kNts;
using values_test::Guarded;

// One row of the date grid: the text to parse, whether the parser must accept it, and the fields
// it must yield. The date is compared only when ok is true, so rejected rows leave it as an empty
// initializer.
struct DateCase {
  const char* text;
  bool ok;
  values::Date date;
};

// Blanks are allowed around the bare form and between the parts of an escape, but not inside the
// quotes, before the closing parenthesis of the long form or between its opening dashes. Keywords
// match in either case. The leap rows pin the century rule: 2000 divides by 400 and has a 29
// February, while 1900 divides by 100 only and has none.
TEST(CharToDate, ShapesAndCalendar) {
  const std::vector<DateCase> cases = {
      {"2001-05-06", true, {2001, 5, 6}},
      {"   2001-05-06   ", true, {2001, 5, 6}},
      {"{d '2000-02-29'}", true, {2000, 2, 29}},
      {"{ D   '2004-02-29' }", true, {2004, 2, 29}},
      {"{d'1999-12-31'}", true, {1999, 12, 31}},
      {"--(*vendor(Microsoft),product(ODBC) d '2001-05-06'*)--", true, {2001, 5, 6}},
      {"--(*VENDOR(microsoft),PRODUCT(odbc) D '2001-05-06'*)--", true, {2001, 5, 6}},
      {"--(* vendor ( Microsoft ) , product ( ODBC ) d '2001-05-06' *)-- ", true, {2001, 5, 6}},
      {"0000-00-00", false, {}},
      {"{d '0000-00-00'}", false, {}},
      {"0000-01-01", false, {}},
      {"2001-01-00", false, {}},
      {"0001-01-01", true, {1, 1, 1}},
      {"2001-04-30", true, {2001, 4, 30}},
      {"{d '1900-02-29'}", false, {}},
      {"{d '2001-02-29'}", false, {}},
      {"2001-04-31", false, {}},
      {"2001-13-01", false, {}},
      {"2001-00-10", false, {}},
      {"2001-01-00", false, {}},
      {"0000-00-01", false, {}},
      {"2001-1-5", false, {}},
      {"01-05-06", false, {}},
      {"20010-05-06", false, {}},
      {"2001/05/06", false, {}},
      {"2001-05-06x", false, {}},
      {"2001-05-06 00:00:00", false, {}},
      {"", false, {}},
      {"    ", false, {}},
      {"{d '2001-05-06'", false, {}},
      {"{d '2001-05-06' }x", false, {}},
      {"{d 2001-05-06}", false, {}},
      {"{d '2001-05-06 '}", false, {}},
      {"{t '2001-05-06'}", false, {}},
      {"{ts '2001-05-06'}", false, {}},
      {"{dd '2001-05-06'}", false, {}},
      {"--(*vendor(Other),product(ODBC) d '2001-05-06'*)--", false, {}},
      {"--(*vendor(Microsoft),product(ODBC) d '2001-05-06'* )--", false, {}},
      {"--(*vendor(Microsoft),product(ODBC) d '2001-05-06'*)-", false, {}},
      {"- -(*vendor(Microsoft),product(ODBC) d '2001-05-06'*)--", false, {}},
  };
  for (const DateCase& c : cases) {
    // Starting values that no accepted row produces, so a parser that returned zero without
    // filling the fields would still fail the comparisons below.
    values::Date d{-1, 99, 99};
    const values::MessageId rc = values::CharToDate(c.text, kNts, &d);
    // Only zero against nonzero is compared here; DateTimeText.ImpossibleDaysAndTimesAreToldApart
    // checks which error code goes with which kind of bad text.
    EXPECT_EQ(rc == 0, c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(d.year, c.date.year) << c.text;
      EXPECT_EQ(d.month, c.date.month) << c.text;
      EXPECT_EQ(d.day, c.date.day) << c.text;
    } else {
      // A failed parse must leave the caller's value alone. The year stands for the whole struct
      // in this check, since month and day are not compared.
      EXPECT_EQ(d.year, -1) << c.text << ": written on failure";
    }
  }
}

TEST(CharToDate, LengthsAreHonoured) {
  values::Date d;
  // The ten characters counted are exactly the date, so what follows them must not be looked at.
  EXPECT_EQ(values::CharToDate("2001-05-06 garbage", 10, &d), 0);
  EXPECT_EQ(d.day, 6);
  // Nine characters leave "2001-05-0", whose day has one digit. That is a wrong shape, not an
  // impossible day, hence this code.
  EXPECT_EQ(values::CharToDate("2001-05-06", 9, &d), ERR_NOTCONVERTABLE);
  // A length of -1 is refused and must not be mistaken for kNts, which would make this same text
  // parse.
  EXPECT_EQ(values::CharToDate("2001-05-06", -1, &d), ERR_NOTCONVERTABLE);
  EXPECT_EQ(values::CharToDate("2001-05-06", 0, &d), ERR_NOTCONVERTABLE);
  EXPECT_EQ(values::CharToDate(nullptr, kNts, &d), ERR_NOTCONVERTABLE);
  // The literal is split because "\06" would be read as a single octal escape. As written it holds
  // eight characters, a null and a 6, ten in all, so the null falls within the given length and
  // must count as a bad character instead of ending the text.
  EXPECT_EQ(values::CharToDate("2001-05-\0"
                               "6",
                               10, &d),
            ERR_NOTCONVERTABLE);
}

struct TimeCase {
  const char* text;
  bool ok;
  values::Time time;
};

// The bare form may drop the seconds, which then read as 0, and may end in a one- or two-letter
// meridiem in either case: "01:30 pm" gives hour 13 and "12:30 AM" gives hour 0. The escape form
// takes neither liberty; it needs all three fields and no meridiem.
TEST(CharToTime, ShapesClockAndMeridiem) {
  const std::vector<TimeCase> cases = {
      {"{t '23:59:59'}", true, {23, 59, 59}},
      {"{T'00:00:00'}", true, {0, 0, 0}},
      {"--(*vendor(Microsoft),product(ODBC) t '07:08:09'*)--", true, {7, 8, 9}},
      {"10:15", true, {10, 15, 0}},
      {" 10:15:30 ", true, {10, 15, 30}},
      {"01:30 pm", true, {13, 30, 0}},
      {"01:30PM", true, {13, 30, 0}},
      {"01:30:15 P", true, {13, 30, 15}},
      {"11:59 p ", true, {23, 59, 0}},
      {"09:00 am", true, {9, 0, 0}},
      {"09:00A", true, {9, 0, 0}},
      {"12:30 AM", true, {0, 30, 0}},
      {"12:30 PM", false, {}},
      {"13:00 pm", false, {}},
      {"{t '10:15'}", false, {}},
      {"{t '01:30 pm'}", false, {}},
      {"24:00:00", false, {}},
      {"23:60:00", false, {}},
      {"23:59:60", false, {}},
      {"1:30", false, {}},
      {"10:5", false, {}},
      {"10:15:", false, {}},
      {"10:15:3", false, {}},
      {"10:15 pmx", false, {}},
      {"10:15 p m", false, {}},
      {"10:15 x", false, {}},
      {"10.15", false, {}},
      {"", false, {}},
      {"{d '10:15:00'}", false, {}},
  };
  for (const TimeCase& c : cases) {
    // 99 is outside the range of all three fields, so it shows both a field left unset on success
    // and an hour written on failure.
    values::Time t{99, 99, 99};
    const values::MessageId rc = values::CharToTime(c.text, kNts, &t);
    EXPECT_EQ(rc == 0, c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(t.hour, c.time.hour) << c.text;
      EXPECT_EQ(t.minute, c.time.minute) << c.text;
      EXPECT_EQ(t.second, c.time.second) << c.text;
    } else {
      EXPECT_EQ(t.hour, 99) << c.text << ": written on failure";
    }
  }
}

struct TimestampCase {
  const char* text;
  bool ok;
  values::Timestamp ts;
};

// The fraction is held in billionths of a second, so its digits count from the left: ".5" gives
// 500000000, ".25" gives 250000000 and ".000000001" gives 1. A point with no digits means 0, and a
// tenth digit is refused instead of dropped. Exactly one blank parts date from time.
TEST(CharToTimestamp, ShapesAndFractions) {
  const std::vector<TimestampCase> cases = {
      {"{ts '2001-05-06 07:08:09.5'}", true, {2001, 5, 6, 7, 8, 9, 500000000}},
      {"{TS '2001-05-06 07:08:09'}", true, {2001, 5, 6, 7, 8, 9, 0}},
      {"2001-05-06 07:08:09.123456789", true, {2001, 5, 6, 7, 8, 9, 123456789}},
      {"2001-05-06 07:08:09.000000001", true, {2001, 5, 6, 7, 8, 9, 1}},
      {"2001-05-06 07:08:09.", true, {2001, 5, 6, 7, 8, 9, 0}},
      {"  2000-02-29 23:59:59.999  ", true, {2000, 2, 29, 23, 59, 59, 999000000}},
      {"--(*vendor(Microsoft),product(ODBC) ts '2001-05-06 07:08:09.25'*)--",
       true,
       {2001, 5, 6, 7, 8, 9, 250000000}},
      {"0000-00-00 00:00:00", false, {}},
      {"0000-00-00 00:00:00.000", false, {}},
      {"0000-00-00 00:00:00.1", false, {}},
      {"0000-00-00 01:00:00", false, {}},
      {"2001-05-06 07:08:09.1234567890", false, {}},
      {"{ts '2001-05-06'}", false, {}},
      {"2001-05-06", false, {}},
      {"2001-05-06 07:08", false, {}},
      {"2001-05-06  07:08:09", false, {}},
      {"2001-05-06T07:08:09", false, {}},
      {"2001-02-29 07:08:09", false, {}},
      {"2001-05-06 24:08:09", false, {}},
      {"2001-05-06 07:08:09 pm", false, {}},
      {"2001-05-06 07:08:09.5x", false, {}},
      {"{ts '2001-05-06 07:08:09'", false, {}},
      {"{t '2001-05-06 07:08:09'}", false, {}},
  };
  for (const TimestampCase& c : cases) {
    // As in the date grid, a year of -1 marks a value the parser has not touched.
    values::Timestamp t{-1, 0, 0, 0, 0, 0, 0};
    const values::MessageId rc = values::CharToTimestamp(c.text, kNts, &t);
    EXPECT_EQ(rc == 0, c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(t.year, c.ts.year) << c.text;
      EXPECT_EQ(t.month, c.ts.month) << c.text;
      EXPECT_EQ(t.day, c.ts.day) << c.text;
      EXPECT_EQ(t.hour, c.ts.hour) << c.text;
      EXPECT_EQ(t.minute, c.ts.minute) << c.text;
      EXPECT_EQ(t.second, c.ts.second) << c.text;
      EXPECT_EQ(t.fraction, c.ts.fraction) << c.text;
    } else {
      EXPECT_EQ(t.year, -1) << c.text << ": written on failure";
    }
  }
}

TEST(DateTimeToChar, FormatsAndReadsBack) {
  char text[values::kTimestampTextSize];
  const values::Date date{2001, 5, 6};
  EXPECT_EQ(values::DateToChar(date, text, sizeof text), 0);
  EXPECT_STREQ(text, "2001-05-06");
  values::Date date_back;
  ASSERT_EQ(values::CharToDate(text, kNts, &date_back), 0);
  EXPECT_EQ(date_back.month, 5);

  // Years are padded to four digits, which the reader also demands.
  EXPECT_EQ(values::DateToChar(values::Date{5, 1, 2}, text, sizeof text), 0);
  EXPECT_STREQ(text, "0005-01-02");
  // Formatting does not validate its fields. This widest date takes 18 characters, so
  // kDateTextSize must be at least 19 to hold the terminator too.
  EXPECT_EQ(values::DateToChar(values::Date{-32768, 65535, 65535}, text, values::kDateTextSize), 0);
  EXPECT_STREQ(text, "-32768-65535-65535");

  EXPECT_EQ(values::TimeToChar(values::Time{7, 8, 9}, text, sizeof text), 0);
  EXPECT_STREQ(text, "07:08:09");
  // The widest time takes 17 characters, which puts the least value of kTimeTextSize at 18.
  EXPECT_EQ(values::TimeToChar(values::Time{65535, 65535, 65535}, text, values::kTimeTextSize), 0);
  EXPECT_STREQ(text, "65535:65535:65535");

  const values::Timestamp ts{2001, 5, 6, 7, 8, 9, 123456789};
  // Three fraction digits are written and the rest are cut, so 123456789 comes out as ".123" and
  // reads back as 123000000. A timestamp finer than a millisecond does not survive the round trip,
  // yet the call still returns 0.
  EXPECT_EQ(values::TimestampToChar(ts, text, sizeof text), 0);
  EXPECT_STREQ(text, "2001-05-06 07:08:09.123");
  values::Timestamp ts_back;
  ASSERT_EQ(values::CharToTimestamp(text, kNts, &ts_back), 0);
  EXPECT_EQ(ts_back.fraction, 123000000u);
  // 7000000 billionths are 7 milliseconds, which need leading zeros; ".7" would read back as
  // 700000000.
  EXPECT_EQ(
      values::TimestampToChar(values::Timestamp{2001, 1, 2, 3, 4, 5, 7000000}, text, sizeof text),
      0);
  EXPECT_STREQ(text, "2001-01-02 03:04:05.007");
  // The largest fraction is far above one second's worth. The constant must leave room for
  // whatever text that gives, so the return code is checked and not the text.
  const values::Timestamp widest{-32768, 65535, 65535, 65535, 65535, 65535, 4294967295u};
  EXPECT_EQ(values::TimestampToChar(widest, text, values::kTimestampTextSize), 0);
}

// Sizes include the terminator: the date has 10 characters and needs 11 bytes, so 10 bytes keep 9
// characters. Size 1 leaves room for the terminator alone.
TEST(DateTimeToChar, ShortBuffersAreCutAndTerminated) {
  struct Case {
    int kind;  // 0 date, 1 time, 2 timestamp
    size_t size;
    const char* text;
  };
  const std::vector<Case> cases = {
      {0, 10, "2001-05-0"},
      {0, 1, ""},
      {1, 8, "07:08:0"},
      {1, 1, ""},
      {2, 23, "2001-05-06 07:08:09.12"},
      {2, 11, "2001-05-06"},
  };
  const values::Timestamp ts{2001, 5, 6, 7, 8, 9, 123456789};
  for (const Case& c : cases) {
    // The buffer is made afresh for each row with exactly the size passed to the formatter, so a
    // write past that size is not hidden by spare room.
    Guarded out(c.size);
    // Starting from 0 makes a row whose kind matches no branch fail the check below.
    values::MessageId code = 0;
    if (c.kind == 0) code = values::DateToChar(values::Date{2001, 5, 6}, out.data(), out.size());
    if (c.kind == 1) code = values::TimeToChar(values::Time{7, 8, 9}, out.data(), out.size());
    if (c.kind == 2) code = values::TimestampToChar(ts, out.data(), out.size());
    EXPECT_EQ(code, ERR_DATATRUNCATED) << c.text;
    EXPECT_EQ(out.text(), c.text);
    EXPECT_TRUE(out.Terminated() && out.GuardsIntact()) << c.text;
  }
  // With no buffer at all there is nowhere to put even a terminator, and the call still has to
  // report truncation.
  EXPECT_EQ(values::DateToChar(values::Date{2001, 5, 6}, nullptr, 0), ERR_DATATRUNCATED);
}

}  // namespace

// A text of the right shape naming a day or time that does not exist is told
// apart from text of another shape.
TEST(DateTimeText, ImpossibleDaysAndTimesAreToldApart) {
  values::Date d{};
  values::Time t{};
  values::Timestamp ts{};
  // Year 0 is refused even with a real month and day, as in "0000-12-31". The braced row shows
  // that the escape form reports the same code as the bare one.
  for (const char* text : {"0000-00-00", "0000-12-31", "2001-00-10", "2001-02-00", "2001-02-29",
                           "2001-04-31", "2001-13-01", "{d '0000-00-00'}"}) {
    EXPECT_EQ(values::CharToDate(text, kNts, &d), ERR_INVALIDDATETIME) << text;
  }
  // Each text puts one field a single step past its limit: hour 24, minute 60, second 60.
  for (const char* text : {"24:00:00", "10:60:00", "10:00:60"}) {
    EXPECT_EQ(values::CharToTime(text, kNts, &t), ERR_INVALIDDATETIME) << text;
  }
  // Either half can make a timestamp impossible: the second text has a bad day with a good time,
  // the third a good day with hour 24.
  for (const char* text : {"0000-00-00 00:00:00", "2000-02-30 10:00:00", "2000-02-28 24:00:00"}) {
    EXPECT_EQ(values::CharToTimestamp(text, kNts, &ts), ERR_INVALIDDATETIME) << text;
  }
  // The day meant here exists, but one-digit fields break the shape, so the text is not
  // convertible rather than invalid.
  EXPECT_EQ(values::CharToDate("2001-5-6", kNts, &d), ERR_NOTCONVERTABLE);
  EXPECT_EQ(values::CharToDate("yesterday", kNts, &d), ERR_NOTCONVERTABLE);
  EXPECT_EQ(values::CharToTimestamp("2001-05-06", kNts, &ts), ERR_NOTCONVERTABLE);
}
