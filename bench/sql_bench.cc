// Statement preparation: parsing alone, and parsing with analysis (names,
// types, rights, record layouts) against a small database, for a point
// SELECT, a join with ORDER BY and an INSERT with parameters. The same
// statements prepared by SQLite (sqlite3_prepare_v2 on the same schema, in
// memory) run beside them as the peer.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "dfapi/writer/writer.h"
#include "setup/fake_env.h"
#include "sql/sql.h"
#include "storage/storage.h"

namespace {

// The three statements use only columns declared in both kDefinitions and kSqliteSchema, so a
// renamed column has to change in all of these strings together.
const char kPointSelect[] = "SELECT NAME, CITY FROM CUSTOMER WHERE CUSTOMER_ID = 10";
const char kJoin[] =
    "SELECT c.NAME, o.ORDER_DATE, o.AMOUNT FROM CUSTOMER c, ORDERS o "
    "WHERE c.CUSTOMER_ID = o.CUSTOMER_ID AND o.AMOUNT > 100 ORDER BY c.NAME, o.ORDER_DATE DESC";
const char kInsert[] =
    "INSERT INTO ORDERS (ORDER_ID, CUSTOMER_ID, ORDER_DATE, AMOUNT) VALUES (?, ?, ?, ?)";

// One string per table, as Session() parses and creates them one at a time. INDEX 1 has its
// counterpart in kSqliteSchema as the PRIMARY KEY, INDEX 2 as C2 or O2.
const char* const kDefinitions[] = {
    "TABLE CUSTOMER\nNUMBER 1\nFIELD CUSTOMER_ID NUMERIC 6.0\nFIELD NAME ASCII 30\n"
    "FIELD CITY ASCII 20\nINDEX 1 CUSTOMER_ID\nINDEX 2 NAME UPPER, CUSTOMER_ID\n",
    "TABLE ORDERS\nNUMBER 2\nFIELD ORDER_ID NUMERIC 8.0\nFIELD CUSTOMER_ID NUMERIC 6.0\n"
    "FIELD ORDER_DATE DATE\nFIELD AMOUNT NUMERIC 8.2\nINDEX 1 ORDER_ID\n"
    "INDEX 2 CUSTOMER_ID, ORDER_ID\n",
};
const char kSqliteSchema[] =
    "CREATE TABLE CUSTOMER (CUSTOMER_ID NUMERIC(6) PRIMARY KEY, NAME CHAR(30), CITY CHAR(20));"
    "CREATE INDEX C2 ON CUSTOMER (NAME, CUSTOMER_ID);"
    "CREATE TABLE ORDERS (ORDER_ID NUMERIC(8) PRIMARY KEY, CUSTOMER_ID NUMERIC(6), "
    "ORDER_DATE DATE, AMOUNT NUMERIC(8,2));"
    "CREATE INDEX O2 ON ORDERS (CUSTOMER_ID, ORDER_ID);";

// Ends the process instead of returning an error, because Prepare uses the pointer from Session()
// without checking it.
void Die(const std::string& what) {
  std::fprintf(stderr, "benchmark setup failed: %s\n", what.c_str());
  std::exit(1);
}

// The static local runs the lambda on the first call only, so all Prepare benchmarks share one
// database and one session.
storage::IsamSession* Session() {
  static storage::IsamSession* session = [] {
    // Static because the session is used long after this lambda returns. env is built before scope
    // and is therefore destroyed after it.
    static setup::FakeEnv env;
    env.SetDriver("DataFlexAPIPath", DF_BENCH_ENGINE_DIR);
    if (const char* tmp = std::getenv("TMPDIR")) env.SetVariable("TMPDIR", tmp);
    static setup::ScopedEnv scope(env);
    const char* t = std::getenv("TMPDIR");
    // The process id keeps concurrent runs apart: without TMPDIR, process 4242 works in
    // /tmp/sql_bench_4242.
    const std::string dir =
        std::string(t && *t ? t : "/tmp") + "/sql_bench_" + std::to_string(getpid());
    // Clears what an earlier process with the same id may have left, so the tables are created in
    // an empty directory.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    for (const char* text : kDefinitions) {
      dfapi::writer::TableDefinition table;
      std::string detail;
      // Both calls return nonzero on failure and fill detail; the table is created only if its
      // definition parsed.
      if (dfapi::writer::ParseDefinition(text, &table, &detail) ||
          dfapi::writer::CreateTable(dir, &table, &detail)) {
        Die(detail);
      }
    }
    // The three ranges cover the bytes 0 to 255 once each, with the digits 48 to 57 listed last.
    if (FILE* f = std::fopen((dir + "/collate.cfg").c_str(), "w")) {
      std::fputs("RANGE 0 47\nRANGE 58 255\nRANGE 48 57\n", f);
      std::fclose(f);
    }
    storage::ConnectionSettings settings{};
    settings.displayRecnum = 1;
    storage::IsamSession* opened = nullptr;
    const storage::Status status =
        storage::ISAMOpen(dir.c_str(), "ADMIN", "", ' ', &opened, settings, {1, 0});
    if (!status.ok()) Die(std::string(status.line()));
    // Static so that the captureless exit handler can name it. The handler is registered after
    // made is built, so it runs before made is destroyed.
    static std::string made = dir;
    std::atexit([] { std::filesystem::remove_all(made); });
    return opened;
  }();
  return session;
}

void Parse(benchmark::State& state, const char* text) {
  std::unique_ptr<sql::ParseTree> tree;
  for (auto _ : state) {
    // Nothing here calls Session(), so parsing is measured without any table behind it.
    const sql::Status parsed = sql::ParseStatement(nullptr, text, std::strlen(text), &tree);
    if (!parsed.ok()) {
      state.SkipWithError(std::string(parsed.argument()).c_str());
      break;
    }
    benchmark::DoNotOptimize(tree.get());
  }
}

void Prepare(benchmark::State& state, const char* text) {
  // Fetched before the loop, so creating the tables and opening the session are not timed.
  storage::IsamSession* session = Session();
  sql::StatementOptions options;
  options.tempDirectory = "/tmp/";
  std::unique_ptr<sql::ParseTree> tree;
  for (auto _ : state) {
    const sql::Status prepared =
        sql::PrepareStatement(session, text, std::strlen(text), options, &tree);
    if (!prepared.ok()) {
      state.SkipWithError(
          (std::to_string(prepared.id()) + " " + std::string(prepared.argument())).c_str());
      break;
    }
    benchmark::DoNotOptimize(tree.get());
    // Freeing the tree is part of the timed work, as sqlite3_finalize is in SqlitePrepare.
    tree.reset();
  }
}

// Each call builds its own in-memory database before the timed loop starts.
void SqlitePrepare(benchmark::State& state, const char* text) {
  sqlite3* db = nullptr;
  if (sqlite3_open(":memory:", &db) != SQLITE_OK ||
      sqlite3_exec(db, kSqliteSchema, nullptr, nullptr, nullptr) != SQLITE_OK) {
    state.SkipWithError("sqlite schema");
    return;
  }
  for (auto _ : state) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, text, -1, &statement, nullptr) != SQLITE_OK) {
      state.SkipWithError(sqlite3_errmsg(db));
      break;
    }
    // Needed on every pass: sqlite3_close refuses to close a connection that still has unfinalized
    // statements.
    sqlite3_finalize(statement);
  }
  sqlite3_close(db);
}

}  // namespace

// Registered statement by statement, so the report shows the three ways of preparing the same text
// next to each other, as in Parse/PointSelect.
BENCHMARK_CAPTURE(Parse, PointSelect, kPointSelect);
BENCHMARK_CAPTURE(Prepare, PointSelect, kPointSelect);
BENCHMARK_CAPTURE(SqlitePrepare, PointSelect, kPointSelect);
BENCHMARK_CAPTURE(Parse, JoinOrderBy, kJoin);
BENCHMARK_CAPTURE(Prepare, JoinOrderBy, kJoin);
BENCHMARK_CAPTURE(SqlitePrepare, JoinOrderBy, kJoin);
BENCHMARK_CAPTURE(Parse, InsertParameters, kInsert);
BENCHMARK_CAPTURE(Prepare, InsertParameters, kInsert);
BENCHMARK_CAPTURE(SqlitePrepare, InsertParameters, kInsert);

BENCHMARK_MAIN();
