// Arbitrary bytes to the XML reader of the security file. Whatever it reads
// must write back to a text that reads to the same text again.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "security/security.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  security::CXMLElement element;
  if (element.Parse(text, 0) < 0) return 0;
  const std::string written = element.ToString();
  security::CXMLElement again;
  if (again.Parse(written, 0) < 0) std::abort();
  if (again.ToString() != written) std::abort();
  security::CXMLElement copy(again);
  if (copy.ToString() != written) std::abort();
  return 0;
}
