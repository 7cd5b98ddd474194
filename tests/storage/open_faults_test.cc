// Failure of each engine call in turn while a session opens and a table
// opens in it, on the stand-in engine: every run ends with a message id that
// the catalogue knows (or 10028, a field length that cannot be read, which
// has no catalogue text by design and reads as the unknown-error line) and a
// message line, and leaves no session, no private
// copy of the engine and no file descriptor behind (the sanitizer build finds
// leaked memory). Storage entry points that call the engine join the table.
#include <dirent.h>
#include <gtest/gtest.h>
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "resources/messages.h"
#include "storage/dataflex/dac_api.h"
#include "storage/storage.h"
#include "tests/storage/fixture.h"

namespace {

using storage::IsamSession;
using storage::IsamTable;
using storage::MessageId;
using storage_test::TempDir;

constexpr char kDefinition[] =
    "file 1 CUSTOMER customer\n"
    "field NAME 0 30 0 1\n"
    "field NUMBER 1 6 0 31\n";

int OpenDescriptors() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') ++n;
    closedir(d);
  }
  return n;
}

std::vector<std::string> Copies(const std::string& dir) {
  std::vector<std::string> out;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (strncmp(e->d_name, "APID", 4) == 0) out.push_back(e->d_name);
    closedir(d);
  }
  return out;
}

// What a run ended with: its code and message line (empty for success).
struct Ending {
  MessageId code = 0;
  std::string message;
};

// One scenario: the storage calls of a run, given the database, the thread
// count and somewhere to keep what must be closed.
struct Scenario {
  const char* name;
  int32_t threads;  // 1 or more: the session loads a private copy
  std::function<Ending(const std::string& db, int32_t threads)> run;
};

Ending OpenSession(const std::string& db, int32_t threads, IsamSession** session) {
  Ending e;
  const storage::Status status = storage::ISAMOpen(db.c_str(), "ADMIN", "", ' ', session,
                                                   storage_test::DefaultSettings(), {1, threads});
  e.code = status.id();
  e.message = status.line();
  return e;
}

Ending JustOpen(const std::string& db, int32_t threads) {
  IsamSession* session = nullptr;
  Ending e = OpenSession(db, threads, &session);
  if (e.code == 0) storage::ISAMClose(session).IgnoreError();
  return e;
}

Ending OpenAndOpenTable(const std::string& db, int32_t threads) {
  IsamSession* session = nullptr;
  Ending e = OpenSession(db, threads, &session);
  if (e.code != 0) return e;
  IsamTable* table = nullptr;
  e.code = storage::ISAMOpenTable(session, "CUSTOMER", nullptr, true, &table).id();
  if (e.code != 0) {
    EXPECT_EQ(table, nullptr);
    char line[512] = {};
    storage::ISAMGetErrorMessage(session, line);
    e.message = line;
  } else {
    storage::ISAMCloseTable(table).IgnoreError();
  }
  storage::ISAMClose(session).IgnoreError();
  return e;
}

const Scenario kScenarios[] = {
    {"ISAMOpen", 0, JustOpen},
    {"ISAMOpen with a private copy", 1, JustOpen},
    {"ISAMOpenTable", 0, OpenAndOpenTable},
    {"ISAMOpenTable with a private copy", 1, OpenAndOpenTable},
};

class OpenFaultsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    storage_test::WriteFakeDatabase(db, kDefinition);
    storage_test::Keys().SetVariable("TMPDIR", tmp.path());
  }
  void TearDown() override { storage::dataflex::DisarmFailure(); }

  TempDir db;
  TempDir tmp;
  storage_test::KeyScope keys{DF_FAKE_DAC_DIR};
};

TEST_F(OpenFaultsTest, EachEngineCallFailingInTurn) {
  for (const Scenario& s : kScenarios) {
    SCOPED_TRACE(s.name);
    // A clean run counts the engine calls.
    storage::dataflex::ArmFailure(1 << 30, 0);
    ASSERT_EQ(s.run(db.path(), s.threads).code, 0);
    const int total = storage::dataflex::CountedCalls();
    storage::dataflex::DisarmFailure();
    ASSERT_GT(total, 3);
    const int descriptors = OpenDescriptors();
    int failed = 0;
    for (int n = 1; n <= total; ++n) {
      SCOPED_TRACE("engine call " + std::to_string(n) + " of " + std::to_string(total));
      storage::dataflex::ArmFailure(n, resources::DFERR_READ_ERROR);
      const Ending e = s.run(db.path(), s.threads);
      storage::dataflex::DisarmFailure();
      if (e.code == 10028) {
        ++failed;
        EXPECT_NE(e.message.find("[Velmora] Unknown Error [10028]"), std::string::npos)
            << e.message;
      } else if (e.code != 0) {
        ++failed;
        EXPECT_NE(resources::CatalogueLine(e.code), nullptr) << e.code;
        EXPECT_FALSE(e.message.empty());
      }
      EXPECT_EQ(storage::OpenSessionCount(), 0);
      EXPECT_EQ(Copies(tmp.path()), std::vector<std::string>());
      EXPECT_EQ(OpenDescriptors(), descriptors);
    }
    // Some calls may fail without stopping the run (an attribute written
    // back, the separator, a retried open); the others stop it.
    EXPECT_GT(failed, 0);
  }
}

}  // namespace
