// The small ISAM operations: type table, error messages and the error
// drain, transactions, information, and the operations that always fail.
#include <gtest/gtest.h>
#include <syslog.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "storage/internal.h"
#include "tests/storage/fixture.h"

namespace {

using storage::IsamSession;
using storage::MessageId;

// The rows run in ascending order of the SQL type code, from -7 to 12, and are compared by index,
// so a type that is added or moved in the table shifts every later row and fails here.
TEST(TypeTable, NineteenTypesInTheirOrder) {
  struct Row {
    const char* name;
    int16_t sqlType;
    int32_t size;
    bool listed;
  };
  const Row expected[] = {
      {"BIT", -7, 1, true},
      {"TINYINT", -6, 3, false},
      {"BIGINT", -5, 19, false},
      {"LONGVARBINARY", -4, 65535, false},
      {"VARBINARY", -3, 255, false},
      {"BINARY", -2, 255, false},
      {"LONGVARCHAR", -1, 65535, true},
      {"CHAR", 1, 254, true},
      {"NUMERIC", 2, 38, false},
      {"DECIMAL", 3, 38, true},
      {"INTEGER", 4, 10, true},
      {"SMALLINT", 5, 5, false},
      {"FLOAT", 6, 15, false},
      {"REAL", 7, 7, false},
      {"DOUBLE", 8, 15, false},
      {"DATE", 9, 10, true},
      {"TIME", 10, 8, false},
      {"TIMESTAMP", 11, 23, false},
      {"VARCHAR", 12, 16384, true},
  };
  const storage::TypeInfo* table = storage::TypeTable();
  // An ASSERT and not an EXPECT, because the loop below indexes the 19 expected rows up to
  // kTypeCount and a larger count would read past their end.
  ASSERT_EQ(storage::kTypeCount, 19);
  for (int i = 0; i < storage::kTypeCount; ++i) {
    SCOPED_TRACE(expected[i].name);
    EXPECT_STREQ(table[i].typeName, expected[i].name);
    EXPECT_STREQ(table[i].localTypeName, expected[i].name);
    EXPECT_EQ(table[i].sqlType, expected[i].sqlType);
    EXPECT_EQ(table[i].columnSize, expected[i].size);
    EXPECT_EQ(table[i].listed, expected[i].listed);
    EXPECT_EQ(table[i].nullable, 1);
  }
  // Texts that are quoted, the scales of the exact types.
  EXPECT_STREQ(table[18].literalPrefix, "'");
  // The bare indexes below follow the order of the rows above: 18 is VARCHAR, 9 DECIMAL, 17
  // TIMESTAMP, 0 BIT and 10 INTEGER.
  EXPECT_STREQ(table[18].createParams, "max length");
  EXPECT_EQ(table[9].minimumScale, 0);
  EXPECT_EQ(table[9].maximumScale, 15);
  EXPECT_EQ(table[17].minimumScale, 3);
  // BIT answers the unsigned question with the "no value" marker, whereas INTEGER answers it with
  // a plain 0.
  EXPECT_EQ(table[0].unsignedAttribute, storage::kNone16);
  EXPECT_EQ(table[10].unsignedAttribute, 0);
}

// The message is built from the session's lastError and failedName. Codes 10024 and 10025 append
// the failed name and the current directory to their catalogue line, 10003 and 25 give that line
// alone, and 10028 gives a general text with the number in it.
TEST(ErrorMessage, CatalogueLinesAndAdditions) {
  std::string cwd = storage::platform::CurrentDirectory();
  struct Case {
    MessageId code;
    const char* failedName;
    std::string expected;
  } cases[] = {
      {10028, "", "S1000 S1000 [Velmora] Unknown Error [10028]"},
      {10003, "", resources::CatalogueLine(10003)},
      {25, "", resources::CatalogueLine(25)},
      {10024, "custroot",
       std::string(resources::CatalogueLine(10024)) + "Root Name: [custroot]" +
           "\nIn Current Directory: [" + cwd + "]"},
      {10025, "NOPE",
       std::string(resources::CatalogueLine(10025)) + "Path: [NOPE]" + "\nIn Current Directory: [" +
           cwd + "]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    IsamSession session{};
    session.lastError = c.code;
    strcpy(session.failedName, c.failedName);
    char message[512];
    storage::ISAMGetErrorMessage(&session, message);
    EXPECT_EQ(std::string(message), c.expected);
  }
  // An addition that does not fit is left off whole: here the current
  // directory, made longer than what is left of the 511 characters.
  storage_test::TempDir base;
  std::string deep = base.path();
  // create_directory makes one level at a time, so each pass extends the path and creates it at
  // once. Three passes add 363 characters. With "Path: [" and "]" around the 195 character name
  // (203) and 25 for the directory's own label, that is already 591, over the limit of 511 before
  // the catalogue line is counted.
  for (int i = 0; i < 3; ++i)
    std::filesystem::create_directory(deep += "/" + std::string(120, 'd'));
  char old[4096];
  // The current directory belongs to the whole process, so it is kept here to be put back.
  ASSERT_NE(getcwd(old, sizeof old), nullptr);
  ASSERT_EQ(chdir(deep.c_str()), 0);
  IsamSession session{};
  session.lastError = 10025;
  std::string longName(195, 'N');
  strcpy(session.failedName, longName.c_str());
  char message[512];
  storage::ISAMGetErrorMessage(&session, message);
  // Goes back before the result is compared, so a failing comparison cannot leave later tests in a
  // directory that is removed with base.
  ASSERT_EQ(chdir(old), 0);
  EXPECT_EQ(std::string(message),
            std::string(resources::CatalogueLine(10025)) + "Path: [" + longName + "]");
}

// A scripted error stack for the drain.
std::vector<int> g_stack;
// Stands in for the library's error call: it hands out the oldest entry and returns 1, or returns
// 0 once the stack is empty. The callback has no context argument, which is why the stack is a
// global.
int ScriptedErrorGet(int* number, char* text, int size) {
  if (g_stack.empty()) return 0;
  *number = g_stack.front();
  snprintf(text, static_cast<size_t>(size), "text %d", *number);
  g_stack.erase(g_stack.begin());
  return 1;
}

// The notice 4099 is neither returned nor traced. With 4099, 25, 42 on the stack the result is 25,
// yet 42 is still fetched and traced. The silent flag suppresses the trace but not the result, as
// 75 shows.
TEST(ErrorDrain, SkipsNoticesAndReportsTheFirstError) {
  // Only dfErrorGet is filled in; every other entry is null, so the drain must not call anything
  // else.
  storage::dataflex::DacApi api{};
  api.dfErrorGet = &ScriptedErrorGet;
  struct Case {
    std::vector<int> stack;
    bool silent;
    MessageId result;
    std::string trace;
  } cases[] = {
      {{}, false, 0, ""},
      {{4099}, false, 0, ""},
      {{4099, 25, 42},
       false,
       25,
       "    FLEXERR Number: 25 text 25\n    FLEXERR Number: 42 text 42\n"},
      {{75, 4099}, true, 75, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stack.size());
    g_stack = c.stack;
    storage_test::TraceCapture capture;
    EXPECT_EQ(storage::DrainErrors(api, c.silent), c.result);
    EXPECT_TRUE(g_stack.empty()) << "drained to the end";
    EXPECT_EQ(capture.text, c.trace);
  }
}

TEST(Transactions, OnlySerializableIsolation) {
  for (bool simulated : {false, true}) {
    // A new session for each pass, so nothing set under one default carries over to the other.
    IsamSession session{};
    session.txnIsolationOptions = 8;
    session.defaultTxnIsolation = simulated ? 1 : 0;
    EXPECT_EQ(storage::ISAMSetTxnIsolation(&session, 2 /* READ_COMMITTED */), 10003);
    EXPECT_EQ(storage::ISAMSetTxnIsolation(&session, 1 /* READ_UNCOMMITTED */), 10003);
    EXPECT_EQ(storage::ISAMSetTxnIsolation(&session, 8 /* SERIALIZABLE */), 0);
    EXPECT_EQ(storage::ISAMCommitTxn(&session), 0);
    EXPECT_EQ(storage::ISAMRollbackTxn(&session), 0);
  }
}

TEST(AlwaysFailing, CodesLeftInLastError) {
  IsamSession session{};
  storage::IsamTable table{};
  // ISAMAddColumn is given only the table, so this link is its way to the session whose lastError
  // is checked.
  table.session = &session;
  // Starts non-null so that the check at the end proves the failed create cleared its output; only
  // the first case passes this pointer on.
  storage::IsamTable* created = &table;
  struct Case {
    const char* name;
    MessageId code;
    storage::Status (*call)(IsamSession*, storage::IsamTable*, storage::IsamTable**);
  } cases[] = {
      {"create table", 10012,
       [](IsamSession* s, storage::IsamTable*, storage::IsamTable** out) {
         return storage::ISAMCreateTable(s, "T", out);
       }},
      {"add column", 10013,
       [](IsamSession*, storage::IsamTable* t, storage::IsamTable**) {
         return storage::ISAMAddColumn(t, "C", 12, 10, 0);
       }},
      {"delete table", 10023,
       [](IsamSession* s, storage::IsamTable*, storage::IsamTable**) {
         return storage::ISAMDeleteTable(s, "T");
       }},
      {"foreign key", 10001,
       [](IsamSession* s, storage::IsamTable*, storage::IsamTable**) {
         return storage::ISAMForeignKey(s, "A", "B", nullptr);
       }},
      {"a user statement without a security manager", 10038,
       [](IsamSession* s, storage::IsamTable*, storage::IsamTable**) {
         return storage::ISAMDropUser(s, "U");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Reset so that a code left by the previous case cannot satisfy the check.
    session.lastError = 0;
    EXPECT_EQ(c.call(&session, &table, &created), c.code);
    EXPECT_EQ(session.lastError, c.code);
  }
  EXPECT_EQ(created, nullptr);
}

TEST(Information, FixedAnswers) {
  IsamSession session{};
  strcpy(session.databasePath, "/data/db");
  EXPECT_STREQ(storage::ISAMName(&session), "DataFlex [Zt]");
  // The leading blank is part of the expected version text.
  EXPECT_STREQ(storage::ISAMVersion(&session), " 4.00.27");
  EXPECT_STREQ(storage::ISAMUser(&session), "");
  EXPECT_STREQ(storage::ISAMDatabase(&session), "/data/db");
  EXPECT_NE(std::string(storage::ISAMDriver(&session)), "");
  EXPECT_EQ(storage::ISAMMaxTableNameLength(&session), 63);
  EXPECT_EQ(storage::ISAMMaxColumnNameLength(&session), 63);
  EXPECT_EQ(storage::ISAMCaseSensitive(&session), 0);
}

// The percent sign matches any run, even an empty one, the underscore exactly one character, and
// case is ignored. For CUSTOMER against CUST%_% the underscore can take the O and the last percent
// sign the rest; CUST alone leaves nothing for the underscore.
TEST(LikeMatch, Patterns) {
  struct Case {
    const char* text;
    const char* pattern;
    bool match;
  } cases[] = {
      {"CUSTOMER", "cust%", true},
      {"CUST_A", "CUST%_%", true},
      {"CUSTOMER", "CUST%_%", true},
      {"CUST", "CUST%_%", false},
      {"ORDERS", "%", true},
      {"", "%", true},
      {"", "_", false},
      {"ABC", "a_c", true},
      {"ABC", "ab", false},
      {"AXBXC", "%x%x%", true},
      {"AB", "%%%b", true},
      {"ABC", "%d%", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " LIKE " + c.pattern);
    // Both lengths are passed explicitly, as counts without the terminator.
    EXPECT_EQ(storage::LikeMatch(c.text, static_cast<int32_t>(strlen(c.text)), c.pattern,
                                 static_cast<int32_t>(strlen(c.pattern))),
              c.match);
  }
}

// Either the executable's name or one loaded module is enough: python3 counts as a server with the
// PHP module of Apache loaded, but not with just the ODBC library.
TEST(ServerHost, ExecutablesAndModules) {
  struct Case {
    const char* executable;
    std::vector<std::string> modules;
    bool server;
  } cases[] = {
      {"/usr/sbin/apache2", {}, true},
      {"/usr/sbin/httpd", {}, true},
      {"/usr/bin/php8.2", {}, true},
      {"/usr/sbin/php-fpm8.2", {}, true},
      {"/usr/bin/python3", {"/usr/lib/apache2/modules/libphp8.2.so"}, true},
      {"/usr/bin/python3", {"/usr/lib/libodbc.so.2"}, false},
      {"/usr/bin/isql", {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.executable);
    EXPECT_EQ(storage::platform::IsServerHost(c.executable, c.modules), c.server);
  }
}

}  // namespace
