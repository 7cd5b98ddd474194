// The trace file: switching on from odbcinst.ini, where the file goes, the
// first-byte lock shared with other processes, and files that must not be
// written through. The trace state is read once per process, so every case
// runs in a forked child with its own odbcinst.ini; the test process itself
// never touches the trace state.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cfloat>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "trace/trace.h"
#include "values/values.h"

namespace {

namespace fs = std::filesystem;

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteAll(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

class TraceFile : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp ? tmp : "/tmp") + "/trace_test.XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    install_ = root_ / "install";
    fs::create_directories(install_);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  // odbcinst.ini with the given TracingOn value (nullptr: no key) and
  // installation directory (nullptr: no key).
  void WriteIni(const char* tracingOn, const char* installDir, const char* more = "") {
    std::string ini = "[DataFlex Driver (32 Bit)]\nDriver = /nonexistent.so\n";
    ini += more;
    if (tracingOn != nullptr) ini += std::string("TracingOn = ") + tracingOn + "\n";
    if (installDir != nullptr)
      ini += std::string("[Velmora]\nInstallation Directory = ") + installDir + "\n";
    WriteAll(root_ / "odbcinst.ini", ini);
  }

  // Runs body in a child process that reads root_/odbcinst.ini; returns the
  // child's exit status (the body's result), or -1 when it did not exit.
  int RunChild(const std::function<int()>& body, const char* tmpdir = nullptr) {
    pid_t pid = fork();
    if (pid == 0) {
      setenv("ODBCSYSINI", root_.c_str(), 1);
      unsetenv("ODBCINSTINI");
      unsetenv("ODBCSEARCH");
      setenv("HOME", root_.c_str(), 1);
      if (tmpdir != nullptr) setenv("TMPDIR", tmpdir, 1);
      _exit(body());
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
  }

  fs::path TraceFilePath() const { return install_ / "ZTODBCTR.TXT"; }

  fs::path root_;
  fs::path install_;
};

int WriteProbe() {
  trace::TextLine("probe", 1);
  return trace::IsOn() ? 1 : 0;
}

TEST_F(TraceFile, TracingOnNeedsAnUpperCaseY) {
  struct Case {
    const char* value;
    bool on;
  };
  const std::vector<Case> cases = {
      {"Yes", true}, {"Y", true},   {"YES", true}, {"yes", false},
      {"y", false},  {"No", false}, {"", false},   {nullptr, false},
  };
  for (const Case& c : cases) {
    const char* shown = c.value != nullptr ? c.value : "(missing)";
    std::error_code ec;
    fs::remove(TraceFilePath(), ec);
    WriteIni(c.value, install_.c_str());
    EXPECT_EQ(RunChild(WriteProbe), c.on ? 1 : 0) << shown;
    EXPECT_EQ(fs::exists(TraceFilePath()), c.on) << shown;
    if (c.on) {
      EXPECT_EQ(ReadAll(TraceFilePath()), "    probe\n") << shown;
    }
  }
}

TEST_F(TraceFile, AppendsToTheFileInTheInstallationDirectory) {
  // An existing trace is kept; a trailing slash in the directory is fine.
  WriteAll(TraceFilePath(), "earlier\n");
  WriteIni("Yes", (install_.string() + "/").c_str());
  EXPECT_EQ(RunChild([] {
              trace::Line("SQLConnect");
              trace::ConnectionStringText("DSN=x;PWD=hidden", -3, 1);
              trace::CodeLine(0, 1);
              return 0;
            }),
            0);
  EXPECT_EQ(ReadAll(TraceFilePath()),
            "earlier\nSQLConnect\n    DSN=x;PWD=****\n    NO_ISAM_ERR \n");
}

TEST_F(TraceFile, WithoutAnInstallationDirectoryADirectoryOfTheUsersOwnIsUsed) {
  // Under $XDG_STATE_HOME when it is set, else in the temporary directory;
  // the directory is closed to others and the file readable by the user only.
  const fs::path tmp = root_ / "tmp";
  const fs::path state = root_ / "state";
  fs::create_directories(tmp);
  const std::string own = "dfodbc-" + std::to_string(geteuid());
  WriteIni("Yes", nullptr);
  struct Case {
    const char* state;
    fs::path dir;
  };
  const Case cases[] = {{nullptr, tmp / own}, {state.c_str(), state / "dfodbc"}};
  for (const Case& c : cases) {
    EXPECT_EQ(RunChild(
                  [&] {
                    if (c.state != nullptr) setenv("XDG_STATE_HOME", c.state, 1);
                    return WriteProbe();
                  },
                  tmp.c_str()),
              1)
        << c.dir;
    EXPECT_EQ(ReadAll(c.dir / "ZTODBCTR.TXT"), "    probe\n") << c.dir;
    struct stat st;
    ASSERT_EQ(stat(c.dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u) << c.dir;
    ASSERT_EQ(stat((c.dir / "ZTODBCTR.TXT").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0077, 0u) << c.dir;
  }
}

TEST_F(TraceFile, ConversionDetailLinesFollowTheDetailFlag) {
  WriteIni("Yes", install_.c_str());
  EXPECT_EQ(RunChild([] {
              double value;
              trace::SetShowInfo(true);
              values::CharToDouble("1e400", -3, false, -DBL_MAX, DBL_MAX, &value);
              trace::SetShowInfo(false);
              values::CharToDouble("2e400", -3, false, -DBL_MAX, DBL_MAX, &value);
              return 0;
            }),
            0);
  EXPECT_EQ(ReadAll(TraceFilePath()), "CharToDouble\n    1e400\n    Out Of Range\n");
}

TEST_F(TraceFile, AFileThatCannotBeOpenedSilencesTracing) {
  // A missing directory, a symbolic link (never followed), a FIFO and a
  // directory in place of the file: tracing turns off, nothing is written
  // anywhere, and nothing blocks.
  const fs::path victim = root_ / "victim.txt";
  WriteAll(victim, "untouched\n");
  const std::vector<std::pair<const char*, std::function<void()>>> cases = {
      {"missing directory", [&] { fs::remove_all(install_); }},
      {"symbolic link", [&] { fs::create_symlink(victim, TraceFilePath()); }},
      {"dangling link", [&] { fs::create_symlink(root_ / "nowhere.txt", TraceFilePath()); }},
      {"fifo", [&] { ASSERT_EQ(mkfifo(TraceFilePath().c_str(), 0600), 0); }},
      {"directory", [&] { fs::create_directories(TraceFilePath()); }},
  };
  for (const auto& [name, prepare] : cases) {
    std::error_code ec;
    fs::remove_all(install_, ec);
    fs::create_directories(install_);
    prepare();
    WriteIni("Yes", install_.c_str());
    EXPECT_EQ(RunChild([] {
                trace::TextLine("first", 0);
                const bool off = !trace::IsOn();
                trace::TextLine("second", 0);  // silently dropped
                return off ? 0 : 1;
              }),
              0)
        << name;
    EXPECT_EQ(ReadAll(victim), "untouched\n") << name;
    EXPECT_FALSE(fs::exists(root_ / "nowhere.txt")) << name;
    if (fs::is_regular_file(fs::symlink_status(TraceFilePath()))) ADD_FAILURE() << name;
  }
}

TEST_F(TraceFile, AHeldLockDropsTheLineInsteadOfBlocking) {
  WriteIni("Yes", install_.c_str());
  WriteAll(TraceFilePath(), "");
  ASSERT_EQ(chmod(TraceFilePath().c_str(), 0600), 0);
  // Another process holds the lock and does not let go: the line is
  // dropped after a short wait; once the lock is free lines are written.
  int fd = open(TraceFilePath().c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  struct flock lock = {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 1;
  ASSERT_EQ(fcntl(fd, F_SETLK, &lock), 0);
  int toParent[2], toChild[2];
  ASSERT_EQ(pipe(toParent), 0);
  ASSERT_EQ(pipe(toChild), 0);
  pid_t pid = fork();
  if (pid == 0) {
    setenv("ODBCSYSINI", root_.c_str(), 1);
    setenv("HOME", root_.c_str(), 1);
    trace::Line("while locked");
    char done = 'x';
    if (write(toParent[1], &done, 1) != 1) _exit(2);
    if (read(toChild[0], &done, 1) != 1) _exit(3);  // the parent lets go
    trace::Line("after the lock");
    _exit(0);
  }
  ASSERT_GT(pid, 0);
  char done = 0;
  ASSERT_EQ(read(toParent[0], &done, 1), 1) << "the writer blocked on the lock";
  lock.l_type = F_UNLCK;
  ASSERT_EQ(fcntl(fd, F_SETLK, &lock), 0);
  ASSERT_EQ(write(toChild[1], &done, 1), 1);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  close(fd);
  for (int end : {toParent[0], toParent[1], toChild[0], toChild[1]}) close(end);
  EXPECT_EQ(ReadAll(TraceFilePath()), "after the lock\n");
}

TEST_F(TraceFile, TwoProcessesAppendWholeLines) {
  WriteIni("Yes", install_.c_str());
  constexpr int kLines = 3000;
  auto writer = [](char tag) {
    return [tag]() {
      for (int i = 0; i < kLines; ++i) {
        // Lines of varying length, some split over several lines.
        if (i % 100 == 0) {
          std::string text(600, tag);
          trace::LongText(text.c_str(), static_cast<long>(text.size()), 1);
        } else {
          trace::LineAt(1, "%c %d %.*s", tag, i, i % 200, std::string(200, tag).c_str());
        }
      }
      return 0;
    };
  };
  pid_t pids[2];
  const char tags[2] = {'a', 'b'};
  for (int k = 0; k < 2; ++k) {
    pids[k] = fork();
    if (pids[k] == 0) {
      setenv("ODBCSYSINI", root_.c_str(), 1);
      setenv("HOME", root_.c_str(), 1);
      _exit(writer(tags[k])());
    }
    ASSERT_GT(pids[k], 0);
  }
  for (pid_t pid : pids) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }

  // Every line whole and every line of each writer present, in its order.
  std::istringstream in(ReadAll(TraceFilePath()));
  std::map<char, int> next = {{'a', 0}, {'b', 0}};
  std::map<char, int> long_lines = {{'a', 0}, {'b', 0}};
  std::string line;
  while (std::getline(in, line)) {
    ASSERT_GE(line.size(), 5u) << line;
    ASSERT_EQ(line.substr(0, 4), "    ") << line;
    const char tag = line[4];
    ASSERT_TRUE(tag == 'a' || tag == 'b') << line;
    if (line.size() > 5 && line[5] == tag) {
      // A piece of a long text: only its own character.
      ASSERT_EQ(line.find_first_not_of(tag, 4), std::string::npos) << line;
      ++long_lines[tag];
      continue;
    }
    int seq = -1;
    ASSERT_EQ(std::sscanf(line.c_str() + 6, "%d", &seq), 1) << line;
    if (next[tag] % 100 == 0) ++next[tag];  // that number was a long text
    ASSERT_EQ(seq, next[tag]) << line;
    const std::string expected = "    " + std::string(1, tag) + " " + std::to_string(seq) + " " +
                                 std::string(seq % 200, tag);
    ASSERT_EQ(line, expected);
    ++next[tag];
  }
  for (char tag : tags) {
    EXPECT_EQ(next[tag], kLines) << tag;
    EXPECT_EQ(long_lines[tag], 3 * kLines / 100) << tag;  // 600 characters: three lines each
  }
}

// Second-user cases: the tracing user and another local user, both
// unprivileged (the test must run as root to be them). Whatever the other
// user prepares, the tracing user's lines never reach a file the other user
// can read or lock, and tracing is off rather than blocked.
class TraceTwoUsers : public TraceFile {
 protected:
  static constexpr uid_t kTracer = 4241;
  static constexpr uid_t kOther = 4242;
  void SetUp() override {
    TraceFile::SetUp();
    if (geteuid() != 0) GTEST_SKIP() << "second-user cases need root to act as two users";
    ASSERT_EQ(chmod(root_.c_str(), 0755), 0);
    shared_ = root_ / "shared";
    fs::create_directories(shared_);
    ASSERT_EQ(chmod(shared_.c_str(), 01777), 0);
  }
  static void Become(uid_t uid) {
    if (setgroups(0, nullptr) != 0 || setresgid(uid, uid, uid) != 0 ||
        setresuid(uid, uid, uid) != 0)
      _exit(99);
  }
  // Runs body as `uid` in a child; its exit status, or -1.
  int AsUser(uid_t uid, const std::function<int()>& body) {
    return RunChild(
        [&] {
          Become(uid);
          return body();
        },
        shared_.c_str());
  }
  fs::path shared_;
};

TEST_F(TraceTwoUsers, AnotherUsersPreparationsTurnTracingOffWithoutBlocking) {
  const std::string tracerDir = "dfodbc-" + std::to_string(kTracer);
  struct Case {
    const char* name;
    bool installDir;               // the shared directory as the installation directory
    std::function<int()> prepare;  // run as the other user
    fs::path left;                 // what the other user made, to stay unchanged
  };
  const Case cases[] = {
      {"the other user's file in a shared directory", true,
       [&] {
         int fd = open((shared_ / "ZTODBCTR.TXT").c_str(), O_RDWR | O_CREAT, 0666);
         if (fd < 0) return 1;
         const int rc = fchmod(fd, 0666);
         close(fd);
         return rc == 0 ? 0 : 2;
       },
       shared_ / "ZTODBCTR.TXT"},
      {"the other user's directory under the tracer's default name", false,
       [&] {
         fs::path dir = shared_ / tracerDir;
         if (mkdir(dir.c_str(), 0777) != 0) return 1;
         return chmod(dir.c_str(), 0777) == 0 ? 0 : 2;
       },
       shared_ / tracerDir},
  };
  for (const Case& c : cases) {
    std::error_code ec;
    for (const fs::directory_entry& e : fs::directory_iterator(shared_)) fs::remove_all(e, ec);
    WriteIni("Yes", c.installDir ? shared_.c_str() : nullptr);
    ASSERT_EQ(AsUser(kOther, c.prepare), 0) << c.name;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(AsUser(kTracer,
                     [] {
                       trace::TextLine("secret path", 0);
                       return trace::IsOn() ? 1 : 0;
                     }),
              0)
        << c.name << ": tracing goes off";
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << c.name;
    struct stat st;
    ASSERT_EQ(lstat(c.left.c_str(), &st), 0) << c.name;
    EXPECT_EQ(st.st_uid, kOther) << c.name;
    if (S_ISREG(st.st_mode)) {
      EXPECT_EQ(ReadAll(c.left), "") << c.name;
    } else {
      EXPECT_TRUE(fs::is_empty(c.left)) << c.name;
    }
  }
}

TEST_F(TraceTwoUsers, TheDefaultTraceCannotBeReadByAnotherUser) {
  WriteIni("Yes", nullptr);
  ASSERT_EQ(AsUser(kTracer, WriteProbe), 1);
  const fs::path file = shared_ / ("dfodbc-" + std::to_string(kTracer)) / "ZTODBCTR.TXT";
  EXPECT_EQ(ReadAll(file), "    probe\n");
  EXPECT_EQ(AsUser(kOther,
                   [&] {
                     int fd = open(file.c_str(), O_RDONLY);
                     return fd < 0 && errno == EACCES ? 0 : 1;
                   }),
            0);
}

TEST_F(TraceFile, AFileWritableByOthersIsRefused) {
  WriteAll(TraceFilePath(), "");
  ASSERT_EQ(chmod(TraceFilePath().c_str(), 0666), 0);
  WriteIni("Yes", install_.c_str());
  EXPECT_EQ(RunChild(WriteProbe), 0);
  EXPECT_EQ(ReadAll(TraceFilePath()), "");
}

// Threads of one process write whole lines, each thread's in its order.
TEST_F(TraceFile, ThreadsAppendWholeLines) {
  WriteIni("Yes", install_.c_str());
  constexpr int kThreads = 4, kLines = 2000;
  ASSERT_EQ(RunChild([] {
              std::vector<std::thread> threads;
              for (int k = 0; k < kThreads; ++k) {
                threads.emplace_back([k] {
                  const std::string fill(200, char('a' + k));
                  for (int i = 0; i < kLines; ++i)
                    trace::LineAt(1, "%c %d %.*s", 'a' + k, i, i % 200, fill.c_str());
                });
              }
              for (auto& t : threads) t.join();
              return 0;
            }),
            0);
  std::istringstream in(ReadAll(TraceFilePath()));
  int next[kThreads] = {};
  std::string line;
  while (std::getline(in, line)) {
    char tag = 0;
    int i = -1, used = 0;
    ASSERT_EQ(std::sscanf(line.c_str(), "    %c %d %n", &tag, &i, &used), 2) << line;
    ASSERT_TRUE(tag >= 'a' && tag < 'a' + kThreads) << line;
    ASSERT_EQ(i, next[tag - 'a']++) << line;
    EXPECT_EQ(line.substr(size_t(used)), std::string(size_t(i % 200), tag)) << line;
  }
  for (int k = 0; k < kThreads; ++k) EXPECT_EQ(next[k], kLines);
}

// The file stops at TraceMaxSize (MiB) with a last line that says so.
TEST_F(TraceFile, TheSizeLimitStopsTheFile) {
  WriteIni("Yes", install_.c_str(), "TraceMaxSize = 1\n");
  ASSERT_EQ(RunChild([] {
              const std::string fill(200, 'x');
              for (int i = 0; i < 10000; ++i) trace::LineAt(1, "%d %s", i, fill.c_str());
              return trace::IsOn() ? 1 : 0;
            }),
            0);
  const std::string text = ReadAll(TraceFilePath());
  EXPECT_LE(text.size(), (size_t(1) << 20) + 128);  // the last line may pass it
  EXPECT_GT(text.size(), (size_t(1) << 20) - 300);
  const size_t last = text.rfind('\n', text.size() - 2);
  EXPECT_EQ(text.substr(last + 1),
            "Trace file size limit reached (TraceMaxSize 1 MiB): tracing stopped\n");
}

}  // namespace
