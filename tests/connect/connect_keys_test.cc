// Connection-string parsing and completion, the settings record and the
// output connection string, over a data source held in memory.
#include "odbc/connect_keys.h"

#include <gtest/gtest.h>
#include <strings.h>

#include <climits>
#include <cstring>
#include <string>

namespace odbc {
namespace {

// The data source "Sales": a directory of its own, a user, read-only,
// two-digit years; every other key absent.
int FakeReader(const char* dsn, const char* key, const char* fallback, char* dest, int room) {
  // Key and value pairs of the one data source. A key missing here, such as DisplayRecnum, makes
  // the reader hand back the caller's fallback, which is how the tests tell a stored value from a
  // default.
  static const char* const kSales[][2] = {
      {"DBQ", "/data/sales"}, {"UID", "clerk"},    {"PWD", "s3cret"},
      {"ReadOnly", "Yes"},    {"YearDigits", "2"},
  };
  // The fallback stands unless both names match, so an empty or unknown data source name yields
  // defaults for each key asked. Both names are compared without regard to case, hence "SALES"
  // finds the same entries.
  const char* value = fallback;
  if (strcasecmp(dsn, "Sales") == 0) {
    for (const auto& kv : kSales) {
      if (strcasecmp(kv[0], key) == 0) value = kv[1];
    }
  }
  int n = static_cast<int>(std::strlen(value));
  // The room counts the closing NUL, so it must be at least 1. With room 4, "/data/sales" becomes
  // "/da" and the result is 3, the length after cutting and not the full length.
  if (n > room - 1) n = room - 1;
  std::memcpy(dest, value, static_cast<size_t>(n));
  dest[n] = '\0';
  return n;
}

// The output string's keys after DBQ when every one has its default.
#define DEFAULT_TAIL                                                                    \
  "DisplayLoginBox=No;YearDigits=4;DisplayRecnum=Yes;ReadOnly=No;"                      \
  "ReturnEmptyStringsAsNULLs=Yes;UseODBCCompatibility=Yes;UseSimulatedTransactions=No;" \
  "ConvertToLongVARCHAR=No;TruncateLongText=No;SERVER=Velmora"

// One connection string and what must come of it. The name becomes part of the test's name, so it
// has to be unique in the list and made of letters, digits or underscores.
struct DriverConnectCase {
  const char* name;
  const char* input;
  const char* dbq;     // DBQ after completion
  const char* output;  // the output connection string
};

class DriverConnectStrings : public testing::TestWithParam<DriverConnectCase> {};

// Runs the whole path of a driver connect short of connecting: parse the string, fill the gaps
// from the data source or the defaults, write the result out again. The order matters, since
// completion fills in only what parsing left unsupplied.
TEST_P(DriverConnectStrings, GatherAndOutput) {
  const DriverConnectCase& c = GetParam();
  ConnectionValues values;
  ASSERT_EQ(ParseConnectionString(c.input, &values), 0);
  CompleteDriverConnect(&values, &FakeReader);
  EXPECT_STREQ(values[kKeyDbq], c.dbq);
  EXPECT_EQ(BuildOutputString(values), c.output);
}

// A key supplied empty differs from an absent one. In SuppliedEmpty, YearDigits and DisplayRecnum
// get no default and drop out of the output, while the absent ReadOnly appears as "No". An empty
// DBQ is still written, as "DBQ=;". Keys come out in a fixed order, not that of the input: in
// DsnWithOwnDbq the UID and PWD of the data source follow the DBQ of the string.
INSTANTIATE_TEST_SUITE_P(
    Cases, DriverConnectStrings,
    testing::Values(
        // Without a data source: DRIVER as written, then DBQ, the defaults, SERVER.
        DriverConnectCase{"DriverAndDbq", "DRIVER={DataFlex Driver (32 Bit)};DBQ=/db", "/db",
                          "DRIVER={DataFlex Driver (32 Bit)};DBQ=/db;" DEFAULT_TAIL},
        DriverConnectCase{"NoDbqMeansCurrentDirectory", "DRIVER=/lib/x.so", ".",
                          "DRIVER=/lib/x.so;DBQ=.;" DEFAULT_TAIL},
        // A data source with its own DBQ in the string: the rest from the data source.
        DriverConnectCase{"DsnWithOwnDbq", "DSN=Sales;DBQ=/other", "/other",
                          "DSN=Sales;DBQ=/other;UID=clerk;PWD=s3cret;DisplayLoginBox=No;"
                          "YearDigits=2;DisplayRecnum=Yes;ReadOnly=Yes;"
                          "ReturnEmptyStringsAsNULLs=Yes;UseODBCCompatibility=Yes;"
                          "UseSimulatedTransactions=No;ConvertToLongVARCHAR=No;TruncateLongText=No;"
                          "SERVER=Velmora"},
        // Key names without regard to case; the same DSN twice is one; unknown
        // keys are ignored.
        DriverConnectCase{"LowerCaseAndFirstWins", "dsn=Sales;DSN=SALES;uid=me;Colour=blue",
                          "/data/sales",
                          "DSN=Sales;DBQ=/data/sales;UID=me;PWD=s3cret;DisplayLoginBox=No;"
                          "YearDigits=2;DisplayRecnum=Yes;ReadOnly=Yes;"
                          "ReturnEmptyStringsAsNULLs=Yes;UseODBCCompatibility=Yes;"
                          "UseSimulatedTransactions=No;ConvertToLongVARCHAR=No;TruncateLongText=No;"
                          "SERVER=Velmora"},
        DriverConnectCase{"SuppliedEmpty", "DRIVER=d;DBQ=/d;YearDigits=;DisplayRecnum=", "/d",
                          "DRIVER=d;DBQ=/d;DisplayLoginBox=No;ReadOnly=No;"
                          "ReturnEmptyStringsAsNULLs=Yes;UseODBCCompatibility=Yes;"
                          "UseSimulatedTransactions=No;ConvertToLongVARCHAR=No;TruncateLongText=No;"
                          "SERVER=Velmora"},
        DriverConnectCase{"EmptyDbqStaysEmpty", "DRIVER=d;DBQ=", "", "DRIVER=d;DBQ=;" DEFAULT_TAIL},
        // Braced values may hold ";" and "}}"; written back braced.
        DriverConnectCase{"Braces", "DRIVER=d;DBQ={/a;/b};PWD={p}}w;d}", "/a;/b",
                          "DRIVER=d;DBQ={/a;/b};PWD={p}}w;d};" DEFAULT_TAIL},
        // A trailing ";" ends the string.
        DriverConnectCase{"TrailingSemicolon", "DRIVER=d;DBQ=/d;", "/d",
                          "DRIVER=d;DBQ=/d;" DEFAULT_TAIL}),
    [](const testing::TestParamInfo<DriverConnectCase>& info) { return info.param.name; });

// The inputs cover an empty key name, a pair without "=", an empty pair between two others, an
// unclosed brace and text after a closing brace. An empty DSN counts as a data source too, so it
// conflicts with a named one in either order.
TEST(ConnectionString, MalformedPairsAreRefused) {
  for (const char* input : {"=x;DBQ=/d", "DBQ=/d;Junk", "DBQ", "DBQ=/d;;UID=u", "DBQ={/a",
                            "DBQ={/a}b;UID=u", "DSN=x;=y",
                            // Two data sources: the Driver Manager loads the
                            // driver of the last, so neither may be chosen.
                            "DSN=a;DSN=b", "DSN=;DSN=a", "DSN=a;UID=u;DSN="}) {
    // Fresh for each input, so that a DSN taken from one string can't count as a repeat in the
    // next.
    ConnectionValues values;
    EXPECT_EQ(ParseConnectionString(input, &values), resources::ERR_INVALIDCONNSTR) << input;
  }
}

// Parsing still returns 0 for these strings. The complaint is kept in the values and read through
// RefusalReason, which is empty when there is none.
TEST(ConnectionString, LongerValuesAreMarkedAndFlagsCut) {
  // The first key given a value longer than it takes is named; a flag, of
  // which only the first character counts, is cut and not marked.
  struct Case {
    // A std::string and not a plain pointer, because some inputs hold NUL characters that would
    // end a C string early.
    std::string input;
    const char* reason;
  };
  // Each length sits at its limit or just past it: 127 characters of DBQ pass, 128 are marked.
  // Braces don't count towards the length, so the PWD case holds 128 semicolons. The inputs with
  // NULs pass an explicit size, without which the string would stop at the first one. A NUL is
  // marked only when other text follows it in the value.
  const Case cases[] = {
      {"DSN=" + std::string(33, 'D'), "the value of DSN is longer than 32 characters"},
      {"DRIVER=" + std::string(1200, 'x'), "the value of DRIVER is longer than 1171 characters"},
      {"DBQ=" + std::string(128, 'q') + ";UID=" + std::string(200, 'u'),
       "the value of DBQ is longer than 127 characters"},
      {"UID=" + std::string(128, 'u'), "the value of UID is longer than 127 characters"},
      {"PWD={" + std::string(128, ';') + "}", "the value of PWD is longer than 127 characters"},
      {"MaxLONGVARCHAR=" + std::string(11, '9'),
       "the value of MaxLONGVARCHAR is longer than 10 characters"},
      {"YearDigits=42", "the value of YearDigits is longer than 1 characters"},
      {"DBQ=" + std::string(127, 'q') + ";UID=" + std::string(127, 'u') + ";ReadOnly=Yessir", ""},
      {std::string("DBQ=/d;UID=ADMIN;PWD=ab\0cd", 27), "the value of PWD holds a NUL"},
      {std::string("DBQ=/d;UID=AD\0MIN;PWD=x", 24), "the value of UID holds a NUL"},
      {std::string("DBQ=/d;PWD=ab\0\0\0", 16), ""},  // only NULs after it
  };
  for (const Case& c : cases) {
    ConnectionValues values;
    ASSERT_EQ(ParseConnectionString(c.input, &values), 0) << c.input.substr(0, 40);
    EXPECT_EQ(values.RefusalReason(), c.reason) << c.input.substr(0, 40);
  }
  ConnectionValues values;
  // The flag keeps three characters of "Yessir", and the DBQ after it still arrives whole at its
  // longest permitted length.
  ASSERT_EQ(ParseConnectionString("ReadOnly=Yessir;DBQ=" + std::string(127, 'q'), &values), 0);
  EXPECT_STREQ(values[kKeyReadOnly], "Yes");
  EXPECT_EQ(std::strlen(values[kKeyDbq]), 127u);
}

// Values are filled key by key: the user given as an argument stays, yet the password still comes
// from the data source, although that one belongs to another user. MaxLONGVARCHAR is in neither
// place and gets its default, and the driver key stays empty.
TEST(Connect, ArgumentsWinOverTheDataSource) {
  ConnectionValues values;
  values.Set(kKeyDsn, "Sales");
  values.Set(kKeyUid, "boss");
  CompleteConnect(&values, &FakeReader);
  EXPECT_STREQ(values[kKeyUid], "boss");
  EXPECT_STREQ(values[kKeyPwd], "s3cret");
  EXPECT_STREQ(values[kKeyDbq], "/data/sales");
  EXPECT_STREQ(values[kKeyMaxLongVarchar], "16384");
  EXPECT_STREQ(values[kKeyDriver], "");
}

// No DSN is given, so the reader supplies only fallbacks. Flags go by their first letter in either
// case: "Y", "yes" and "Yes" give 1, "N" and "no" give 0. An empty UseODBCCompatibility gives 0,
// whereas leaving the key out gives 1.
TEST(Settings, FromValues) {
  ConnectionValues values;
  ASSERT_EQ(ParseConnectionString("DRIVER=d;DisplayRecnum=no;ReadOnly=yes;YearDigits=2;"
                                  "DisplayLoginBox=Y;ReturnEmptyStringsAsNULLs=N;"
                                  "UseODBCCompatibility=;UseSimulatedTransactions=yes;"
                                  "ConvertToLongVARCHAR=Yes;MaxLONGVARCHAR= -70x;"
                                  "DecimalOption=,",
                                  &values),
            0);
  CompleteDriverConnect(&values, &FakeReader);
  storage::ConnectionSettings s = BuildSettings(values);
  EXPECT_EQ(s.displayRecnum, 0);
  EXPECT_EQ(s.readOnly, 1);
  // A flag and not the number of digits: "2" gives 0, and the default "4" gives 1 below.
  EXPECT_EQ(s.yearDigits, 0);
  EXPECT_EQ(s.displayLoginBox, 1);
  EXPECT_EQ(s.returnEmptyStringsAsNulls, 0);
  EXPECT_EQ(s.useOdbcCompatibility, 0);
  EXPECT_EQ(s.useSimulatedTransactions, 1);
  EXPECT_EQ(s.convertToLongVarchar, 1);
  // From " -70x": the leading blank is skipped and reading stops at the "x". A negative size is
  // passed on as it is.
  EXPECT_EQ(s.maxLongVarchar, -70);
  EXPECT_EQ(DecimalOverride(values), ',');

  // Nothing is parsed into this one, so each setting checked below comes from a default.
  ConnectionValues defaults;
  CompleteDriverConnect(&defaults, &FakeReader);
  s = BuildSettings(defaults);
  EXPECT_EQ(s.displayRecnum, 1);
  EXPECT_EQ(s.yearDigits, 1);
  EXPECT_EQ(s.returnEmptyStringsAsNulls, 1);
  EXPECT_EQ(s.useOdbcCompatibility, 1);
  // The OR is 0 only if all four flags are 0.
  EXPECT_EQ(s.readOnly | s.displayLoginBox | s.useSimulatedTransactions | s.convertToLongVarchar,
            0);
  EXPECT_EQ(s.maxLongVarchar, 16384);
  // NUL stands for no override of the decimal character.
  EXPECT_EQ(DecimalOverride(defaults), '\0');
}

// Leading blanks and one sign are accepted, and reading ends at the first character that isn't a
// digit. Text without leading digits gives 0. Numbers beyond 32 bits stop at the nearest limit
// instead of wrapping: 99999999999 gives 2147483647.
TEST(Settings, DecimalValue) {
  struct {
    const char* text;
    int32_t value;
  } cases[] = {{"16384", 16384},
               {"  +12ab", 12},
               {"-5", -5},
               {"x1", 0},
               {"", 0},
               {"99999999999", INT32_MAX},
               {"-99999999999", INT32_MIN}};
  for (const auto& c : cases) EXPECT_EQ(DecimalValue(c.text), c.value) << c.text;
}

TEST(SetupRecord, CarriesEveryKeyButTheNamesBack) {
  ConnectionValues values;
  ASSERT_EQ(ParseConnectionString("DSN=Sales;DBQ=/a;UID=u;PWD=p;DecimalOption=,;YearDigits=2;"
                                  "ReadOnly=Yes;MaxLONGVARCHAR=2048",
                                  &values),
            0);
  CompleteDriverConnect(&values, &FakeReader);
  SetupRecord record;
  FillSetupRecord(values, &record);
  EXPECT_EQ(record.request, kSetupPrompt);
  // Both name fields start out from the DSN, which lets a later change of one be told from the
  // other.
  EXPECT_STREQ(record.oldName, "Sales");
  EXPECT_STREQ(record.name, "Sales");
  EXPECT_STREQ(record.yearDigits, "2");
  EXPECT_STREQ(record.maxLongVarchar, "2048");

  // What the dialog edits comes back; the names stay as they were.
  std::strcpy(record.name, "Other");
  std::strcpy(record.dbq, "/b");
  std::strcpy(record.readOnly, "No");
  // Holds only the DSN and is never completed from the data source. The password "p" and the other
  // values checked below can therefore have come only through the record.
  ConnectionValues edited;
  ASSERT_EQ(ParseConnectionString("DSN=Sales", &edited), 0);
  ApplySetupRecord(record, &edited);
  // The record's name now says "Other", so this would fail if applying the record copied names
  // back.
  EXPECT_STREQ(edited[kKeyDsn], "Sales");
  EXPECT_STREQ(edited[kKeyDbq], "/b");
  EXPECT_STREQ(edited[kKeyReadOnly], "No");
  EXPECT_STREQ(edited[kKeyPwd], "p");
  EXPECT_STREQ(edited[kKeyDecimalOption], ",");
  EXPECT_STREQ(edited[kKeyMaxLongVarchar], "2048");
}

}  // namespace
}  // namespace odbc
