// Opening and closing sessions on the stand-in engine: driver keys, the
// collating file, finding and loading the library, private copies for
// threaded processes, the file-list check, login and the trace.
#include <dirent.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "storage/internal.h"
#include "tests/storage/fixture.h"

namespace {

using storage::IsamSession;
using storage::MessageId;
using storage_test::Keys;
using storage_test::KeyScope;
using storage_test::Open;
using storage_test::TempDir;

// The one-table database that SetUp writes for a SessionTest. Each field line gives name, type,
// length, decimals and offset, so NAME fills 30 bytes from offset 1 and NUMBER starts at 31. An
// opened table puts the record number in front of these fields: it has three columns and NUMBER is
// columns[2], while the engine's own calls address NAME as field 1. The thread tests below depend
// on both numberings.
constexpr char kDefinition[] =
    "file 1 CUSTOMER customer\n"
    "field NAME 0 30 0 1\n"
    "field NUMBER 1 6 0 31\n";

// Collects the entries whose names start with APID. A directory that cannot be opened gives an
// empty list, the same result as one without such entries.
std::vector<std::string> Copies(const std::string& dir) {
  std::vector<std::string> out;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (strncmp(e->d_name, "APID", 4) == 0) out.push_back(e->d_name);
    closedir(d);
  }
  // readdir promises no order, and callers compare the whole list with a fixed one.
  std::sort(out.begin(), out.end());
  return out;
}

// Points TMPDIR at a directory of the test for the scope.
struct TmpScope {
  // Declared first, so it is destroyed last: TMPDIR is already restored by the destructor body
  // when the directory object goes.
  TempDir dir;
  // Read by the member initialiser, which runs before the constructor body replaces the variable.
  // A variable that was not set is remembered as empty text.
  std::string old = storage_test::Keys().Variable("TMPDIR").value_or("");
  TmpScope() { storage_test::Keys().SetVariable("TMPDIR", dir.path()); }
  ~TmpScope() { storage_test::Keys().SetVariable("TMPDIR", old); }
};

class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override { storage_test::WriteFakeDatabase(db, kDefinition); }
  TempDir db;
  KeyScope keys{DF_FAKE_DAC_DIR};
};

TEST_F(SessionTest, OpensAndCloses) {
  IsamSession* session = nullptr;
  std::string message;
  // The count covers the whole process, so the test compares with this starting value instead of
  // assuming zero.
  int32_t before = storage::OpenSessionCount();
  ASSERT_EQ(Open(db.path(), &session, &message), 0) << message;
  ASSERT_NE(session, nullptr);
  EXPECT_EQ(message, "");
  EXPECT_STREQ(storage::ISAMDatabase(session), db.path().c_str());
  // 4096 belongs to the library named libztdac2.so; LibraryGenerationsAndMissingLibrary shows 255
  // for the older name.
  EXPECT_EQ(session->fileNumberLimit, 4096);
  EXPECT_EQ(session->typeCount, 19);
  EXPECT_EQ(session->txnCapable, 1);
  EXPECT_EQ(session->txnIsolationOptions, 2u);  // read committed
  EXPECT_NE(session->security, nullptr);
  EXPECT_EQ(storage::OpenSessionCount(), before + 1);
  // The security file is created beside the file list.
  EXPECT_EQ(access((db / "ZTDF.SEC").c_str(), F_OK), 0);
  EXPECT_EQ(storage::ISAMClose(session), 0);
  EXPECT_EQ(storage::OpenSessionCount(), before);
}

// Each row sets all three keys, so no value carries over from the row before. The rows also show
// that spelling is loose: "Session" and "endofsession" are different policies, "yes" turns
// simulation on while "N" and empty text leave it off, and "l" is enough for lower case.
// Simulation moves two settings together: the default isolation goes from 2 to 1 and
// multipleActiveTxn from 0 to 1.
TEST_F(SessionTest, DriverKeysBecomeSettings) {
  struct Case {
    const char* deinitialize;
    storage::DeinitPolicy policy;
    const char* simulated;
    uint32_t defaultIsolation;
    uint32_t multipleActive;
    const char* nameCase;
    storage::NameCase caseMode;
  } cases[] = {
      {"never", storage::DeinitPolicy::kNever, "N", 2, 0, "~", storage::NameCase::kAsStored},
      {"Session", storage::DeinitPolicy::kEndOfDll, "yes", 1, 1, "upper",
       storage::NameCase::kUpper},
      {"endofsession", storage::DeinitPolicy::kEndOfSession, "", 2, 0, "l",
       storage::NameCase::kLower},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.deinitialize);
    // The keys have to be in place before Open, because the checks read the settings the new
    // session took from them.
    Keys().SetDriver("Deinitialize", c.deinitialize);
    Keys().SetDriver("UseSimulatedTransactions", c.simulated);
    Keys().SetDriver("FileNameCase", c.nameCase);
    IsamSession* session = nullptr;
    std::string message;
    ASSERT_EQ(Open(db.path(), &session, &message), 0) << message;
    EXPECT_EQ(session->deinitPolicy, c.policy);
    EXPECT_EQ(session->defaultTxnIsolation, c.defaultIsolation);
    EXPECT_EQ(session->multipleActiveTxn, c.multipleActive);
    EXPECT_EQ(session->nameCase, c.caseMode);
    storage::ISAMClose(session).IgnoreError();
  }
}

TEST_F(SessionTest, CollateFileFromTheKeyListOrTheDataPath) {
  TempDir first, second;
  // Written in capitals on purpose: the first row passes only if the search for collate.cfg
  // ignores case.
  second.Write("COLLATE.CFG", "");
  // The third row falls back to the data path and expects a failure there, so the database must
  // not hold a collating file.
  unlink((db / "collate.cfg").c_str());
  // The first row lists two directories separated by a semicolon. The first of them has no
  // collating file, so the search must go on to the second, and the result carries a trailing
  // slash. The other rows fail with 4173, and their text tells whether the key or the data path
  // chose the directory.
  struct Case {
    std::string key;
    MessageId code;
    std::string directory;  // the collate directory, or what the message says was searched
  } cases[] = {
      {first.path() + ";" + second.path(), 0, second.path() + "/"},
      {first.path(), 4173, "[" + first.path() + "] (the driver key CollateCFGPath)"},
      {"", 4173, "[" + db.path() + "] (the data path)"},  // the data path holds none
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    Keys().SetDriver("CollateCFGPath", c.key);
    IsamSession* session = nullptr;
    std::string message;
    ASSERT_EQ(Open(db.path(), &session, &message), c.code) << message;
    if (c.code != 0) {
      EXPECT_EQ(session, nullptr);
      // rfind with position 0 can match only at the start, so the catalogue line has to come first
      // and the searched directory after it.
      EXPECT_EQ(message.rfind(resources::CatalogueLine(4173), 0), 0u) << message;
      EXPECT_NE(message.find("\nSearched for collate.cfg in " + c.directory), std::string::npos)
          << message;
      EXPECT_NE(message.find("CollateCFGPath, or write the standard one"), std::string::npos);
      continue;
    }
    char dir[256];
    // Asks the engine itself, which proves that the directory reached the library and was not just
    // worked out by the session code.
    ASSERT_EQ(session->api->dfAttributeGetString(0, 0, 0, DF_ATTR_COLLATE_DIR, dir, sizeof dir), 0);
    EXPECT_EQ(std::string(dir), c.directory);
    storage::ISAMClose(session).IgnoreError();
  }
}

TEST_F(SessionTest, LibraryGenerationsAndMissingLibrary) {
  TempDir older, none;
  // The older generation alone: a copy of the stand-in under its name.
  std::string copy = "cp " DF_FAKE_DAC_DIR "/libztdac2.so " + older / "libztdac.so";
  // The bytes are the same as in the newer library, so the limit of 255 expected below follows
  // from the file name alone.
  ASSERT_EQ(system(copy.c_str()), 0);
  // Limit 0 in the last row is a filler: a failed open leaves no session to read it from.
  struct Case {
    std::string dir;
    MessageId code;
    int32_t limit;
  } cases[] = {{DF_FAKE_DAC_DIR, 0, 4096}, {older.path(), 0, 255}, {none.path(), 10040, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dir);
    Keys().SetDriver("DataFlexAPIPath", c.dir);
    IsamSession* session = nullptr;
    std::string message;
    ASSERT_EQ(Open(db.path(), &session, &message), c.code) << message;
    if (c.code == 0) {
      EXPECT_EQ(session->fileNumberLimit, c.limit);
      storage::ISAMClose(session).IgnoreError();
    } else {
      // The whole text is compared, which also fixes the search order: the newer name is tried
      // before the older one.
      EXPECT_EQ(message, std::string(resources::CatalogueLine(10040)) + "\nTried [" +
                             none / "libztdac2.so" + "; " + none / "libztdac.so" +
                             "] (the driver key DataFlexAPIPath names the directory holding it)");
    }
  }
}

TEST_F(SessionTest, ACopyThatCannotBeLoadedGives10032WithTheCause) {
  // A file that is no library under the library's name: the private copy is
  // made, the loader refuses it, and the message says why.
  TempDir broken;
  // The file exists under the expected name, so the search succeeds and the failure comes from
  // loading. That separates 10032 from 10040, the code for finding no library at all.
  broken.Write("libztdac2.so", "not a library");
  Keys().SetDriver("DataFlexAPIPath", broken.path());
  IsamSession* session = nullptr;
  std::string message;
  EXPECT_EQ(Open(db.path(), &session, &message, storage_test::DefaultSettings(), {1, 2}), 10032);
  EXPECT_EQ(session, nullptr);
  const std::string line = resources::CatalogueLine(10032);
  EXPECT_EQ(message.substr(0, line.size()), line);
  // The rest of the cause is the system loader's own wording, so only the path is matched. It lies
  // under /proc/self/fd because the copy is in memory and has no name in a directory.
  EXPECT_NE(message.find("(/proc/self/fd/"), std::string::npos) << message;
}

TEST_F(SessionTest, MissingFileListNotesWhereThePathCameFrom) {
  TempDir empty;
  // With a collating file present, the missing file list is the one thing left to fail on, and the
  // code is 74, not 4173.
  empty.Write("collate.cfg", "");
  char old[4096];
  ASSERT_NE(getcwd(old, sizeof old), nullptr);
  // The first row supplies neither a path nor DFPATH, so the current directory decides. It must be
  // one without a file list.
  ASSERT_EQ(chdir(empty.path().c_str()), 0);
  // The array is filled after the chdir, so CurrentDirectory() in the first note already yields
  // the empty directory. The three rows cover the possible sources of the path: none, the
  // environment and the caller.
  struct Case {
    std::string path;
    const char* environment;
    std::string note;
  } cases[] = {
      {"", nullptr,
       "\nNo DFPath Supplied. Current path is [" + storage::platform::CurrentDirectory() + "]"},
      {"", empty.path().c_str(), "\nEnvironment DFPath is [" + empty.path() + "]"},
      {empty.path(), nullptr, "\nSupplied DFPath is [" + empty.path() + "]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.note);
    if (c.environment != nullptr) {
      Keys().SetVariable("DFPATH", c.environment);
    } else {
      // Needed for the third row, since the second leaves DFPATH set.
      Keys().UnsetVariable("DFPATH");
    }
    IsamSession* session = nullptr;
    std::string message;
    EXPECT_EQ(Open(c.path, &session, &message), 74);
    EXPECT_EQ(session, nullptr);
    EXPECT_EQ(message, resources::CatalogueLine(74) + c.note);
  }
  // The working directory belongs to the process, and later tests would inherit it. The loop uses
  // only EXPECT checks, so a mismatch there does not skip this line.
  ASSERT_EQ(chdir(old), 0);
}

// Two sessions on one database and a third on another, all opened from the same thread. The first
// two must share an instance without a private copy; the third must get a copy.
TEST_F(SessionTest, SessionsOfOneThreadShareTheEngineOfOneDatabase) {
  TmpScope tmp;
  TempDir other;
  storage_test::WriteFakeDatabase(other, kDefinition);
  IsamSession *a = nullptr, *b = nullptr, *c = nullptr;
  ASSERT_EQ(Open(db.path(), &a), 0);
  ASSERT_EQ(Open(db.path(), &b), 0);
  ASSERT_EQ(Open(other.path(), &c), 0);
  EXPECT_EQ(a->instance, b->instance);
  EXPECT_FALSE(a->instance->privateCopy);
  // Another database gets an engine of its own, so their data paths stay apart.
  EXPECT_NE(c->instance, a->instance);
  EXPECT_TRUE(c->instance->privateCopy);
  // Closed while b still uses the same instance. The table opened through b afterwards shows that
  // one session's close does not shut the engine down for the other.
  storage::ISAMClose(a).IgnoreError();
  storage::ISAMClose(c).IgnoreError();
  // The engine stays usable for the remaining session.
  storage::IsamTable* table = nullptr;
  EXPECT_EQ(storage::ISAMOpenTable(b, "customer", nullptr, false, &table), 0);
  storage::ISAMCloseTable(table).IgnoreError();
  storage::ISAMClose(b).IgnoreError();
  // c had a private copy, yet the temporary directory holds no trace of it.
  EXPECT_TRUE(Copies(tmp.dir.path()).empty());
}

TEST_F(SessionTest, ThreadedProcessGivesEachSessionAPrivateCopy) {
  TmpScope tmp;
  // Files another user left in the temporary directory under the names of
  // copies change nothing: copies are made in memory.
  for (const char* name : {"APID0001.so", "APID0002.so", "APID0007.so"}) tmp.dir.Write(name, "");
  IsamSession *a = nullptr, *b = nullptr;
  // Starting at 1 makes the checks below fail if a thread never stores its result.
  MessageId rcA = 1, rcB = 1;
  std::thread first([&] {
    rcA = Open(db.path(), &a, nullptr, storage_test::DefaultSettings(), {1, 1}).id();
  });
  // Joined before the second thread starts, so the opens never overlap. The test is about separate
  // copies, not about a race; SessionsOnSeveralThreadsAtOnce covers that.
  first.join();
  std::thread second([&] {
    rcB = Open(db.path(), &b, nullptr, storage_test::DefaultSettings(), {1, 2}).id();
  });
  second.join();
  ASSERT_EQ(rcA, 0);
  ASSERT_EQ(rcB, 0);
  ASSERT_NE(a->instance, b->instance);
  EXPECT_EQ(a->instance->path.rfind("/proc/self/fd/", 0), 0u) << a->instance->path;
  EXPECT_NE(a->instance->path, b->instance->path);
  const std::vector<std::string> planted = {"APID0001.so", "APID0002.so", "APID0007.so"};
  EXPECT_EQ(Copies(tmp.dir.path()), planted);

  // Record buffers are not shared: a value put through one session's engine
  // is not seen through the other's.
  storage::IsamTable *ta = nullptr, *tb = nullptr;
  // Runs on a new thread, so a session is used here by a thread other than the one that opened it.
  std::thread([&] {
    ASSERT_EQ(storage::ISAMOpenTable(a, "CUSTOMER", nullptr, false, &ta), 0);
  }).join();
  std::thread([&] {
    ASSERT_EQ(storage::ISAMOpenTable(b, "CUSTOMER", nullptr, false, &tb), 0);
  }).join();
  // An ASSERT inside a lambda only leaves the lambda. Without these checks on the main thread, a
  // failed open would go on to a null table.
  ASSERT_NE(ta, nullptr);
  ASSERT_NE(tb, nullptr);
  std::thread([&] {
    EXPECT_EQ(a->api->dfFieldPutString(ta->fileNumber, 1, "from A", 0, 6, 0), 0);
  }).join();
  // Filled with a word so that a call that writes nothing cannot pass for an empty field.
  char seen[64] = "unset";
  std::thread([&] { b->api->dfFieldGetString(tb->fileNumber, 1, seen, 0, sizeof seen); }).join();
  EXPECT_STREQ(seen, "");
  char own[64] = "";
  a->api->dfFieldGetString(ta->fileNumber, 1, own, 0, sizeof own);
  EXPECT_STREQ(own, "from A");
  storage::ISAMCloseTable(ta).IgnoreError();
  storage::ISAMCloseTable(tb).IgnoreError();

  // A released instance is kept and serves the next session, initialised
  // again: what the closed session put is gone.
  storage::Instance* released = a->instance;
  std::thread([&] { storage::ISAMClose(a).IgnoreError(); }).join();
  IsamSession* c = nullptr;
  std::thread([&] {
    ASSERT_EQ(Open(db.path(), &c, nullptr, storage_test::DefaultSettings(), {1, 2}), 0);
  }).join();
  ASSERT_NE(c, nullptr);
  // b is still open and holds the other instance, so the one just released is the one to be
  // reused.
  EXPECT_EQ(c->instance, released);
  storage::IsamTable* tc = nullptr;
  ASSERT_EQ(storage::ISAMOpenTable(c, "CUSTOMER", nullptr, false, &tc), 0);
  char fresh[64] = "unset";
  c->api->dfFieldGetString(tc->fileNumber, 1, fresh, 0, sizeof fresh);
  EXPECT_STREQ(fresh, "");
  storage::ISAMCloseTable(tc).IgnoreError();
  storage::ISAMClose(c).IgnoreError();
  storage::ISAMClose(b).IgnoreError();
  EXPECT_EQ(Copies(tmp.dir.path()), planted);
}

// Four threads each open, use and close a session three times at once. The first round needs
// separate instances, and later rounds can take over ones that other threads have released.
TEST_F(SessionTest, SessionsOnSeveralThreadsAtOnce) {
  TmpScope tmp;
  constexpr int kThreads = 4;
  std::vector<std::thread> threads;
  // Sized before any thread starts and never resized, and each thread writes only to its own slot,
  // so no lock is needed. The checks on it wait until all threads are joined.
  std::vector<std::string> failures(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 3; ++round) {
        IsamSession* session = nullptr;
        std::string message;
        if (Open(db.path(), &session, &message, storage_test::DefaultSettings(), {1, kThreads}) !=
            0) {
          failures[t] = message;
          return;
        }
        storage::IsamTable* table = nullptr;
        if (storage::ISAMOpenTable(session, "CUSTOMER", nullptr, false, &table) != 0 ||
            table->columnCount != 3 || strcmp(table->columns[2].name, "NUMBER") != 0)
          failures[t] = "table";
        // Each session's own buffer holds what it put.
        std::string mine = "thread " + std::to_string(t);
        session->api->dfFieldPutString(table->fileNumber, 1, mine.c_str(), 0,
                                       static_cast<long>(mine.size()), 0);
        // Gives other threads a chance to put their own text between this put and the get, which
        // would show up if the buffer were shared.
        std::this_thread::yield();
        char seen[64] = "";
        session->api->dfFieldGetString(table->fileNumber, 1, seen, 0, sizeof seen);
        if (mine != seen) failures[t] = std::string("buffer shared: ") + seen;
        storage::ISAMCloseTable(table).IgnoreError();
        storage::ISAMClose(session).IgnoreError();
      }
    });
  }
  for (std::thread& t : threads) t.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], "") << "thread " << t;
  EXPECT_TRUE(Copies(tmp.dir.path()).empty());
}

TEST_F(SessionTest, TraceShowsSettingsButNeverThePassword) {
  // Has to be in place before Open, whose trace lines are the ones examined.
  storage_test::TraceCapture capture;
  IsamSession* session = nullptr;
  std::string message;
  storage::ConnectionSettings settings = storage_test::DefaultSettings();
  settings.maxLongVarchar = 500;
  settings.displayRecnum = 0;
  // The result is kept, not asserted: the trace has to show the settings and hide the password
  // whether or not the login succeeds.
  MessageId rc = Open(db.path(), &session, &message, settings, {1, 0}, "ADMIN", "Sekrit-99").id();
  EXPECT_EQ(capture.text.find("Sekrit-99"), std::string::npos);
  for (const char* line : {"ISAMOpen\n", "    Display Login Box: FALSE\n", "    Date Support: 4\n",
                           "    RecnumSupport: No\n", "    DisplayRecnum:     N\n",
                           "    Max LONGVARCHAR:   500\n", "    DriverName:        "}) {
    EXPECT_NE(capture.text.find(line), std::string::npos) << line << "\n" << capture.text;
  }
  EXPECT_NE(capture.text.find("    DFPath:            " + db.path() + "\n"), std::string::npos);
  EXPECT_NE(capture.text.find("    ZTDAC2.DLL:        " DF_FAKE_DAC_DIR "/libztdac2.so\n"),
            std::string::npos);
  // Only a successful open leaves a session to close.
  if (rc == 0) storage::ISAMClose(session).IgnoreError();
}

TEST_F(SessionTest, LoginFailuresGive10035) {
  struct Case {
    const char* user;
    const char* password;
    bool catalogueText;
  } cases[] = {
      {"ADMIN", "wrong", true},
      {"NOBODY", "", true},
      {"PUBLIC", "", true},  // refused as a login name, with the same text
  };
  // The first open creates the security file with its default users.
  IsamSession* session = nullptr;
  ASSERT_EQ(Open(db.path(), &session), 0);
  storage::ISAMClose(session).IgnoreError();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.user);
    std::string message;
    EXPECT_EQ(Open(db.path(), &session, &message, storage_test::DefaultSettings(), {1, 0}, c.user,
                   c.password),
              10035);
    // The pointer still holds the value of the session closed above, so this also proves that a
    // failed open resets it to null.
    EXPECT_EQ(session, nullptr);
    if (c.catalogueText) {
      EXPECT_EQ(message, resources::CatalogueLine(10035));
    } else {
      EXPECT_EQ(message.rfind("28000 28000 [Velmora] ", 0), 0u) << message;
      EXPECT_GT(message.size(), strlen("28000 28000 [Velmora] "));
    }
  }
}

}  // namespace
