// Record engine throughput: full scans in record order and in index order,
// the share of an index-order scan spent checking each entry,
// point finds by index and by record number, and a plain sequential read of
// the .DAT for comparison. The table is made once with the writer library:
// ID numeric 8.0 (index 1), NAME ASCII 20 case-insensitive + ID (index 2),
// AMOUNT numeric 10.2, DAY date.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "dfapi/dfapi.h"
#include "dfapi/format.h"
#include "dfapi/writer/writer.h"

namespace {

// The environment is read on the first call and the result kept, so the folder name, the table
// size and the count checks all use one number.
long Records() {
  static const long records = [] {
    const char* n = std::getenv("DF_BENCH_RECORDS");
    return n ? std::atol(n) : 1000000;
  }();
  return records;
}

// The record count is part of the name, so a run with another count makes its own table instead of
// reusing one of the wrong size: 1000 records give /tmp/dfapi_bench_1000 when TMPDIR is unset or
// empty.
std::string Folder() {
  const char* t = std::getenv("TMPDIR");
  return std::string(t && *t ? t : "/tmp") + "/dfapi_bench_" + std::to_string(Records());
}

void Die(const std::string& what) {
  std::fprintf(stderr, "benchmark setup failed: %s\n", what.c_str());
  std::exit(1);
}

void MakeTable(const std::string& dir) {
  // The file of index 2 is taken as the sign of a table made by an earlier run. Without it,
  // whatever is in the folder is removed and the table is made from the start.
  if (std::filesystem::exists(dir + "/bench.k2")) return;
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  dfapi::writer::TableDefinition table;
  table.logicalName = table.rootName = table.displayName = "bench";
  table.maxRecords = uint32_t(Records() * 2 + 10);
  // The numeric lengths are bytes holding two digits each: 4 bytes give the 8 digits of ID, and 6
  // bytes give AMOUNT 12 digits, 10 before the point and 2 after it.
  table.fields = {{"ID", dfapi::writer::kNumeric, 4, 0},
                  {"NAME", dfapi::writer::kAscii, 20, 0},
                  {"AMOUNT", dfapi::writer::kNumeric, 6, 2},
                  {"DAY", dfapi::writer::kDate, 3, 0}};
  dfapi::writer::IndexDefinition byId{1, false, {{1, false, false}}};
  // The flag set on field 2 makes NAME compare without regard to case. ID follows as the last
  // segment, so records with equal names still have different keys.
  dfapi::writer::IndexDefinition byName{2, false, {{2, false, true}, {1, false, false}}};
  table.indexes = {byId, byName};
  std::string detail;
  // Writer calls return nonzero on failure. The || stops at the first one, so detail describes the
  // step that failed, and no table is created from a layout that was refused.
  if (dfapi::writer::LayoutTable(&table, &detail) ||
      dfapi::writer::CreateTable(dir, &table, &detail))
    Die(detail);
  dfapi::writer::TableAppender app;
  if (app.Open(dir, "bench", &detail)) Die(detail);
  dfapi::writer::RecordEncoder enc(table);
  // A fixed seed, so that every making of the table draws from the same number sequence.
  std::mt19937 rng(7);
  static const char* kWords[] = {"North", "south", "Kestrel", "amber", "Quill", "delta", "Orchid"};
  char buf[64];
  for (long i = 1; i <= Records(); ++i) {
    enc.Clear();
    std::snprintf(buf, sizeof buf, "%ld", i);
    enc.SetField(1, buf, &detail);
    std::snprintf(buf, sizeof buf, "%s %s %06u", kWords[rng() % 7], kWords[rng() % 7],
                  unsigned(rng() % 1000000));
    enc.SetField(2, buf, &detail);
    // The whole part runs from -500000 to 499999: draws of 123456 and 7 give "-376544.07".
    std::snprintf(buf, sizeof buf, "%ld.%02ld", long(rng() % 1000000) - 500000, long(rng() % 100));
    enc.SetField(3, buf, &detail);
    // Days stop at 28 so that every month has the date drawn; years run from 2000 to 2029.
    std::snprintf(buf, sizeof buf, "20%02u-%02u-%02u", unsigned(rng() % 30),
                  unsigned(1 + rng() % 12), unsigned(1 + rng() % 28));
    enc.SetField(4, buf, &detail);
    if (app.Append(enc.data(), &detail)) Die(detail);
  }
  if (app.Finish(&detail)) Die(detail);
  dfapi::writer::Collation c;
  dfapi::writer::StandardCollation(&c);
  // Runs after Finish, so the indexes are built from the complete set of records.
  if (dfapi::writer::RebuildIndexes(dir, "bench", c, 0, nullptr, &detail)) Die(detail);
}

// The static's initialiser runs once, so the engine is initialised and the table opened on the
// first call, and all benchmarks then share one file number.
int OpenBench() {
  static int file = [] {
    const std::string dir = Folder();
    MakeTable(dir);
    if (dfInitialize("", "") != 0) Die("dfInitialize");
    // Must come before dfFileOpen, which is given only the table's name and no directory.
    dfAttributeSetString(0, 0, 0, DF_ATTR_DFPATH, dir.c_str());
    int f = 0;
    if (dfFileOpen("bench", 0, &f) != 0) Die("dfFileOpen");
    int n = 0;
    char text[256];
    // Empties the error queue after opening. Only error 4099 is tolerated, and only when its text
    // does not contain "not used"; anything else ends the process.
    while (dfErrorGet(&n, text, sizeof text))
      if (n != 4099 || std::string(text).find("not used") != std::string::npos) Die(text);
    return f;
  }();
  return file;
}

// cold: the file handles are released first, as the storage layer does
// whenever it opens a table, so that every page is read again.
void Scan(benchmark::State& state, int index, bool cold = false) {
  const int file = OpenBench();
  long n = 0;
  for (auto _ : state) {
    // The file number stays in use after this call, as the next line shows.
    if (cold) dfFileCloseAll(1);
    // Clears the record buffer so that the first greater-than find starts from the beginning and
    // not from where the last pass ended.
    dfFileClear(file);
    n = 0;
    while (dfRecordFind(file, index, DF_FIND_GT) == 0) ++n;
    // The find that runs off the end of the table fails; the errors it queued are taken off here
    // so that they do not pile up from pass to pass.
    while (dfErrorGet(nullptr, nullptr, 0)) {
    }
    // A scan that stopped early on an error would otherwise look like a fast one.
    if (n != Records()) state.SkipWithError("wrong record count");
  }
  state.SetItemsProcessed(state.iterations() * n);
}

// Index 0 stands for record order, here and in Point.
void BM_ScanRecordOrder(benchmark::State& state) { Scan(state, 0); }
void BM_ScanIndexOrder(benchmark::State& state) { Scan(state, 2); }
void BM_ScanIndexOrderCold(benchmark::State& state) { Scan(state, 2, true); }

void Point(benchmark::State& state, int index) {
  const int file = OpenBench();
  std::mt19937 rng(11);
  char buf[16];
  for (auto _ : state) {
    // IDs were written as 1, 2, 3 and so on into an empty table, so every number in this range
    // exists and serves both as an ID and as a record number.
    const long id = 1 + long(rng() % uint32_t(Records()));
    const int len = std::snprintf(buf, sizeof buf, "%ld", id);
    dfFileClear(file);
    // Field 0 is the record number, field 1 the ID. The value has to be put after the clear, which
    // would wipe it.
    dfFieldPutString(file, index == 0 ? 0 : 1, buf, 0, len, 0);
    if (dfRecordFind(file, index, DF_FIND_EQ) != 0) state.SkipWithError("not found");
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_FindByIndex(benchmark::State& state) { Point(state, 1); }
void BM_FindByRecordNumber(benchmark::State& state) { Point(state, 0); }

void BM_ReadDatSequentially(benchmark::State& state) {
  // Called only so that the table exists; the read below goes past the engine.
  OpenBench();
  const std::string path = Folder() + "/bench.dat";
  std::vector<char> buf(64 * 1024);
  int64_t bytes = 0;
  for (auto _ : state) {
    // Reopening starts each pass at offset 0. The system's page cache is not dropped between
    // passes.
    const int fd = open(path.c_str(), O_RDONLY);
    bytes = 0;
    ssize_t n;
    while ((n = read(fd, buf.data(), buf.size())) > 0) bytes += n;
    close(fd);
  }
  state.SetBytesProcessed(state.iterations() * bytes);
}

// What reading in index order spends on checking each entry against the
// record it reaches: the record's key rebuilt and compared with the leaf's.
// The records are read into memory first; compare with BM_ScanIndexOrder.
void BM_IndexEntryCheck(benchmark::State& state) {
  OpenBench();
  const std::string path = Folder() + "/bench.dat";
  std::string data, why;
  // This call returns true on success, while ParseHeader below returns nonzero on failure, hence
  // the opposite tests.
  if (!dfapi::ReadRegularFile(path, dfapi::kMaxDatFileSize, &data, &why)) Die(why);
  dfapi::TableDef def;
  if (dfapi::ParseHeader(reinterpret_cast<const uint8_t*>(data.data()), data.size(), &def, &why))
    Die(why);
  dfapi::Collation c;
  dfapi::StandardCollation(&c);
  const int k = def.indexes[2].keyLength;
  // One slot more than there are records: slot 0 stays unused so that record r's key lies at r *
  // k. With 24-byte keys, record 3's starts at 72.
  std::vector<uint8_t> leaf(size_t(k) * size_t(def.highest + 1));
  // Builds the keys to compare against, outside the timed loop.
  for (uint32_t r = 1; r <= def.highest; ++r)
    dfapi::BuildKey(def, 2, c,
                    reinterpret_cast<const uint8_t*>(data.data()) + dfapi::RecordOffset(def, r), r,
                    leaf.data() + size_t(r) * size_t(k));
  uint8_t key[dfapi::kMaxKeyLength];
  for (auto _ : state) {
    long differ = 0;
    for (uint32_t r = 1; r <= def.highest; ++r) {
      dfapi::BuildKey(def, 2, c,
                      reinterpret_cast<const uint8_t*>(data.data()) + dfapi::RecordOffset(def, r),
                      r, key);
      // Adds 0 or 1 and never stops early, so each pass rebuilds and compares the key of every
      // record.
      differ += std::memcmp(key, leaf.data() + size_t(r) * size_t(k), size_t(k)) != 0;
    }
    if (differ) state.SkipWithError("keys differ");
    benchmark::DoNotOptimize(differ);
  }
  state.SetItemsProcessed(state.iterations() * long(def.highest));
}

BENCHMARK(BM_ScanRecordOrder)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IndexEntryCheck)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScanIndexOrder)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScanIndexOrderCold)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FindByIndex);
BENCHMARK(BM_FindByRecordNumber);
BENCHMARK(BM_ReadDatSequentially)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
