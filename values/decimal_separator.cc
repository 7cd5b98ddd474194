// The module's settings: the calling thread's decimal separator, installed
// for the length of a call by whoever works for a connection, and the
// process-wide conversion trace sink installed by the trace code.
#include <atomic>

#include "values/internal.h"
#include "values/values.h"

namespace values {
namespace {
// Per thread: two connections with different separators may run at the same
// time, and one thread may serve several connections in turn.
thread_local char t_separator = '.';
std::atomic<TraceSink> g_trace{nullptr};
}  // namespace

char DecimalSeparator() { return t_separator; }

SeparatorScope::SeparatorScope(char separator) : saved_(t_separator) { t_separator = separator; }
SeparatorScope::~SeparatorScope() { t_separator = saved_; }

void SetConversionTrace(TraceSink sink) { g_trace.store(sink, std::memory_order_relaxed); }

namespace detail {
TraceSink ConversionTrace() { return g_trace.load(std::memory_order_relaxed); }
}  // namespace detail

}  // namespace values
