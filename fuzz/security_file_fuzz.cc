// Arbitrary bytes as a security file: a login, the rights of whoever logged
// in, and a rewrite must fail cleanly or succeed, never crash.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "security/security.h"

namespace {

void NoSettings(const char*, const char*, char* out, size_t size) {
  if (size > 0) out[0] = '\0';
}

const std::string& FilePath() {
  static const std::string path = [] {
    security::SetSettingReader(NoSettings);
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
  for (const char* user : {"ADMIN", "", "U"}) {
    if (!manager.Connect(user, "", &actions, false)) continue;
    const char* columns[] = {"A", "B"};
    manager.Allowed("SELECT", "T", 2, columns);
    manager.Allowed("SELECT", "ALL", 0, nullptr);
    manager.Allowed("SP_ADDUSER", "ALL", 0, nullptr);
  }
  const char* commands[] = {"SELECT"};
  const STable tables[] = {{"T", {"A"}}};
  const char* users[] = {"ADMIN"};
  if (manager.Revoke(1, commands, 1, tables, 1, users)) {
    // What was written must read back.
    if (!manager.ChangeEncryption(false)) abort();
    CPermissionMgr again(path.c_str());
    again.Connect("ADMIN", "", nullptr, false);
    if (again.GetLastErrorNum() == -5) abort();
  }
  return 0;
}
