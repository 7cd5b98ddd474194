// Descriptors from the inside: the record lookup, the field table with what
// each kind of descriptor lets the application set, records and headers
// copied between statements, the consistency checks, column attributes over
// the implementation row descriptor, and bound buffers found through binding
// offsets and row-wise binding.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "odbc/charset.h"
#include "odbc/descriptors.h"
#include "odbc/odbc.h"
#include "setup/fake_env.h"

namespace odbc {
namespace {

SQLPOINTER Num(SQLLEN v) { return reinterpret_cast<SQLPOINTER>(v); }

std::string StateOf(SQLSMALLINT type, void* handle) {
  SQLCHAR state[6] = "";
  GetDiagRec(type, handle, 1, state, nullptr, nullptr, 0, nullptr);
  return reinterpret_cast<char*>(state);
}

class Descriptors : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(AllocHandle(SQL_HANDLE_ENV, nullptr, reinterpret_cast<SQLHANDLE*>(&env_)),
              SQL_SUCCESS);
    ASSERT_EQ(AllocConnect(env_, reinterpret_cast<SQLHDBC*>(&dbc_)), SQL_SUCCESS);
    stmt_ = NewStatement();
  }
  void TearDown() override { EXPECT_EQ(FreeEnv(env_), SQL_SUCCESS); }
  Statement* NewStatement() {
    Statement* stmt = nullptr;
    EXPECT_EQ(AllocStmt(dbc_, reinterpret_cast<SQLHSTMT*>(&stmt)), SQL_SUCCESS);
    return stmt;
  }
  Descriptor* NewDescriptor() {
    Descriptor* desc = nullptr;
    EXPECT_EQ(AllocDescriptor(dbc_, reinterpret_cast<SQLHDESC*>(&desc)), SQL_SUCCESS);
    return desc;
  }
  Descriptor* Ard() { return stmt_->applicationRowDescriptor; }
  Descriptor* Apd() { return stmt_->applicationParamDescriptor; }
  Descriptor* Ird() { return &stmt_->implementationRowDescriptor; }
  Descriptor* Ipd() { return &stmt_->implementationParamDescriptor; }

  // A result column as the results code describes it.
  void Column(uint16_t n, SQLSMALLINT type, SQLULEN size, const char* name) {
    DescriptorRecord* r = ImplementationRecord(stmt_, n);
    ASSERT_NE(r, nullptr);
    r->conciseType = type;
    r->length = size;
    r->precision = static_cast<SQLSMALLINT>(type == SQL_TYPE_TIMESTAMP ? 3 : size);
    r->octetLength = static_cast<SQLLEN>(size);
    r->nullable = SQL_NULLABLE;
    std::snprintf(r->name, sizeof r->name, "%s", name);
  }
  SQLLEN Field(Descriptor* desc, SQLSMALLINT rec, SQLSMALLINT field) {
    SQLLEN value = 0;  // wide enough for every width; read as the width given
    SQLINTEGER width = 0;
    EXPECT_EQ(GetDescField(desc, rec, field, &value, 0, &width), SQL_SUCCESS) << field;
    if (width == 2) return static_cast<SQLSMALLINT>(value & 0xFFFF);
    if (width == 4) return static_cast<SQLINTEGER>(value & 0xFFFFFFFF);
    return value;
  }

  Environment* env_ = nullptr;
  Connection* dbc_ = nullptr;
  Statement* stmt_ = nullptr;
};

TEST_F(Descriptors, LookupGapsAndCount) {
  char buffer[8];
  SQLLEN indicator = 0;
  ASSERT_EQ(BindCol(stmt_, 1, SQL_C_CHAR, buffer, 8, &indicator), SQL_SUCCESS);
  ASSERT_EQ(BindCol(stmt_, 5, SQL_C_SLONG, buffer, 4, &indicator), SQL_SUCCESS);
  EXPECT_EQ(Field(Ard(), 0, SQL_DESC_COUNT), 5);
  EXPECT_EQ(Field(Ard(), 3, SQL_DESC_CONCISE_TYPE), SQL_C_DEFAULT);  // a gap
  SQLSMALLINT type = 0;
  EXPECT_EQ(GetDescField(Ard(), 6, SQL_DESC_CONCISE_TYPE, &type, 0, nullptr), SQL_NO_DATA);
  EXPECT_EQ(StateOf(SQL_HANDLE_DESC, Ard()), "07009");
  // Records 0 to 5; a count of 2 keeps 0, 1 and 2.
  for (SQLSMALLINT n : {0, 2, 3, 4}) {
    ASSERT_EQ(SetDescField(Ard(), n, SQL_DESC_CONCISE_TYPE, Num(SQL_C_SLONG), 0), SQL_SUCCESS);
  }
  ASSERT_EQ(SetDescField(Ard(), 0, SQL_DESC_COUNT, Num(2), 0), SQL_SUCCESS);
  std::vector<int> left;
  for (const DescriptorRecord* r = Ard()->firstRecord; r != nullptr; r = r->next) {
    left.push_back(r->number);
  }
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<int>{0, 1, 2}));
  // Unbinding one column releases its record.
  ASSERT_EQ(BindCol(stmt_, 2, SQL_C_CHAR, nullptr, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(Field(Ard(), 0, SQL_DESC_COUNT), 1);
}

// What the application may set in each kind of descriptor, and what it reads
// back. The IRD is the driver's: only its status and count pointers move.
TEST_F(Descriptors, FieldTableReadOnlyAndSettable) {
  enum Kind { kArd, kApd, kIrd, kIpd };
  // The statement writes through these when it is dropped.
  SQLULEN rowsProcessed = 0;
  SQLUSMALLINT status[1] = {};
  const SQLLEN rowsAt = reinterpret_cast<SQLLEN>(&rowsProcessed);
  const SQLLEN statusAt = reinterpret_cast<SQLLEN>(status);
  struct Case {
    Kind kind;
    SQLSMALLINT field;
    SQLLEN value;
    SQLRETURN rc;
    const char* state;  // after a failure
    SQLLEN readBack;    // when the set succeeded
  } cases[] = {
      {kArd, SQL_DESC_CONCISE_TYPE, SQL_C_SSHORT, SQL_SUCCESS, "", SQL_C_SSHORT},
      {kArd, SQL_DESC_TYPE, SQL_C_DOUBLE, SQL_SUCCESS, "", SQL_C_DOUBLE},
      {kArd, SQL_DESC_OCTET_LENGTH, 40, SQL_SUCCESS, "", 40},
      {kArd, SQL_DESC_PRECISION, 9, SQL_SUCCESS, "", 53},  // a double reports its own
      {kArd, SQL_DESC_SCALE, 2, SQL_SUCCESS, "", 2},
      {kArd, SQL_DESC_ARRAY_SIZE, 1, SQL_SUCCESS, "", 1},
      {kArd, SQL_DESC_ARRAY_SIZE, 10, SQL_SUCCESS, "", 10},
      {kArd, SQL_DESC_ARRAY_SIZE, 70000, SQL_SUCCESS_WITH_INFO, "01S02", 65535},
      {kArd, SQL_DESC_ARRAY_SIZE, 0, SQL_ERROR, "HY024", 0},
      {kArd, SQL_DESC_BIND_TYPE, 24, SQL_SUCCESS, "", 24},
      {kArd, SQL_DESC_ALLOC_TYPE, 2, SQL_ERROR, "HY091", 0},
      {kArd, SQL_DESC_DISPLAY_SIZE, 9, SQL_SUCCESS, "", 0},  // no effect
      {kArd, SQL_DESC_MAXIMUM_SCALE, 1, SQL_ERROR, "HY091", 0},
      {kArd, SQL_DESC_ROWVER, 1, SQL_ERROR, "HY091", 0},
      {kApd, SQL_DESC_CONCISE_TYPE, SQL_C_WCHAR, SQL_SUCCESS, "", SQL_C_WCHAR},
      {kApd, SQL_DESC_PARAMETER_TYPE, SQL_PARAM_OUTPUT, SQL_SUCCESS, "", SQL_PARAM_INPUT},
      {kIpd, SQL_DESC_CONCISE_TYPE, SQL_WVARCHAR, SQL_SUCCESS, "", SQL_WVARCHAR},
      {kIpd, SQL_DESC_PARAMETER_TYPE, SQL_PARAM_INPUT_OUTPUT, SQL_SUCCESS, "",
       SQL_PARAM_INPUT_OUTPUT},
      {kIpd, SQL_DESC_LENGTH, 30, SQL_SUCCESS, "", 30},
      {kIpd, SQL_DESC_DATA_PTR, 0x1000, SQL_SUCCESS, "", 0},  // no buffers in an IPD
      {kIrd, SQL_DESC_CONCISE_TYPE, SQL_INTEGER, SQL_ERROR, "HY016", 0},
      {kIrd, SQL_DESC_COUNT, 0, SQL_ERROR, "HY016", 0},
      {kIrd, SQL_DESC_NAME, 0, SQL_ERROR, "HY016", 0},
      {kIrd, SQL_DESC_ROWS_PROCESSED_PTR, rowsAt, SQL_SUCCESS, "", rowsAt},
      {kIrd, SQL_DESC_ARRAY_STATUS_PTR, statusAt, SQL_SUCCESS, "", statusAt},
      {kIrd, 9999, 0, SQL_ERROR, "HY091", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.kind) + " field " + std::to_string(c.field));
    Descriptor* desc = c.kind == kArd   ? Ard()
                       : c.kind == kApd ? Apd()
                       : c.kind == kIrd ? Ird()
                                        : Ipd();
    if (c.kind == kIrd) Column(1, SQL_INTEGER, 10, "N");
    const SQLRETURN rc = SetDescField(desc, 1, c.field, Num(c.value), 0);
    EXPECT_EQ(rc, c.rc);
    if (rc == SQL_ERROR || rc == SQL_SUCCESS_WITH_INFO) {
      EXPECT_EQ(StateOf(SQL_HANDLE_DESC, desc), c.state);
    }
    if (rc == SQL_ERROR) continue;
    SQLLEN value = 0;
    SQLINTEGER width = 0;
    ASSERT_EQ(GetDescField(desc, 1, c.field, &value, 0, &width), SQL_SUCCESS);
    if (width == 2) value = static_cast<SQLSMALLINT>(value & 0xFFFF);
    if (width == 4) value = static_cast<SQLINTEGER>(value & 0xFFFFFFFF);
    EXPECT_EQ(value, c.readBack);
  }
  SetDescField(Ird(), 0, SQL_DESC_ROWS_PROCESSED_PTR, nullptr, 0);
  SetDescField(Ird(), 0, SQL_DESC_ARRAY_STATUS_PTR, nullptr, 0);
  // Widths: 16-bit codes, 64-bit lengths, pointers.
  SQLINTEGER width = 0;
  SQLLEN scratch = 0;
  GetDescField(Ard(), 1, SQL_DESC_CONCISE_TYPE, &scratch, 0, &width);
  EXPECT_EQ(width, 2);
  GetDescField(Ard(), 1, SQL_DESC_OCTET_LENGTH, &scratch, 0, &width);
  EXPECT_EQ(width, static_cast<SQLINTEGER>(sizeof(SQLLEN)));
  GetDescField(Ard(), 1, SQL_DESC_DATA_PTR, &scratch, 0, &width);
  EXPECT_EQ(width, static_cast<SQLINTEGER>(sizeof(void*)));
}

TEST_F(Descriptors, DatetimeTypesByVersion) {
  for (SQLUINTEGER version : {SQL_OV_ODBC3, SQL_OV_ODBC2}) {
    env_->odbcVersion = version;
    ASSERT_EQ(SetDescField(Ard(), 2, SQL_DESC_TYPE, Num(SQL_DATETIME), 0), SQL_SUCCESS);
    ASSERT_EQ(SetDescField(Ard(), 2, SQL_DESC_DATETIME_INTERVAL_CODE, Num(SQL_CODE_TIMESTAMP), 0),
              SQL_SUCCESS);
    EXPECT_EQ(Field(Ard(), 2, SQL_DESC_CONCISE_TYPE),
              version == SQL_OV_ODBC2 ? SQL_C_TIMESTAMP : SQL_C_TYPE_TIMESTAMP);
    EXPECT_EQ(Field(Ard(), 2, SQL_DESC_TYPE), SQL_DATETIME);
    EXPECT_EQ(Field(Ard(), 2, SQL_DESC_PRECISION), 3);
  }
}

TEST_F(Descriptors, ImplementationRowAndColumnAttributes) {
  Column(1, SQL_TYPE_TIMESTAMP, 23, "STAMP");
  Column(2, SQL_VARBINARY, 10, "RAWBYTES");
  Column(3, SQL_VARCHAR, 20, "NAME");
  EXPECT_EQ(Field(Ird(), 0, SQL_DESC_COUNT), 3);
  EXPECT_EQ(Field(Ird(), 1, SQL_DESC_TYPE), SQL_DATETIME);
  EXPECT_EQ(Field(Ird(), 1, SQL_DESC_CONCISE_TYPE), SQL_TYPE_TIMESTAMP);
  EXPECT_EQ(Field(Ird(), 1, SQL_DESC_DATETIME_INTERVAL_CODE), SQL_CODE_TIMESTAMP);
  EXPECT_EQ(Field(Ird(), 1, SQL_DESC_PRECISION), 3);
  char text[8];
  SQLINTEGER length = 0;
  ASSERT_EQ(GetDescField(Ird(), 2, SQL_DESC_LITERAL_PREFIX, text, sizeof text, &length),
            SQL_SUCCESS);
  EXPECT_STREQ(text, "0x");
  ASSERT_EQ(GetDescField(Ird(), 2, SQL_DESC_LITERAL_SUFFIX, text, sizeof text, &length),
            SQL_SUCCESS);
  EXPECT_STREQ(text, "");
  ASSERT_EQ(GetDescField(Ird(), 3, SQL_DESC_LITERAL_SUFFIX, text, sizeof text, &length),
            SQL_SUCCESS);
  EXPECT_STREQ(text, "'");

  // SQLColAttribute reads the same records; a cut name is a warning on the
  // statement.
  SQLSMALLINT nameLength = 0;
  char name[4];
  EXPECT_EQ(ColAttribute(stmt_, 2, SQL_DESC_NAME, name, sizeof name, &nameLength, nullptr),
            SQL_SUCCESS_WITH_INFO);
  EXPECT_STREQ(name, "RAW");
  EXPECT_EQ(nameLength, 8);
  EXPECT_EQ(StateOf(SQL_HANDLE_STMT, stmt_), "01004");
  SQLLEN number = 0;
  ASSERT_EQ(ColAttribute(stmt_, 0, SQL_DESC_COUNT, nullptr, 0, nullptr, &number), SQL_SUCCESS);
  EXPECT_EQ(number, 3);
  ASSERT_EQ(ColAttribute(stmt_, 3, SQL_DESC_NULLABLE, nullptr, 0, nullptr, &number), SQL_SUCCESS);
  EXPECT_EQ(number, SQL_NULLABLE);
  // ODBC 2 attributes: the precision is the column size, the length the
  // bytes transferred.
  ASSERT_EQ(ColAttributes(stmt_, 3, SQL_COLUMN_PRECISION, nullptr, 0, nullptr, &number),
            SQL_SUCCESS);
  EXPECT_EQ(number, 20);
  ASSERT_EQ(ColAttributes(stmt_, 2, SQL_COLUMN_LENGTH, nullptr, 0, nullptr, &number), SQL_SUCCESS);
  EXPECT_EQ(number, 10);
  // A column past the last one, the bookmark column while bookmarks are
  // off, a field that is no column attribute.
  EXPECT_EQ(ColAttribute(stmt_, 4, SQL_DESC_TYPE, nullptr, 0, nullptr, &number), SQL_ERROR);
  EXPECT_EQ(StateOf(SQL_HANDLE_STMT, stmt_), "07009");
  EXPECT_EQ(ColAttribute(stmt_, 0, SQL_DESC_TYPE, nullptr, 0, nullptr, &number), SQL_ERROR);
  EXPECT_EQ(ColAttribute(stmt_, 1, SQL_DESC_DATA_PTR, nullptr, 0, nullptr, &number), SQL_ERROR);
  EXPECT_EQ(StateOf(SQL_HANDLE_STMT, stmt_), "HY091");
  // A statement without a result has no columns to describe.
  Statement* idle = NewStatement();
  ASSERT_EQ(ColAttribute(idle, 0, SQL_DESC_COUNT, nullptr, 0, nullptr, &number), SQL_SUCCESS);
  EXPECT_EQ(number, 0);
  EXPECT_EQ(ColAttribute(idle, 1, SQL_DESC_NAME, name, sizeof name, nullptr, nullptr), SQL_ERROR);
  EXPECT_EQ(StateOf(SQL_HANDLE_STMT, idle), "24000");
}

TEST_F(Descriptors, CopyBetweenStatements) {
  char buffer[16];
  SQLLEN length = 0;
  SQLLEN indicator = 0;
  ASSERT_EQ(BindCol(stmt_, 1, SQL_C_CHAR, buffer, 16, &length), SQL_SUCCESS);
  ASSERT_EQ(SetDescField(Ard(), 1, SQL_DESC_INDICATOR_PTR, &indicator, 0), SQL_SUCCESS);
  SQLLEN offset = 8;
  ASSERT_EQ(SetDescField(Ard(), 0, SQL_DESC_BIND_OFFSET_PTR, &offset, 0), SQL_SUCCESS);

  Statement* other = NewStatement();
  ASSERT_EQ(CopyDesc(Ard(), other->applicationRowDescriptor), SQL_SUCCESS);
  Descriptor* copy = other->applicationRowDescriptor;
  SQLPOINTER p = nullptr;
  GetDescField(copy, 1, SQL_DESC_DATA_PTR, &p, 0, nullptr);
  EXPECT_EQ(p, buffer);
  GetDescField(copy, 1, SQL_DESC_OCTET_LENGTH_PTR, &p, 0, nullptr);
  EXPECT_EQ(p, &length);
  GetDescField(copy, 1, SQL_DESC_INDICATOR_PTR, &p, 0, nullptr);
  EXPECT_EQ(p, &indicator);
  GetDescField(copy, 0, SQL_DESC_BIND_OFFSET_PTR, &p, 0, nullptr);
  EXPECT_EQ(p, &offset);

  // A statement's own zero offset stays its own in the copy.
  Statement* third = NewStatement();
  ASSERT_EQ(CopyDesc(third->applicationRowDescriptor, copy), SQL_SUCCESS);
  EXPECT_EQ(copy->bindOffsetPtr, &copy->zeroOffset);
  EXPECT_EQ(Field(copy, 0, SQL_DESC_COUNT), 0);

  // From an IRD: records with the C types of the columns and no buffers.
  Column(1, SQL_INTEGER, 10, "N");
  Column(2, SQL_VARCHAR, 20, "NAME");
  Descriptor* desc = NewDescriptor();
  ASSERT_EQ(CopyDesc(Ird(), desc), SQL_SUCCESS);
  EXPECT_EQ(Field(desc, 0, SQL_DESC_COUNT), 2);
  EXPECT_EQ(Field(desc, 1, SQL_DESC_CONCISE_TYPE), SQL_C_SLONG);
  EXPECT_EQ(Field(desc, 2, SQL_DESC_CONCISE_TYPE), SQL_C_CHAR);
  EXPECT_EQ(Field(desc, 2, SQL_DESC_OCTET_LENGTH), 21);
  EXPECT_EQ(Field(desc, 2, SQL_DESC_DATA_PTR), 0);

  // Into an IRD: refused; into an IPD: nothing to do; from the IRD of a
  // statement with neither result nor text: not prepared.
  EXPECT_EQ(CopyDesc(desc, Ird()), SQL_ERROR);
  EXPECT_EQ(StateOf(SQL_HANDLE_DESC, Ird()), "HY016");
  EXPECT_EQ(CopyDesc(desc, Ipd()), SQL_SUCCESS);
  EXPECT_EQ(Field(Ipd(), 0, SQL_DESC_COUNT), 0);
  EXPECT_EQ(CopyDesc(&other->implementationRowDescriptor, desc), SQL_ERROR);
  EXPECT_EQ(StateOf(SQL_HANDLE_DESC, desc), "HY007");
}

TEST_F(Descriptors, InconsistentRecordsAreRefused) {
  char buffer[32];
  SQLLEN indicator = 0;
  // A numeric record whose precision the conversions cannot meet.
  ASSERT_EQ(SetDescField(Ard(), 1, SQL_DESC_CONCISE_TYPE, Num(SQL_C_NUMERIC), 0), SQL_SUCCESS);
  ASSERT_EQ(SetDescField(Ard(), 1, SQL_DESC_PRECISION, Num(50), 0), SQL_SUCCESS);
  EXPECT_EQ(SetDescField(Ard(), 1, SQL_DESC_DATA_PTR, buffer, 0), SQL_ERROR);
  EXPECT_EQ(StateOf(SQL_HANDLE_DESC, Ard()), "HY021");
  EXPECT_EQ(Field(Ard(), 1, SQL_DESC_DATA_PTR), 0);  // left unbound
  ASSERT_EQ(SetDescField(Ard(), 1, SQL_DESC_PRECISION, Num(38), 0), SQL_SUCCESS);
  ASSERT_EQ(SetDescField(Ard(), 1, SQL_DESC_SCALE, Num(4), 0), SQL_SUCCESS);
  EXPECT_EQ(SetDescField(Ard(), 1, SQL_DESC_DATA_PTR, buffer, 0), SQL_SUCCESS);
  // SQLSetDescRec checks the whole record once.
  EXPECT_EQ(SetDescRec(Ard(), 2, 1234, 0, 8, 0, 0, buffer, &indicator, &indicator), SQL_ERROR);
  EXPECT_EQ(StateOf(SQL_HANDLE_DESC, Ard()), "HY021");
  EXPECT_EQ(SetDescRec(Ard(), 2, SQL_C_CHAR, 0, 32, 0, 0, buffer, &indicator, &indicator),
            SQL_SUCCESS);
  SQLSMALLINT type = 0;
  SQLLEN length = 0;
  ASSERT_EQ(
      GetDescRec(Ard(), 2, nullptr, 0, nullptr, &type, nullptr, &length, nullptr, nullptr, nullptr),
      SQL_SUCCESS);
  EXPECT_EQ(type, SQL_C_CHAR);
  EXPECT_EQ(length, 32);
  EXPECT_EQ(SetDescRec(Ird(), 1, SQL_INTEGER, 0, 4, 0, 0, nullptr, nullptr, nullptr), SQL_ERROR);
  // Binding functions: an unknown C type, an impossible numeric parameter,
  // an SQL type the driver has no use for.
  EXPECT_EQ(BindCol(stmt_, 1, 1234, buffer, 8, &indicator), SQL_ERROR);
  EXPECT_EQ(StateOf(SQL_HANDLE_STMT, stmt_), "HY003");
  EXPECT_EQ(BindParameter(stmt_, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_NUMERIC, 50, 2, buffer, 32,
                          &indicator),
            SQL_ERROR);
  EXPECT_EQ(StateOf(SQL_HANDLE_STMT, stmt_), "HY021");
  EXPECT_EQ(
      BindParameter(stmt_, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_GUID, 36, 0, buffer, 32, &indicator),
      SQL_ERROR);
  EXPECT_EQ(
      BindParameter(stmt_, 0, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_CHAR, 1, 0, buffer, 32, &indicator),
      SQL_ERROR);
  EXPECT_EQ(StateOf(SQL_HANDLE_STMT, stmt_), "07009");
}

TEST_F(Descriptors, WideParametersAndTheImplementationParameterRecord) {
  char16_t text[8] = u"grün";
  SQLLEN indicator = SQL_NTS;
  ASSERT_EQ(BindParameter(stmt_, 1, SQL_PARAM_INPUT, SQL_C_DEFAULT, SQL_WVARCHAR, 40, 0, text,
                          sizeof text, &indicator),
            SQL_SUCCESS);
  EXPECT_EQ(Field(Apd(), 1, SQL_DESC_CONCISE_TYPE), SQL_C_WCHAR);
  EXPECT_EQ(Field(Ipd(), 1, SQL_DESC_CONCISE_TYPE), SQL_WVARCHAR);
  EXPECT_EQ(Field(Ipd(), 1, SQL_DESC_LENGTH), 40);
  EXPECT_EQ(Field(Ipd(), 1, SQL_DESC_NULLABLE), SQL_NULLABLE);
  ASSERT_EQ(BindParameter(stmt_, 2, SQL_PARAM_INPUT, SQL_C_NUMERIC, SQL_DECIMAL, 38, 10, text, 19,
                          &indicator),
            SQL_SUCCESS);
  EXPECT_EQ(Field(Ipd(), 2, SQL_DESC_PRECISION), 38);
  EXPECT_EQ(Field(Ipd(), 2, SQL_DESC_SCALE), 10);
  EXPECT_EQ(Field(Apd(), 2, SQL_DESC_PRECISION), 15);
  // An output parameter binds nothing.
  ASSERT_EQ(
      BindParameter(stmt_, 3, SQL_PARAM_OUTPUT, SQL_C_CHAR, SQL_CHAR, 1, 0, text, 8, &indicator),
      SQL_SUCCESS);
  EXPECT_EQ(Field(Apd(), 0, SQL_DESC_COUNT), 2);
  // SQL_RESET_PARAMS releases the application's bindings.
  ASSERT_EQ(FreeStmt(stmt_, SQL_RESET_PARAMS), SQL_SUCCESS);
  EXPECT_EQ(Field(Apd(), 0, SQL_DESC_COUNT), 0);
}

// Row-wise binding with an offset: each row's value, length and indicator
// land in that row's structure, the three pointers kept apart.
TEST_F(Descriptors, BoundBuffersWithOffsetsAndRowWiseBinding) {
  struct Row {
    SQLLEN length;
    char name[12];
    SQLLEN indicator;
  };
  Row rows[3] = {};
  ASSERT_EQ(SetDescField(Ard(), 1, SQL_DESC_CONCISE_TYPE, Num(SQL_C_CHAR), 0), SQL_SUCCESS);
  ASSERT_EQ(SetDescField(Ard(), 1, SQL_DESC_OCTET_LENGTH, Num(sizeof rows[0].name), 0),
            SQL_SUCCESS);
  // The pointers address the first row; the offset moves them one row on,
  // as an application does that reuses one binding for a later row set.
  ASSERT_EQ(SetDescField(Ard(), 1, SQL_DESC_DATA_PTR, rows[0].name, 0), SQL_SUCCESS);
  ASSERT_EQ(SetDescField(Ard(), 1, SQL_DESC_OCTET_LENGTH_PTR, &rows[0].length, 0), SQL_SUCCESS);
  ASSERT_EQ(SetDescField(Ard(), 1, SQL_DESC_INDICATOR_PTR, &rows[0].indicator, 0), SQL_SUCCESS);
  SQLLEN offset = sizeof(Row);
  ASSERT_EQ(SetDescField(Ard(), 0, SQL_DESC_BIND_OFFSET_PTR, &offset, 0), SQL_SUCCESS);
  ASSERT_EQ(SetDescField(Ard(), 0, SQL_DESC_BIND_TYPE, Num(sizeof(Row)), 0), SQL_SUCCESS);

  DescriptorRecord* r = FindRecord(Ard(), 1, false);
  ASSERT_NE(r, nullptr);
  const values::SourceValue name{SQL_VARCHAR, false, "gr\x81n", 4};
  const values::SourceValue null{SQL_VARCHAR, false, nullptr, SQL_NULL_DATA};
  const values::ConvertOptions o = RecordOptions(Ard(), r);
  for (SQLULEN row = 0; row < 2; ++row) {
    rows[row + 1].indicator = -7;
    const values::CTarget t = BoundTarget(Ard(), r, row);
    EXPECT_EQ(t.data, rows[row + 1].name);
    ASSERT_EQ(values::ConvertToC(row == 0 ? null : name, t, nullptr, o), 0);
  }
  EXPECT_EQ(rows[0].name[0], '\0');  // not touched
  EXPECT_EQ(rows[1].indicator, SQL_NULL_DATA);
  EXPECT_STREQ(rows[2].name, "gr\xC3\xBCn");
  EXPECT_EQ(rows[2].length, 5);
  EXPECT_EQ(rows[2].indicator, 0);
  // Column-wise (bind type 0): elements follow each other.
  int32_t numbers[3] = {};
  SQLLEN lengths[3] = {};
  SQLLEN noOffset = 0;
  ASSERT_EQ(SetDescField(Ard(), 0, SQL_DESC_BIND_TYPE, Num(SQL_BIND_BY_COLUMN), 0), SQL_SUCCESS);
  ASSERT_EQ(SetDescField(Ard(), 0, SQL_DESC_BIND_OFFSET_PTR, &noOffset, 0), SQL_SUCCESS);
  ASSERT_EQ(BindCol(stmt_, 2, SQL_C_SLONG, numbers, 0, lengths), SQL_SUCCESS);
  DescriptorRecord* n = FindRecord(Ard(), 2, false);
  const values::CTarget second = BoundTarget(Ard(), n, 2);
  EXPECT_EQ(second.data, &numbers[2]);
  EXPECT_EQ(second.indicator, &lengths[2]);
}

// The connection's character sets come from the driver key and the data
// source's key; a set iconv does not know is named in the error.
TEST_F(Descriptors, ConnectionCharsetsFromTheSettings) {
  setup::FakeEnv env;
  setup::ScopedEnv scope(env);
  EXPECT_STREQ(values::TableCharsetName(ConnectionCodec(dbc_)), "CP850");
  EXPECT_STREQ(values::ClientCharsetName(ConnectionCodec(dbc_)), "UTF-8");
  env.SetDriver(kOemCodePageKey, "437").SetDataSource("sales", kClientCharsetKey, "ANSI");
  ASSERT_EQ(OpenConnectionCharsets(dbc_, "sales"), SQL_SUCCESS);
  EXPECT_STREQ(values::TableCharsetName(ConnectionCodec(dbc_)), "CP437");
  EXPECT_STREQ(values::ClientCharsetName(ConnectionCodec(dbc_)), "CP1252");
  // Without a data source the application side is UTF-8.
  ASSERT_EQ(OpenConnectionCharsets(dbc_, nullptr), SQL_SUCCESS);
  EXPECT_STREQ(values::ClientCharsetName(ConnectionCodec(dbc_)), "UTF-8");
  env.SetDataSource("sales", kClientCharsetKey, "KLINGON-8");
  EXPECT_EQ(OpenConnectionCharsets(dbc_, "sales"), SQL_ERROR);
  EXPECT_EQ(std::string(dbc_->errorArgument), "ClientCharset=KLINGON-8");
  env.SetDriver(kOemCodePageKey, "99999").SetDataSource("sales", kClientCharsetKey, "OEM");
  EXPECT_EQ(OpenConnectionCharsets(dbc_, "sales"), SQL_ERROR);
  EXPECT_EQ(std::string(dbc_->errorArgument), "OEMCodePage=99999");
  EXPECT_EQ(dbc_->textCodec, nullptr);
  // Without translation the stored bytes go out as they are, unless the
  // data source asks for a character set.
  env.SetDriver(kOemCodePageKey, "850").SetDriver("UseOEMTranslate", "No");
  ASSERT_EQ(OpenConnectionCharsets(dbc_, nullptr), SQL_SUCCESS);
  EXPECT_STREQ(values::ClientCharsetName(ConnectionCodec(dbc_)), "CP850");
  env.SetDataSource("sales", kClientCharsetKey, "UTF-8");
  ASSERT_EQ(OpenConnectionCharsets(dbc_, "sales"), SQL_SUCCESS);
  EXPECT_STREQ(values::ClientCharsetName(ConnectionCodec(dbc_)), "UTF-8");
}

}  // namespace
}  // namespace odbc
