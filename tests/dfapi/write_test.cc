// Changing records through the record engine: a random stream of inserts,
// updates and deletes against an in-memory model on a table whose large keys
// make blocks split, empty and the trees grow often; duplicate keys, unsafe
// indexes and what must stay untouched.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "dfapi/dfapi.h"
#include "dfapi/writer/writer.h"
#include "tests/dfapi/write_fixture.h"

namespace fs = std::filesystem;
using dftest::Drain;
using dftest::Row;

namespace {

// Reads the table in the order of index k through the engine.
std::vector<long> IdsInOrder(int file, int k) {
  std::vector<long> ids;
  dfFileClear(file);
  while (dfRecordFind(file, k, DF_FIND_GT) == 0) ids.push_back(dftest::Id(file));
  Drain();
  return ids;
}

std::vector<long> ModelOrder(const std::map<long, Row>& model, int k) {
  std::vector<std::pair<std::tuple<long, std::string, long>, long>> v;
  for (const auto& [id, r] : model) {
    if (k == 1) v.push_back({{id, "", 0}, id});
    if (k == 2) v.push_back({{0, r.name, id}, id});
    if (k == 3) v.push_back({{-r.amount, r.name, 0}, id});
  }
  std::sort(v.begin(), v.end());
  std::vector<long> out;
  for (auto& p : v) out.push_back(p.second);
  return out;
}

TEST(RecordChanges, RandomStreamMatchesTheModel) {
  const test_support::TempDir tmp("dfwrite-model");
  const fs::path dir = tmp.path();
  dftest::MakeTable(dir, 1);
  dftest::Open(dir);
  int file = 0;
  ASSERT_EQ(dfFileOpen("t", 0, &file), 0);
  Drain();
  const std::vector<uint8_t> headBefore = dftest::ReadFile(dir / "t.dat");

  std::mt19937 rng(20261224);
  std::map<long, Row> model;
  int levelsSeen = 0;
  for (int step = 0; step < 1500; ++step) {
    const int op = int(rng() % 10);
    const long id = long(rng() % 400) + 1;
    Row row{dftest::Name(rng), long(rng() % 101) - 50};
    const bool have = model.count(id) != 0;
    if (have && rng() % 2) row.name = model[id].name;  // an update that moves some indexes only
    // Index 3 (AMOUNT, NAME) refuses a pair another record has.
    bool taken = false;
    for (const auto& [other, r] : model) taken |= other != id && r == row;
    std::string what;
    if (!have && op < 6) {
      what = "insert " + std::to_string(id);
      const auto files = taken ? dftest::Snapshot(dir) : decltype(dftest::Snapshot(dir))();
      ASSERT_EQ(dftest::Insert(file, id, row), taken ? 28 : 0) << what << ": " << Drain();
      if (taken) {
        Drain();
        ASSERT_EQ(dftest::Snapshot(dir), files) << what;
      } else {
        model[id] = row;
      }
    } else if (have && op < 8) {
      what = "update " + std::to_string(id);
      ASSERT_EQ(dftest::FindId(file, id), 0) << what;
      ASSERT_EQ(dftest::Put(file, row), 0);
      ASSERT_EQ(dfRecordSave(file), taken ? 28 : 0) << what << ": " << Drain();
      if (taken)
        Drain();
      else
        model[id] = row;
    } else if (have) {
      what = "delete " + std::to_string(id);
      ASSERT_EQ(dftest::FindId(file, id), 0) << what;
      ASSERT_EQ(dfRecordDelete(file), 0) << what << ": " << Drain();
      model.erase(id);
    } else {
      continue;
    }
    const std::string problems = dftest::Check(dir);
    ASSERT_EQ(problems, "") << "after step " << step << ", " << what;
    ASSERT_EQ(dfAttributeGetNumeric(file, 0, 0, DF_ATTR_RECORD_COUNT), long(model.size()));
    if (step % 25 == 0 || step > 1450) {
      for (int k = 1; k <= 3; ++k)
        ASSERT_EQ(IdsInOrder(file, k), ModelOrder(model, k)) << "index " << k << " step " << step;
    }
    levelsSeen = std::max(levelsSeen, int(dfAttributeGetNumeric(file, 2, 0, DF_ATTR_INDEX_LEVELS)));
  }
  // The large-key index started with one level and grew by whole rebuilds.
  EXPECT_GE(levelsSeen, 3);
  // A fresh reader sees the same.
  dfFileCloseAll(0);
  ASSERT_EQ(dfFileOpen("t", 0, &file), 0);
  EXPECT_EQ(Drain(), 0);
  for (int k = 1; k <= 3; ++k) EXPECT_EQ(IdsInOrder(file, k), ModelOrder(model, k)) << k;
  for (const auto& [id, r] : model) {
    ASSERT_EQ(dftest::FindId(file, id), 0) << id;
    EXPECT_EQ(dftest::Get(file), r) << id;
  }
  dfFileCloseAll(0);
  // Bytes the engine does not own are as they were: the header after the
  // counters, and record 0.
  const std::vector<uint8_t> headAfter = dftest::ReadFile(dir / "t.dat");
  ASSERT_GE(headAfter.size(), size_t(0x0C00 + 512));
  EXPECT_TRUE(std::equal(headBefore.begin() + 12, headBefore.begin() + 0x0C00 + 32,
                         headAfter.begin() + 12));
  EXPECT_FALSE(fs::exists(dir / "t.k2.tmp"));
  fs::remove_all(dir);
}

// Changes inside transactions are held back until the transaction ends or
// sets a mark: transactions of many changes (the same records changed again,
// blocks split, reads that miss the caches of a table that grows) read their
// own changes, and a commit, an abort or an undo to a mark leaves the files
// as the model says.
TEST(RecordChanges, TransactionsOfManyChangesMatchTheModel) {
  const test_support::TempDir tmp("dfwrite-txn");
  const fs::path dir = tmp.path();
  dftest::MakeTable(dir, 1);
  dftest::Open(dir);
  int file = 0;
  ASSERT_EQ(dfFileOpen("t", 0, &file), 0);
  Drain();
  std::mt19937 rng(20270104);
  std::map<long, Row> model;
  for (int txn = 0; txn < 80; ++txn) {
    SCOPED_TRACE("transaction " + std::to_string(txn));
    const std::map<long, Row> atStart = model;
    std::map<long, Row> atMark;
    const int changes = 5 + int(rng() % 40), markAt = int(rng() % 60);
    ASSERT_EQ(dfTransactionStart(), 0);
    for (int i = 0; i < changes; ++i) {
      if (i == markAt) {
        ASSERT_EQ(dfTransactionMark(), 0) << Drain();
        atMark = model;
      }
      const long id = long(rng() % 300) + 1;
      Row row{dftest::Name(rng), long(rng() % 101) - 50};
      bool taken = false;
      for (const auto& [other, r] : model) taken |= other != id && r == row;
      if (model.count(id) == 0) {
        ASSERT_EQ(dftest::Insert(file, id, row), taken ? 28 : 0) << Drain();
        if (!taken) model[id] = row;
      } else if (rng() % 3 != 0) {
        ASSERT_EQ(dftest::FindId(file, id), 0);
        ASSERT_EQ(dftest::Put(file, row), 0);
        ASSERT_EQ(dfRecordSave(file), taken ? 28 : 0) << Drain();
        if (!taken) model[id] = row;
      } else {
        ASSERT_EQ(dftest::FindId(file, id), 0);
        ASSERT_EQ(dfRecordDelete(file), 0) << Drain();
        model.erase(id);
      }
      Drain();
      // The transaction reads what it changed.
      const long probe = long(rng() % 300) + 1;
      ASSERT_EQ(dftest::FindId(file, probe) == 0, model.count(probe) != 0) << probe;
      if (model.count(probe) != 0) {
        ASSERT_EQ(dftest::Get(file), model[probe]) << probe;
      }
      Drain();
    }
    const int end = int(rng() % 4);
    if (end == 0) {
      {
        const int rc = dfTransactionAbort();
        std::string text;
        Drain(&text);
        ASSERT_EQ(rc, 0) << text;
      }
      model = atStart;
    } else {
      if (end == 1 && markAt < changes) {
        ASSERT_EQ(dfTransactionUndoToMark(), 0) << Drain();
        model = atMark;
      }
      ASSERT_EQ(dfTransactionCommit(), 0) << Drain();
    }
    ASSERT_EQ(dftest::Check(dir), "");
    for (int k = 1; k <= 3; ++k) ASSERT_EQ(IdsInOrder(file, k), ModelOrder(model, k)) << k;
  }
  // A fresh reader sees the same records.
  dfFileCloseAll(0);
  ASSERT_EQ(dfFileOpen("t", 0, &file), 0);
  EXPECT_EQ(Drain(), 0);
  for (const auto& [id, r] : model) {
    ASSERT_EQ(dftest::FindId(file, id), 0) << id;
    EXPECT_EQ(dftest::Get(file), r) << id;
  }
  dfFileCloseAll(0);
}

TEST(RecordChanges, RefusedChangesLeaveEveryFileAsItWas) {
  const test_support::TempDir tmp("dfwrite-refused");
  const fs::path dir = tmp.path();
  dftest::MakeTable(dir, 1);  // one level: block 0 is the leaf
  dftest::Open(dir);
  int file = 0;
  ASSERT_EQ(dfFileOpen("t", 0, &file), 0);
  Drain();
  ASSERT_EQ(dftest::Insert(file, 1, {"ALPHAA", 5}), 0);
  ASSERT_EQ(dftest::Insert(file, 2, {"BRAVOO", 6}), 0);
  const auto before = dftest::Snapshot(dir);

  struct Case {
    const char* what;
    int expect;
    std::function<int()> run;
  };
  const Case cases[] = {
      {"a new record with a key taken in index 1", 28,
       [&] {
         return dftest::Insert(file, 2, {"CHARLI", 7});
       }},
      {"an update onto the key of another record in index 3 only", 28,
       [&] {
         if (dftest::FindId(file, 2)) return -1;
         dftest::Put(file, {"ALPHAA", 5});
         return dfRecordSave(file);
       }},
      {"delete with no record in the buffer", 71,
       [&] {
         dfFileClear(file);
         return dfRecordDelete(file);
       }},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.run(), c.expect) << c.what;
    std::string text;
    Drain(&text);
    EXPECT_EQ(dftest::Snapshot(dir), before) << c.what;
  }
  // A .DAT without write permission is protected, whoever asks.
  fs::permissions(dir / "t.dat",
                  fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  EXPECT_EQ(dftest::Insert(file, 7, {"ECHOOO", 8}), 65);
  ASSERT_EQ(dftest::FindId(file, 1), 0);
  EXPECT_EQ(dfRecordSave(file), 66);
  EXPECT_EQ(dfRecordDelete(file), 63);
  Drain();
  EXPECT_EQ(dftest::Snapshot(dir), before);
  fs::permissions(dir / "t.dat", fs::perms::owner_write, fs::perm_options::add);
  // An index that disagrees with the records is never changed.
  dfFileCloseAll(0);
  {
    std::vector<uint8_t> k3 = dftest::ReadFile(dir / "t.k3");
    k3[4] ^= 0x01;  // the first key of the only leaf
    dftest::WriteFile(dir / "t.k3", k3);
  }
  const auto damaged = dftest::Snapshot(dir);
  ASSERT_EQ(dfFileOpen("t", 0, &file), 0);
  Drain();
  ASSERT_EQ(dfAttributeGetNumeric(file, 3, 0, DF_ATTR_INDEX_UNUSABLE), 1);
  EXPECT_EQ(dftest::Insert(file, 9, {"DELTAA", 1}), 22);
  std::string text;
  Drain(&text);
  EXPECT_NE(text.find("index 3"), std::string::npos) << text;
  EXPECT_EQ(dftest::Snapshot(dir), damaged);
  dfFileCloseAll(0);
  fs::remove_all(dir);
}

}  // namespace

namespace {

// The table's records by ID, read through index 1.
std::map<long, Row> ReadAll(int file) {
  std::map<long, Row> out;
  dfFileClear(file);
  while (dfRecordFind(file, 1, DF_FIND_GT) == 0) out[dftest::Id(file)] = dftest::Get(file);
  Drain();
  return out;
}

// The child of the kill test: groups of one to three changes (now and then
// forty, whose writes are held back and made in batches), each group a
// transaction, logged as done (B, one O line per change with its result, C
// after the commit returned). A mark now and then makes the writes held
// back so far, so that kills also find a transaction's journal on disk
// while it goes on. Never returns.
[[noreturn]] void ChangeForever(const fs::path& dir, unsigned seed, int log) {
  dftest::Open(dir);
  int file = 0;
  if (dfFileOpen("t", 0, &file) != 0) _exit(3);
  std::mt19937 rng(seed);
  auto say = [&](const std::string& s) {
    if (write(log, s.data(), s.size()) != ssize_t(s.size())) _exit(4);
  };
  for (;;) {
    const int n = rng() % 8 == 0 ? 40 : 1 + int(rng() % 3);
    dfTransactionStart();
    say("B\n");
    for (int i = 0; i < n; ++i) {
      const long id = long(rng() % 300) + 1;
      const Row row{dftest::Name(rng), long(rng() % 101) - 50};
      char kind;
      int rc;
      if (dftest::FindId(file, id) == 0) {
        if (rng() % 3 == 0) {
          kind = 'D';
          rc = dfRecordDelete(file);
        } else {
          kind = 'U';
          dftest::Put(file, row);
          rc = dfRecordSave(file);
        }
      } else {
        kind = 'I';
        rc = dftest::Insert(file, id, row);
      }
      Drain();
      say(std::string("O ") + kind + " " + std::to_string(id) + " " + row.name + " " +
          std::to_string(row.amount) + " " + std::to_string(rc) + "\n");
      if (rng() % 4 == 0 && dfTransactionMark() != 0) _exit(6);
    }
    if (dfTransactionCommit() != 0) _exit(5);
    say("C\n");
  }
}

// Applies the logged groups: every committed one to *model, the one whose
// commit was not logged to *pending (a copy of the model with it applied).
void Replay(const std::string& text, std::map<long, Row>* model, std::map<long, Row>* pending) {
  std::map<long, Row> group = *model;
  bool open = false;
  size_t at = 0;
  while (true) {
    const size_t end = text.find('\n', at);
    if (end == std::string::npos) break;
    const std::string line = text.substr(at, end - at);
    at = end + 1;
    if (line == "B") {
      group = *model;
      open = true;
    } else if (line == "C") {
      *model = group;
      open = false;
    } else if (line.size() > 2 && line[0] == 'O') {
      char kind;
      long id, amount;
      int rc;
      char name[16];
      if (std::sscanf(line.c_str(), "O %c %ld %15s %ld %d", &kind, &id, name, &amount, &rc) != 5)
        continue;
      if (rc != 0) continue;
      if (kind == 'D')
        group.erase(id);
      else
        group[id] = Row{name, amount};
    }
  }
  *pending = open ? group : *model;
}

TEST(RecordChanges, KilledWriterIsUndoneByTheNextOpener) {
  const test_support::TempDir tmp("dfwrite-kill");
  const fs::path dir = tmp.path();
  dftest::MakeTable(dir, 1);
  const fs::path logPath = dir / "changes.log";
  std::mt19937 rng(424242);
  std::map<long, Row> model;
  int undone = 0, kept = 0, interrupted = 0;
  size_t changes = 0;
  for (int round = 0; round < 40; ++round) {
    const int log = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0600);
    ASSERT_GE(log, 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) ChangeForever(dir, unsigned(rng()), log);
    close(log);
    // The delay counts from the child's first transaction, not from its
    // start, which a loaded machine can stretch past the delay.
    const auto started = std::chrono::steady_clock::now();
    while (fs::file_size(logPath) == 0 &&
           std::chrono::steady_clock::now() - started < std::chrono::seconds(60))
      usleep(1000);
    usleep(useconds_t(5000 + rng() % 60000));
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended on its own: " << status;

    std::ifstream in(logPath);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    std::map<long, Row> pending;
    Replay(text, &model, &pending);
    changes += size_t(std::count(text.begin(), text.end(), 'O'));

    // The next opener finds the journal the child left and undoes it.
    {
      const std::vector<uint8_t> j = dftest::ReadFile(dir / "t.jnl");
      if (j.size() >= 4100 && std::memcmp(&j[4096], "JSEG", 4) == 0) ++interrupted;
    }
    dftest::Open(dir);
    int file = 0;
    ASSERT_EQ(dfFileOpen("t", 0, &file), 0) << Drain();
    Drain();
    const std::map<long, Row> now = ReadAll(file);
    dfFileCloseAll(0);
    ASSERT_EQ(dftest::Check(dir), "") << "round " << round;
    if (now == model) {
      ++undone;
    } else {
      ASSERT_EQ(now, pending) << "round " << round << ": neither the committed state nor the "
                              << "one with the last transaction";
      model = pending;
      ++kept;
    }
  }
  // Most kills fell inside a transaction, with its journal written.
  EXPECT_GT(interrupted, 10) << changes << " changes, " << undone << " kept as committed, " << kept
                             << " with the last commit";
  EXPECT_FALSE(fs::exists(dir / "t.k1.tmp"));
  fs::remove_all(dir);
}

// Records added in a transaction hold their writes back. With caches too
// small for the indexes, the held writes are made whenever a page must be
// read again: every read inside the transaction still sees each row added,
// an abort leaves the table as it was, a commit keeps every row, and a
// process killed after such writes leaves a journal the next opener undoes.
TEST(RecordChanges, AddedRecordsHeldBackWithSmallCaches) {
  const test_support::TempDir tmp("dfwrite-held");
  const fs::path dir = tmp.path();
  dftest::MakeTable(dir, 1000);
  constexpr long kRows = 900;
  auto row = [](long id) {
    // Long names spread index 2 over many blocks.
    return Row{std::string(150, char('a' + id % 26)) + std::to_string(id), id % 90};
  };
  auto openSmall = [&](int* file) {
    dftest::Open(dir);
    ASSERT_EQ(dfAttributeSetNumeric(0, 0, 0, DF_ATTR_CACHE_LIMIT, 1), 0);
    ASSERT_EQ(dfFileOpen("t", 0, file), 0) << Drain();
  };
  std::map<long, Row> model;
  for (long id = 1; id <= kRows; ++id) model[id] = row(id);
  for (const bool commit : {false, true}) {
    SCOPED_TRACE(commit ? "commit" : "abort");
    int file = 0;
    openSmall(&file);
    ASSERT_EQ(dfTransactionStart(), 0);
    for (long id = 1; id <= kRows; ++id) {
      ASSERT_EQ(dftest::Insert(file, id, row(id)), 0) << id << ": " << Drain();
      if (id % 150 == 0) {
        ASSERT_EQ(dftest::FindId(file, id / 2), 0) << Drain();
        EXPECT_EQ(dftest::Get(file), row(id / 2));
      }
    }
    EXPECT_EQ(ReadAll(file).size(), size_t(kRows));
    ASSERT_EQ(commit ? dfTransactionCommit() : dfTransactionAbort(), 0) << Drain();
    EXPECT_EQ(ReadAll(file), (commit ? model : std::map<long, Row>()));
    dfFileCloseAll(0);
    ASSERT_EQ(dftest::Check(dir), "");
  }

  // Killed in the middle of a transaction of additions (ids above those
  // committed), after some of its writes were made.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(ready[0]);
    int file = 0;
    dftest::Open(dir);
    dfAttributeSetNumeric(0, 0, 0, DF_ATTR_CACHE_LIMIT, 1);
    if (dfFileOpen("t", 0, &file) != 0) _exit(3);
    // Room for new ids: the committed rows go first, in the transaction.
    dfTransactionStart();
    for (long id = 1; id <= kRows; ++id) {
      if (dftest::FindId(file, id) != 0 || dfRecordDelete(file) != 0) _exit(4);
    }
    for (long id = 1;; id = id % kRows + 1) {
      if (dftest::Insert(file, id, row(id + 1)) != 0) _exit(5);
      if (id == kRows / 2 && write(ready[1], "x", 1) != 1) _exit(6);
      if (id == kRows) {
        for (long d = 1; d <= kRows; ++d) {
          if (dftest::FindId(file, d) != 0 || dfRecordDelete(file) != 0) _exit(7);
        }
      }
    }
  }
  close(ready[1]);
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1) << "the child did not get half way";
  close(ready[0]);
  kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  const std::vector<uint8_t> j = dftest::ReadFile(dir / "t.jnl");
  EXPECT_TRUE(j.size() >= 4100 && std::memcmp(&j[4096], "JSEG", 4) == 0)
      << "no change of the transaction reached the files";
  int file = 0;
  dftest::Open(dir);
  ASSERT_EQ(dfFileOpen("t", 0, &file), 0) << Drain();
  EXPECT_EQ(ReadAll(file), model);
  dfFileCloseAll(0);
  EXPECT_EQ(dftest::Check(dir), "");
}

// A write held back that fails (here a file-size limit standing in for a
// full disk) leaves the file without bytes the caches show: from then on a
// read inside the transaction fails with the write error, never answering
// from the file as it was, and the abort leaves the table as before.
TEST(RecordChanges, FailedHeldWriteFailsTheReadsAfterIt) {
  const test_support::TempDir tmp("dfwrite-heldfail");
  const fs::path dir = tmp.path();
  dftest::MakeTable(dir, 2000);
  auto row = [](long id) {
    return Row{std::string(150, char('a' + id % 26)) + std::to_string(id), id % 90};
  };
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    signal(SIGXFSZ, SIG_IGN);
    int file = 0;
    dftest::Open(dir);
    dfAttributeSetNumeric(0, 0, 0, DF_ATTR_CACHE_LIMIT, 1);
    if (dfFileOpen("t", 0, &file) != 0) _exit(3);
    const rlimit limit{256 << 10, 256 << 10};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(4);
    dfTransactionStart();
    long added = 0;
    while (added < 1500 && dftest::Insert(file, added + 1, row(added + 1)) == 0) ++added;
    int failed = 0;
    for (long id = 1; id <= added; ++id) {
      const int e = dftest::FindId(file, id);
      if (e == 0 && !(dftest::Get(file) == row(id))) _exit(5);  // a wrong record
      if (e != 0 && dftest::Drain() != 4117) _exit(6);          // not the write's error
      failed += e != 0;
    }
    if (added == 1500 && failed == 0) _exit(7);  // the limit was never met
    dftest::Drain();
    dfTransactionAbort();
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  ASSERT_EQ(WEXITSTATUS(status), 0);
  int file = 0;
  dftest::Open(dir);
  ASSERT_EQ(dfFileOpen("t", 0, &file), 0) << Drain();
  EXPECT_EQ(ReadAll(file), (std::map<long, Row>()));
  dfFileCloseAll(0);
  EXPECT_EQ(dftest::Check(dir), "");
}

}  // namespace

namespace {

// Two processes insert into one table at once (and a reader in a third
// reads along): every row of both is there and every index is valid.
TEST(RecordChanges, TwoProcessesInsertingLoseNothing) {
  const test_support::TempDir tmp("dfwrite-two");
  const fs::path dir = tmp.path();
  dftest::MakeTable(dir, 1);
  constexpr int kEach = 250;
  pid_t kids[2];
  for (int w = 0; w < 2; ++w) {
    kids[w] = fork();
    ASSERT_GE(kids[w], 0);
    if (kids[w] == 0) {
      dftest::Open(dir);
      int file = 0;
      if (dfFileOpen("t", 0, &file) != 0) _exit(3);
      std::mt19937 rng{unsigned(w)};
      for (int i = 0; i < kEach; ++i) {
        const long id = 1 + 2 * i + w;
        // Names repeat but never with the same amount in both writers.
        if (dftest::Insert(file, id, {dftest::Name(rng), w ? -1 - long(i) : long(i)}) != 0)
          _exit(10 + Drain() % 200);
        // Some of the rows are changed again, moving their keys.
        if (i % 5 == 0 &&
            (dftest::Put(file, {dftest::Name(rng), w ? -300 - long(i) : 300 + long(i)}) != 0 ||
             dfRecordSave(file) != 0))
          _exit(20);
      }
      _exit(0);
    }
  }
  // Meanwhile a reader here: whatever it sees must be whole rows in order.
  dftest::Open(dir);
  int file = 0;
  ASSERT_EQ(dfFileOpen("t", 0, &file), 0);
  Drain();
  for (int pass = 0; pass < 20; ++pass) {
    std::vector<long> ids;
    dfFileClear(file);
    while (dfRecordFind(file, 1, DF_FIND_GT) == 0) ids.push_back(dftest::Id(file));
    std::string text;
    const int e = Drain(&text);
    EXPECT_TRUE(e == 0 || e == 42) << text;  // 42: the end of the table
    EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end())) << "pass " << pass;
    usleep(2000);
  }
  for (pid_t k : kids) {
    int status = 0;
    waitpid(k, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  EXPECT_EQ(dftest::Check(dir), "");
  const std::map<long, Row> all = ReadAll(file);
  EXPECT_EQ(all.size(), size_t(2 * kEach));
  EXPECT_EQ(dfAttributeGetNumeric(file, 0, 0, DF_ATTR_RECORD_COUNT), 2 * kEach);
  for (int k = 2; k <= 3; ++k) EXPECT_EQ(IdsInOrder(file, k).size(), size_t(2 * kEach)) << k;
  dfFileCloseAll(0);
  fs::remove_all(dir);
}

// A process that has the table open from before it had a journal looks for
// one only now and then. A change another process has finished must be seen
// at once all the same: whichever writer changes the table first after the
// journal appears gives such readers the time to find it, also when another
// made the journal (and is still waiting), or a killed one left it empty.
TEST(RecordChanges, ChangeJustAfterTheJournalAppearsIsSeen) {
  for (const bool leftEmpty : {false, true}) {
    SCOPED_TRACE(leftEmpty ? "empty journal left" : "journal made by another writer");
    const test_support::TempDir tmp("dfwrite-probe");
    const fs::path dir = tmp.path();
    dftest::MakeTable(dir, 1);
    // Writers 1 and 2 each insert their id when told, then end.
    std::vector<pid_t> kids;
    std::vector<int> go;
    for (long id : {1L, 2L}) {
      if (leftEmpty && id == 1) continue;
      int p[2];
      ASSERT_EQ(pipe(p), 0);
      const pid_t k = fork();
      ASSERT_GE(k, 0);
      if (k == 0) {
        close(p[1]);
        char c;
        if (read(p[0], &c, 1) != 1) _exit(2);
        dftest::Open(dir);
        int file = 0;
        if (dfFileOpen("t", 0, &file) != 0) _exit(3);
        _exit(dftest::Insert(file, id, {"w", id}) == 0 ? 0 : 4);
      }
      close(p[0]);
      kids.push_back(k);
      go.push_back(p[1]);
    }
    dftest::Open(dir);
    int file = 0;
    ASSERT_EQ(dfFileOpen("t", 0, &file), 0);
    dfFileClear(file);
    EXPECT_NE(dfRecordFind(file, 1, DF_FIND_GT), 0);  // looked: no journal, no rows
    Drain();
    // A writer killed just after it made the file leaves it empty.
    if (leftEmpty) dftest::WriteFile(dir / "t.jnl", {});
    // The first writer makes the journal and waits for this reader; the
    // second, told a little later, finds it made and changes at once.
    for (size_t i = 0; i < go.size(); ++i) {
      if (i > 0) usleep(30000);
      ASSERT_EQ(write(go[i], "x", 1), 1);
      close(go[i]);
    }
    int status = 0;
    ASSERT_EQ(waitpid(kids.back(), &status, 0), kids.back());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(dftest::FindId(file, 2), 0) << "the finished insert is not seen: " << Drain();
    for (size_t i = 0; i + 1 < kids.size(); ++i) {
      ASSERT_EQ(waitpid(kids[i], &status, 0), kids[i]);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    EXPECT_EQ(ReadAll(file).size(), kids.size());
    dfFileCloseAll(0);
  }
}

// Another process changes the table's indexes while this one has it open:
// this one takes up the new definition at its next change, so that every
// index it writes afterwards is the table's, and none is left out.
TEST(RecordChanges, IndexAddedByAnotherProcessIsKeptUpToDate) {
  const test_support::TempDir tmp("dfwrite-redefine");
  const fs::path dir = tmp.path();
  dftest::MakeTable(dir, 1);
  dftest::Open(dir);
  int file = 0;
  ASSERT_EQ(dfFileOpen("t", 0, &file), 0);
  Drain();
  for (long id = 1; id <= 20; ++id)
    ASSERT_EQ(dftest::Insert(file, id, {"N" + std::to_string(id % 7), id}), 0);
  const pid_t kid = fork();
  ASSERT_GE(kid, 0);
  if (kid == 0) {
    dfDeinitialize();
    dftest::Open(dir);
    int f = 0;
    if (dfFileOpen("t", 0, &f) != 0) _exit(3);
    int made = 0;
    if (dfStructureStart(f) || dfIndexDelete(f, 3) || dfIndexCreate(f, &made) || made != 3 ||
        dfAttributeSetNumeric(f, 3, 0, DF_ATTR_INDEX_SEGMENTS, 2) ||
        dfAttributeSetNumeric(f, 3, 1, DF_ATTR_SEGMENT_FIELD, 3) ||
        dfAttributeSetNumeric(f, 3, 2, DF_ATTR_SEGMENT_FIELD, 1) || dfIndexCreate(f, &made) ||
        made != 4 || dfAttributeSetNumeric(f, 4, 0, DF_ATTR_INDEX_SEGMENTS, 1) ||
        dfAttributeSetNumeric(f, 4, 1, DF_ATTR_SEGMENT_FIELD, 1) || dfStructureEnd(f, 0, "", 0))
      _exit(10 + Drain() % 200);
    _exit(0);
  }
  int status = 0;
  waitpid(kid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  for (long id = 21; id <= 40; ++id)
    ASSERT_EQ(dftest::Insert(file, id, {"M" + std::to_string(id % 5), -id}), 0);
  ASSERT_EQ(dftest::FindId(file, 5), 0);
  ASSERT_EQ(dfRecordDelete(file), 0);
  EXPECT_EQ(Drain(), 0);
  EXPECT_EQ(dfAttributeGetNumeric(file, 4, 0, DF_ATTR_INDEX_SEGMENTS), 1);
  EXPECT_EQ(dfAttributeGetNumeric(file, 3, 0, DF_ATTR_INDEX_SEGMENTS), 2);
  EXPECT_EQ(dftest::Check(dir), "");
  for (int k = 1; k <= 4; ++k) EXPECT_EQ(IdsInOrder(file, k).size(), 39u) << k;
  dfFileCloseAll(0);
  fs::remove_all(dir);
}

// A change that cannot have the table's lock in time gives 4106 and
// changes nothing.
TEST(RecordChanges, LockHeldTooLongGives4106) {
  const test_support::TempDir tmp("dfwrite-lock");
  const fs::path dir = tmp.path();
  dftest::MakeTable(dir, 1000);
  dftest::Open(dir);
  int file = 0;
  ASSERT_EQ(dfFileOpen("t", 0, &file), 0);
  Drain();
  ASSERT_EQ(dftest::Insert(file, 1, {"ALPHAA", 1}), 0);
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Holds the table in an open transaction.
    dftest::Open(dir);
    int f = 0;
    if (dfFileOpen("t", 0, &f) != 0) _exit(3);
    dfTransactionStart();
    if (dftest::Insert(f, 2, {"BRAVOO", 2}) != 0) _exit(4);
    if (write(ready[1], "x", 1) != 1) _exit(5);
    pause();
    _exit(0);
  }
  char c;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  auto before = dftest::Snapshot(dir);
  ASSERT_EQ(dfAttributeSetNumeric(0, 0, 0, DF_ATTR_LOCK_TIMEOUT, 300), 0);
  EXPECT_EQ(dftest::Insert(file, 3, {"CHARLI", 3}), 4106);
  std::string text;
  Drain(&text);
  EXPECT_NE(text.find("another program"), std::string::npos) << text;
  // A reader waits as long, then is refused the half-made change as well.
  dfFileClear(file);
  EXPECT_EQ(dfRecordFind(file, 1, DF_FIND_GT), 4106);
  Drain();
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  EXPECT_EQ(dftest::Snapshot(dir)["t.k1"], before["t.k1"]);
  // The dead child's insert is undone when the table is next read.
  EXPECT_EQ(ReadAll(file).size(), 1u);
  EXPECT_EQ(dftest::Check(dir), "");
  dfFileCloseAll(0);
  fs::remove_all(dir);
}

// A table kept near empty while rows come and go, one at a time on an
// empty table and in batches beside a few rows that stay: its index files
// stay within a small bound of what the live keys need (emptied blocks do
// not pile up), and the table stays sound with its live rows findable.
TEST(RecordChanges, ChurnKeepsIndexFilesSmall) {
  const test_support::TempDir tmp("dfwrite-churn");
  const fs::path dir = tmp.path();
  dftest::MakeTable(dir, 100000);
  dftest::Open(dir);
  int file = 0;
  ASSERT_EQ(dfFileOpen("t", 0, &file), 0);
  Drain();
  auto indexBytes = [&] {
    uintmax_t total = 0;
    for (int k = 1; k <= 3; ++k) total += fs::file_size(dir / ("t.k" + std::to_string(k)));
    return total;
  };
  const uintmax_t start = indexBytes();
  uintmax_t largest = 0;
  std::mt19937 rng(29);
  long pairs = 0;
  auto churn = [&](long count, int batch) {
    std::vector<long> ids;
    for (long i = 0; i < count; i += batch) {
      ids.clear();
      for (int b = 0; b < batch; ++b) {
        const long id = 10 + long(rng() % 990);
        const int e = dftest::Insert(file, id, {dftest::Name(rng), long(rng() % 199) - 99});
        std::string why;
        Drain(&why);
        if (e == 0) {
          ids.push_back(id);
        } else if (e != 28) {  // a key another row of the batch has
          ADD_FAILURE() << e << " " << why;
          return;
        }
      }
      for (long id : ids) {
        ASSERT_EQ(dftest::FindId(file, id), 0) << id;
        ASSERT_EQ(dfRecordDelete(file), 0) << id << ": " << Drain();
        ++pairs;
      }
      if (i % 1000 < batch) largest = std::max(largest, indexBytes());
    }
  };
  churn(50000, 1);
  ASSERT_EQ(dfAttributeGetNumeric(file, 0, 0, DF_ATTR_RECORD_COUNT), 0);
  for (long id = 1; id <= 3; ++id)
    ASSERT_EQ(dftest::Insert(file, id, {"KEPT" + std::to_string(id), id}), 0);
  churn(50000, 20);
  const uintmax_t end = indexBytes();
  std::printf("index files: %ju bytes empty, %ju after %ld insert+delete pairs (largest %ju)\n",
              start, end, pairs, largest);
  // A few blocks of each of the three files, with the slack a compaction allows.
  EXPECT_LE(largest, uintmax_t(3 * 100 * 1024));
  EXPECT_EQ(dftest::Check(dir), "");
  for (long id = 1; id <= 3; ++id) {
    ASSERT_EQ(dftest::FindId(file, id), 0) << id;
    EXPECT_EQ(dftest::Get(file).name, "KEPT" + std::to_string(id));
  }
  EXPECT_EQ(dfAttributeGetNumeric(file, 0, 0, DF_ATTR_RECORD_COUNT), 3);
  dfFileCloseAll(0);
  fs::remove_all(dir);
}

}  // namespace
