// Arbitrary bytes as a connection string. Whatever parses must complete
// against a data source, build an output string, and that string must parse
// back to the same values.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

#include "odbc/connect_keys.h"

namespace {

int EchoReader(const char* dsn, const char* key, const char* fallback, char* dest, int room) {
  // A data source that knows only DBQ, so that completion takes both paths.
  const char* text = std::strcmp(key, "DBQ") == 0 ? dsn : fallback;
  std::snprintf(dest, static_cast<size_t>(room), "%s", text);
  return static_cast<int>(std::strlen(dest));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace odbc;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto values = std::make_unique<ConnectionValues>();
  if (ParseConnectionString(text, values.get()) != 0) return 0;
  CompleteDriverConnect(values.get(), EchoReader);
  (void)BuildSettings(*values);
  (void)DecimalOverride(*values);
  std::string out = BuildOutputString(*values);

  auto again = std::make_unique<ConnectionValues>();
  if (ParseConnectionString(out, again.get()) != 0) {
    std::fprintf(stderr, "output string does not parse: %s\n", out.c_str());
    std::abort();
  }
  for (int k = 0; k < kKeyCount; ++k) {
    auto key = static_cast<ConnectKey>(k);
    if (key == kKeyMaxLongVarchar) continue;                     // never written
    if (key == kKeyDriver && !values->Empty(kKeyDsn)) continue;  // DSN written instead
    if (std::strcmp((*values)[key], (*again)[key]) != 0) {
      std::fprintf(stderr, "key %d: [%s] became [%s] through %s\n", k, (*values)[key],
                   (*again)[key], out.c_str());
      std::abort();
    }
  }
  return 0;
}
