// The module's process-wide settings: the decimal separator, written when a
// data source opens and read by every conversion, and the conversion trace
// sink installed by the trace code. Atomics keep sessions on other threads
// well defined.
#include <atomic>

#include "values/internal.h"
#include "values/values.h"

namespace values {
namespace {
std::atomic<char> g_separator{'.'};
std::atomic<TraceSink> g_trace{nullptr};
}  // namespace

char DecimalSeparator() { return g_separator.load(std::memory_order_relaxed); }
void SetDecimalSeparator(char separator) {
  g_separator.store(separator, std::memory_order_relaxed);
}

void SetConversionTrace(TraceSink sink) { g_trace.store(sink, std::memory_order_relaxed); }

namespace detail {
TraceSink ConversionTrace() { return g_trace.load(std::memory_order_relaxed); }
}  // namespace detail

}  // namespace values
