// Arbitrary bytes as a security file: a login, the rights of whoever logged
// in, and a rewrite must fail cleanly or succeed, never crash.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "security/security.h"
#include "setup/fake_env.h"

namespace {

// No settings at all: the built-in key phrase.
setup::FakeEnv& NoSettings() {
  static setup::FakeEnv env;
  return env;
}

const std::string& FilePath() {
  static const std::string path = [] {
    static setup::ScopedEnv settings(NoSettings());
    const char* tmp = getenv("TMPDIR");
    std::string pattern =
        std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/security_file_fuzz.XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) abort();
    static std::string dir = pattern;
    atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(dir, ignored);
    });
    return dir + "/ZTDF.SEC";
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& path = FilePath();
  unlink(path.c_str());
  FILE* file = fopen(path.c_str(), "wb");
  if (file == nullptr) abort();
  if (size > 0 && fwrite(data, 1, size, file) != size) abort();
  fclose(file);

  CPermissionMgr manager(path.c_str());
  int actions = 0;
  int32_t adminLogin = 0;
  for (const char* user : {"ADMIN", "", "U"}) {
    bool connected = manager.Connect(user, "", &actions, false);
    // Kept even when the login fails, since the check after the rewrite compares codes, not
    // success.
    if (user[0] == 'A') adminLogin = manager.GetLastErrorNum();
    if (!connected) continue;
    const char* columns[] = {"A", "B"};
    manager.Allowed("SELECT", "T", 2, columns);
    manager.Allowed("SELECT", "ALL", 0, nullptr);
    manager.Allowed("SP_ADDUSER", "ALL", 0, nullptr);
  }
  const char* commands[] = {"SELECT"};
  const STable tables[] = {{"T", {"A"}}};
  const char* users[] = {"ADMIN"};
  if (manager.Revoke(1, commands, 1, tables, 1, users)) {
    // What was written reads back: scrambled, then plain, the login answers
    // as before.
    for (bool encrypted : {true, false}) {
      CPermissionMgr again(path.c_str());
      again.Connect("ADMIN", "", nullptr, false);
      if (again.GetLastErrorNum() != adminLogin) abort();
      // The first pass checks the file as Revoke left it, then has it rewritten plain for the
      // second pass, which changes nothing more.
      if (encrypted && !manager.ChangeEncryption(false)) abort();
    }
  }
  return 0;
}
