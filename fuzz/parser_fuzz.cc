// Feeds arbitrary text to the parser. The first byte picks the decimal
// separator; the rest is the statement. Every input must give either a tree
// whose statement node is set, or a failure with a message id; the tree dump
// must walk whatever was built.
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "sql/internal.h"
#include "sql/sql.h"
#include "trace/trace.h"
#include "values/values.h"

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

void Discard(void*, const char*, size_t) {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static sql::ErrorContext* error = new sql::ErrorContext;
  static bool sink = (trace::SetTestSink(&Discard, nullptr), true);
  (void)sink;
  uint8_t selector = size > 0 ? data[0] : 0;
  const values::SeparatorScope separator((selector & 1) != 0 ? ',' : '.');
  const char* text = size > 0 ? reinterpret_cast<const char*>(data) + 1 : "";
  const size_t length = size > 0 ? size - 1 : 0;
  std::unique_ptr<sql::ParseTree> tree;
  resources::MessageId rc = sql::ParseStatement(*error, nullptr, text, length, &tree);
  if (rc == 0) {
    Require(tree != nullptr && tree->Valid(tree->root().statement));
    if ((selector & 2) != 0) sql::TraceTree(*tree, 0, 0);
  } else {
    Require(tree == nullptr && error->id == rc);
  }
  return 0;
}
