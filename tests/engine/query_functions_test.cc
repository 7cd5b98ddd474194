// Every scalar function evaluated from statement text: each case is the
// select list of a query over the dftool table of query_fixture.h, prepared
// by the SQL front end, run by the engine, and the first row's value read.
// Expected values or failures ("ERR <id> <function>"); a failure of
// resolution comes from the preparation, one of computation from the row.
#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <regex>
#include <string>
#include <vector>

#include "tests/engine/query_fixture.h"

namespace enginetest {
namespace {

// One database and one open session serve all the tests of the suite, since making the table means
// running dftool. Sharing works because the tests only run SELECT statements, so no test changes
// the rows another one reads. A test that wrote to F would break the expected values of the
// others.
class QueryFunctions : public ::testing::Test {
 protected:
  // An ASSERT that fails here only leaves this function, and Google Test may still go on to the
  // tests. What then stops them is session_, which stays null because Open is not reached, and
  // which SetUp checks.
  static void SetUpTestSuite() {
    database_ = new QueryDatabase;
    ASSERT_TRUE(database_->ok()) << "dftool could not make the fixture table";
    // Open records its own failure and returns null when the storage layer refuses the session, so
    // the status is not checked again here.
    session_ = database_->Open();
  }
  // The session goes first, because it was opened on the path of the directory that the database
  // object owns, and deleting that object ends its TempDir and its scoped environment. The null
  // test covers a suite whose setup failed before a session existed; deleting a null database does
  // nothing.
  static void TearDownTestSuite() {
    if (session_ != nullptr) storage::ISAMClose(session_).IgnoreError();
    // Both pointers return to null so that a repeated run of the suite in one process starts as
    // the first did. If its setup then failed, SetUp would see null and not the address of a
    // closed session.
    session_ = nullptr;
    delete database_;
    database_ = nullptr;
  }
  // A fatal failure in SetUp makes Google Test skip the test body, so no Query is ever built on a
  // null session.
  void SetUp() override { ASSERT_NE(session_, nullptr); }

  // The value of `expr` for row `id`, checked against what typing declared
  // for it: a text never longer than its precision, an SQL_CHAR text padded
  // to it, a decimal text within its precision and scale.
  static std::string Eval(const std::string& expr, int id = 1) {
    // ID is unique in F, so the condition picks a single row. Eval("{fn ABS(AMOUNT)}", 2) runs
    // SELECT {fn ABS(AMOUNT)} FROM F WHERE ID = 2 and reads the 7.25 made from -7.25.
    Query q(session_, "SELECT " + expr + " FROM F WHERE ID = " + std::to_string(id));
    // The Query constructor keeps a failure to prepare or start, and Next hands it out. Returning
    // it as if it were the value lets a case expect "ERR 11058 NOSUCH" in the same way as a
    // result. "END" would come back here too if no row had the id.
    const std::string next = q.Next();
    if (!next.empty()) return next;
    // This call evaluates the column, so it has to come before the datum is read below. A failed
    // computation also shows up here, as a text beginning with "ERR ".
    const std::string value = q.Value();
    const sql::NodeIndex node = engine::ResultColumn(q.tree(), 1);
    const engine::Datum d = engine::NodeDatum(engine::ExecutionContext(q.run()), node);
    // NULL has no text to measure, and after a failed evaluation there is no result to check. The
    // rfind from position 0 tests only the beginning of the text, so "ERR " further inside a value
    // does not count.
    if (!d.isNull && value.rfind("ERR ", 0) != 0) {
      // The length is held against what the column declares, which a comparison of values alone
      // would miss. CONVERT(DAY, SQL_CHAR) gives the 10 characters of 2020-03-01, and because its
      // type has a fixed length the declared precision must be exactly 10. A varying text such as
      // Robert may be shorter than its precision.
      if (d.type == values::TYPE_CHAR) {
        EXPECT_LE(d.length, d.precision) << expr << " is longer than its precision";
        if (d.sqlType == SQL_CHAR) {
          EXPECT_EQ(d.length, d.precision) << expr << " is not padded";
        }
      }
      if (d.type == values::TYPE_NUMERIC) {
        const std::string text(d.text, d.length);
        const size_t sep = text.find('.');
        // Precision counts digits only, so the sign and the decimal point are taken off, each
        // comparison subtracting 0 or 1. For -7.25 that is 5 - 1 - 1 = 3 digits, for 12.350 it is
        // 6 - 0 - 1 = 5. Zeros count like any other digit.
        const size_t digits = text.size() - (text[0] == '-') - (sep != std::string::npos);
        EXPECT_LE(digits, d.precision) << expr << " = " << text;
        // A declared scale asks for exactly that many decimals, trailing zeros included: 12.50 has
        // its point at 2, so 5 - 2 - 1 = 2 decimals. A text without a point counts as 0 decimals
        // and fails for any positive scale. A scale of 0 is not checked here.
        if (d.scale > 0) {
          EXPECT_EQ(sep == std::string::npos ? 0 : text.size() - sep - 1, size_t(d.scale))
              << expr << " = " << text;
        }
      }
    }
    // The checks above are EXPECTs, so even when one fails the value is still returned and
    // compared by Run.
    return value;
  }

  // Both texts are plain pointers that the case does not own. A text built at run time, such as
  // today's pattern, must therefore live in a local variable of the test until Run returns.
  struct Case {
    const char* expr;
    const char* expected;  // "~..." is a regular expression
    // Most cases read row 1. Row 2 serves for NULLs and a negative amount, row 3 for the limits of
    // amounts and dates and for characters beyond ASCII.
    int id = 1;
  };
  // Failures are not fatal here, so one wrong function does not hide the results of the cases
  // after it.
  static void Run(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      const std::string got = Eval(c.expr, c.id);
      // The tilde is cut off by the + 1 and the rest must match the whole value, not a part of it.
      // "~-?nan" becomes -?nan and accepts both spellings printf may give a NaN. It follows that a
      // literal expected value cannot begin with a tilde.
      if (c.expected[0] == '~') {
        EXPECT_TRUE(std::regex_match(got, std::regex(c.expected + 1)))
            << c.expr << " -> " << got << ", expected " << c.expected + 1;
      } else {
        // Contents are compared exactly, trailing blanks included, which is how padding is seen.
        // An expected "" means an empty text and differs from "NULL".
        EXPECT_EQ(got, c.expected) << c.expr << " (row " << c.id << ")";
      }
    }
  }

  // Google Test builds a new fixture object for each test, so what outlives a single test has to
  // be static.
  static QueryDatabase* database_;
  static storage::IsamSession* session_;
};

// Starting from null is what lets SetUp and TearDownTestSuite tell a failed setup from a finished
// one.
QueryDatabase* QueryFunctions::database_ = nullptr;
storage::IsamSession* QueryFunctions::session_ = nullptr;

// LENGTH leaves out trailing blanks where CHAR_LENGTH and OCTET_LENGTH count them: 'ab  ' gives 2
// against 4. LOCATE, POSITION and REPLACE find letters whatever their case, unlike "=" and LIKE in
// the Predicates test. A start position or count out of range is an error, but a length reaching
// past the end is cut: SUBSTRING('abcdef', 3, 100) gives cdef.
TEST_F(QueryFunctions, Strings) {
  // INSERT(NAME, 2, 3, 'XY') takes three characters of Robert from position 2, obe, and puts XY
  // there: RXYrt. REPLACE turns both the R and the r of Robert into r- and does not search the
  // inserted text again. CHAR(321) guards against wrapping, since 321 - 256 = 65 would give A. The
  // long CONCAT would need 40000 + 30000 = 70000 characters and fails.
  Run({
      {"{fn ASCII(NAME)}", "82"},
      {"{fn ASCII('')}", "0"},
      {"{fn BIT_LENGTH(NAME)}", "48"},
      {"{fn CHAR(65)}", "A"},
      // A code outside 0-255 names no character.
      {"{fn CHAR(321)}", "NULL"},
      {"{fn CHAR(-1)}", "NULL"},
      {"{fn CHAR(100000)}", "NULL"},
      {"{fn CHAR(255)}", "\xff"},
      {"{fn CHAR_LENGTH('ab  ')}", "4"},
      {"{fn CHARACTER_LENGTH(NAME)}", "6"},
      {"{fn OCTET_LENGTH('ab  ')}", "4"},
      {"{fn LENGTH('ab  ')}", "2"},
      {"{fn CONCAT(NAME, '!')}", "Robert!"},
      {"{fn CONCAT(NAME, TXT)}", "Robertlong text"},
      {"{fn CONCAT({fn REPEAT('a', 40000)}, {fn SPACE(30000)})}", "ERR 11055 CONCAT"},
      {"{fn DIFFERENCE('abc', 'abc')}", "0"},
      {"{fn DIFFERENCE('Robert', 'Rupert')}", "0"},
      {"{fn INSERT(NAME, 2, 3, 'XY')}", "RXYrt"},
      {"{fn INSERT(NAME, 6, 100, '')}", "Rober"},
      {"{fn INSERT(NAME, 0, 1, 'x')}", "ERR 11059 INSERT"},
      {"{fn INSERT(NAME, 7, 1, 'x')}", "ERR 11059 INSERT"},
      {"{fn INSERT(NAME, 1, -1, 'x')}", "ERR 11059 INSERT"},
      {"{fn LCASE(NAME)}", "robert"},
      {"{fn UCASE('abc')}", "ABC"},
      {"{fn UCASE(NOTE)}", "\xc9T\xc9", 3},
      {"{fn LEFT(NAME, 3)}", "Rob"},
      {"{fn LEFT(NAME, 0)}", ""},
      {"{fn LEFT('abc', -1)}", "ERR 11059 LEFT"},
      {"{fn RIGHT(NAME, 2)}", "rt"},
      {"{fn RIGHT('abc', 10)}", "abc"},
      {"{fn RIGHT('abc', -2)}", "ERR 11059 RIGHT"},
      {"{fn LTRIM('  a ')}", "a "},
      {"{fn RTRIM('  a ')}", "  a"},
      {"{fn LOCATE('B', 'abcb')}", "2"},
      {"{fn LOCATE('b', 'abcb', 3)}", "4"},
      {"{fn LOCATE('b', 'abc', 9)}", "0"},
      {"{fn LOCATE('b', 'abc', 0)}", "ERR 11059 LOCATE"},
      {"{fn LOCATE('z', NAME)}", "0"},
      {"{fn POSITION('ER' IN NAME)}", "4"},
      {"{fn REPEAT('ab', 3)}", "ababab"},
      {"{fn REPEAT('ab', 0)}", ""},
      {"{fn REPEAT('ab', -1)}", "ERR 11059 REPEAT"},
      {"{fn REPEAT('ab', 32769)}", "ERR 11059 REPEAT"},
      {"{fn REPLACE(NAME, 'R', 'r-')}", "r-ober-t"},
      {"{fn REPLACE('abc', 'b', 'b')}", "abc"},
      {"{fn REPLACE('abc', '', 'x')}", "ERR 11059 REPLACE"},
      {"{fn SOUNDEX('Robert')}", "RABARD"},
      {"{fn SOUNDEX(NAME)}", "RABARD"},
      {"{fn SPACE(3)}", "   "},
      {"{fn SPACE(0)}", ""},
      {"{fn SPACE(-1)}", "ERR 11059 SPACE"},
      {"{fn SPACE(65537)}", "ERR 11059 SPACE"},
      {"{fn SUBSTRING('abcdef', 3, 100)}", "cdef"},
      {"{fn SUBSTRING('abc', 5, 1)}", ""},
      {"{fn SUBSTRING(NAME, 2, 3)}", "obe"},
      {"{fn SUBSTRING(NAME, 0, 1)}", "ERR 11059 SUBSTRING"},
      {"{fn SUBSTRING(NAME, 1, -1)}", "ERR 11059 SUBSTRING"},
      // Nested calls and the long form of the escape.
      {"{fn UCASE({fn LEFT(NAME, 3)})}", "ROB"},
      {"--(*vendor(Microsoft), product(ODBC) fn LCASE(NAME) *)--", "robert"},
  });
}

// The form of the argument decides the form of the result. A decimal keeps its scale, so CEILING
// of 12.50 is 13.00, while a double written with E0 gives a plain 3. ROUND takes halves upwards,
// 2.5 to 3 but -2.5 to -2; TRUNCATE goes towards zero; MOD keeps the sign of the dividend.
TEST_F(QueryFunctions, Numbers) {
  // A result has to fit the digits its argument declares. ROUND(9.99, 0) would be 10.00, four
  // digits where the literal has three, so it fails. CEILING of 99999.99 is 100000.00, eight
  // digits, and the column has room for it. Doubles are compared in the 15 significant digits
  // Render writes, which hides differences in the last bits.
  Run({
      {"{fn ABS(AMOUNT)}", "7.25", 2},
      {"{fn ABS(-3)}", "3"},
      {"{fn ABS(-2.5E0)}", "2.5"},
      {"{fn ACOS(1E0)}", "0"},
      {"{fn ASIN(1E0)}", "1.5707963267949"},
      {"{fn ATAN(0E0)}", "0"},
      {"{fn ATAN2(1E0, 1E0)}", "0.785398163397448"},
      {"{fn COS(0E0)}", "1"},
      {"{fn COT(1E0)}", "0.642092615934331"},
      {"{fn COT(0E0)}", "ERR 11053 COT"},
      {"{fn EXP(1E0)}", "2.71828182845905"},
      {"{fn LOG(1E0)}", "0"},
      {"{fn LOG(-1E0)}", "~-?nan"},
      {"{fn LOG10(100E0)}", "2"},
      {"{fn SIN(0E0)}", "0"},
      {"{fn SQRT(16E0)}", "4"},
      {"{fn TAN(0E0)}", "0"},
      {"{fn CEILING(AMOUNT)}", "13.00"},
      {"{fn CEILING(AMOUNT)}", "-7.00", 2},
      {"{fn FLOOR(AMOUNT)}", "-8.00", 2},
      {"{fn FLOOR(AMOUNT)}", "12.00"},
      {"{fn CEILING(2.5E0)}", "3"},
      {"{fn FLOOR(-2.5E0)}", "-3"},
      {"{fn FLOOR(7)}", "7"},
      {"{fn DEGREES({fn PI()})}", "180"},
      {"{fn DEGREES(AMOUNT)}", "716.197243913529"},
      {"{fn DEGREES(1)}", "57.2957795130823"},
      {"{fn RADIANS(180)}", "3.14159265358979"},
      {"{fn MOD(7, 0)}", "ERR 11053 MOD"},
      {"{fn MOD(-7, 2)}", "-1"},
      {"{fn MOD(RECORD_NUMBER, 2)}", "1"},
      // A NUMERIC column of no decimals is an integer argument.
      {"{fn MOD(ID, 2)}", "1"},
      {"{fn PI()}", "3.14159265358979"},
      {"{fn POWER(2, 10)}", "1024"},
      {"{fn POWER(AMOUNT, 2)}", "156.25"},
      {"{fn POWER(2E0, -1)}", "0.5"},
      {"{fn RAND(1)}", "0.802701721459707"},
      {"{fn RAND()}", "~0(\\.[0-9]+)?"},
      {"{fn ROUND(2.5E0, 0)}", "3"},
      {"{fn ROUND(-2.5E0, 0)}", "-2"},
      {"{fn ROUND(2.5, 0)}", "3.0"},
      {"{fn ROUND(-2.5, 0)}", "-2.0"},
      {"{fn ROUND(12.345, 2)}", "12.350"},
      {"{fn ROUND(AMOUNT, 1)}", "12.50"},
      {"{fn ROUND(1234, -2)}", "1200"},
      {"{fn TRUNCATE(-2.7, 0)}", "-2.0"},
      {"{fn TRUNCATE(-2.7E0, 0)}", "-2"},
      {"{fn TRUNCATE(1299, -2)}", "1200"},
      // Powers of ten beyond the double's range: no digit, or every one, kept.
      {"{fn ROUND(2.5E0, 400)}", "2.5"},
      {"{fn ROUND(0E0, 400)}", "0"},
      {"{fn TRUNCATE(-2.5E0, 330)}", "-2.5"},
      {"{fn ROUND(123E0, -400)}", "0"},
      {"{fn TRUNCATE(123, -400)}", "0"},
      {"{fn TRUNCATE(AMOUNT, 0)}", "-7.00", 2},
      {"{fn SIGN(0.00)}", "0"},
      {"{fn SIGN(AMOUNT)}", "-1", 2},
      {"{fn SIGN(-3E0)}", "-1"},
      {"{fn SIGN(ID)}", "1"},
      // A result that does not fit the precision its argument declares.
      {"{fn ROUND(9.99, 0)}", "ERR 11011 ROUND"},
      {"{fn CEILING(9.5)}", "ERR 11011 CEILING"},
      {"{fn CEILING(AMOUNT)}", "100000.00", 3},
      {"{fn ABS(AMOUNT)}", "99999.99", 3},
      // Overloads are chosen by argument type: no row takes an integer here.
      {"{fn SQRT(16)}", "ERR 11059 SQRT"},
  });
}

TEST_F(QueryFunctions, DatesAndTimes) {
  char today[16];
  // The current date is taken in local time, as the date functions are expected to report it.
  const time_t now = time(nullptr);
  struct tm local;
  localtime_r(&now, &local);
  std::strftime(today, sizeof today, "%Y-%m-%d", &local);
  // The time part is optional, so one pattern serves both CURDATE, which may give a date alone,
  // and NOW, which gives a timestamp. On 2020-03-01 it would be "~2020-03-01( [0-9:]{8})?". The
  // string must outlive the Run call below, whose cases point into it.
  const std::string todayPattern = std::string("~") + today + "( [0-9:]{8})?";
  // Adding months does not clip the day but lets it run over: 2020-01-31 plus a month is February
  // 31, two days past the 29th, hence March 2. TIMESTAMPDIFF counts calendar changes for months,
  // quarters and years, so 2019-12-31 to 2020-03-01 is one year, but whole weeks: 29 days are 4.
  // Weekdays count from Sunday as 1, and a Sunday begins a new week, so January 5, 2020 is in week
  // 2.
  Run({
      {"{fn CURDATE()}", todayPattern.c_str()},
      {"{fn CURRENT_DATE()}", todayPattern.c_str()},
      {"{fn CURTIME()}", "~[0-2][0-9]:[0-5][0-9]:[0-6][0-9]"},
      {"{fn CURRENT_TIME(0)}", "~[0-2][0-9]:[0-5][0-9]:[0-6][0-9]"},
      {"{fn NOW()}", todayPattern.c_str()},
      {"{fn CURRENT_TIMESTAMP(3)}", todayPattern.c_str()},
      {"{fn DAYNAME(DAY)}", "Sunday"},
      {"{fn DAYNAME({ts '2020-03-17 10:11:12'})}", "Tuesday"},
      {"{fn DAYOFMONTH(DAY)}", "1"},
      {"{fn DAYOFMONTH('2020-03-17')}", "17"},
      {"{fn DAYOFMONTH({ts '2020-03-17 10:11:12'})}", "17"},
      {"{fn DAYOFWEEK('2020-03-01')}", "1"},
      {"{fn DAYOFWEEK('0001-01-01')}", "2"},
      {"{fn DAYOFYEAR(DAY)}", "61"},
      {"{fn DAYOFYEAR(DAY)}", "1", 3},
      {"{fn DAYOFYEAR({d '9999-12-31'})}", "365"},
      {"{fn DAYOFWEEK(DAY)}", "2", 3},
      {"{fn EXTRACT(YEAR FROM DAY)}", "2020"},
      {"{fn EXTRACT(MONTH FROM DAY)}", "3"},
      {"{fn EXTRACT(DAY FROM DAY)}", "1"},
      {"{fn EXTRACT(HOUR FROM {ts '2020-03-17 10:11:12'})}", "10"},
      {"{fn EXTRACT(MINUTE FROM '2020-03-17 10:11:12')}", "11"},
      {"{fn EXTRACT(SECOND FROM {t '10:11:12'})}", "12"},
      {"{fn EXTRACT(WEEK FROM DAY)}", "ERR 11059 EXTRACT"},
      {"{fn EXTRACT(YEAR FROM 7)}", "ERR 11059 EXTRACT"},
      {"{fn HOUR({t '10:11:12'})}", "10"},
      {"{fn HOUR('10:11:12')}", "10"},
      {"{fn MINUTE({ts '2020-03-17 10:11:12'})}", "11"},
      {"{fn SECOND('10:11:12')}", "12"},
      {"{fn MONTH(DAY)}", "3"},
      {"{fn MONTH('2020-13-01')}", "ERR 11103 2020-13-01"},
      {"{fn MONTHNAME(DAY)}", "March"},
      {"{fn MONTHNAME('2020-12-01')}", "December"},
      {"{fn QUARTER(DAY)}", "1"},
      {"{fn QUARTER({d '9999-12-31'})}", "4"},
      {"{fn WEEK('2020-01-05')}", "2"},
      {"{fn WEEK('2020-01-04')}", "1"},
      {"{fn YEAR({ts '2020-03-17 10:11:12'})}", "2020"},
      {"{fn YEAR(DAY)}", "1", 3},
      {"{fn TIMESTAMPADD(SQL_TSI_MONTH, 1, '2020-01-31 00:00:00')}", "2020-03-02 00:00:00"},
      {"{fn TIMESTAMPADD(SQL_TSI_SECOND, 61, DAY)}", "2020-03-01 00:01:01"},
      {"{fn TIMESTAMPADD(SQL_TSI_MINUTE, -1, DAY)}", "2020-02-29 23:59:00"},
      {"{fn TIMESTAMPADD(SQL_TSI_HOUR, 25, DAY)}", "2020-03-02 01:00:00"},
      {"{fn TIMESTAMPADD(SQL_TSI_DAY, 1, DAY)}", "2020-03-02 00:00:00"},
      {"{fn TIMESTAMPADD(SQL_TSI_WEEK, 2, DAY)}", "2020-03-15 00:00:00"},
      {"{fn TIMESTAMPADD(SQL_TSI_QUARTER, 1, {d '2020-11-30'})}", "2021-03-02 00:00:00"},
      {"{fn TIMESTAMPADD(SQL_TSI_YEAR, -2020, DAY)}", "ERR 11009 TIMESTAMPADD"},
      {"{fn TIMESTAMPADD(SQL_TSI_DAY, -1, DAY)}", "ERR 11009 TIMESTAMPADD", 3},
      {"{fn TIMESTAMPADD(SQL_TSI_SECOND, 1, {ts '9999-12-31 23:59:59'})}",
       "ERR 11009 TIMESTAMPADD"},
      {"{fn TIMESTAMPADD(SQL_TSI_FRAC_SECOND, 1, DAY)}", "ERR 11003 TIMESTAMPADD"},
      {"{fn TIMESTAMPADD(SQL_TSI_FORTNIGHT, 1, DAY)}", "ERR 11059 TIMESTAMPADD"},
      {"{fn TIMESTAMPADD(SQL_TSI_DAY, 1, 7)}", "ERR 11059 TIMESTAMPADD"},
      {"{fn TIMESTAMPDIFF(SQL_TSI_MONTH, '2020-01-31 00:00:00', '2020-02-01 00:00:00')}", "1"},
      {"{fn TIMESTAMPDIFF(SQL_TSI_QUARTER, {d '2020-01-15'}, {d '2020-08-01'})}", "2"},
      {"{fn TIMESTAMPDIFF(SQL_TSI_QUARTER, {d '2020-08-01'}, {d '2020-01-15'})}", "-2"},
      {"{fn TIMESTAMPDIFF(SQL_TSI_SECOND, DAY, {ts '2020-03-01 01:00:01'})}", "3601"},
      {"{fn TIMESTAMPDIFF(SQL_TSI_MINUTE, DAY, {ts '2020-03-01 01:00:59'})}", "60"},
      {"{fn TIMESTAMPDIFF(SQL_TSI_HOUR, {ts '2020-03-01 01:59:00'}, DAY)}", "-1"},
      {"{fn TIMESTAMPDIFF(SQL_TSI_DAY, {d '2020-02-01'}, DAY)}", "29"},
      {"{fn TIMESTAMPDIFF(SQL_TSI_WEEK, {d '2020-02-01'}, DAY)}", "4"},
      {"{fn TIMESTAMPDIFF(SQL_TSI_YEAR, '2019-12-31', DAY)}", "1"},
      {"{fn TIMESTAMPDIFF(SQL_TSI_YEAR, DAY, DAY)}", "0"},
  });
}

TEST_F(QueryFunctions, SystemFunctionsAndNulls) {
  // DATABASE() must return the very path the session was opened on, and USER() the name that Open
  // passes. The local string keeps the expected text alive through Run.
  const std::string database = database_->path();
  // A NULL argument settles the result before the other arguments are checked: LOCATE(NAME, 'abc',
  // 0) is NULL on row 2, although a start of 0 is an error in the Strings test. A literal NULL is
  // different, for no overload of UCASE is found for it and preparation fails. "ERR 11023" stands
  // alone because Failure leaves out an empty argument.
  Run({
      {"{fn DATABASE()}", database.c_str()},
      {"{fn USER()}", "ADMIN"},
      {"{fn IFNULL(NAME, 'x')}", "Robert"},
      {"{fn IFNULL(NAME, 'x')}", "x", 2},
      {"{fn IFNULL(DAY, {d '1999-12-31'})}", "1999-12-31", 2},
      {"{fn IFNULL(DAY, {d '1999-12-31'})}", "2020-03-01"},
      {"{fn IFNULL(NAME, NOTE)}", "x", 2},
      {"{fn IFNULL(AMOUNT, 1)}", "-7.25", 2},
      {"{fn IFNULL(NAME, 5)}", "ERR 11059 IFNULL"},
      // Any other function with a NULL argument is NULL.
      {"{fn UCASE(NAME)}", "NULL", 2},
      {"{fn CONCAT(NAME, 'x')}", "NULL", 2},
      {"{fn MONTH(DAY)}", "NULL", 2},
      {"{fn DAYNAME(DAY)}", "NULL", 2},
      {"{fn TIMESTAMPADD(SQL_TSI_DAY, 1, DAY)}", "NULL", 2},
      {"{fn CONVERT(DAY, SQL_CHAR)}", "NULL", 2},
      {"{fn LOCATE(NAME, 'abc', 0)}", "NULL", 2},
      // Resolution failures.
      {"{fn NOSUCH(1)}", "ERR 11058 NOSUCH"},
      {"{fn UCASE(NULL)}", "ERR 11059 UCASE"},
      {"{fn LEFT('a')}", "ERR 11059 LEFT"},
      {"{fn UCASE(1)}", "ERR 11059 UCASE"},
      {"{fn PI(1)}", "ERR 11059 PI"},
      {"{fn UCASE(?)}", "ERR 11023"},
  });
}

// Two failures are kept apart: 11009 where the value cannot become the type, such as a date as a
// number, and 11011 where the number is out of range, such as 40000 for SQL_SMALLINT, which ends
// at 32767. Dropping decimals is no failure: 12.50 becomes 12, with the warning 11002 for
// SQL_INTEGER and without it for SQL_BIGINT.
TEST_F(QueryFunctions, ConvertToEveryType) {
  // Fixed types are filled up: NAME is 12 characters wide, so SQL_BINARY gives the 6 bytes of
  // Robert and 6 zero bytes, SQL_VARBINARY the 6 alone. SQL_DECIMAL cuts 12.3456 to 12.345 without
  // rounding. 1E21 written out takes exactly 22 characters and stays as it is, while the sign of
  // -1E21 would make 23. SQL_REAL shows that 0.1 passed through single precision.
  Run({
      {"{fn CONVERT('123', SQL_BIGINT)}", "123"},
      {"{fn CONVERT(AMOUNT, SQL_BIGINT)}", "12"},
      {"{fn CONVERT(DAY, SQL_BIGINT)}", "ERR 11009 CONVERT"},
      {"{fn CONVERT('ab', SQL_BINARY)}", "0x6162"},
      {"{fn CONVERT(NAME, SQL_BINARY)}", "0x526F62657274000000000000"},
      {"{fn CONVERT(NAME, SQL_VARBINARY)}", "0x526F62657274"},
      {"{fn CONVERT(DAY, SQL_VARBINARY)}", "0xE40703000100"},
      {"{fn CONVERT(1, SQL_BIT)}", "1"},
      {"{fn CONVERT(2, SQL_BIT)}", "ERR 11011 CONVERT"},
      {"{fn CONVERT(DAY, SQL_CHAR)}", "2020-03-01"},
      {"{fn CONVERT({ts '2020-03-17 10:11:12'}, SQL_VARCHAR)}", "2020-03-17 10:11:12.000"},
      {"{fn CONVERT(AMOUNT, SQL_VARCHAR)}", "12.50"},
      {"{fn CONVERT(AMOUNT, SQL_CHAR)}", "12.50      "},
      {"{fn CONVERT(NAME, SQL_VARCHAR)}", "Robert"},
      {"{fn CONVERT({fn PI()}, SQL_VARCHAR)}", "3.141593"},
      {"{fn CONVERT(1E-20, SQL_VARCHAR)}", "1.000000E-20"},
      // Too long for the 22 characters of the type: written in exponent form.
      {"{fn CONVERT(-1E21, SQL_VARCHAR)}", "-1.000000E+21"},
      {"{fn CONVERT(1E21, SQL_CHAR)}", "1000000000000000000000"},
      {"{fn CONVERT({fn CONVERT('ab', SQL_BINARY)}, SQL_CHAR)}", "6162"},
      {"{fn CONVERT('2020-03-01', SQL_DATE)}", "2020-03-01"},
      {"{fn CONVERT({ts '2020-03-17 10:11:12'}, SQL_TYPE_DATE)}", "2020-03-17"},
      {"{fn CONVERT('March', SQL_DATE)}", "ERR 11009 CONVERT"},
      {"{fn CONVERT(7, SQL_DATE)}", "ERR 11009 CONVERT"},
      {"{fn CONVERT('12.3456', SQL_DECIMAL)}", "12.345"},
      {"{fn CONVERT(AMOUNT, SQL_NUMERIC)}", "-7.25", 2},
      {"{fn CONVERT(7, SQL_NUMERIC)}", "7"},
      {"{fn CONVERT(DAY, SQL_NUMERIC)}", "ERR 11009 CONVERT"},
      {"{fn CONVERT('1.5', SQL_DOUBLE)}", "1.5"},
      {"{fn CONVERT(AMOUNT, SQL_FLOAT)}", "12.5"},
      {"{fn CONVERT(0.1, SQL_REAL)}", "0.100000001490116"},
      {"{fn CONVERT(AMOUNT, SQL_INTEGER)}", "12 !11002"},
      {"{fn CONVERT('x1', SQL_INTEGER)}", "~ERR [0-9]+ CONVERT"},
      {"{fn CONVERT(3000000000, SQL_INTEGER)}", "ERR 11011 CONVERT"},
      {"{fn CONVERT(40000, SQL_SMALLINT)}", "ERR 11011 CONVERT"},
      {"{fn CONVERT(-32768, SQL_SMALLINT)}", "-32768"},
      {"{fn CONVERT(300, SQL_TINYINT)}", "ERR 11011 CONVERT"},
      {"{fn CONVERT(100, SQL_TINYINT)}", "100"},
      {"{fn CONVERT(DAY, SQL_INTEGER)}", "ERR 11009 CONVERT"},
      {"{fn CONVERT('10:11:12', SQL_TIME)}", "10:11:12"},
      {"{fn CONVERT({ts '2020-03-17 10:11:12'}, SQL_TYPE_TIME)}", "10:11:12"},
      {"{fn CONVERT(DAY, SQL_TIMESTAMP)}", "2020-03-01 00:00:00"},
      {"{fn CONVERT('2020-03-17 10:11:12', SQL_TYPE_TIMESTAMP)}", "2020-03-17 10:11:12"},
      {"{fn CONVERT(NAME, SQL_LONGVARCHAR)}", "ERR 11003 CONVERT"},
      {"{fn CONVERT(NAME, SQL_WHATEVER)}", "ERR 11059 CONVERT"},
      {"{fn CONVERT(NAME)}", "ERR 11059 CONVERT"},
  });
}

// Date and time results for an ODBC 2 application: their SQL types are the
// version's codes, and CONVERT to them still converts.
TEST_F(QueryFunctions, DateTypesOfAnOdbc2Application) {
  struct Odbc2 {
    const char* expr;
    // The type the result column must declare, in the ODBC 2 code.
    int16_t sqlType;
    const char* value;
  };
  // Besides CONVERT, where the type is named in the call, the list has results whose type comes
  // from the function itself or, for IFNULL, from its arguments.
  const Odbc2 cases[] = {
      {"{fn CONVERT(DAY, SQL_TIMESTAMP)}", SQL_TIMESTAMP, "2020-03-01 00:00:00"},
      {"{fn CONVERT('10:11:12', SQL_TIME)}", SQL_TIME, "10:11:12"},
      {"{fn CONVERT({ts '2020-03-17 10:11:12'}, SQL_DATE)}", SQL_DATE, "2020-03-17"},
      {"{fn TIMESTAMPADD(SQL_TSI_DAY, 1, DAY)}", SQL_TIMESTAMP, "2020-03-02 00:00:00"},
      {"{fn IFNULL(DAY, {d '1999-12-31'})}", SQL_DATE, "2020-03-01"},
  };
  for (const Odbc2& c : cases) {
    // Eval cannot be used, because it prepares for ODBC 3. The last argument, false, is odbc3; the
    // two empty braces stand for default options and no parameters.
    Query q(session_, std::string("SELECT ") + c.expr + " FROM F WHERE ID = 1", {}, {}, false);
    // This must be fatal: if the query did not start, there is no execution for Value to evaluate
    // and perhaps no tree to read the type from.
    ASSERT_EQ(q.Next(), "") << c.expr;
    EXPECT_EQ(q.Value(), c.value) << c.expr;
    // The type is read from the node of the parse tree, as the rendered text alone would not show
    // which version's code was chosen.
    EXPECT_EQ(q.tree().node(engine::ResultColumn(q.tree(), 1)).sqlType, c.sqlType) << c.expr;
  }
}

// Predicates of the WHERE clause over the three rows: the ids of the rows
// that satisfy them, with SQL's NULL logic (row 2's name and date are NULL).
TEST_F(QueryFunctions, Predicates) {
  struct Predicate {
    const char* where;
    // The ids in the order the rows are fetched, parted by one blank; "" when no row qualifies, or
    // the failure alone.
    const char* ids;
  };
  // Row 2 shows the NULL logic. In NOT (NAME = 'x' AND AMOUNT > 0) its NULL name meets a false
  // comparison, so AND is false and the row qualifies. With OR the same pair stays NULL, NOT
  // leaves it NULL, and the row is dropped. BETWEEN takes its bounds in either order: 100 AND -10
  // still finds 12.50 and -7.25.
  const Predicate cases[] = {
      {"NAME IS NULL", "2"},
      {"NAME IS NOT NULL", "1 3"},
      {"NOT (NAME = 'Zoe')", "1"},
      {"NAME = 'Zoe' OR DAY > {d '2000-01-01'}", "1 3"},
      {"NOT (NAME = 'x' AND AMOUNT > 0)", "1 2 3"},
      {"NOT (NAME = 'x' OR AMOUNT > 0)", ""},
      {"AMOUNT BETWEEN 100 AND -10", "1 2"},
      {"AMOUNT NOT BETWEEN -10 AND 100", "3"},
      {"ID IN (3, 1)", "1 3"},
      {"AMOUNT IN (-7.25, 99999.99)", "2 3"},
      {"NAME NOT IN ('Zoe', 'x')", "1"},
      {"AMOUNT * 2 = 25", "1"},
      {"AMOUNT + 0.005 > 12.504", "1 3"},
      {"AMOUNT / 0 > 1", "ERR 11053"},
      {"{fn REPEAT('a', 40000)} + {fn SPACE(30000)} = NOTE", "ERR 11055"},
      {"NAME + '!' = 'Robert!'", "1"},
      {"DAY + 1 = {d '2020-03-02'}", "1"},
      {"DAY - {d '2020-02-01'} = 29", "1"},
      // LIKE compares characters as "=" does: case counts.
      {"NOTE LIKE 'Abc%'", "1"},
      {"NOTE LIKE 'abc%'", ""},
      {"NOTE LIKE 'Abc%_d'", "1"},
      {"NOTE LIKE 'ABC%_D'", ""},
      {"NOTE LIKE 'Abc_d'", ""},
      {"NOTE LIKE 'A%d   '", "1"},
      {"NOTE LIKE '_t_'", "3"},
      {"NOTE LIKE '\xe9%'", "3"},
      {"NOTE LIKE '\xc9%'", ""},
      // The collating order: "R" before "r", accented letters (bytes above
      // 122) before every letter and digit.
      {"NAME < 'robert'", "1"},
      {"NOTE < 'A'", "3"},
      {"NOTE BETWEEN '0' AND 'Z'", "1 2"},  // 'x' comes before 'Z'
      {"NOTE NOT LIKE '%b%'", "2 3"},
      {"NAME LIKE '%'", "1 3"},
      {"NAME = 'Robert   '", "1"},
      {"NAME > 'S'", "3"},
      {"{fn LENGTH(NAME)} > 3 AND {fn UCASE(NOTE)} LIKE 'ABC%'", "1"},
      {"{fn IFNULL(NAME, 'none')} = 'none'", "2"},
      {"USER = 'ADMIN' AND {fn USER()} = USER", "1 2 3"},
      {"{fn MONTH(DAY)} = 3 OR {fn YEAR(DAY)} < 100", "1 3"},
      {"{fn LOCATE('b', NOTE, 0)} = 1", "ERR 11059 LOCATE"},
  };
  for (const Predicate& c : cases) {
    // There is no ORDER BY, so the expected lists also fix the order of delivery: ID IN (3, 1)
    // must give 1 before 3.
    Query q(session_, std::string("SELECT ID FROM F WHERE ") + c.where);
    std::string ids;
    for (std::string next = q.Next(); next != "END"; next = q.Next()) {
      // A failure replaces the ids gathered so far. The break is needed because a query that
      // failed to prepare or start returns the same failure from every Next and never "END", so
      // the loop would not finish.
      if (!next.empty()) {
        ids = next;
        break;
      }
      ids += (ids.empty() ? "" : " ") + q.Value();
    }
    EXPECT_EQ(ids, c.ids) << c.where;
  }
}

}  // namespace
}  // namespace enginetest
