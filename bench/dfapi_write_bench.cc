// Record changes through the record engine's own interface, each its own
// transaction: 10,000 inserts, updates of a non-key field, updates of a key
// field and deletes, into a table of 1,000,000 records with three indexes,
// with commits that wait for the disk and without. SQLite, when its headers
// are there, does the same on the same rows (rollback journal kept between
// transactions, synchronous OFF or FULL) as the peer.
//
//   dfapi_write_bench [records] [changes] [changes with sync]
// The table is made once in $TMPDIR and copied for each run.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "dfapi/dfapi.h"
#include "dfapi/writer/writer.h"
#ifdef DF_BENCH_SQLITE
#include <sqlite3.h>
#endif

namespace fs = std::filesystem;
namespace dw = dfapi::writer;

namespace {

void Die(const std::string& what) {
  std::fprintf(stderr, "dfapi_write_bench: %s\n", what.c_str());
  std::exit(1);
}

// Takes exactly 12 draws from rng. The engine and SQLite runs rely on this: with equal seeds and
// the same order of draws they get the same names and the same numbers after them.
std::string Name(std::mt19937& rng) {
  std::string s;
  for (int i = 0; i < 12; ++i) s += char('A' + rng() % 26);
  return s;
}

void MakeTable(const fs::path& dir, long records) {
  // The file of index 3 marks a table that an earlier run made; it is then reused as it stands.
  if (fs::exists(dir / "w.k3")) return;
  fs::remove_all(dir);
  fs::create_directories(dir);
  dw::TableDefinition t;
  t.logicalName = t.rootName = t.displayName = "w";
  // Leaves room for the records the benchmark inserts: 1,000,000 records give a limit of
  // 2,100,000.
  t.maxRecords = uint32_t(records * 2 + 100000);
  t.fields = {{"ID", dw::kNumeric, 5, 0},
              {"NAME", dw::kAscii, 20, 0},
              {"AMOUNT", dw::kNumeric, 6, 2},
              {"NOTE", dw::kAscii, 20, 0}};
  // ID; NAME without regard to case, then ID; AMOUNT, then ID. NOTE is in none of them, so
  // changing it leaves every key as it was, while a new NAME changes only the key in index 2.
  t.indexes = {{1, false, {{1, false, false}}},
               {2, false, {{2, false, true}, {1, false, false}}},
               {3, false, {{3, false, false}, {1, false, false}}}};
  std::string detail;
  if (dw::LayoutTable(&t, &detail) || dw::CreateTable(dir.string(), &t, &detail)) Die(detail);
  dw::TableAppender app;
  if (app.Open(dir.string(), "w", &detail)) Die(detail);
  dw::RecordEncoder enc(t);
  std::mt19937 rng(7);
  for (long i = 1; i <= records; ++i) {
    enc.Clear();
    // The name is drawn before the amount, as in the SQLite table's loop; swapping them would give
    // the two tables different rows.
    const std::string id = std::to_string(i), name = Name(rng),
                      amount = std::to_string(rng() % 1000000) + ".25";
    if (enc.SetField(1, id, &detail) || enc.SetField(2, name, &detail) ||
        enc.SetField(3, amount, &detail) || enc.SetField(4, "note", &detail) ||
        app.Append(enc.data(), &detail))
      Die(detail);
  }
  // The appender is closed before RebuildIndexes, which is given the directory and name and works
  // on the table by itself.
  if (app.Finish(&detail) || app.Close(&detail)) Die(detail);
  dw::Collation c;
  dw::StandardCollation(&c);
  if (dw::RebuildIndexes(dir.string(), "w", c, 0, nullptr, &detail)) Die(detail);
}

// Gives each run its own copy, so the table in `made` stays unchanged and every run starts from
// the same records. Anything left under the same tag is removed first.
fs::path Fresh(const fs::path& made, const std::string& tag) {
  const fs::path run = made.string() + "_" + tag;
  fs::remove_all(run);
  fs::create_directories(run);
  for (const auto& e : fs::directory_iterator(made))
    fs::copy_file(e.path(), run / e.path().filename());
  return run;
}

using Clock = std::chrono::steady_clock;
double Since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

// Seconds for each whole phase, not per change; Report does the scaling.
struct Times {
  double insert = 0, note = 0, key = 0, remove = 0;
};

int Put(int file, int field, const std::string& v) {
  return dfFieldPutString(file, field, v.c_str(), 0, long(v.size()), 0);
}

// Returns 0 when the record is found. It is then the current record, the one a following save or
// delete acts on.
int FindId(int file, long id) {
  dfFileClear(file);
  Put(file, 1, std::to_string(id));
  return dfRecordFind(file, 1, DF_FIND_EQ);
}

Times RunEngine(const fs::path& made, long records, int n, bool sync) {
  const fs::path dir = Fresh(made, sync ? "sync" : "nosync");
  if (dfInitialize("", "") == 0xFFFF) Die("dfInitialize");
  dfAttributeSetString(0, 0, 0, DF_ATTR_DFPATH, dir.c_str());
  // Set before the first change, so that every commit of the run follows the chosen mode.
  dfAttributeSetNumeric(0, 0, 0, DF_ATTR_SYNC_ON_COMMIT, sync ? 1 : 0);
  int file = 0;
  if (dfFileOpen("w", 0, &file)) Die("open");
  while (dfErrorGet(nullptr, nullptr, 0)) {
  }
  // The first change makes the table's journal; not part of the figures.
  if (FindId(file, 1) || dfRecordSave(file)) Die("first save");
  std::mt19937 rng(11);
  std::vector<long> ids(static_cast<size_t>(n));
  // IDs of existing records, drawn with repeats possible; a record drawn twice is simply changed
  // twice.
  for (long& id : ids) id = 1 + long(rng() % uint32_t(records));
  Times t;
  auto start = Clock::now();
  for (int i = 0; i < n; ++i) {
    // Without the clear, the record found last would still be current and the save would change it
    // instead of adding one.
    dfFileClear(file);
    // Numbers above the existing ones: with 1,000,000 records and 10,000 inserts, 1,000,001 to
    // 1,010,000. The delete phase removes exactly these, so it has to come after the inserts.
    Put(file, 1, std::to_string(records + 1 + i));
    Put(file, 2, Name(rng));
    Put(file, 3, "12.50");
    if (dfRecordSave(file)) Die("insert");
  }
  t.insert = Since(start);
  start = Clock::now();
  for (int i = 0; i < n; ++i) {
    // The find is timed with the update, as SQLite's UPDATE also has to look its row up by id.
    if (FindId(file, ids[size_t(i)])) Die("find");
    Put(file, 4, "changed " + std::to_string(i));
    if (dfRecordSave(file)) Die("update");
  }
  t.note = Since(start);
  start = Clock::now();
  for (int i = 0; i < n; ++i) {
    if (FindId(file, ids[size_t(i)])) Die("find");
    Put(file, 2, Name(rng));
    if (dfRecordSave(file)) Die("update key");
  }
  t.key = Since(start);
  start = Clock::now();
  for (int i = 0; i < n; ++i) {
    if (FindId(file, records + 1 + i)) Die("find");
    if (dfRecordDelete(file)) Die("delete");
  }
  t.remove = Since(start);
  // The table is closed and the engine shut down before the directory goes; the next run
  // initialises the engine again.
  dfFileCloseAll(0);
  dfDeinitialize();
  fs::remove_all(dir);
  return t;
}

#ifdef DF_BENCH_SQLITE
void Exec(sqlite3* db, const char* sql) {
  char* err = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) Die(err ? err : sql);
}

Times RunSqlite(const fs::path& base, long records, int n, bool sync) {
  const std::string path = base.string() + "_peer.db";
  // Made once and kept for later runs. The base path holds the record count, so each size has its
  // own file.
  if (!fs::exists(path)) {
    sqlite3* db = nullptr;
    if (sqlite3_open(path.c_str(), &db)) Die("sqlite open");
    // Serves only the making of the file; the measured connection sets its own modes.
    Exec(db, "PRAGMA synchronous=OFF; PRAGMA journal_mode=OFF;");
    Exec(db, "CREATE TABLE w(id INTEGER PRIMARY KEY, name TEXT, amount NUMERIC, note TEXT);");
    // One transaction around all the inserts; otherwise each row would be committed by itself.
    Exec(db, "BEGIN");
    sqlite3_stmt* ins = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO w VALUES(?,?,?,?)", -1, &ins, nullptr);
    std::mt19937 rng(7);
    for (long i = 1; i <= records; ++i) {
      const std::string name = Name(rng);
      sqlite3_bind_int64(ins, 1, i);
      // SQLITE_TRANSIENT makes SQLite copy the text, since name is gone after this pass. The
      // literal "note" lives for the whole program, so SQLITE_STATIC will do for it.
      sqlite3_bind_text(ins, 2, name.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_double(ins, 3, double(rng() % 1000000) + 0.25);
      sqlite3_bind_text(ins, 4, "note", -1, SQLITE_STATIC);
      sqlite3_step(ins);
      sqlite3_reset(ins);
    }
    sqlite3_finalize(ins);
    Exec(db, "COMMIT");
    // Created after the rows are in, to match the engine's indexes 2 and 3. The INTEGER PRIMARY
    // KEY is the table's own key and takes the place of index 1.
    Exec(db, "CREATE INDEX w2 ON w(name COLLATE NOCASE, id); CREATE INDEX w3 ON w(amount, id);");
    sqlite3_close(db);
  }
  const std::string run = base.string() + "_peer_run.db";
  fs::copy_file(path, run, fs::copy_options::overwrite_existing);
  // A journal left by an earlier run must not lie beside the fresh copy: SQLite could take it for
  // an unfinished transaction and roll it back into the new file.
  fs::remove(run + "-journal");
  sqlite3* db = nullptr;
  if (sqlite3_open(run.c_str(), &db)) Die("sqlite open");
  Exec(db, sync ? "PRAGMA synchronous=FULL; PRAGMA journal_mode=PERSIST;"
                : "PRAGMA synchronous=OFF; PRAGMA journal_mode=PERSIST;");
  sqlite3_stmt *ins, *note, *key, *del;
  // No BEGIN is issued on this connection, so each statement stepped commits as a transaction of
  // its own, like each save in the engine.
  sqlite3_prepare_v2(db, "INSERT INTO w VALUES(?,?,12.5,'')", -1, &ins, nullptr);
  sqlite3_prepare_v2(db, "UPDATE w SET note=? WHERE id=?", -1, &note, nullptr);
  sqlite3_prepare_v2(db, "UPDATE w SET name=? WHERE id=?", -1, &key, nullptr);
  sqlite3_prepare_v2(db, "DELETE FROM w WHERE id=?", -1, &del, nullptr);
  // The same seed and order of draws as in RunEngine: first the n ids, then the names of the
  // inserts, then those of the key updates. Both sides therefore change the same rows to the same
  // names.
  std::mt19937 rng(11);
  std::vector<long> ids(static_cast<size_t>(n));
  for (long& id : ids) id = 1 + long(rng() % uint32_t(records));
  auto step = [](sqlite3_stmt* s) {
    // None of these statements returns rows, so SQLITE_DONE is the one good result. The reset is
    // needed before the next values can be bound.
    if (sqlite3_step(s) != SQLITE_DONE) Die("sqlite step");
    sqlite3_reset(s);
  };
  Times t;
  auto start = Clock::now();
  for (int i = 0; i < n; ++i) {
    const std::string name = Name(rng);
    sqlite3_bind_int64(ins, 1, records + 1 + i);
    sqlite3_bind_text(ins, 2, name.c_str(), -1, SQLITE_TRANSIENT);
    step(ins);
  }
  t.insert = Since(start);
  start = Clock::now();
  for (int i = 0; i < n; ++i) {
    const std::string v = "changed " + std::to_string(i);
    sqlite3_bind_text(note, 1, v.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(note, 2, ids[size_t(i)]);
    step(note);
  }
  t.note = Since(start);
  start = Clock::now();
  for (int i = 0; i < n; ++i) {
    const std::string name = Name(rng);
    sqlite3_bind_text(key, 1, name.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(key, 2, ids[size_t(i)]);
    step(key);
  }
  t.key = Since(start);
  start = Clock::now();
  for (int i = 0; i < n; ++i) {
    sqlite3_bind_int64(del, 1, records + 1 + i);
    step(del);
  }
  t.remove = Since(start);
  // Statements are finalised first, because sqlite3_close refuses to close a connection that still
  // has some.
  for (sqlite3_stmt* s : {ins, note, key, del}) sqlite3_finalize(s);
  sqlite3_close(db);
  fs::remove(run);
  // In PERSIST mode the journal file outlives its transactions, so it is removed by hand.
  fs::remove(run + "-journal");
  return t;
}
#endif

void Report(const char* what, int n, const Times& ours, const Times* peer) {
  // Brings runs of different lengths to one scale: 1,000 changes in 2.5 s are multiplied by 10 and
  // shown as 25.000 s. n is above zero because main skips other counts.
  const double scale = 10000.0 / n;
  auto line = [&](const char* op, double a, double b) {
    // The ratio is taken from the unscaled times, as the scale would cancel out; above 1 the
    // engine is slower. Without a peer, b is a placeholder 0 and is not divided by.
    if (peer)
      std::printf("%-8s %-22s %10.3f s %10.3f s %8.2f\n", what, op, a * scale, b * scale, a / b);
    else
      std::printf("%-8s %-22s %10.3f s\n", what, op, a * scale);
  };
  line("10,000 inserts", ours.insert, peer ? peer->insert : 0);
  line("10,000 note updates", ours.note, peer ? peer->note : 0);
  line("10,000 key updates", ours.key, peer ? peer->key : 0);
  line("10,000 deletes", ours.remove, peer ? peer->remove : 0);
}

}  // namespace

int main(int argc, char** argv) {
  const long records = argc > 1 ? std::atol(argv[1]) : 1000000;
  const int n = argc > 2 ? std::atoi(argv[2]) : 10000;
  const int nSync = argc > 3 ? std::atoi(argv[3]) : 1000;
  const char* tmp = std::getenv("TMPDIR");
  // The record count in the name keeps tables of different sizes apart, so a table that is found
  // can be reused.
  const fs::path made =
      fs::path(tmp && *tmp ? tmp : "/tmp") / ("dfapi_write_bench_" + std::to_string(records));
  MakeTable(made, records);
  std::printf("%ld records, 3 indexes; figures per 10,000 changes (%d measured, %d with sync)\n",
              records, n, nSync);
  std::printf("%-8s %-22s %12s %12s %8s\n", "", "", "engine", "SQLite", "ratio");
  for (bool sync : {false, true}) {
    const int count = sync ? nSync : n;
    // A count of 0 on the command line leaves that mode out: 0 as the third argument skips the
    // runs with sync.
    if (count <= 0) continue;
    const Times ours = RunEngine(made, records, count, sync);
#ifdef DF_BENCH_SQLITE
    const Times peer = RunSqlite(made, records, count, sync);
    Report(sync ? "sync" : "no sync", count, ours, &peer);
#else
    Report(sync ? "sync" : "no sync", count, ours, nullptr);
#endif
  }
  return 0;
}
