#include "dfapi/format.h"
namespace dfapi {
ErrorCode ParseHeader(const uint8_t*, size_t, TableDef*, std::string*) { return 53; }
}  // namespace dfapi
