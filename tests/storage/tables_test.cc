// The table list, opening and closing tables, and table definitions on the
// stand-in engine, whose fields include overlaps (no sample database has
// one).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "storage/internal.h"
#include "tests/storage/fixture.h"

namespace {

using storage::IsamSession;
using storage::IsamTable;
using storage::MessageId;
using storage_test::Keys;
using storage_test::KeyScope;
using storage_test::Open;
using storage_test::TempDir;

// Fields: name type length decimals offset. CODEAMT overlaps CODE and
// AMOUNT exactly; ODDOV ends inside AMOUNT and cannot be expanded.
constexpr char kDefinition[] =
    "file 1 CUSTOMER customer\n"
    "field NUMBER 1 6 0 1\n"
    "field - 0 10 0 4\n"
    "field NOTES 5 1000 0 14\n"
    "field BIRTH 2 6 0 1014\n"
    "field CODE 0 4 0 1017\n"
    "field AMOUNT 1 6 2 1021\n"
    "field CODEAMT 3 7 0 1017\n"
    "field ODDOV 3 5 0 1017\n"
    "index 1 1\n"
    "index 2 7 0d\n"
    "index 3 2i 1\n"
    "index 4 8\n"
    "file 2 ORDERS missing_orders\n"
    "file 3 CUST_A cust_a\n"
    "field X 0 5 0 1\n"
    "file 4 BADTYPE badtype\n"
    "field Y 4 5 0 1\n";

// Holds one session at a time for a test. Tests choose settings or driver keys first, then call
// OpenSession, and tables are closed before the session. A test that closes the session itself
// must set the member back to null, or TearDown would close it a second time.
class TablesTest : public ::testing::Test {
 protected:
  void SetUp() override { storage_test::WriteFakeDatabase(db, kDefinition); }
  void TearDown() override {
    if (session != nullptr) storage::ISAMClose(session).IgnoreError();
  }
  // A failed ASSERT here returns only from this helper, not from the calling test.
  void OpenSession(storage::ConnectionSettings settings = storage_test::DefaultSettings()) {
    std::string message;
    ASSERT_EQ(Open(db.path(), &session, &message, settings), 0) << message;
  }
  // Reports a failure but still returns, with a null table, so callers assert on the pointer
  // before using it.
  IsamTable* OpenTable(const char* name) {
    IsamTable* table = nullptr;
    EXPECT_EQ(storage::ISAMOpenTable(session, name, nullptr, false, &table), 0) << name;
    return table;
  }
  // Reads a whole table list into a vector and frees it. The length is either the number of
  // characters of the pattern to use or -3 for a pattern that ends at its null character.
  std::vector<std::string> List(const char* pattern, int32_t length) {
    storage::IsamTableList* list = nullptr;
    EXPECT_EQ(storage::ISAMGetTableList(session, pattern, length, &list), 0);
    std::vector<std::string> names;
    char name[64];
    MessageId rc;
    while ((rc = storage::ISAMGetNextTableName(list, name).id()) == 0) names.push_back(name);
    // The loop stops at any code other than 0, so this check tells the normal end of the list,
    // 10001, from an error midway.
    EXPECT_EQ(rc, 10001);
    EXPECT_EQ(storage::ISAMFreeTableList(list), 0);
    return names;
  }

  TempDir db;
  KeyScope keys{DF_FAKE_DAC_DIR};
  IsamSession* session = nullptr;
};

// One expected column. The sqlType values are the ODBC codes: 4 INTEGER, 3 DECIMAL, 12 VARCHAR, 9
// DATE and -1 LONGVARCHAR. In the rows below indexUse is 9 for the record number, 5 for a column
// that is a segment of some index and 0 for the rest; an overlap that an index replaces by its
// parts, such as CODEAMT, counts as 0.
struct ColumnRow {
  const char* name;
  int16_t sqlType;
  int32_t length;
  int16_t scale;
  int16_t nullable;
  int16_t indexUse;
  int16_t key;
};

void ExpectColumns(const IsamTable* table, const std::vector<ColumnRow>& rows) {
  // The sizes must agree before the loop, which uses the expected row number to index the table's
  // columns.
  ASSERT_EQ(table->columnCount, static_cast<int32_t>(rows.size()));
  for (size_t c = 0; c < rows.size(); ++c) {
    SCOPED_TRACE(rows[c].name);
    const storage::IsamColumn& column = table->columns[c];
    EXPECT_STREQ(column.name, rows[c].name);
    EXPECT_EQ(column.sqlType, rows[c].sqlType);
    EXPECT_EQ(column.length, rows[c].length);
    EXPECT_EQ(column.scale, rows[c].scale);
    EXPECT_EQ(column.nullable, rows[c].nullable);
    EXPECT_EQ(column.indexUse, rows[c].indexUse);
    EXPECT_EQ(column.keyFlag, rows[c].key);
    // A numeric field has no NULL: its empty value is 0.
    EXPECT_STREQ(column.defaultText, column.sqlType == 3 ? "0" : "NULL");
  }
}

// Writes each segment as column number, direction letter and a blank, so columns 5, 6 and 0 with
// directions A, A and D give "5A 6A 0D ". An unused index gives empty text.
std::string Segments(const storage::IndexDefinition& index) {
  std::string out;
  for (int s = 0; s < index.count; ++s)
    out += std::to_string(index.columns[s]) + index.directions[s] + " ";
  return out;
}

TEST_F(TablesTest, ColumnsAndIndexesWithRecordNumberShown) {
  OpenSession();
  IsamTable* table = OpenTable("CUSTOMER");
  ASSERT_NE(table, nullptr);
  // With the record number at column 0, field n is column n. The field defined without a name is
  // called FIELD_2 after its number, and BIRTH has length 10, the size of a date written as
  // yyyy-mm-dd.
  ExpectColumns(table, {
                           {"RECORD_NUMBER", 4, 10, 0, 0, 9, 1},
                           {"NUMBER", 3, 6, 0, 0, 5, 0},
                           {"FIELD_2", 12, 10, 0, 0, 5, 0},
                           {"NOTES", 12, 1000, 0, 0, 0, 0},
                           {"BIRTH", 9, 10, 0, 0, 0, 0},
                           {"CODE", 12, 4, 0, 0, 5, 0},
                           {"AMOUNT", 3, 6, 2, 0, 5, 0},
                           {"CODEAMT", 12, 7, 0, 0, 0, 0},
                           {"ODDOV", 12, 5, 0, 0, 5, 0},
                       });
  EXPECT_STREQ(table->fileName, "customer");
  EXPECT_STREQ(table->primaryKeyName, "INDEX0");
  EXPECT_EQ(Segments(table->indexes[0]), "0A ");
  EXPECT_EQ(Segments(table->indexes[1]), "1A ");
  // Defined as field 7 and the record number descending. CODEAMT fills bytes 1017 to 1023, exactly
  // CODE (1017 to 1020) plus AMOUNT (1021 to 1023, six digits in three bytes), so it is replaced
  // by columns 5 and 6.
  EXPECT_EQ(Segments(table->indexes[2]), "5A 6A 0D ");
  EXPECT_EQ(Segments(table->indexes[3]), "2A 1A ");
  // ODDOV ends at byte 1021, the first byte of AMOUNT, so no set of whole fields covers it and the
  // index keeps the overlap column itself.
  EXPECT_EQ(Segments(table->indexes[4]), "8A ");
  EXPECT_EQ(table->indexes[5].count, 0);
  // The position after the last segment holds -1; 0 could not mark the end, since it is the record
  // number's column.
  EXPECT_EQ(table->indexes[2].columns[3], -1);
  for (const auto& hidden : table->hiddenIndexes) EXPECT_EQ(hidden.count, 0);
  EXPECT_EQ(storage::ISAMCloseTable(table), 0);
}

// Without the record number there are 8 columns instead of 9 and every field moves down by one, so
// column n is field n + 1. Code that talks to the engine has to use fieldNumber, not the column
// index.
TEST_F(TablesTest, HiddenRecordNumberShiftsColumnsAndSetsIndexesApart) {
  storage::ConnectionSettings settings = storage_test::DefaultSettings();
  settings.displayRecnum = 0;
  OpenSession(settings);
  IsamTable* table = OpenTable("customer");
  ASSERT_NE(table, nullptr);
  ASSERT_EQ(table->columnCount, 8);
  EXPECT_STREQ(table->columns[0].name, "NUMBER");
  EXPECT_EQ(table->columns[0].fieldNumber, 1);
  EXPECT_STREQ(table->columns[1].name, "FIELD_2");
  EXPECT_EQ(table->indexes[0].count, 0);
  EXPECT_EQ(Segments(table->indexes[1]), "0A ");
  // Ending in the record number: kept apart, not offered as an ordering.
  EXPECT_EQ(table->indexes[2].count, 0);
  // The same index as "5A 6A 0D " above, shifted by one column. The record number no longer has a
  // column, so -1 stands in its place, with its direction kept.
  EXPECT_EQ(Segments(table->hiddenIndexes[2]), "4A 5A -1D ");
  EXPECT_EQ(Segments(table->indexes[3]), "1A 0A ");
  storage::ISAMCloseTable(table).IgnoreError();
}

// The two settings act independently: the conversion flag picks the type of the 1000-character
// NOTES, -1 or 12, and the limit picks its length. A limit of 0 means no cut, so the length stays
// 1000; a limit of 500 also shortens a column that remains VARCHAR.
TEST_F(TablesTest, LongTextSettings) {
  struct Case {
    int32_t longText;
    int32_t limit;
    int16_t sqlType;
    int32_t length;
  } cases[] = {{1, 500, -1, 500}, {0, 0, 12, 1000}, {1, 0, -1, 1000}, {0, 500, 12, 500}};
  for (const Case& c : cases) {
    // Puts both settings in one number for the failure text: 10500 is conversion on with a limit
    // of 500.
    SCOPED_TRACE(c.longText * 10000 + c.limit);
    storage::ConnectionSettings settings = storage_test::DefaultSettings();
    settings.convertToLongVarchar = c.longText;
    settings.maxLongVarchar = c.limit;
    OpenSession(settings);
    IsamTable* table = OpenTable("CUSTOMER");
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->columns[3].sqlType, c.sqlType);
    EXPECT_EQ(table->columns[3].length, c.length);
    // Short texts stay VARCHAR with their length unless the limit cuts them.
    EXPECT_EQ(table->columns[5].sqlType, 12);
    EXPECT_EQ(table->columns[5].length, 4);
    const storage::TypeInfo* row = storage::ISAMGetColumnType(table, 3);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->sqlType, c.sqlType);
    storage::ISAMCloseTable(table).IgnoreError();
    storage::ISAMClose(session).IgnoreError();
    // The next row opens a new session into this member, and after the last row TearDown must find
    // nothing to close.
    session = nullptr;
  }
}

TEST_F(TablesTest, ColumnTypeRows) {
  OpenSession();
  IsamTable* table = OpenTable("CUSTOMER");
  ASSERT_NE(table, nullptr);
  // The columns run from 0 to 8, so 9 and -1 are the nearest values outside the range; both must
  // give null instead of a row.
  struct Case {
    int32_t column;
    const char* type;
  } cases[] = {{0, "INTEGER"}, {1, "DECIMAL"}, {3, "VARCHAR"},
               {4, "DATE"},    {9, nullptr},   {-1, nullptr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.column);
    const storage::TypeInfo* row = storage::ISAMGetColumnType(table, c.column);
    if (c.type == nullptr) {
      EXPECT_EQ(row, nullptr);
    } else {
      ASSERT_NE(row, nullptr);
      EXPECT_STREQ(row->typeName, c.type);
    }
  }
  storage::ISAMCloseTable(table).IgnoreError();
}

TEST_F(TablesTest, OverlapAwareSegmentReaders) {
  OpenSession();
  IsamTable* table = OpenTable("CUSTOMER");
  ASSERT_NE(table, nullptr);
  // Index 2 counts three segments although it is defined with two, because its overlap is counted
  // as its parts. Numbers 5 and 16, which have no definition, give 0.
  struct Count {
    int index;
    int32_t segments;
  } counts[] = {{0, 1}, {1, 1}, {2, 3}, {3, 2}, {4, 1}, {5, 0}, {16, 0}};
  for (const Count& c : counts) {
    SCOPED_TRACE(c.index);
    EXPECT_EQ(storage::IndexSegmentCount(table, c.index), c.segments);
  }
  // The expected values are field, fromOverlap, fieldType, ascending and ignoreCase. Fields 5 and
  // 6 are marked as coming from an overlap, while field 8, which cannot be expanded, is not and
  // keeps the type DF_OVERLAP. Position 3 of index 2 lies past its end and gives field -1.
  struct Field {
    int index, position;
    storage::SegmentField expected;
  } fields[] = {
      {0, 0, {0, false, DF_NUMERIC, true, false}}, {2, 0, {5, true, DF_ASCII, true, false}},
      {2, 1, {6, true, DF_NUMERIC, true, false}},  {2, 2, {0, false, DF_NUMERIC, false, false}},
      {3, 0, {2, false, DF_ASCII, true, true}},    {4, 0, {8, false, DF_OVERLAP, true, false}},
      {2, 3, {-1, false, 0, true, false}},
  };
  for (const Field& f : fields) {
    // Index times 100 plus position: 203 is position 3 of index 2.
    SCOPED_TRACE(f.index * 100 + f.position);
    storage::SegmentField got = storage::IndexSegmentField(table, f.index, f.position);
    EXPECT_EQ(got.field, f.expected.field);
    EXPECT_EQ(got.fromOverlap, f.expected.fromOverlap);
    EXPECT_EQ(got.fieldType, f.expected.fieldType);
    EXPECT_EQ(got.ascending, f.expected.ascending);
    EXPECT_EQ(got.ignoreCase, f.expected.ignoreCase);
  }
  storage::ISAMCloseTable(table).IgnoreError();
}

// Directories with either slash, a prefix ending in a colon, the .dat extension and the case of
// letters must all be ignored when the name is looked up.
TEST_F(TablesTest, NamesOpenTheSameTable) {
  OpenSession();
  for (const char* name : {"CUSTOMER.DAT", "customer", "customer.dat", "C:\\data\\Customer.dat",
                           "/srv/db/customer", "dfdata:CUSTOMER"}) {
    SCOPED_TRACE(name);
    IsamTable* table = nullptr;
    ASSERT_EQ(storage::ISAMOpenTable(session, name, nullptr, false, &table), 0);
    EXPECT_EQ(table->fileNumber, 1);
    // The table keeps the name exactly as the caller wrote it, not the form used for the lookup.
    EXPECT_STREQ(table->name, name);
    storage::ISAMCloseTable(table).IgnoreError();
  }
}

TEST_F(TablesTest, OpenFailures) {
  OpenSession();
  // ORDERS is in the file list but its data file is missing, which gives 10024; NOPE is not listed
  // at all, which gives 10025 and shows the name without its extension. BADTYPE has a field of
  // type 4, and the empty name has a code of its own. The last two add nothing to the catalogue
  // line.
  struct Case {
    const char* name;
    MessageId code;
    std::string addition;
  } cases[] = {
      // The engine's own text of its failure says why.
      {"ORDERS", 10024,
       "Root Name: [missing_orders]\nIn DFPATH: [" + db.path() + "]\n(fake error)"},
      {"NOPE.DAT", 10025, "Path: [NOPE]\nIn DFPATH: [" + db.path() + "]"},
      {"BADTYPE", 10030, ""},
      {"", 75, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A value that is neither null nor a table, so the null check below passes only if the failed
    // open stored null itself.
    IsamTable* table = reinterpret_cast<IsamTable*>(1);
    const storage::Status status = storage::ISAMOpenTable(session, c.name, nullptr, false, &table);
    EXPECT_EQ(status, c.code);
    EXPECT_EQ(table, nullptr);
    EXPECT_EQ(session->lastError, c.code);
    char message[512];
    storage::ISAMGetErrorMessage(session, message);
    const char* line = resources::CatalogueLine(c.code);
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(std::string(message), line + c.addition);
    // The status carries a line only when it has additions, and then the same.
    EXPECT_EQ(status.line(), c.addition.empty() ? "" : line + c.addition);
  }
}

TEST_F(TablesTest, FileStaysOpenUntilItsLastTableCloses) {
  OpenSession();
  IsamTable* first = OpenTable("CUSTOMER");
  IsamTable* second = OpenTable("customer");
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  // Asks the engine at each call, so the answers can be compared with the instance's own count of
  // open tables.
  auto isOpen = [&] { return session->api->dfAttributeGetNumeric(1, 0, 0, DF_ATTR_FILE_OPEN); };
  EXPECT_EQ(session->instance->openCounts[1], 2);
  EXPECT_EQ(storage::ISAMCloseTable(first), 0);
  EXPECT_EQ(isOpen(), 1);
  EXPECT_EQ(session->instance->openCounts[1], 1);
  EXPECT_EQ(storage::ISAMCloseTable(second), 0);
  EXPECT_EQ(isOpen(), 0);
  // The instance must forget the table along with the last close, or the entry would point to a
  // table that no longer exists.
  EXPECT_EQ(session->instance->currentTables[1], nullptr);
}

// Tries all four combinations: either side is enough to make the table read-only, and it is
// writable only when both allow it.
TEST_F(TablesTest, ReadOnlyFromSessionOrCaller) {
  for (int sessionReadOnly : {0, 1}) {
    storage::ConnectionSettings settings = storage_test::DefaultSettings();
    settings.readOnly = sessionReadOnly;
    OpenSession(settings);
    for (bool callerReadOnly : {false, true}) {
      IsamTable* table = nullptr;
      ASSERT_EQ(storage::ISAMOpenTable(session, "CUSTOMER", nullptr, callerReadOnly, &table), 0);
      EXPECT_EQ(table->readOnly, sessionReadOnly != 0 || callerReadOnly);
      storage::ISAMCloseTable(table).IgnoreError();
    }
    storage::ISAMClose(session).IgnoreError();
    session = nullptr;
  }
}

TEST_F(TablesTest, TableListPatternsAndNameCase) {
  // A null pattern lists the same tables as "%". ORDERS appears although its file is missing, so
  // listing does not depend on a table being openable. With length 6 only "orders" of "ordersXYZ"
  // is used, and it finds ORDERS whatever the case. The last row returns names in lower case,
  // because the key changes the result as well.
  struct Case {
    const char* nameCase;
    const char* pattern;
    int32_t length;
    std::vector<std::string> names;
  } cases[] = {
      {"~", "%", -3, {"CUSTOMER", "ORDERS", "CUST_A", "BADTYPE"}},
      {"~", nullptr, 0, {"CUSTOMER", "ORDERS", "CUST_A", "BADTYPE"}},
      // The escape character is taken as a wildcard.
      {"~", "CUST\\_%", -3, {"CUSTOMER", "CUST_A"}},
      {"~", "ordersXYZ", 6, {"ORDERS"}},
      {"~", "NONE", -3, {}},
      {"lower", "%a%", -3, {"cust_a", "badtype"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern != nullptr ? c.pattern : "(null)");
    // Set before the session is opened, since the name case is a setting of the session. That is
    // why every row needs a new one.
    Keys().SetDriver("FileNameCase", c.nameCase);
    OpenSession();
    EXPECT_EQ(List(c.pattern, c.length), c.names);
    storage::ISAMClose(session).IgnoreError();
    session = nullptr;
  }
}

TEST_F(TablesTest, TableListTraceLines) {
  OpenSession();
  // Starts after OpenSession, so the text holds the lines of the list call and none from opening
  // the session.
  storage_test::TraceCapture capture;
  storage::IsamTableList* list = nullptr;
  ASSERT_EQ(storage::ISAMGetTableList(session, "CUST%", -3, &list), 0);
  storage::ISAMFreeTableList(list).IgnoreError();
  EXPECT_NE(capture.text.find("    Pattern: CUST%\n"), std::string::npos) << capture.text;
  // The caller passed -3, but the trace shows the length worked out from it: "CUST%" has 5
  // characters.
  EXPECT_NE(capture.text.find("    Patten Length: 5\n"), std::string::npos) << capture.text;
}

}  // namespace
