// Binding the record engine's entry points by name, and the failure-injecting
// wrapper that lets tests reach the failure paths of the storage layer.
#include "storage/dataflex/dac_api.h"

#include <dlfcn.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <type_traits>

namespace storage::dataflex {
namespace {

// Goes from armed to active at the next successful bind, then to pending when the chosen call
// fails.
struct Injection {
  std::mutex mutex;
  bool armed = false;   // the next bind wraps
  bool active = false;  // a wrapped table is handed out
  int nth = 0;
  int error = 0;
  int calls = 0;
  bool pending = false;  // the injected error waits for dfErrorGet
  DacApi real{};
};
// Global because the wrappers are plain function pointers with no argument that could carry state.
Injection g_injection;

// True when this counted call is the one that fails.
bool Tick() {
  std::lock_guard<std::mutex> lock(g_injection.mutex);
  if (!g_injection.active) return false;
  // With `nth` 3, calls 1 and 2 pass, the third fails and later ones pass again. With 0 none
  // fails, so a run merely counts its calls.
  if (++g_injection.calls != g_injection.nth) return false;
  g_injection.pending = true;
  return true;
}

// The failure value is chosen by return type alone; types not named here give zero or null.
template <typename R>
R FailValue() {
  if constexpr (std::is_same_v<R, unsigned int>) {
    return DF_FAIL16;
  } else if constexpr (std::is_same_v<R, long>) {
    return -1;
  } else if constexpr (std::is_same_v<R, int>) {
    return g_injection.error;
  } else {
    return R();
  }
}

template <typename T, T M>
struct Wrap;
// Each entry gets its own static function with the entry's exact signature, so its address fits
// the table slot. A failing call never reaches the engine.
template <typename R, typename... A, R (*DacApi::*M)(A...)>
struct Wrap<R (*DacApi::*)(A...), M> {
  static R Call(A... args) {
    if (Tick()) {
      if constexpr (std::is_void_v<R>) {
        return;
      } else {
        return FailValue<R>();
      }
    }
    return (g_injection.real.*M)(args...);
  }
};

int WrappedErrorGet(int* number, char* text, int size) {
  {
    std::lock_guard<std::mutex> lock(g_injection.mutex);
    if (g_injection.pending) {
      // Fetching the error consumes it, while WrappedErrorGetNumber leaves it pending. The lock is
      // dropped before the engine is called.
      g_injection.pending = false;
      if (number != nullptr) *number = g_injection.error;
      if (text != nullptr && size > 0) snprintf(text, static_cast<size_t>(size), "injected");
      return 1;
    }
  }
  return g_injection.real.dfErrorGet(number, text, size);
}

int WrappedErrorGetNumber() {
  {
    std::lock_guard<std::mutex> lock(g_injection.mutex);
    if (g_injection.pending) return g_injection.error;
  }
  return g_injection.real.dfErrorGetNumber();
}

void WrapAll(DacApi* api) {
  // Saved before any slot changes, or the wrappers would call themselves. The caller holds the
  // mutex.
  g_injection.real = *api;
// Absent entries stay null, so callers can still test for them. The error getters are replaced
// afterwards, which keeps them out of the count.
#define DF_DACAPI_WRAP(name) \
  if (api->name != nullptr) api->name = &Wrap<decltype(&DacApi::name), &DacApi::name>::Call;
  DF_DACAPI_ENTRIES(DF_DACAPI_WRAP)
#undef DF_DACAPI_WRAP
  if (api->dfErrorGet != nullptr) api->dfErrorGet = &WrappedErrorGet;
  api->dfErrorGetNumber = &WrappedErrorGetNumber;
}

}  // namespace

// On failure the table is all null and an armed injection stays armed for the next bind.
bool BindDacApi(void* module, DacApi* api) {
  *api = DacApi{};
  if (module == nullptr) return false;
#define DF_DACAPI_BIND(name) api->name = reinterpret_cast<decltype(&::name)>(dlsym(module, #name));
  DF_DACAPI_ENTRIES(DF_DACAPI_BIND)
#undef DF_DACAPI_BIND
  if (api->dfInitialize == nullptr || api->dfDeinitialize == nullptr ||
      api->dfFileOpen == nullptr || api->dfErrorGetNumber == nullptr ||
      api->dfAttributeGetNumeric == nullptr) {
    *api = DacApi{};
    return false;
  }
  std::lock_guard<std::mutex> lock(g_injection.mutex);
  if (g_injection.armed) {
    g_injection.armed = false;
    g_injection.active = true;
    g_injection.calls = 0;
    g_injection.pending = false;
    WrapAll(api);
  }
  return true;
}

// A table wrapped earlier passes its calls straight through until the next bind.
void ArmFailure(int nth, int error) {
  std::lock_guard<std::mutex> lock(g_injection.mutex);
  g_injection.armed = true;
  g_injection.active = false;
  g_injection.nth = nth;
  g_injection.error = error;
  g_injection.calls = 0;
  g_injection.pending = false;
}

// Wrapped tables remain usable and forward to the engine. The call count is kept for CountedCalls.
void DisarmFailure() {
  std::lock_guard<std::mutex> lock(g_injection.mutex);
  g_injection.armed = false;
  g_injection.active = false;
  g_injection.pending = false;
}

int CountedCalls() {
  std::lock_guard<std::mutex> lock(g_injection.mutex);
  return g_injection.calls;
}

}  // namespace storage::dataflex
