// The same workloads as odbc_bench, run on this driver's storage layer
// directly: what the side-by-side benchmark measures on our side until the
// driver executes SELECT. Every column of every delivered record is read as
// text with ISAMGetData, as SQLBindCol with SQL_C_CHAR would.
//
//   storage_bench <engine-dir> <database> <table> scan
//   storage_bench <engine-dir> <database> <table> range  <column> <low> <high>
//   storage_bench <engine-dir> <database> <table> count  <column> <low> <high>
//   storage_bench <engine-dir> <database> <table> points <column> <count> <max>
// range and count deliver low <= column <= high (count reads no columns);
// points looks up count ids from 1..max one at a time. Prints
// "rows=<n> seconds=<t>".
#include <strings.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "setup/fake_env.h"
#include "storage/storage.h"

namespace {

storage::IsamValue Number(const std::string& text) {
  storage::IsamValue v{};
  v.type = values::TYPE_NUMERIC;
  v.text = text.c_str();
  v.length = static_cast<int32_t>(text.size());
  return v;
}

long Deliver(storage::IsamTable* table, bool read) {
  static char buffer[65600];
  long rows = 0;
  storage::MessageId rc;
  while ((rc = storage::ISAMNextRecord(table).id()) == 0) {
    if (read)
      for (int c = 0; c < table->columnCount; ++c) {
        int64_t length = 0;
        storage::ISAMGetData(table, c, 0, 1, buffer, 512, &length).IgnoreError();
      }
    ++rows;
  }
  if (rc != 10001) {
    fprintf(stderr, "ISAMNextRecord: %u\n", rc);
    exit(1);
  }
  return rows;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    fprintf(stderr,
            "usage: storage_bench <engine-dir> <database> <table> scan|range|count|points "
            "[<column> <a> <b>]\n");
    return 2;
  }
  setup::FakeEnv env;
  env.SetDriver("DataFlexAPIPath", argv[1]);
  if (const char* tmp = getenv("TMPDIR")) env.SetVariable("TMPDIR", tmp);
  setup::ScopedEnv scope(env);
  storage::ConnectionSettings settings{};
  settings.displayRecnum = 0;
  settings.yearDigits = 1;
  storage::IsamSession* session = nullptr;
  const storage::Status opened =
      storage::ISAMOpen(argv[2], "ADMIN", "", ' ', &session, settings, {1, 0});
  if (!opened.ok()) {
    fprintf(stderr, "%.*s\n", static_cast<int>(opened.line().size()), opened.line().data());
    return 1;
  }
  storage::IsamTable* table = nullptr;
  if (!storage::ISAMOpenTable(session, argv[3], nullptr, true, &table).ok()) {
    char message[512];
    storage::ISAMGetErrorMessage(session, message);
    fprintf(stderr, "%s\n", message);
    return 1;
  }
  std::string workload = argv[4];
  int16_t column = -1;
  if (argc >= 8)
    for (int c = 0; c < table->columnCount; ++c)
      if (strcasecmp(table->columns[c].name, argv[5]) == 0) column = static_cast<int16_t>(c);
  auto start = std::chrono::steady_clock::now();
  long rows = 0;
  if (workload == "scan") {
    storage::ISAMRestrictValues(table, 0, nullptr).IgnoreError();
    rows = Deliver(table, true);
  } else if ((workload == "range" || workload == "count") && column >= 0) {
    std::string low = argv[6], high = argv[7];
    storage::IsamRestriction r[] = {{column, 5, Number(low)}, {column, 3, Number(high)}};
    storage::ISAMRestrictValues(table, 2, r).IgnoreError();
    rows = Deliver(table, workload == "range");
  } else if (workload == "points" && column >= 0) {
    long count = atol(argv[6]), max = atol(argv[7]);
    std::mt19937 random(14);
    for (long i = 0; i < count; ++i) {
      std::string id = std::to_string(1 + random() % static_cast<unsigned long>(max));
      storage::IsamRestriction r{column, 1, Number(id)};
      storage::ISAMRestrictValues(table, 1, &r).IgnoreError();
      rows += Deliver(table, true);
    }
  } else {
    fprintf(stderr, "bad workload\n");
    return 2;
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  printf("rows=%ld seconds=%.6f\n", rows, seconds);
  storage::ISAMCloseTable(table).IgnoreError();
  storage::ISAMClose(session).IgnoreError();
  return 0;
}
