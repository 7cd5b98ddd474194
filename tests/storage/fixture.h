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
#include "tests/support/samples.h"
#include "trace/trace.h"

namespace storage_test {

// A private temporary directory removed with everything in it.
using TempDir = test_support::TempDir;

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
