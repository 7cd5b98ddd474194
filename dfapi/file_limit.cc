// Sets the file-number limit of one library generation when the shared
// library is loaded: 4096 for libztdac2.so, 255 for libztdac.so.
#include "dfapi/engine.h"

#ifndef DF_FILE_LIMIT
#error DF_FILE_LIMIT must be defined
#endif

namespace {
__attribute__((constructor)) void SetLimit() { dfapi::SetFileLimit(DF_FILE_LIMIT); }
}  // namespace
