// The exported handle, diagnostic, option and information functions, called
// directly on the driver library as the Driver Manager calls them.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/driver/api_names.h"

namespace {

// The SQLSTATE, native error and text of the one record of a handle.
struct Diag {
  // This is the return code of SQLGetDiagRec itself, not of the call being examined. SQL_NO_DATA
  // here means that the handle holds no record.
  SQLRETURN rc;
  std::string state;
  SQLINTEGER native;
  std::string text;
};

// Reads record 1 through SQLGetDiagRec, which does not consume it, so a test may read the same
// record again. The record belongs to the last call made on that handle, so read it before the
// next driver call there.
Diag ReadDiag(SQLSMALLINT type, SQLHANDLE handle) {
  Diag d{};
  // Five characters and the terminator. Both buffers start as empty strings so that the
  // conversions below are well defined even when the call writes nothing.
  SQLCHAR state[6] = "";
  SQLCHAR text[600] = "";
  SQLSMALLINT length = 0;
  d.rc = SQLGetDiagRec(type, handle, 1, state, &d.native, text, sizeof text, &length);
  d.state = reinterpret_cast<char*>(state);
  d.text = reinterpret_cast<char*>(text);
  return d;
}

// An environment of the given ODBC version with one connection.
class Handles : public ::testing::Test {
 protected:
  // The order matters: the version has to be set before the connection is allocated, because the
  // driver refuses a version change with HY010 once a connection exists. A failed ASSERT leaves
  // only this function, but a fatal failure during SetUp makes GoogleTest skip the test body.
  void Open(SQLINTEGER version) {
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_), SQL_SUCCESS);
    // The attribute is an integer passed by value in the pointer argument, so it is widened to
    // pointer size first. Nothing is dereferenced.
    ASSERT_EQ(SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION,
                            reinterpret_cast<SQLPOINTER>(static_cast<intptr_t>(version)), 0),
              SQL_SUCCESS);
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc_), SQL_SUCCESS);
  }
  void SetUp() override { Open(SQL_OV_ODBC3); }
  // Freeing the environment also frees the connection and whatever a test allocated below it, so
  // tests need not release their statements and descriptors. The null check covers a failed
  // allocation in Open.
  void TearDown() override {
    if (env_ != nullptr) {
      EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_ENV, env_), SQL_SUCCESS);
    }
  }
  // The connection has been allocated but not connected, so these statements exist without a
  // session. EXPECT is used because ASSERT returns without a value and would not compile in a
  // function that returns a handle. On failure the result is whatever the driver left in stmt.
  SQLHSTMT NewStatement() {
    SQLHSTMT stmt = nullptr;
    EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &stmt), SQL_SUCCESS);
    return stmt;
  }
  SQLHENV env_ = nullptr;
  SQLHDBC dbc_ = nullptr;
};

// The allocating function picks the starting version: SQLAllocEnv gives ODBC 2 and SQLAllocHandle
// gives ODBC 3, both before any attribute is set.
TEST(Environment, VersionByAllocationAndAttribute) {
  SQLHENV env2 = nullptr, env3 = nullptr;
  ASSERT_EQ(SQLAllocEnv(&env2), SQL_SUCCESS);
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env3), SQL_SUCCESS);
  SQLINTEGER version = 0, length = 0;
  ASSERT_EQ(SQLGetEnvAttr(env2, SQL_ATTR_ODBC_VERSION, &version, 0, &length), SQL_SUCCESS);
  EXPECT_EQ(version, SQL_OV_ODBC2);
  // The length is the size of the SQLINTEGER answer. The next read passes null for it, which has
  // to work as well.
  EXPECT_EQ(length, 4);
  ASSERT_EQ(SQLGetEnvAttr(env3, SQL_ATTR_ODBC_VERSION, &version, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(version, SQL_OV_ODBC3);

  // 3.8 is accepted and reads back exactly; an unknown version warns and
  // leaves the version as it was.
  EXPECT_EQ(SQLSetEnvAttr(env3, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(380), 0),
            SQL_SUCCESS);
  SQLGetEnvAttr(env3, SQL_ATTR_ODBC_VERSION, &version, 0, nullptr);
  EXPECT_EQ(version, 380);
  EXPECT_EQ(SQLSetEnvAttr(env3, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(4), 0),
            SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(ReadDiag(SQL_HANDLE_ENV, env3).state, "01S02");
  SQLGetEnvAttr(env3, SQL_ATTR_ODBC_VERSION, &version, 0, nullptr);
  EXPECT_EQ(version, 380);

  // No version change once a connection exists.
  SQLHDBC dbc = nullptr;
  ASSERT_EQ(SQLAllocConnect(env3, &dbc), SQL_SUCCESS);
  // 3 is a valid version, so the refusal can come only from the connection allocated just above
  // and not from the value.
  EXPECT_EQ(SQLSetEnvAttr(env3, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(3), 0),
            SQL_ERROR);
  EXPECT_EQ(ReadDiag(SQL_HANDLE_ENV, env3).state, "HY010");

  EXPECT_EQ(SQLFreeEnv(env2), SQL_SUCCESS);
  // The connection is still allocated here and goes with its environment.
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_ENV, env3), SQL_SUCCESS);
}

TEST(Environment, OtherAttributes) {
  SQLHENV env = nullptr;
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env), SQL_SUCCESS);
  // Each row gives a set call, its expected return code and the SQLSTATE left behind, with an
  // empty state meaning no record.
  struct Case {
    SQLINTEGER attribute;
    intptr_t value;
    SQLRETURN rc;
    const char* state;
  } cases[] = {
      {SQL_ATTR_CONNECTION_POOLING, 0, SQL_SUCCESS, ""},
      {SQL_ATTR_CONNECTION_POOLING, 1, SQL_SUCCESS_WITH_INFO, "01S02"},
      {SQL_ATTR_CP_MATCH, 1, SQL_SUCCESS_WITH_INFO, "01S02"},
      {SQL_ATTR_OUTPUT_NTS, 0, SQL_ERROR, "HYC00"},
      {SQL_ATTR_OUTPUT_NTS, 1, SQL_SUCCESS, ""},
      {12345, 0, SQL_ERROR, "HY092"},
  };
  // The rows share one environment, so their order counts. SQL_ATTR_OUTPUT_NTS with 1 follows the
  // same attribute failing with HYC00, and its empty state shows that a new call drops the record
  // of the one before.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.attribute);
    EXPECT_EQ(SQLSetEnvAttr(env, c.attribute, reinterpret_cast<SQLPOINTER>(c.value), 0), c.rc);
    Diag d = ReadDiag(SQL_HANDLE_ENV, env);
    // Without a record the state is taken as empty, whatever the driver may have put in the state
    // buffer.
    EXPECT_EQ(d.rc == SQL_NO_DATA ? std::string() : d.state, c.state);
  }
  // Starts at a value that neither read expects, so an answer that was not written shows up.
  SQLINTEGER value = -1;
  EXPECT_EQ(SQLGetEnvAttr(env, SQL_ATTR_OUTPUT_NTS, &value, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(value, SQL_TRUE);
  EXPECT_EQ(SQLGetEnvAttr(env, SQL_ATTR_CONNECTION_POOLING, &value, 0, nullptr), SQL_SUCCESS);
  // Pooling was last set to 1 with a warning, and 0 is still in force: 01S02 means that the
  // requested value was not taken.
  EXPECT_EQ(value, 0);
  EXPECT_EQ(SQLGetEnvAttr(env, 12345, &value, 0, nullptr), SQL_ERROR);
  SQLFreeHandle(SQL_HANDLE_ENV, env);
}

// The SQLSTATE column follows the environment's version.
TEST(Diagnostics, StateByVersion) {
  // Three failures are repeated under each version. Only the SQLSTATE may differ: native error
  // 11010, for example, reads S1C00 under ODBC 2 and IM001 under ODBC 3 and 3.8, while 11003 reads
  // IM001 under all three.
  struct Case {
    SQLINTEGER version;
    const char* notCapable;    // 11010, from SQLGetConnectOption(SQL_MAX_ROWS)
    const char* badAttribute;  // 11084, from SQLGetConnectAttr(unknown)
    const char* notSupported;  // 11003, from SQLGetInfo(SQL_ODBC_VER)
  } cases[] = {
      {SQL_OV_ODBC2, "S1C00", "S1009", "IM001"},
      {SQL_OV_ODBC3, "IM001", "HY092", "IM001"},
      {SQL_OV_ODBC3_80, "IM001", "HY092", "IM001"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    SQLHENV env = nullptr;
    SQLHDBC dbc = nullptr;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, nullptr, &env), SQL_SUCCESS);
    // The version has to be in place before the connection is allocated on the next lines, since
    // it can no longer be changed afterwards.
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION,
                  reinterpret_cast<SQLPOINTER>(static_cast<intptr_t>(c.version)), 0);
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
    SQLUINTEGER value = 0;
    // SQL_MAX_ROWS is a statement option. Reading it from a connection fails without needing a
    // session, which makes it a handy source of error 11010 in several tests here.
    EXPECT_EQ(SQLGetConnectOption(dbc, SQL_MAX_ROWS, &value), SQL_ERROR);
    EXPECT_EQ(ReadDiag(SQL_HANDLE_DBC, dbc).state, c.notCapable);
    EXPECT_EQ(SQLGetConnectAttr(dbc, 4242, &value, 0, nullptr), SQL_ERROR);
    // No clearing is needed between the steps, as each failing call replaces the record of the one
    // before.
    EXPECT_EQ(ReadDiag(SQL_HANDLE_DBC, dbc).state, c.badAttribute);
    char text[16];
    EXPECT_EQ(SQLGetInfo(dbc, SQL_ODBC_VER, text, sizeof text, nullptr), SQL_ERROR);
    Diag d = ReadDiag(SQL_HANDLE_DBC, dbc);
    EXPECT_EQ(d.state, c.notSupported);
    // The native number and the text stay the same for every version in the table.
    EXPECT_EQ(d.native, 11003);
    EXPECT_EQ(d.text, "[Velmora] Not supported");
    SQLFreeHandle(SQL_HANDLE_ENV, env);
  }
}

// SQLError consumes the record; SQLGetDiagRec and SQLGetDiagField do not.
TEST_F(Handles, ConsumingAndNonConsumingReads) {
  SQLUINTEGER value;
  ASSERT_EQ(SQLGetConnectOption(dbc_, SQL_MAX_ROWS, &value), SQL_ERROR);

  // Record number 0 addresses the header, which holds the count of records. The count starts at -1
  // so that a missing answer cannot pass for one.
  SQLINTEGER number = -1;
  EXPECT_EQ(SQLGetDiagField(SQL_HANDLE_DBC, dbc_, 0, SQL_DIAG_NUMBER, &number, 0, nullptr),
            SQL_SUCCESS);
  EXPECT_EQ(number, 1);
  // The driver answers record 0 of SQLGetDiagRec with the first record, the same as record 1.
  // Reading it twice also shows that the read leaves the record in place.
  for (SQLSMALLINT rec : {0, 1}) {
    SCOPED_TRACE(rec);
    SQLCHAR state[6] = "";
    EXPECT_EQ(SQLGetDiagRec(SQL_HANDLE_DBC, dbc_, rec, state, nullptr, nullptr, 0, nullptr),
              SQL_SUCCESS);
    EXPECT_STREQ(reinterpret_cast<char*>(state), "IM001");
  }
  SQLCHAR state[6] = "";
  EXPECT_EQ(SQLGetDiagRec(SQL_HANDLE_DBC, dbc_, 2, state, nullptr, nullptr, 0, nullptr),
            SQL_NO_DATA);

  SQLINTEGER native = 0;
  SQLCHAR text[100];
  SQLSMALLINT length = 0;
  // Both the environment and the connection are passed, and the record found is the connection's.
  // This call removes it, so the order of the reads in this test matters: the non-consuming ones
  // have to come first.
  EXPECT_EQ(SQLError(env_, dbc_, nullptr, state, &native, text, sizeof text, &length), SQL_SUCCESS);
  EXPECT_STREQ(reinterpret_cast<char*>(state), "IM001");
  EXPECT_EQ(native, 11010);
  EXPECT_STREQ(reinterpret_cast<char*>(text), "[Velmora] Driver not capable");
  EXPECT_EQ(length, static_cast<SQLSMALLINT>(std::strlen("[Velmora] Driver not capable")));

  // With nothing left, SQLError still writes its outputs. The state, native error and text from
  // the first call must be replaced by 00000, 0 and an empty string rather than stay behind.
  EXPECT_EQ(SQLError(env_, dbc_, nullptr, state, &native, text, sizeof text, &length),
            SQL_NO_DATA_FOUND);
  EXPECT_STREQ(reinterpret_cast<char*>(state), "00000");
  EXPECT_EQ(native, 0);
  EXPECT_STREQ(reinterpret_cast<char*>(text), "");
  EXPECT_EQ(SQLGetDiagField(SQL_HANDLE_DBC, dbc_, 0, SQL_DIAG_NUMBER, &number, 0, nullptr),
            SQL_SUCCESS);
  // The header count follows the consuming read and drops from 1 to 0.
  EXPECT_EQ(number, 0);
  EXPECT_EQ(SQLGetDiagRec(SQL_HANDLE_DBC, dbc_, 1, state, nullptr, nullptr, 0, nullptr),
            SQL_NO_DATA);
  // With all three handles null there is nothing to read from, which is told apart from a handle
  // without records.
  EXPECT_EQ(SQLError(nullptr, nullptr, nullptr, state, &native, text, sizeof text, &length),
            SQL_INVALID_HANDLE);
}

// A cut message: buffer minus one character, the full length, and
// SQL_SUCCESS_WITH_INFO; a record field cut the same way.
TEST_F(Handles, TruncatedMessages) {
  SQLUINTEGER value;
  const std::string full = "[Velmora] Driver not capable";
  ASSERT_EQ(SQLGetConnectOption(dbc_, SQL_MAX_ROWS, &value), SQL_ERROR);
  // Ten bytes hold nine characters and the terminator, so the 28-character message is cut after
  // its ninth character while the length still reports 28.
  SQLCHAR text[10];
  SQLSMALLINT length = 0;
  EXPECT_EQ(SQLGetDiagRec(SQL_HANDLE_DBC, dbc_, 1, nullptr, nullptr, text, sizeof text, &length),
            SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(text)), full.substr(0, 9));
  EXPECT_EQ(length, static_cast<SQLSMALLINT>(full.size()));

  // Four bytes leave room for three characters. The reported length of 8 is that of the uncut
  // origin, which a caller can use to size a second buffer.
  char origin[4];
  EXPECT_EQ(SQLGetDiagField(SQL_HANDLE_DBC, dbc_, 1, SQL_DIAG_CLASS_ORIGIN, origin, sizeof origin,
                            &length),
            SQL_SUCCESS_WITH_INFO);
  EXPECT_STREQ(origin, "ODB");
  EXPECT_EQ(length, 8);

  // Reset so that the length checked below has to come from SQLError. The two cut reads above did
  // not consume the record, so it is still there to be read.
  length = 0;
  EXPECT_EQ(SQLError(nullptr, dbc_, nullptr, nullptr, nullptr, text, sizeof text, &length),
            SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(length, static_cast<SQLSMALLINT>(full.size()));
}

TEST_F(Handles, RecordFields) {
  // A statement is used because the cursor row count and row count header fields belong to
  // statements.
  SQLHSTMT stmt = NewStatement();
  // 11069 on a statement: 01S02, defined by ODBC.
  ASSERT_EQ(SQLSetStmtOption(stmt, SQL_ROWSET_SIZE, 70000), SQL_SUCCESS_WITH_INFO);
  // The text fields of record 1. The class 01 is credited to ISO 9075 and the subclass S02 to ODBC
  // 3.0, so the two origins differ for the same state.
  struct Case {
    SQLSMALLINT identifier;
    const char* text;
  } texts[] = {
      {SQL_DIAG_SQLSTATE, "01S02"},
      {SQL_DIAG_MESSAGE_TEXT, "[Velmora] Option value changed."},
      {SQL_DIAG_CLASS_ORIGIN, "ISO 9075"},
      {SQL_DIAG_SUBCLASS_ORIGIN, "ODBC 3.0"},
      {SQL_DIAG_CONNECTION_NAME, ""},
      {SQL_DIAG_SERVER_NAME, ""},
      {SQL_DIAG_DYNAMIC_FUNCTION, ""},
  };
  for (const Case& c : texts) {
    SCOPED_TRACE(c.identifier);
    // The buffer and the length start at values no row expects, so a field that is empty must
    // really be written as empty with length 0.
    char buffer[64] = "?";
    SQLSMALLINT length = -1;
    EXPECT_EQ(
        SQLGetDiagField(SQL_HANDLE_STMT, stmt, 1, c.identifier, buffer, sizeof buffer, &length),
        SQL_SUCCESS);
    EXPECT_STREQ(buffer, c.text);
    EXPECT_EQ(length, static_cast<SQLSMALLINT>(std::strlen(c.text)));
  }
  // The start values differ from the expected answers: code and rowCount begin at -5 because 0 is
  // expected, and cursorRows begins at 0 because -1 is expected.
  SQLINTEGER native = 0, column = 0, code = -5;
  // These fields are answered as SQLLEN, which is eight bytes on 64-bit platforms. A narrower
  // variable would be overrun by the driver's write.
  SQLLEN row = 0, cursorRows = 0, rowCount = -5;
  SQLGetDiagField(SQL_HANDLE_STMT, stmt, 1, SQL_DIAG_NATIVE, &native, 0, nullptr);
  SQLGetDiagField(SQL_HANDLE_STMT, stmt, 1, SQL_DIAG_COLUMN_NUMBER, &column, 0, nullptr);
  SQLGetDiagField(SQL_HANDLE_STMT, stmt, 1, SQL_DIAG_ROW_NUMBER, &row, 0, nullptr);
  // The header fields are asked for with record number 0, the record fields above with 1.
  SQLGetDiagField(SQL_HANDLE_STMT, stmt, 0, SQL_DIAG_CURSOR_ROW_COUNT, &cursorRows, 0, nullptr);
  SQLGetDiagField(SQL_HANDLE_STMT, stmt, 0, SQL_DIAG_ROW_COUNT, &rowCount, 0, nullptr);
  SQLGetDiagField(SQL_HANDLE_STMT, stmt, 0, SQL_DIAG_DYNAMIC_FUNCTION_CODE, &code, 0, nullptr);
  EXPECT_EQ(native, 11069);
  EXPECT_EQ(column, SQL_COLUMN_NUMBER_UNKNOWN);
  EXPECT_EQ(row, SQL_ROW_NUMBER_UNKNOWN);
  EXPECT_EQ(cursorRows, -1);
  EXPECT_EQ(rowCount, 0);
  EXPECT_EQ(code, 0);

  // Statement-only header fields on a connection, unknown identifiers and
  // handle types outside 1 to 4 fail.
  EXPECT_EQ(SQLGetDiagField(SQL_HANDLE_DBC, dbc_, 0, SQL_DIAG_ROW_COUNT, &rowCount, 0, nullptr),
            SQL_ERROR);
  EXPECT_EQ(SQLGetDiagField(SQL_HANDLE_STMT, stmt, 1, 999, &native, 0, nullptr), SQL_ERROR);
  // Type 5 gives SQL_ERROR although the handle is live. A type within range that does not match
  // the handle gives SQL_INVALID_HANDLE instead, as the next check shows.
  EXPECT_EQ(SQLGetDiagField(5, stmt, 1, SQL_DIAG_NATIVE, &native, 0, nullptr), SQL_ERROR);
  // A handle of another kind than the type says is refused.
  EXPECT_EQ(SQLGetDiagField(SQL_HANDLE_DBC, stmt, 1, SQL_DIAG_NATIVE, &native, 0, nullptr),
            SQL_INVALID_HANDLE);
}

// The handle type has to be checked before the handle is touched, in allocation, freeing and
// diagnostics alike.
TEST(HandleTypes, OutOfRange) {
  for (SQLSMALLINT type : {0, 5, -1}) {
    SCOPED_TRACE(type);
    // A made-up address that must not be dereferenced. It also shows that a failed allocation
    // leaves the output as it was.
    SQLHANDLE out = reinterpret_cast<SQLHANDLE>(0x1234);
    EXPECT_EQ(SQLAllocHandle(type, nullptr, &out), SQL_ERROR);
    EXPECT_EQ(out, reinterpret_cast<SQLHANDLE>(0x1234));
    EXPECT_EQ(SQLFreeHandle(type, out), SQL_ERROR);
    EXPECT_EQ(SQLGetDiagRec(type, out, 1, nullptr, nullptr, nullptr, 0, nullptr), SQL_ERROR);
  }
}

// Freeing a parent frees its children first: every handle below the
// environment goes with it (the leak checker of the sanitizer build watches).
TEST(Release, ParentsTakeTheirChildren) {
  // Builds three connections, each with one explicit descriptor and three statements. The first
  // connection is freed on its own, so two connections, two descriptors and six statements are
  // left for the environment to release.
  SQLHENV env = nullptr;
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, nullptr, &env), SQL_SUCCESS);
  for (int c = 0; c < 3; ++c) {
    SQLHDBC dbc = nullptr;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
    SQLHDESC desc = nullptr;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DESC, dbc, &desc), SQL_SUCCESS);
    for (int s = 0; s < 3; ++s) {
      SQLHSTMT stmt = nullptr;
      ASSERT_EQ(SQLAllocStmt(dbc, &stmt), SQL_SUCCESS);
      // The first statement of each connection uses the connection's explicit descriptor. That
      // descriptor is then both a child of the connection and in use by a statement, and the
      // release has to cope with both without freeing it twice.
      if (s == 0) {
        ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_APP_ROW_DESC, desc, 0), SQL_SUCCESS);
      }
    }
    if (c == 0) {
      // Frees a connection with its children still allocated. The environment must then no longer
      // count it among its own, or the final free would reach it again.
      EXPECT_EQ(SQLFreeConnect(dbc), SQL_SUCCESS);
    }
  }
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_ENV, env), SQL_SUCCESS);
}

// The Driver Manager reads the four descriptors right after SQLAllocStmt.
TEST_F(Handles, DescriptorsOfANewStatement) {
  SQLHSTMT stmt = NewStatement();
  // Starting from null lets the loop tell a handle that was written from one that was not.
  SQLHDESC descs[4] = {};
  const SQLINTEGER attributes[4] = {SQL_ATTR_APP_ROW_DESC, SQL_ATTR_APP_PARAM_DESC,
                                    SQL_ATTR_IMP_ROW_DESC, SQL_ATTR_IMP_PARAM_DESC};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(SQLGetStmtAttr(stmt, attributes[i], &descs[i], 0, nullptr), SQL_SUCCESS);
    EXPECT_NE(descs[i], nullptr);
  }
  // A set drops duplicates, so a size of 4 proves that the four descriptors are distinct handles.
  EXPECT_EQ(std::set<SQLHDESC>(descs, descs + 4).size(), 4u);
  // Descriptor handles carry diagnostics of their own kind.
  EXPECT_EQ(SQLGetDiagRec(SQL_HANDLE_DESC, descs[0], 1, nullptr, nullptr, nullptr, 0, nullptr),
            SQL_NO_DATA);
}

TEST_F(Handles, ApplicationDescriptors) {
  SQLHSTMT stmt = NewStatement();
  SQLHSTMT other = NewStatement();
  SQLHDESC implicitArd = nullptr, otherArd = nullptr, inForce = nullptr, explicitDesc = nullptr;
  // The implicit row descriptor is remembered now, because later checks compare against it after
  // an explicit one has been set and freed.
  SQLGetStmtAttr(stmt, SQL_ATTR_APP_ROW_DESC, &implicitArd, 0, nullptr);
  SQLGetStmtAttr(other, SQL_ATTR_APP_ROW_DESC, &otherArd, 0, nullptr);

  // Another statement's implicit descriptor is refused.
  EXPECT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_APP_ROW_DESC, otherArd, 0), SQL_ERROR);
  EXPECT_EQ(ReadDiag(SQL_HANDLE_STMT, stmt).state, "HY017");

  // An explicit one is accepted; freeing it puts the implicit one back.
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DESC, dbc_, &explicitDesc), SQL_SUCCESS);
  ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_APP_ROW_DESC, explicitDesc, 0), SQL_SUCCESS);
  SQLGetStmtAttr(stmt, SQL_ATTR_APP_ROW_DESC, &inForce, 0, nullptr);
  EXPECT_EQ(inForce, explicitDesc);
  // The descriptor is freed while the statement still uses it. The statement must let go of it,
  // otherwise it would keep a dangling handle.
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DESC, explicitDesc), SQL_SUCCESS);
  SQLGetStmtAttr(stmt, SQL_ATTR_APP_ROW_DESC, &inForce, 0, nullptr);
  EXPECT_EQ(inForce, implicitArd);

  // Null restores the implicit one; an implicit descriptor cannot be freed.
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DESC, dbc_, &explicitDesc), SQL_SUCCESS);
  SQLSetStmtAttr(stmt, SQL_ATTR_APP_PARAM_DESC, explicitDesc, 0);
  EXPECT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_APP_PARAM_DESC, nullptr, 0), SQL_SUCCESS);
  SQLGetStmtAttr(stmt, SQL_ATTR_APP_PARAM_DESC, &inForce, 0, nullptr);
  // The implicit parameter descriptor was not saved earlier, so the check is that the explicit one
  // is no longer in force.
  EXPECT_NE(inForce, explicitDesc);
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DESC, implicitArd), SQL_ERROR);
  // The refusal is recorded on the descriptor itself, so it is read with the descriptor type. The
  // handle stays valid after the failed free.
  EXPECT_EQ(ReadDiag(SQL_HANDLE_DESC, implicitArd).state, "HY017");

  // A descriptor of another connection is not taken.
  SQLHDBC dbc2 = nullptr;
  SQLHDESC foreign = nullptr;
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc2), SQL_SUCCESS);
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DESC, dbc2, &foreign), SQL_SUCCESS);
  EXPECT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_APP_ROW_DESC, foreign, 0), SQL_ERROR);
  // The state differs from the case above: another statement's implicit descriptor gives HY017, a
  // descriptor of another connection gives HY024.
  EXPECT_EQ(ReadDiag(SQL_HANDLE_STMT, stmt).state, "HY024");
}

TEST_F(Handles, FreeStmtOptions) {
  SQLHSTMT stmt = NewStatement();
  // SQL_DROP is left out because it would free the statement that the loop goes on using. The
  // numbers 4 and 100 are no defined options, yet the driver accepts them.
  for (SQLUSMALLINT option : {SQL_CLOSE, SQL_UNBIND, SQL_RESET_PARAMS, 4, 100}) {
    SCOPED_TRACE(option);
    EXPECT_EQ(SQLFreeStmt(stmt, option), SQL_SUCCESS);
  }
  // Reading an attribute shows that the statement survived all the options. The value starts at 1
  // so that the expected default of 0 has to be written.
  SQLULEN maxRows = 1;
  EXPECT_EQ(SQLGetStmtAttr(stmt, SQL_ATTR_MAX_ROWS, &maxRows, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(maxRows, 0u);
  // SQL_DROP leaves the application's rows-fetched buffer alone: it may be
  // gone by then.
  SQLULEN fetched = 7;
  ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0), SQL_SUCCESS);
  // The statement handle is gone after this call and must not be used again. TearDown does not
  // touch it either, since it frees the environment only.
  EXPECT_EQ(SQLFreeStmt(stmt, SQL_DROP), SQL_SUCCESS);
  EXPECT_EQ(fetched, 7u);
}

TEST_F(Handles, StatementOptions) {
  SQLHSTMT stmt = NewStatement();
  // Statement options are read into a variable of pointer width, because the driver answers them
  // as SQLULEN.
  SQLULEN value = 0;
  // Rowset sizes up to 65,535 rows; a larger one is answered with that.
  EXPECT_EQ(SQLSetStmtOption(stmt, SQL_ROWSET_SIZE, 10), SQL_SUCCESS);
  SQLGetStmtOption(stmt, SQL_ROWSET_SIZE, &value);
  EXPECT_EQ(value, 10u);
  EXPECT_EQ(SQLSetStmtOption(stmt, SQL_ROWSET_SIZE, 70000), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(ReadDiag(SQL_HANDLE_STMT, stmt).state, "01S02");
  SQLGetStmtOption(stmt, SQL_ROWSET_SIZE, &value);
  EXPECT_EQ(value, 65535u);
  // Zero is refused with HY024, while a size that is too large is lowered with the warning 01S02.
  EXPECT_EQ(SQLSetStmtOption(stmt, SQL_ROWSET_SIZE, 0), SQL_ERROR);
  EXPECT_EQ(ReadDiag(SQL_HANDLE_STMT, stmt).state, "HY024");

  // A static cursor is answered with a keyset-driven one, which in turn makes the statement read
  // as scrollable below.
  EXPECT_EQ(SQLSetStmtOption(stmt, SQL_CURSOR_TYPE, SQL_CURSOR_STATIC), SQL_SUCCESS_WITH_INFO);
  SQLGetStmtOption(stmt, SQL_CURSOR_TYPE, &value);
  EXPECT_EQ(value, static_cast<SQLULEN>(SQL_CURSOR_KEYSET_DRIVEN));
  SQLGetStmtAttr(stmt, SQL_ATTR_CURSOR_SCROLLABLE, &value, 0, nullptr);
  EXPECT_EQ(value, static_cast<SQLULEN>(SQL_SCROLLABLE));

  EXPECT_EQ(SQLSetStmtOption(stmt, SQL_NOSCAN, SQL_NOSCAN_ON), SQL_ERROR);
  EXPECT_EQ(ReadDiag(SQL_HANDLE_STMT, stmt).state, "HYC00");
  EXPECT_EQ(SQLSetStmtOption(stmt, SQL_SIMULATE_CURSOR, 0), SQL_ERROR);
  // The row number and the implementation descriptors can be read but not set. The diagnostic read
  // after the two calls is that of the second one.
  EXPECT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_NUMBER, nullptr, 0), SQL_ERROR);
  EXPECT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_IMP_ROW_DESC, nullptr, 0), SQL_ERROR);
  EXPECT_EQ(ReadDiag(SQL_HANDLE_STMT, stmt).state, "HY092");
  EXPECT_EQ(SQLGetStmtOption(stmt, SQL_GET_BOOKMARK, &value), SQL_ERROR);

  // Scroll options: read-only keyset-driven, with the replaced value noted.
  EXPECT_EQ(SQLSetScrollOptions(stmt, SQL_CONCUR_READ_ONLY, SQL_SCROLL_KEYSET_DRIVEN, 1),
            SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(ReadDiag(SQL_HANDLE_STMT, stmt).state, "01S02");
  SQLGetStmtOption(stmt, SQL_CURSOR_TYPE, &value);
  EXPECT_EQ(value, static_cast<SQLULEN>(SQL_CURSOR_KEYSET_DRIVEN));
  SQLGetStmtOption(stmt, SQL_CONCURRENCY, &value);
  EXPECT_EQ(value, static_cast<SQLULEN>(SQL_CONCUR_READ_ONLY));
  // This pair is taken as it is, without a warning, and moves the cursor type from keyset-driven
  // back to forward-only.
  EXPECT_EQ(SQLSetScrollOptions(stmt, SQL_CONCUR_LOCK, SQL_SCROLL_FORWARD_ONLY, 1), SQL_SUCCESS);
  SQLGetStmtOption(stmt, SQL_CURSOR_TYPE, &value);
  EXPECT_EQ(value, static_cast<SQLULEN>(SQL_CURSOR_FORWARD_ONLY));

  // Bind offsets: null in, null out, though the driver keeps its own zero.
  SQLLEN offset = 16;
  SQLPOINTER got = nullptr;
  SQLSetStmtAttr(stmt, SQL_ATTR_ROW_BIND_OFFSET_PTR, &offset, 0);
  SQLGetStmtAttr(stmt, SQL_ATTR_ROW_BIND_OFFSET_PTR, &got, 0, nullptr);
  EXPECT_EQ(got, &offset);
  SQLSetStmtAttr(stmt, SQL_ATTR_ROW_BIND_OFFSET_PTR, nullptr, 0);
  // Set to a non-null address first, so that the null checked below has to be written by the
  // driver.
  got = &offset;
  SQLGetStmtAttr(stmt, SQL_ATTR_ROW_BIND_OFFSET_PTR, &got, 0, nullptr);
  EXPECT_EQ(got, nullptr);

  EXPECT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(100), 0),
            SQL_SUCCESS);
  SQLGetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, &value, 0, nullptr);
  EXPECT_EQ(value, 100u);
  // The row array size has the same limit as the ODBC 2 rowset size: 65536 is the first value
  // above it and reads back as 65535.
  EXPECT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(65536), 0),
            SQL_SUCCESS_WITH_INFO);
  SQLGetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, &value, 0, nullptr);
  EXPECT_EQ(value, 65535u);
  // A sensitivity of 1 and a scrollable value of 7 are refused instead of being replaced with a
  // warning. The state read below belongs to the second call.
  EXPECT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_CURSOR_SENSITIVITY, reinterpret_cast<SQLPOINTER>(1), 0),
            SQL_ERROR);
  EXPECT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_CURSOR_SCROLLABLE, reinterpret_cast<SQLPOINTER>(7), 0),
            SQL_ERROR);
  EXPECT_EQ(ReadDiag(SQL_HANDLE_STMT, stmt).state, "HY024");
}

TEST_F(Handles, ConnectionOptionsReachStatements) {
  // Three statements exist before the connection options are set and one is allocated afterwards.
  // All four must show the values, so the options have to reach existing statements and also be
  // kept for new ones.
  SQLHSTMT a = NewStatement(), b = NewStatement(), c = NewStatement();
  EXPECT_EQ(SQLSetConnectOption(dbc_, SQL_MAX_ROWS, 5), SQL_SUCCESS);
  // Concurrency 3 is not taken as asked: the driver warns and uses SQL_CONCUR_LOCK, which is what
  // the statements report below.
  EXPECT_EQ(SQLSetConnectAttr(dbc_, SQL_ATTR_CONCURRENCY, reinterpret_cast<SQLPOINTER>(3), 0),
            SQL_SUCCESS_WITH_INFO);
  SQLHSTMT later = NewStatement();
  for (SQLHSTMT stmt : {a, b, c, later}) {
    SQLULEN maxRows = 0, concurrency = 0;
    SQLGetStmtOption(stmt, SQL_MAX_ROWS, &maxRows);
    SQLGetStmtOption(stmt, SQL_CONCURRENCY, &concurrency);
    EXPECT_EQ(maxRows, 5u);
    EXPECT_EQ(concurrency, static_cast<SQLULEN>(SQL_CONCUR_LOCK));
  }

  // Without a session there are no transactions: autocommit can only be on.
  EXPECT_EQ(SQLSetConnectOption(dbc_, SQL_AUTOCOMMIT, SQL_AUTOCOMMIT_ON), SQL_SUCCESS);
  EXPECT_EQ(SQLSetConnectOption(dbc_, SQL_AUTOCOMMIT, SQL_AUTOCOMMIT_OFF), SQL_ERROR);
  EXPECT_EQ(ReadDiag(SQL_HANDLE_DBC, dbc_).native, 11010);
  EXPECT_EQ(SQLSetConnectOption(dbc_, SQL_TXN_ISOLATION, SQL_TXN_SERIALIZABLE), SQL_ERROR);

  // Integer attributes that must be readable without a session, with the value each one gives.
  struct Case {
    SQLINTEGER attribute;
    SQLUINTEGER value;
  } reads[] = {
      {SQL_ATTR_AUTO_IPD, 1},   {SQL_ATTR_CONNECTION_TIMEOUT, 0}, {SQL_ATTR_ACCESS_MODE, 0},
      {SQL_ATTR_AUTOCOMMIT, 0}, {SQL_ATTR_METADATA_ID, 0},
  };
  for (const Case& r : reads) {
    SCOPED_TRACE(r.attribute);
    // Starts at 99, which no row expects, so an answer that was not written fails the comparison.
    SQLUINTEGER value = 99;
    SQLINTEGER length = 0;
    EXPECT_EQ(SQLGetConnectAttr(dbc_, r.attribute, &value, 0, &length), SQL_SUCCESS);
    EXPECT_EQ(value, r.value);
    EXPECT_EQ(length, 4);
  }
  // The catalog is empty without a session. The text and the length start at other values so that
  // the empty answer has to be written.
  char text[8] = "x";
  SQLINTEGER length = -1;
  EXPECT_EQ(SQLGetConnectAttr(dbc_, SQL_ATTR_CURRENT_CATALOG, text, sizeof text, &length),
            SQL_SUCCESS);
  EXPECT_STREQ(text, "");
  EXPECT_EQ(length, 0);
  // A timeout of 9 is answered with a warning rather than refused. The value then in force is not
  // read back here.
  EXPECT_EQ(
      SQLSetConnectAttr(dbc_, SQL_ATTR_CONNECTION_TIMEOUT, reinterpret_cast<SQLPOINTER>(9), 0),
      SQL_SUCCESS_WITH_INFO);
  // The same unknown number gives a different state depending on the function: HY092 through
  // SQLSetConnectAttr and IM001 through SQLSetConnectOption.
  EXPECT_EQ(SQLSetConnectAttr(dbc_, 4242, nullptr, 0), SQL_ERROR);
  EXPECT_EQ(ReadDiag(SQL_HANDLE_DBC, dbc_).state, "HY092");
  EXPECT_EQ(SQLSetConnectOption(dbc_, 4242, 0), SQL_ERROR);
  EXPECT_EQ(ReadDiag(SQL_HANDLE_DBC, dbc_).state, "IM001");
}

// ---- Driver information ------------------------------------------------------

std::string InfoText(SQLHDBC dbc, SQLUSMALLINT type) {
  // The question mark tells an answer that was not written from an empty one. The reported length
  // must leave out the terminator, and the information type is added to a failure message because
  // many types pass through here.
  char text[256] = "?";
  SQLSMALLINT length = -1;
  EXPECT_EQ(SQLGetInfo(dbc, type, text, sizeof text, &length), SQL_SUCCESS) << type;
  EXPECT_EQ(length, static_cast<SQLSMALLINT>(std::strlen(text))) << type;
  return text;
}

// T has to be the width in which the driver answers the type. The length check compares it with
// the driver's own size, so a type read with the wrong width fails even if its value happens to
// match.
template <class T>
T InfoNumber(SQLHDBC dbc, SQLUSMALLINT type) {
  T value{};
  SQLSMALLINT length = -1;
  EXPECT_EQ(SQLGetInfo(dbc, type, &value, sizeof value, &length), SQL_SUCCESS) << type;
  EXPECT_EQ(length, static_cast<SQLSMALLINT>(sizeof value)) << type;
  return value;
}

TEST_F(Handles, InfoValues) {
  // Text answers given without a session, which is why the data source and user names are empty.
  struct Text {
    SQLUSMALLINT type;
    const char* value;
  } texts[] = {
      {SQL_DATA_SOURCE_NAME, ""},
      {SQL_ROW_UPDATES, "Y"},
      {SQL_SEARCH_PATTERN_ESCAPE, "\\"},
      {SQL_OUTER_JOINS, "Y"},
      {SQL_IDENTIFIER_QUOTE_CHAR, "\""},
      {SQL_TABLE_TERM, "table"},
      {SQL_KEYWORDS,
       "BEST_ROWID,INDEX,ROWVER,SP_ADDUSER,SP_ALTERUSER,SP_COLUMNS,SP_DROPUSER,SP_PRIMARYKEYS,"
       "SP_REINDEX,SP_SPECIALCOLUMNS,SP_TABLES,TOP"},
      {SQL_MULTIPLE_ACTIVE_TXN, "N"},
      {SQL_CATALOG_NAME, "N"},
      {SQL_DESCRIBE_PARAMETER, "Y"},
      {SQL_LIKE_ESCAPE_CLAUSE, "Y"},
      {SQL_USER_NAME, ""},
  };
  for (const Text& t : texts) EXPECT_EQ(InfoText(dbc_, t.type), t.value) << t.type;

  // The changes that every cursor type listed below supports. The operations by bookmark are kept
  // apart because the forward-only cursor does not report them.
  constexpr uint32_t kChanges = SQL_CA1_LOCK_NO_CHANGE | SQL_CA1_POS_UPDATE | SQL_CA1_POS_DELETE |
                                SQL_CA1_POS_REFRESH | SQL_CA1_BULK_ADD;
  constexpr uint32_t kByBookmark = SQL_CA1_BULK_UPDATE_BY_BOOKMARK |
                                   SQL_CA1_BULK_DELETE_BY_BOOKMARK | SQL_CA1_BULK_FETCH_BY_BOOKMARK;
  // The expected values are split by the width of the answer: n16 is read as SQLUSMALLINT and n32
  // as SQLUINTEGER. A new entry must go into the table of its width, since InfoNumber checks the
  // length too. The static cursor is expected to match the keyset-driven one, in line with the
  // driver replacing the former by the latter.
  struct Number {
    SQLUSMALLINT type;
    uint32_t value;
  } n16[] =
      {
          {SQL_ACTIVE_STATEMENTS, 0},      {SQL_ODBC_API_CONFORMANCE, 1},
          {SQL_CURSOR_COMMIT_BEHAVIOR, 1}, {SQL_IDENTIFIER_CASE, SQL_IC_MIXED},
          {SQL_MAX_CURSOR_NAME_LEN, 19},   {SQL_TXN_CAPABLE, 0},
          {SQL_CORRELATION_NAME, 2},       {SQL_MAX_COLUMNS_IN_ORDER_BY, 20},
          {SQL_MAX_USER_NAME_LEN, 127},    {SQL_MAX_IDENTIFIER_LEN, 63},
      },
    n32[] = {
        {SQL_FETCH_DIRECTION, 191},
        {SQL_SCROLL_OPTIONS, 3},
        {SQL_NUMERIC_FUNCTIONS, 0xFFFFFF},
        {SQL_TIMEDATE_FUNCTIONS, 0x1FFFFF},
        {SQL_CONVERT_CHAR, 0x3FDFF},
        {SQL_CONVERT_TIMESTAMP, 0x38D01},
        {SQL_GETDATA_EXTENSIONS, 11},
        {SQL_MAX_CHAR_LITERAL_LEN, 65536},
        {SQL_DEFAULT_TXN_ISOLATION, 0},
        {SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES1, SQL_CA1_NEXT | kChanges},
        {SQL_KEYSET_CURSOR_ATTRIBUTES1, 0xF | SQL_CA1_POS_POSITION | kChanges | kByBookmark},
        {SQL_STATIC_CURSOR_ATTRIBUTES1, 0xF | SQL_CA1_POS_POSITION | kChanges | kByBookmark},
        {SQL_POS_OPERATIONS, 0x1F},
        {65003, 0x7B},  // the outer joins, by the number ODBC 2 asks with
    };
  for (const Number& n : n16) EXPECT_EQ(InfoNumber<SQLUSMALLINT>(dbc_, n.type), n.value) << n.type;
  for (const Number& n : n32) EXPECT_EQ(InfoNumber<SQLUINTEGER>(dbc_, n.type), n.value) << n.type;

  // Types the Driver Manager answers itself, and unknown ones.
  for (SQLUSMALLINT type : {SQL_ODBC_VER, SQL_DRIVER_HENV, 122, 9999}) {
    char text[16];
    EXPECT_EQ(SQLGetInfo(dbc_, type, text, sizeof text, nullptr), SQL_ERROR) << type;
    EXPECT_EQ(ReadDiag(SQL_HANDLE_DBC, dbc_).state, "IM001");
  }
  // A cut text answer: 01004 and the full length.
  char shortText[3];
  SQLSMALLINT length = 0;
  // Three bytes hold two characters of "table" and the terminator, and the length still reports
  // all 5.
  EXPECT_EQ(SQLGetInfo(dbc_, SQL_TABLE_TERM, shortText, sizeof shortText, &length),
            SQL_SUCCESS_WITH_INFO);
  EXPECT_STREQ(shortText, "ta");
  EXPECT_EQ(length, 5);
  EXPECT_EQ(ReadDiag(SQL_HANDLE_DBC, dbc_).state, "01004");
}

// With no version keys: SQL_DRIVER_VER reads 3.50, SQL_DRIVER_ODBC_VER asked
// first reads 2.10 (ODBC compatibility is on by default); once read, a
// connection keeps its pair for both.
TEST_F(Handles, DriverVersions) {
  // The order of these two reads is part of the test. Asking for SQL_DRIVER_VER first settles the
  // connection on 3.50, so the second answer is 03.50 and not 02.10.
  EXPECT_EQ(InfoText(dbc_, SQL_DRIVER_VER), "03.50.0000");
  EXPECT_EQ(InfoText(dbc_, SQL_DRIVER_ODBC_VER), "03.50");
  // A new connection is needed to see the other order, because the first one has already settled
  // on its pair.
  SQLHDBC other = nullptr;
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env_, &other), SQL_SUCCESS);
  EXPECT_EQ(InfoText(other, SQL_DRIVER_ODBC_VER), "02.10");
  EXPECT_EQ(InfoText(other, SQL_DRIVER_VER), "02.10.0000");
}

// ---- SQLGetFunctions -------------------------------------------------------------

TEST_F(Handles, EveryExportIsAnswered) {
  std::vector<std::string> names = ExportedApiNames();
  // Stops the test when no list was read. Otherwise the loop over the names below would have
  // nothing to check.
  ASSERT_FALSE(names.empty()) << "odbc/exports.txt not found through DF_SOURCE_DIR";
  // And the other way round: no function is answered that is not exported.
  for (const auto& [name, id] : ApiIds()) {
    SQLUSMALLINT exists = SQL_FALSE;
    ASSERT_EQ(SQLGetFunctions(dbc_, id, &exists), SQL_SUCCESS);
    // Id 6 stands for two names in the map, so if it is answered as present, both SQLColAttribute
    // and SQLColAttributes have to be in the export list.
    if (exists == SQL_TRUE) {
      EXPECT_NE(std::find(names.begin(), names.end(), name), names.end())
          << name << " is answered but not exported";
    }
  }
  // The driver is not told how large these arrays are, so they must have the full size: 100
  // entries indexed by id for the ODBC 2 form, and the bitmap size defined by ODBC for the other.
  SQLUSMALLINT all[100];
  SQLUSMALLINT bitmap[SQL_API_ODBC3_ALL_FUNCTIONS_SIZE];
  ASSERT_EQ(SQLGetFunctions(dbc_, SQL_API_ALL_FUNCTIONS, all), SQL_SUCCESS);
  ASSERT_EQ(SQLGetFunctions(dbc_, SQL_API_ODBC3_ALL_FUNCTIONS, bitmap), SQL_SUCCESS);
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    auto id = ApiIds().find(name);
    ASSERT_NE(id, ApiIds().end()) << "exported name without an ODBC function id";
    // A refused function is exported but must be answered FALSE, so being in the export list alone
    // does not decide the expected value.
    SQLUSMALLINT expected = kRefused.count(name) ? SQL_FALSE : SQL_TRUE;
    // 99 is neither SQL_TRUE nor SQL_FALSE, so a missing answer cannot match.
    SQLUSMALLINT single = 99;
    EXPECT_EQ(SQLGetFunctions(dbc_, id->second, &single), SQL_SUCCESS);
    EXPECT_EQ(single, expected);
    // The bitmap keeps 16 functions in each word. Id 1021, for example, is bit 13 of word 63, as
    // 63 * 16 + 13 = 1021. The macro's result is turned into SQL_TRUE or SQL_FALSE for the
    // comparison.
    EXPECT_EQ(SQL_FUNC_EXISTS(bitmap, id->second) ? SQL_TRUE : SQL_FALSE, expected);
    // The ODBC 2 array ends at id 99, so ids from 1001 up would index past it.
    if (id->second < 100) {
      EXPECT_EQ(all[id->second], expected);
    }
  }
}

TEST_F(Handles, FunctionAnswers) {
  // A fixed table that does not depend on the export list. It also asks for ids missing from
  // ApiIds(), such as 25, 73 and 1013, which have to be answered FALSE instead of failing.
  struct Case {
    SQLUSMALLINT function;
    SQLUSMALLINT exists;
  } cases[] = {
      {SQL_API_SQLPROCEDURES, SQL_TRUE},
      {SQL_API_SQLSETPOS, SQL_TRUE},
      {SQL_API_SQLSETPARAM, SQL_FALSE},
      {SQL_API_SQLDATASOURCES, SQL_FALSE},
      {SQL_API_SQLDRIVERS, SQL_FALSE},
      {SQL_API_SQLBINDPARAM, SQL_FALSE},
      {SQL_API_SQLFETCHSCROLL, SQL_TRUE},
      {SQL_API_SQLBULKOPERATIONS, SQL_TRUE},
      {SQL_API_SQLCOPYDESC, SQL_TRUE},
      {1013, SQL_FALSE},
      {1015, SQL_FALSE},
      {1022, SQL_FALSE},
      {73, SQL_FALSE},
      {25, SQL_FALSE},
  };
  SQLUSMALLINT all[100];
  SQLUSMALLINT bitmap[SQL_API_ODBC3_ALL_FUNCTIONS_SIZE];
  SQLGetFunctions(dbc_, SQL_API_ALL_FUNCTIONS, all);
  SQLGetFunctions(dbc_, SQL_API_ODBC3_ALL_FUNCTIONS, bitmap);
  // A function can be asked for singly, through the array and through the bitmap, and all three
  // answers must agree.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.function);
    SQLUSMALLINT exists = 99;
    SQLGetFunctions(dbc_, c.function, &exists);
    EXPECT_EQ(exists, c.exists);
    EXPECT_EQ(SQL_FUNC_EXISTS(bitmap, c.function) ? SQL_TRUE : SQL_FALSE, c.exists);
    if (c.function < 100) {
      EXPECT_EQ(all[c.function], c.exists);
    }
  }
  // Id 0 and SQL_API_ODBC3_ALL_FUNCTIONS are requests for the whole list and not functions, so
  // their own places in the array and the bitmap must stay off.
  EXPECT_EQ(all[0], SQL_FALSE);
  EXPECT_FALSE(SQL_FUNC_EXISTS(bitmap, 0));
  EXPECT_FALSE(SQL_FUNC_EXISTS(bitmap, SQL_API_ODBC3_ALL_FUNCTIONS));
}

}  // namespace
