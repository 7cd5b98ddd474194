// Cost per value of the common conversions between result values and
// application buffers, and the allocations each makes. Every allocation of
// the process is counted (malloc and friends are wrapped here); a conversion
// whose value fits its buffer must make none, and the benchmark fails when
// one does. "allocs/value" is reported beside the time.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "values/values.h"

extern "C" {
// These are glibc's own allocator entries. The wrappers below must forward to them, since calling
// malloc from inside the wrapped malloc would recurse without end.
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void __libc_free(void*);
}

namespace {
// Constant-initialised, so it is already valid for allocations made before main. Relaxed additions
// are enough because no other data is published through the count.
std::atomic<uint64_t> g_allocations{0};
}  // namespace

extern "C" void* malloc(size_t n) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_malloc(n);
}
extern "C" void* calloc(size_t n, size_t m) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_calloc(n, m);
}
// One call counts as one allocation, even when the block grows in place.
extern "C" void* realloc(void* p, size_t n) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_realloc(p, n);
}
// Frees are not counted: the figure is allocations made, not blocks still held.
extern "C" void free(void* p) { __libc_free(p); }

namespace {

using values::ConvertOptions;
using values::CTarget;
using values::SourceValue;

// Runs one conversion per iteration and checks that none allocates.
template <class Body>
void Measure(benchmark::State& state, Body&& body) {
  body();  // first use opens the converters
  // The count must see allocations at all, or every figure below is void.
  const uint64_t probe = g_allocations.load();
  void* p = std::malloc(16);
  // Keeps the compiler from removing the malloc and free as a useless pair, which would leave the
  // count unchanged and make the probe fail.
  benchmark::DoNotOptimize(p);
  std::free(p);
  if (g_allocations.load() == probe) state.SkipWithError("allocations are not being counted");
  // Read after the warm-up call and the probe, so that neither is charged to the conversions.
  const uint64_t before = g_allocations.load();
  for (auto _ : state) body();
  const uint64_t made = g_allocations.load() - before;
  state.counters["allocs/value"] =
      benchmark::Counter(static_cast<double>(made) / static_cast<double>(state.iterations()));
  // Tests the raw count, not the average: a single allocation in 1,000,000 iterations would show
  // as 0.000001 per value and be easy to miss.
  if (made != 0) state.SkipWithError("a conversion that fits its buffer allocated");
}

// Source, buffer and length live outside the measured body, so each iteration overwrites the same
// memory. The 256 bytes leave ample room: the longest text, 37 characters, needs 76 bytes in
// two-byte units with its terminator.
void ToC(benchmark::State& state, SourceValue source, SQLSMALLINT cType) {
  char buffer[256];
  SQLLEN length = 0;
  const CTarget target{cType, buffer, sizeof buffer, &length, &length};
  const ConvertOptions options;
  Measure(state, [&] {
    const auto rc = values::ConvertToC(source, target, nullptr, options);
    // Keeps the compiler from dropping the conversion as work whose result nobody reads.
    benchmark::DoNotOptimize(rc);
    benchmark::DoNotOptimize(buffer);
  });
}

const char kAscii[] = "Smith & Sons Hardware, 12 High Street";
// The literal is split before the last letter because a hex escape takes in every hex digit that
// follows: \x81 followed directly by d would be read as the single escape \x81d.
const char kOem[] =
    "M\x81ller Gr\x81nwaren, K\x94ln-S\x81"
    "d";  // code page 850
const int32_t kInteger = -123456;
const double kDouble = 1234.5678;
// The last member is the fraction in billionths of a second, as in ODBC: 123000000 is .123 s.
const values::Timestamp kStamp{2024, 2, 29, 13, 45, 30, 123000000};

void BM_TextAsciiToChar(benchmark::State& s) {
  // sizeof counts the terminator, so 1 is taken off: 38 - 1 gives the 37 bytes of text.
  ToC(s, {SQL_VARCHAR, false, kAscii, sizeof kAscii - 1}, SQL_C_CHAR);
}
void BM_TextOemToUtf8(benchmark::State& s) {
  ToC(s, {SQL_VARCHAR, false, kOem, sizeof kOem - 1}, SQL_C_CHAR);
}
void BM_TextAsciiToWchar(benchmark::State& s) {
  ToC(s, {SQL_VARCHAR, false, kAscii, sizeof kAscii - 1}, SQL_C_WCHAR);
}
void BM_TextOemToWchar(benchmark::State& s) {
  ToC(s, {SQL_VARCHAR, false, kOem, sizeof kOem - 1}, SQL_C_WCHAR);
}
void BM_IntegerToSlong(benchmark::State& s) {
  ToC(s, {SQL_INTEGER, false, &kInteger, 4}, SQL_C_SLONG);
}
void BM_IntegerToChar(benchmark::State& s) {
  ToC(s, {SQL_INTEGER, false, &kInteger, 4}, SQL_C_CHAR);
}
void BM_DoubleToDouble(benchmark::State& s) {
  ToC(s, {SQL_DOUBLE, false, &kDouble, 8}, SQL_C_DOUBLE);
}
void BM_DoubleToChar(benchmark::State& s) { ToC(s, {SQL_DOUBLE, false, &kDouble, 8}, SQL_C_CHAR); }
void BM_DecimalToNumeric(benchmark::State& s) {
  // The decimal is handed over as text with SQL_NTS in place of a byte count, so its end is marked
  // by the terminator.
  ToC(s, {SQL_DECIMAL, false, "-12345.678", SQL_NTS}, SQL_C_NUMERIC);
}
void BM_DecimalToChar(benchmark::State& s) {
  ToC(s, {SQL_DECIMAL, false, "-12345.678", SQL_NTS}, SQL_C_CHAR);
}
void BM_TimestampToTimestamp(benchmark::State& s) {
  ToC(s, {SQL_TYPE_TIMESTAMP, false, &kStamp, 16}, SQL_C_TYPE_TIMESTAMP);
}
void BM_TimestampToChar(benchmark::State& s) {
  ToC(s, {SQL_TYPE_TIMESTAMP, false, &kStamp, 16}, SQL_C_CHAR);
}

// Parameters: application text into a parameter's own buffer.
void Param(benchmark::State& state, SQLSMALLINT cType, const void* data, SQLLEN length) {
  // Allocated before Measure starts its count; the body only refills this storage.
  std::vector<char> storage(values::kParameterBufferSize);
  values::ParameterValue p{};
  p.valueType = values::TYPE_CHAR;
  p.sqlType = SQL_VARCHAR;
  p.buffer = storage.data();
  p.capacity = storage.size();
  const ConvertOptions options;
  Measure(state, [&] {
    const auto rc = values::SetParameterValue(p, nullptr, cType, data, length, options);
    benchmark::DoNotOptimize(rc);
  });
}

// The same 26 characters as kOem, in 30 bytes because each of the four umlauts takes two. It is
// split before the d for the same reason.
const char kUtf8[] =
    "M\xC3\xBCller Gr\xC3\xBCnwaren, K\xC3\xB6ln-S\xC3\xBC"
    "d";
void BM_ParamUtf8ToOem(benchmark::State& s) { Param(s, SQL_C_CHAR, kUtf8, SQL_NTS); }
void BM_ParamAsciiChar(benchmark::State& s) { Param(s, SQL_C_CHAR, kAscii, SQL_NTS); }
void BM_ParamWcharToOem(benchmark::State& s) {
  static const std::u16string wide = u"Müller Grünwaren, Köln-Süd";
  // The length is in bytes, not characters: 26 units make 52.
  Param(s, SQL_C_WCHAR, wide.data(), static_cast<SQLLEN>(wide.size() * 2));
}

BENCHMARK(BM_TextAsciiToChar);
BENCHMARK(BM_TextOemToUtf8);
BENCHMARK(BM_TextAsciiToWchar);
BENCHMARK(BM_TextOemToWchar);
BENCHMARK(BM_IntegerToSlong);
BENCHMARK(BM_IntegerToChar);
BENCHMARK(BM_DoubleToDouble);
BENCHMARK(BM_DoubleToChar);
BENCHMARK(BM_DecimalToNumeric);
BENCHMARK(BM_DecimalToChar);
BENCHMARK(BM_TimestampToTimestamp);
BENCHMARK(BM_TimestampToChar);
BENCHMARK(BM_ParamUtf8ToOem);
BENCHMARK(BM_ParamAsciiChar);
BENCHMARK(BM_ParamWcharToOem);

}  // namespace

// Stands outside the unnamed namespace because it defines main, which must have external linkage
// to be the program's entry.
BENCHMARK_MAIN();
