// Feeds arbitrary statement text through the whole preparation (parse,
// analysis, typing, layouts) against a small database made by the table
// writer and read through the record engine. Every input must end in a tree
// or in a failure with a message id, and leave no table open. A query that
// was checked is then evaluated: its WHERE clause and select list over a
// fixture row (values of every kind, one NULL, and texts that are no
// numbers), which must end in a value or a message id, never a crash.
#include <sqlext.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "dfapi/writer/writer.h"
#include "engine/engine.h"
#include "setup/fake_env.h"
#include "sql/internal.h"
#include "sql/sql.h"
#include "storage/storage.h"
#include "trace/trace.h"

#ifndef DF_FUZZ_ENGINE_DIR
#error "DF_FUZZ_ENGINE_DIR names the directory of the record engine library"
#endif

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

const char* const kDefinitions[] = {
    "TABLE T\nNUMBER 1\n"
    "FIELD A NUMERIC 6.0\nFIELD B ASCII 10\nFIELD C ASCII 10\nFIELD D DATE\n"
    "FIELD N NUMERIC 6.2\nFIELD INDEX3 ASCII 4\nFIELD TXT TEXT 256\n"
    "INDEX 1 A\nINDEX 2 B, A\n",
    "TABLE U\nNUMBER 2\nFIELD A NUMERIC 6.0\nFIELD K NUMERIC 4.0\nFIELD Y ASCII 12\n"
    "INDEX 1 K\n",
};

storage::IsamSession* Session() {
  static storage::IsamSession* session = [] {
    static setup::FakeEnv env;
    env.SetDriver("DataFlexAPIPath", DF_FUZZ_ENGINE_DIR);
    if (const char* tmp = std::getenv("TMPDIR")) env.SetVariable("TMPDIR", tmp);
    static setup::ScopedEnv scope(env);
    const char* base = getenv("TMPDIR");
    std::string pattern =
        std::string(base != nullptr && base[0] != '\0' ? base : "/tmp") + "/check_fuzz.XXXXXX";
    std::unique_ptr<char[]> dir(new char[pattern.size() + 1]);
    std::snprintf(dir.get(), pattern.size() + 1, "%s", pattern.c_str());
    Require(mkdtemp(dir.get()) != nullptr);
    static std::string made = dir.get();
    std::atexit([] { std::system(("rm -rf '" + made + "'").c_str()); });
    for (const char* text : kDefinitions) {
      dfapi::writer::TableDefinition table;
      std::string detail;
      Require(dfapi::writer::ParseDefinition(text, &table, &detail) == 0);
      Require(dfapi::writer::CreateTable(dir.get(), &table, &detail) == 0);
    }
    FILE* collate = std::fopen((std::string(dir.get()) + "/collate.cfg").c_str(), "w");
    Require(collate != nullptr);
    std::fputs("RANGE 0 47\nRANGE 58 255\nRANGE 48 57\n", collate);
    std::fclose(collate);
    storage::ConnectionSettings settings{};
    settings.displayRecnum = 1;
    storage::IsamSession* opened = nullptr;
    Require(storage::ISAMOpen(dir.get(), "ADMIN", "", ' ', &opened, settings, {1, 0}).ok());
    return opened;
  }();
  return session;
}

void Discard(void*, const char*, size_t) {}

// The fixture row: a column's value by its number and the C type asked for.
resources::MessageId ReadFixture(void*, void*, int32_t column, int16_t cType, void* buffer,
                                 int64_t size, int64_t* indicator) {
  if (column % 5 == 3) {
    *indicator = SQL_NULL_DATA;
    return 0;
  }
  switch (cType) {
    case SQL_C_DOUBLE: {
      const double v = column % 2 == 0 ? 12.5 : -3.0;
      std::memcpy(buffer, &v, 8);
      *indicator = 8;
      return 0;
    }
    case SQL_C_DATE: {
      const values::Date d{2020, 2, 29};
      std::memcpy(buffer, &d, 6);
      *indicator = 6;
      return 0;
    }
    case SQL_C_TIME:
    case SQL_C_TIMESTAMP: {
      const values::Timestamp t{1999, 12, 31, 23, 59, 59, 0};
      const size_t n = cType == SQL_C_TIME ? 6 : 16;
      if (cType == SQL_C_TIME) {
        const values::Time tm{23, 59, 59};
        std::memcpy(buffer, &tm, 6);
      } else {
        std::memcpy(buffer, &t, 16);
      }
      *indicator = static_cast<int64_t>(n);
      return 0;
    }
    default: {
      static const char* const kTexts[] = {"12.50", "Ab%_ \xe9x", "", "-0.001", "2020-02-29"};
      const char* text = kTexts[static_cast<uint32_t>(column) % 5];
      const size_t length = std::strlen(text);
      if (size <= 0) return resources::ERR_DATATRUNCATED;
      const size_t n =
          length < static_cast<size_t>(size) - 1 ? length : static_cast<size_t>(size) - 1;
      std::memcpy(buffer, text, n);
      if (cType != SQL_C_BINARY) static_cast<char*>(buffer)[n] = '\0';
      *indicator = static_cast<int64_t>(length);
      return n < length ? resources::ERR_DATATRUNCATED : 0;
    }
  }
}

// Evaluates the WHERE clause and the select list of a checked query.
void Evaluate(sql::ParseTree& tree) {
  const auto* select = tree.As<sql::SelectNode>(tree.root().statement);
  if (select == nullptr) return;
  engine::EvalContext context;
  context.tree = &tree;
  context.readColumn = &ReadFixture;
  context.session = engine::SessionInfo{"ADMIN", "/data"};
  const sql::NodeIndex where = select->where;
  const sql::NodeIndex list = select->selectList;
  if (where != sql::kNoNode) engine::EvaluateExpression(context, where);
  for (sql::NodeIndex item = list; item != sql::kNoNode;) {
    const auto* v = tree.As<sql::ValuesNode>(item);
    Require(v != nullptr);
    const sql::NodeIndex expr = v->expr, next = v->next;
    if (expr != sql::kNoNode) engine::EvaluateExpression(context, expr);
    item = next;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static sql::ErrorContext* error = new sql::ErrorContext;
  static bool sink = (trace::SetTestSink(&Discard, nullptr), true);
  (void)sink;
  storage::IsamSession* session = Session();
  uint8_t selector = size > 0 ? data[0] : 0;
  sql::StatementOptions options;
  options.readOnlyQueries = (selector & 1) != 0;
  options.odbc3 = (selector & 2) != 0;
  options.tempDirectory = "/tmp/";
  const char* text = size > 0 ? reinterpret_cast<const char*>(data) + 1 : "";
  const size_t length = size > 0 ? size - 1 : 0;
  std::unique_ptr<sql::ParseTree> tree;
  resources::MessageId rc = sql::PrepareStatement(*error, session, text, length, options, &tree);
  if (rc == 0) {
    Require(tree != nullptr && tree->Valid(tree->root().statement));
    if ((selector & 4) != 0) sql::TraceTree(*tree, 0, 0);
    Evaluate(*tree);
  } else {
    Require(tree == nullptr && error->id == rc);
  }
  return 0;
}
