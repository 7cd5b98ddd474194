// Expression evaluation over rows held in memory: a WHERE clause of three
// comparisons and a LIKE,
//   a > 10 AND b <= 500.00 AND c <> 'zzz' AND d LIKE 'A%x%'
// on an INTEGER, a NUMERIC(10,2) and two text columns, evaluated for every
// row. Counts the allocations made while evaluating (there must be none) and
// reports the time per row, side by side with SQLite running the same query
// over the same rows in an in-memory table. The clause is evaluated twice:
// as a tree built by hand, and as the tree the SQL front end prepares from
// the statement text against a table of the same shape (made by the table
// writer, opened by the record engine), its column values still read from
// the rows in memory. A second prepared clause calls scalar functions,
//   {fn ABS(A)} > 10 AND {fn FLOOR(B)} <= 500 AND {fn UCASE(C)} <> 'ZZZ' AND {fn LENGTH(D)} > 11
// so that their dispatch is measured too.
//   engine_bench [rows] [--check]   (default 1,000,000 rows)
// With --check only the allocation count is tested (exit status 1 when any
// allocation happened), so that ctest can run it on a few rows.
#include <sqlext.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <string>

#ifdef DF_BENCH_SQLITE
#include <sqlite3.h>
#endif

#include "dfapi/writer/writer.h"
#include "engine/tree_builder.h"
#include "setup/fake_env.h"
#include "sql/sql.h"
#include "storage/storage.h"

// ---- Allocation counting ---------------------------------------------------

namespace {
bool g_counting = false;
long g_allocations = 0;
}  // namespace

extern "C" void* __libc_malloc(size_t);
extern "C" void* __libc_calloc(size_t, size_t);
extern "C" void* __libc_realloc(void*, size_t);
extern "C" void __libc_free(void*);

extern "C" void* malloc(size_t n) {
  if (g_counting) ++g_allocations;
  return __libc_malloc(n);
}
extern "C" void* calloc(size_t n, size_t m) {
  if (g_counting) ++g_allocations;
  return __libc_calloc(n, m);
}
extern "C" void* realloc(void* p, size_t n) {
  if (g_counting) ++g_allocations;
  return __libc_realloc(p, n);
}
extern "C" void free(void* p) { __libc_free(p); }

void* operator new(size_t n) {
  if (g_counting) ++g_allocations;
  void* p = __libc_malloc(n == 0 ? 1 : n);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
void* operator new[](size_t n) { return operator new(n); }
void operator delete(void* p) noexcept { __libc_free(p); }
void operator delete[](void* p) noexcept { __libc_free(p); }
void operator delete(void* p, size_t) noexcept { __libc_free(p); }
void operator delete[](void* p, size_t) noexcept { __libc_free(p); }

namespace {

using enginetest::Cell;
using enginetest::MemoryTable;
using enginetest::TreeBuilder;
using sql::NodeIndex;
namespace V = values;

struct Data {
  std::vector<int> a;
  std::vector<std::string> b, c, d;
};

// Deterministic rows: about a third of them pass the whole clause.
Data MakeData(size_t rows) {
  Data data;
  uint32_t x = 12345;
  auto next = [&x] {
    x = x * 1103515245u + 12345u;
    return (x >> 8) & 0xFFFFFF;
  };
  char text[64];
  for (size_t r = 0; r < rows; ++r) {
    data.a.push_back(static_cast<int>(next() % 40));
    std::snprintf(text, sizeof text, "%u.%02u", next() % 800, next() % 100);
    data.b.push_back(text);
    data.c.push_back(next() % 10 == 0 ? "zzz" : "customer " + std::to_string(next() % 1000));
    std::snprintf(text, sizeof text, "%c%s street %u", next() % 2 ? 'A' : 'B',
                  next() % 3 ? "x" : "y", next() % 100);
    data.d.push_back(text);
  }
  return data;
}

double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

#ifdef DF_BENCH_SQLITE
// The same rows and query in SQLite; returns seconds for the query alone.
double SqlitePeer(const Data& data, const char* where, long* matches) {
  sqlite3* db = nullptr;
  sqlite3_open(":memory:", &db);
  sqlite3_exec(db, "CREATE TABLE t(a INTEGER, b NUMERIC, c TEXT, d TEXT); BEGIN", nullptr, nullptr,
               nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?,?,?,?)", -1, &insert, nullptr);
  for (size_t r = 0; r < data.a.size(); ++r) {
    sqlite3_bind_int(insert, 1, data.a[r]);
    sqlite3_bind_text(insert, 2, data.b[r].c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_text(insert, 3, data.c[r].c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_text(insert, 4, data.d[r].c_str(), -1, SQLITE_STATIC);
    sqlite3_step(insert);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_stmt* query = nullptr;
  const std::string text = std::string("SELECT count(*) FROM t WHERE ") + where;
  sqlite3_prepare_v2(db, text.c_str(), -1, &query, nullptr);
  const double start = Now();
  sqlite3_step(query);
  *matches = sqlite3_column_int64(query, 0);
  const double seconds = Now() - start;
  sqlite3_finalize(query);
  sqlite3_close(db);
  return seconds;
}
#endif

// The query prepared from its text against a table T of the benchmark's
// shape in a fresh directory: its WHERE node and the storage column of
// each of A, B, C and D.
class PreparedQuery {
 public:
  // `clause` is the WHERE clause over A, B, C and D.
  bool Prepare(const char* clause) {
    const char* base = std::getenv("TMPDIR");
    std::string pattern =
        std::string(base != nullptr && base[0] != '\0' ? base : "/tmp") + "/engine_bench.XXXXXX";
    std::vector<char> dir(pattern.begin(), pattern.end());
    dir.push_back('\0');
    if (mkdtemp(dir.data()) == nullptr) return Fail("no temporary directory");
    dir_ = dir.data();
    dfapi::writer::TableDefinition def;
    std::string detail;
    if (dfapi::writer::ParseDefinition("TABLE T\nNUMBER 1\nFIELD A NUMERIC 4.0\n"
                                       "FIELD B NUMERIC 8.2\nFIELD C ASCII 20\n"
                                       "FIELD D ASCII 30\nINDEX 1 A\n",
                                       &def, &detail) != 0 ||
        dfapi::writer::CreateTable(dir_, &def, &detail) != 0)
      return Fail(detail.c_str());
    if (FILE* f = std::fopen((dir_ + "/collate.cfg").c_str(), "w")) {
      std::fputs("RANGE 0 47\nRANGE 58 255\nRANGE 48 57\n", f);
      std::fclose(f);
    }
    env_.SetDriver("DataFlexAPIPath", DF_BENCH_ENGINE_DIR);
    scope_ = std::make_unique<setup::ScopedEnv>(env_);
    storage::ConnectionSettings settings{};
    const storage::Status opened =
        storage::ISAMOpen(dir_.c_str(), "ADMIN", "", ' ', &session_, settings, {1, 0});
    if (!opened.ok()) return Fail(std::string(opened.line()).c_str());
    const std::string text = std::string("SELECT A FROM T WHERE ") + clause;
    sql::StatementOptions options;
    const sql::Status prepared =
        sql::PrepareStatement(session_, text.c_str(), text.size(), options, &tree_);
    if (!prepared.ok())
      return Fail(("preparation failed: " + std::to_string(prepared.id())).c_str());
    const auto* select = tree_->As<sql::SelectNode>(tree_->root().statement);
    where = select->where;
    for (const sql::ParseNode& n : tree_->nodes) {
      const auto* c = n.As<sql::ColumnNode>();
      const char* name = c == nullptr ? nullptr : tree_->String(c->columnName);
      if (name != nullptr && name[0] >= 'A' && name[0] <= 'D' && name[1] == '\0')
        columns[name[0] - 'A'] = c->columnNumber;
    }
    return true;
  }
  ~PreparedQuery() {
    sql::FreeParseTree(tree_);
    if (session_ != nullptr) storage::ISAMClose(session_).IgnoreError();
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }

  sql::ParseTree& tree() { return *tree_; }
  NodeIndex where = sql::kNoNode;
  int columns[4] = {-1, -1, -1, -1};

 private:
  bool Fail(const char* why) {
    std::fprintf(stderr, "prepared query: %s\n", why);
    return false;
  }
  std::string dir_;
  setup::FakeEnv env_;
  std::unique_ptr<setup::ScopedEnv> scope_;
  storage::IsamSession* session_ = nullptr;
  std::unique_ptr<sql::ParseTree> tree_;
};

// Column reads of the prepared tree go to the rows in memory.
resources::MessageId ReadPreparedColumn(void* context, void*, int32_t column, int16_t cType,
                                        void* buffer, int64_t size, int64_t* indicator) {
  return enginetest::ReadMemoryColumn(nullptr, context, column, cType, buffer, size, indicator);
}

// The clauses: the one the hand-built tree holds, and one of scalar
// functions.
constexpr char kClause[] = "A > 10 AND B <= 500.00 AND C <> 'zzz' AND D LIKE 'A%x%'";
constexpr char kScalarClause[] =
    "{fn ABS(A)} > 10 AND {fn FLOOR(B)} <= 500 AND {fn UCASE(C)} <> 'ZZZ' AND {fn LENGTH(D)} > 11";

struct PreparedRun {
  long matches = 0;
  long allocations = 0;
  double seconds = 0;
};

// Prepares `where` against the table and evaluates it over the rows.
bool RunPrepared(const char* where, const Data& data, const std::vector<std::string>& numbers,
                 PreparedRun* run) {
  PreparedQuery prepared;
  if (!prepared.Prepare(where)) return false;
  for (int column : prepared.columns) {
    if (column < 0) {
      std::fprintf(stderr, "prepared query: a column of the clause was not found\n");
      return false;
    }
  }
  MemoryTable memory;
  memory.rows.resize(1);
  std::vector<Cell>& row = memory.rows[0];
  int width = 0;
  for (int column : prepared.columns) width = column >= width ? column + 1 : width;
  row.resize(static_cast<size_t>(width));
  for (Cell& cell : row) cell.text.reserve(64);
  engine::EvalContext pctx;
  pctx.tree = &prepared.tree();
  pctx.readColumn = &ReadPreparedColumn;
  pctx.readContext = &memory;
  Cell* pa = &row[static_cast<size_t>(prepared.columns[0])];
  Cell* pb = &row[static_cast<size_t>(prepared.columns[1])];
  Cell* pc = &row[static_cast<size_t>(prepared.columns[2])];
  Cell* pd = &row[static_cast<size_t>(prepared.columns[3])];
  const size_t rows = numbers.size();
  g_allocations = 0;
  g_counting = true;
  const double start = Now();
  for (size_t r = 0; r < rows; ++r) {
    pa->text.assign(numbers[r]);
    pb->text.assign(data.b[r]);
    pc->text.assign(data.c[r]);
    pd->text.assign(data.d[r]);
    const resources::MessageId rc = engine::EvaluateExpression(pctx, prepared.where);
    if (rc != 0) {
      g_counting = false;
      std::fprintf(stderr, "evaluation of the prepared tree (%s) failed: %u\n", where, rc);
      return false;
    }
    if (engine::IsTrue(prepared.tree().node(prepared.where))) ++run->matches;
  }
  run->seconds = Now() - start;
  g_counting = false;
  run->allocations = g_allocations;
  std::printf("prepared tree (%s): matching %ld, allocations %ld (%.3f per row)\n", where,
              run->matches, run->allocations,
              static_cast<double>(run->allocations) / static_cast<double>(rows));
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  size_t rows = 1000000;
  bool check = false;
  for (int k = 1; k < argc; ++k) {
    if (std::strcmp(argv[k], "--check") == 0) {
      check = true;
    } else {
      rows = std::strtoul(argv[k], nullptr, 10);
    }
  }
  const Data data = MakeData(rows);
  MemoryTable table;
  table.rows.resize(1);
  table.rows[0].resize(4);

  TreeBuilder b;
  const NodeIndex t = b.Table(&table);
  const NodeIndex a = b.Column(t, 0, V::TYPE_INTEGER, SQL_INTEGER, 10, 0);
  const NodeIndex num = b.Column(t, 1, V::TYPE_NUMERIC, SQL_DECIMAL, 10, 2);
  const NodeIndex c = b.Column(t, 2, V::TYPE_CHAR, SQL_VARCHAR, 20, -1);
  const NodeIndex d = b.Column(t, 3, V::TYPE_CHAR, SQL_VARCHAR, 30, -1);
  const NodeIndex where = b.Bool(sql::OP_AND, b.Cmp(sql::OP_GT, a, b.Int(10)),
                                 b.Bool(sql::OP_AND, b.Cmp(sql::OP_LE, num, b.Num("500.00", 5, 2)),
                                        b.Bool(sql::OP_AND, b.Cmp(sql::OP_NE, c, b.Str("zzz")),
                                               b.Cmp(sql::OP_LIKE, d, b.Str("A%x%")))));
  engine::EvalContext ctx = enginetest::ContextFor(b);

  // Each row's cells are put in place before evaluation, as a record read
  // would; the strings were made beforehand and assigning reuses their room,
  // so everything counted is the evaluation's.
  std::vector<Cell>& cells = table.rows[0];
  for (Cell& cell : cells) cell.text.reserve(64);
  long matches = 0;
  g_allocations = 0;
  g_counting = true;
  const double start = Now();
  for (size_t r = 0; r < rows; ++r) {
    cells[0].number = data.a[r];
    cells[1].text.assign(data.b[r]);
    cells[2].text.assign(data.c[r]);
    cells[3].text.assign(data.d[r]);
    const resources::MessageId rc = engine::EvaluateExpression(ctx, where);
    if (rc != 0) {
      g_counting = false;
      std::fprintf(stderr, "evaluation failed: %u\n", rc);
      return 2;
    }
    if (engine::IsTrue(b.tree.node(where))) ++matches;
  }
  const double evalSeconds = Now() - start;
  g_counting = false;
  std::printf("rows %zu, matching %ld, allocations %ld (%.3f per row)\n", rows, matches,
              g_allocations, static_cast<double>(g_allocations) / static_cast<double>(rows));
  if (!b.GuardsIntact()) {
    std::fprintf(stderr, "a value buffer was overrun\n");
    return 2;
  }
  const long handBuiltAllocations = g_allocations;

  std::vector<std::string> numbers(data.a.size());
  for (size_t r = 0; r < rows; ++r) numbers[r] = std::to_string(data.a[r]);
  PreparedRun prepared, scalar;
  if (!RunPrepared(kClause, data, numbers, &prepared) ||
      !RunPrepared(kScalarClause, data, numbers, &scalar))
    return 2;
  if (prepared.matches != matches) {
    std::fprintf(stderr, "the prepared tree matched %ld rows, the hand-built one %ld\n",
                 prepared.matches, matches);
    return 2;
  }
  const int status =
      handBuiltAllocations == 0 && prepared.allocations == 0 && scalar.allocations == 0 ? 0 : 1;
  if (check) return status;
  const double perRow = evalSeconds / static_cast<double>(rows) * 1e9;
  std::printf("engine: %.1f ns per row (%.3f s)\n", perRow, evalSeconds);
  std::printf("engine, prepared tree: %.1f ns per row (%.3f s)\n",
              prepared.seconds / static_cast<double>(rows) * 1e9, prepared.seconds);
  std::printf("engine, scalar functions: %.1f ns per row (%.3f s), matching %ld\n",
              scalar.seconds / static_cast<double>(rows) * 1e9, scalar.seconds, scalar.matches);
#ifdef DF_BENCH_SQLITE
  // The scalar clause in the peer's spelling.
  static constexpr char kScalarPeerClause[] =
      "abs(a) > 10 AND CAST(b AS INTEGER) <= 500 AND upper(c) <> 'ZZZ' AND length(d) > 11";
  long peerMatches = 0, scalarPeerMatches = 0;
  const double peer = SqlitePeer(data, kClause, &peerMatches);
  const double scalarPeer = SqlitePeer(data, kScalarPeerClause, &scalarPeerMatches);
  std::printf("sqlite: %.1f ns per row (%.3f s), matching %ld\n",
              peer / static_cast<double>(rows) * 1e9, peer, peerMatches);
  std::printf("sqlite, scalar functions: %.1f ns per row (%.3f s), matching %ld\n",
              scalarPeer / static_cast<double>(rows) * 1e9, scalarPeer, scalarPeerMatches);
  std::printf("ratio engine/sqlite: %.2f\n", evalSeconds / peer);
  std::printf("ratio engine, prepared tree/sqlite: %.2f\n", prepared.seconds / peer);
  std::printf("ratio engine, scalar functions/sqlite: %.2f\n", scalar.seconds / scalarPeer);
#else
  std::printf("sqlite peer: not built (libsqlite3-dev missing)\n");
#endif
  return status;
}
