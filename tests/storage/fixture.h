// Shared helpers of the storage tests: temporary directories, settings,
// a captured trace, and sessions on the stand-in engine.
#pragma once

#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "setup/fake_env.h"
#include "storage/platform.h"
#include "storage/storage.h"
#include "trace/trace.h"

namespace storage_test {

// A directory removed with everything in it at the end of the scope.
class TempDir {
 public:
  TempDir() {
    const char* base = getenv("TMPDIR");
    std::string pattern =
        std::string(base != nullptr && base[0] != '\0' ? base : "/tmp") + "/storage_test.XXXXXX";
    char buffer[4096];
    snprintf(buffer, sizeof buffer, "%s", pattern.c_str());
    path_ = mkdtemp(buffer) != nullptr ? buffer : "";
  }
  ~TempDir() { Remove(path_); }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  void Write(const std::string& name, const std::string& text) const {
    std::ofstream(path_ + "/" + name, std::ios::binary) << text;
  }
  std::string Sub(const std::string& name) const {
    std::string dir = path_ + "/" + name;
    mkdir(dir.c_str(), 0700);
    return dir;
  }
  static std::string MakeDir(const std::string& path) {
    mkdir(path.c_str(), 0700);
    return path;
  }
  static void Remove(const std::string& path) {
    if (path.empty()) return;
    if (DIR* d = opendir(path.c_str())) {
      while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        std::string child = path + "/" + name;
        struct stat st;
        if (lstat(child.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
          Remove(child);
        } else {
          unlink(child.c_str());
        }
      }
      closedir(d);
    }
    rmdir(path.c_str());
  }

 private:
  std::string path_;
};

// The settings the sessions of a test see: driver keys the test sets (every
// other key reads as its default) and environment variables (TMPDIR as the
// test run has it, DFPATH unset).
inline setup::FakeEnv& Keys() {
  static setup::FakeEnv env;
  return env;
}
// Installs the settings with the engine directory; restores on scope end.
struct KeyScope {
  explicit KeyScope(const std::string& engineDir) : scope(Keys().Clear()) {
    Keys().SetDriver("DataFlexAPIPath", engineDir);
    if (const char* tmp = getenv("TMPDIR")) Keys().SetVariable("TMPDIR", tmp);
  }
  ~KeyScope() { Keys().Clear(); }
  setup::ScopedEnv scope;
};

// Everything the trace writes while the scope lives.
struct TraceCapture {
  TraceCapture() { trace::SetTestSink(&Append, this); }
  ~TraceCapture() { trace::SetTestSink(nullptr, nullptr); }
  static void Append(void* self, const char* text, size_t length) {
    static_cast<TraceCapture*>(self)->text.append(text, length);
  }
  std::string text;
};

inline storage::ConnectionSettings DefaultSettings() {
  storage::ConnectionSettings s{};
  s.displayRecnum = 1;
  s.yearDigits = 1;
  return s;
}

// A database directory for the stand-in engine: fake.def, an empty
// collate.cfg and a filelist.cfg (which places the security file).
inline void WriteFakeDatabase(const TempDir& dir, const std::string& definition) {
  dir.Write("fake.def", definition);
  dir.Write("collate.cfg", "");
  dir.Write("filelist.cfg", "");
}

inline storage::Status Open(const std::string& path, storage::IsamSession** session,
                            std::string* message = nullptr,
                            storage::ConnectionSettings settings = DefaultSettings(),
                            storage::AttachCounts attach = {1, 0}, const char* user = "ADMIN",
                            const char* password = "") {
  storage::Status status =
      storage::ISAMOpen(path.c_str(), user, password, ' ', session, settings, attach);
  if (message != nullptr) *message = status.line();
  return status;
}

}  // namespace storage_test
