#include "dfapi/engine.h"

namespace dfapi {
namespace {
int g_limit = 4096;
}
void SetFileLimit(int limit) { g_limit = limit; }
int FileLimit() { return g_limit; }
}  // namespace dfapi
