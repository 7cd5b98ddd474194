// The process-wide decimal separator. It is written when a data source opens
// and read by every conversion; an atomic keeps concurrent sessions on other
// threads well defined.
#include <atomic>

#include "values/values.h"

namespace values {
namespace {
std::atomic<char> g_separator{'.'};
}

char DecimalSeparator() { return g_separator.load(std::memory_order_relaxed); }
void SetDecimalSeparator(char separator) {
  g_separator.store(separator, std::memory_order_relaxed);
}

}  // namespace values
