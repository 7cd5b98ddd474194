// Tables made and dropped in a database in use: a process killed with
// SIGKILL after each step of CREATE TABLE and of DROP TABLE leaves the
// table complete or gone (never a file-list entry without its files, never
// stray files once the next change has run), and the next one works; DROP
// refused while this or another process has the table open; two processes
// creating the same table at once make it once.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "dfapi/dfapi.h"
#include "dfapi/writer/writer.h"

namespace dfapi::writer {
namespace {

using namespace resources;
namespace fs = std::filesystem;

constexpr const char* kDefinition =
    "TABLE PARTS\nFIELD ID NUMERIC 6.0\nFIELD NAME ASCII 20\nFIELD NOTE TEXT 64\n"
    "INDEX 1 ID\nINDEX 2 NAME, ID\n";

const char* killAt = nullptr;
void KillAtStep(const char* step) {
  if (killAt != nullptr && std::strcmp(step, killAt) == 0) raise(SIGKILL);
}

class ListedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tmp = getenv("TMPDIR");
    std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/dfapi-listed-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }

  MessageId Create() {
    TableDefinition def;
    std::string detail;
    EXPECT_EQ(ParseDefinition(kDefinition, &def, &detail), 0) << detail;
    return CreateListedTable(dir_, &def, 2000, &detail);
  }

  // Runs `body` in a child process killed at `step`; true when it was.
  bool KilledAt(const char* step, const std::function<void()>& body) {
    const pid_t pid = fork();
    if (pid == 0) {
      killAt = step;
      SetTableStepHook(&KillAtStep);
      body();
      _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  }

  bool Listed() {
    std::vector<FileListEntry> list;
    std::string detail;
    if (ReadFileList(dir_, &list, &detail) != 0) return false;
    for (const FileListEntry& e : list)
      if (e.logical == "PARTS") return true;
    return false;
  }

  // The files of the table in the directory.
  int Files() {
    int n = 0;
    for (const auto& e : fs::directory_iterator(dir_))
      if (e.path().filename().string().rfind("parts.", 0) == 0) ++n;
    return n;
  }

  void ExpectSound() {
    Collation c;
    StandardCollation(&c);
    CheckReport report;
    std::string detail;
    ASSERT_EQ(CheckTable(dir_, "parts", c, &report, &detail), 0) << detail;
    EXPECT_TRUE(report.ok);
    EXPECT_EQ(report.indexes.size(), 2u);
  }

  std::string dir_;
};

TEST_F(ListedTest, AKillDuringCreateLeavesNoTableOrAWholeOne) {
  for (const char* step : {"journal", "dat", "tag", "index", "entry"}) {
    SCOPED_TRACE(step);
    ASSERT_TRUE(KilledAt(step, [&] { Create(); }));
    // The entry is written last: present, the table is whole.
    const bool whole = std::strcmp(step, "entry") == 0;
    EXPECT_EQ(Listed(), whole);
    std::string detail;
    ASSERT_EQ(RecoverFileList(dir_, 2000, &detail), 0) << detail;
    EXPECT_FALSE(fs::exists(fs::path(dir_) / kFileListJournal));
    if (whole) {
      ExpectSound();
    } else {
      EXPECT_EQ(Files(), 0);  // the half-made files are gone
      EXPECT_EQ(Create(), 0);
      ExpectSound();
    }
    ASSERT_EQ(DropListedTable(dir_, "PARTS", 2000, &detail), 0) << detail;
    EXPECT_EQ(Files(), 0);
  }
}

TEST_F(ListedTest, AKillDuringDropLeavesTheTableOrNothing) {
  for (const char* step : {"journal", "entry", "files"}) {
    SCOPED_TRACE(step);
    ASSERT_EQ(Create(), 0);
    std::string detail;
    ASSERT_TRUE(KilledAt(step, [&] { DropListedTable(dir_, "PARTS", 2000, &detail); }));
    // The entry going is the drop: before it the table stays whole.
    const bool kept = std::strcmp(step, "journal") == 0;
    EXPECT_EQ(Listed(), kept);
    // The next change settles it first.
    TableDefinition other;
    ASSERT_EQ(ParseDefinition("TABLE OTHER\nFIELD A ASCII 4\n", &other, &detail), 0);
    ASSERT_EQ(CreateListedTable(dir_, &other, 2000, &detail), 0) << detail;
    ASSERT_EQ(DropListedTable(dir_, "OTHER", 2000, &detail), 0) << detail;
    if (kept) {
      ExpectSound();
      ASSERT_EQ(DropListedTable(dir_, "PARTS", 2000, &detail), 0) << detail;
    }
    EXPECT_EQ(Files(), 0);
    EXPECT_FALSE(Listed());
  }
}

TEST_F(ListedTest, ADropIsRefusedWhileAProcessHasTheTableOpen) {
  ASSERT_EQ(Create(), 0);
  ASSERT_EQ(dfInitialize("", ""), 0u);
  ASSERT_EQ(dfAttributeSetString(0, 0, 0, DF_ATTR_DFPATH, dir_.c_str()), 0);
  auto clearErrors = [] {
    while (dfErrorGet(nullptr, nullptr, 0) == 1) {
    }
  };
  // This process.
  int file = 0;
  ASSERT_EQ(dfFileOpen("PARTS", 0, &file), 0);
  EXPECT_EQ(dfTableDelete("PARTS"), DFERR_CANT_OPEN_AS_EXCLUSIVE);
  clearErrors();
  ASSERT_EQ(dfFileClose(file), 0);
  // Another process, holding it open until told.
  int opened[2], done[2];
  ASSERT_EQ(pipe(opened), 0);
  ASSERT_EQ(pipe(done), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    int n = 0;
    char c = dfFileOpen("PARTS", 0, &n) == 0 ? 'y' : 'n';
    if (write(opened[1], &c, 1) != 1 || read(done[0], &c, 1) != 1) _exit(2);
    _exit(0);
  }
  char c = 0;
  ASSERT_EQ(read(opened[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');
  EXPECT_EQ(dfTableDelete("PARTS"), DFERR_CANT_OPEN_AS_EXCLUSIVE);
  clearErrors();
  EXPECT_TRUE(Listed());
  ExpectSound();
  ASSERT_EQ(write(done[1], "x", 1), 1);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_EQ(dfTableDelete("PARTS"), 0);
  EXPECT_FALSE(Listed());
  EXPECT_EQ(Files(), 0);
  // A table made through the engine opens at once.
  int number = 0;
  ASSERT_EQ(dfTableCreate(kDefinition, &number), 0);
  EXPECT_GT(number, 0);
  ASSERT_EQ(dfFileOpen("PARTS", 0, &file), 0);
  EXPECT_EQ(file, number);
  dfFileClose(file);
  for (int fd : {opened[0], opened[1], done[0], done[1]}) close(fd);
  dfDeinitialize();
}

TEST_F(ListedTest, TwoProcessesCreatingOneTableAtOnceMakeItOnce) {
  int go[2];
  ASSERT_EQ(pipe(go), 0);
  std::vector<pid_t> children;
  for (int i = 0; i < 2; ++i) {
    const pid_t pid = fork();
    if (pid == 0) {
      char c;
      if (read(go[0], &c, 1) != 1) _exit(3);
      const MessageId rc = Create();
      _exit(rc == 0 ? 0 : rc == DFERR_WORK_FILE_NUMBER_IN_USE ? 1 : 2);
    }
    children.push_back(pid);
  }
  ASSERT_EQ(write(go[1], "xx", 2), 2);
  int made = 0, refused = 0;
  for (pid_t pid : children) {
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    made += WEXITSTATUS(status) == 0;
    refused += WEXITSTATUS(status) == 1;
  }
  EXPECT_EQ(made, 1);
  EXPECT_EQ(refused, 1);
  std::vector<FileListEntry> list;
  std::string detail;
  ASSERT_EQ(ReadFileList(dir_, &list, &detail), 0);
  EXPECT_EQ(list.size(), 1u);
  ExpectSound();
  close(go[0]);
  close(go[1]);
}

}  // namespace
}  // namespace dfapi::writer
