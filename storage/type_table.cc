// The type table: the SQL types every storage session offers, in their fixed
// order. SQLGetTypeInfo, the descriptors and the catalog functions read it.
// The largest sizes are those of the columns described: text fields of up to
// 16 KB as VARCHAR, and decimals of up to 38 digits (sums are described wider
// than the 22 digits a numeric field holds).
#include "storage/storage.h"

namespace storage {
namespace {

// Keeps one constant row for each SQL type, ordered by ascending type code from -7 to 12, and
// hands the whole array out through a single accessor. Nothing is built or changed at run time, so
// callers need no set-up call or lock to read it.
constexpr uint16_t N = kNone16;
constexpr const char* Q = "'";

constexpr TypeInfo kTypes[kTypeCount] = {
    {true, "BIT", -7, 1, nullptr, nullptr, nullptr, 1, 0, 2, N, 0, N, "BIT", N, N},
    {false, "TINYINT", -6, 3, nullptr, nullptr, nullptr, 1, 0, 2, 0, 0, 0, "TINYINT", N, N},
    {false, "BIGINT", -5, 19, nullptr, nullptr, nullptr, 1, 0, 2, 0, 0, 0, "BIGINT", N, N},
    {false, "LONGVARBINARY", -4, 65535, Q, Q, nullptr, 1, 0, 0, N, 0, N, "LONGVARBINARY", N, N},
    {false, "VARBINARY", -3, 255, Q, Q, "max length", 1, 0, 3, N, 0, N, "VARBINARY", N, N},
    {false, "BINARY", -2, 255, nullptr, nullptr, "max length", 1, 0, 3, N, 0, N, "BINARY", N, N},
    {true, "LONGVARCHAR", -1, 65535, Q, Q, nullptr, 1, 1, 0, N, 0, N, "LONGVARCHAR", N, N},
    {true, "CHAR", 1, 254, Q, Q, "max length", 1, 1, 3, N, 0, N, "CHAR", N, N},
    {false, "NUMERIC", 2, 38, nullptr, nullptr, "precision, scale", 1, 0, 2, N, 0, N, "NUMERIC", 0,
     15},
    {true, "DECIMAL", 3, 38, nullptr, nullptr, "precision, scale", 1, 0, 2, N, 0, N, "DECIMAL", 0,
     15},
    {true, "INTEGER", 4, 10, nullptr, nullptr, nullptr, 1, 0, 2, 0, 0, 0, "INTEGER", N, N},
    {false, "SMALLINT", 5, 5, nullptr, nullptr, nullptr, 1, 0, 2, 0, 0, 0, "SMALLINT", N, N},
    {false, "FLOAT", 6, 15, nullptr, nullptr, nullptr, 1, 0, 2, N, 0, N, "FLOAT", N, N},
    {false, "REAL", 7, 7, nullptr, nullptr, nullptr, 1, 0, 2, N, 0, N, "REAL", N, N},
    {false, "DOUBLE", 8, 15, nullptr, nullptr, nullptr, 1, 0, 2, N, 0, N, "DOUBLE", N, N},
    {true, "DATE", 9, 10, nullptr, nullptr, nullptr, 1, 0, 3, N, 0, N, "DATE", N, N},
    {false, "TIME", 10, 8, nullptr, nullptr, nullptr, 1, 0, 3, N, 0, N, "TIME", N, N},
    {false, "TIMESTAMP", 11, 23, nullptr, nullptr, nullptr, 1, 0, 3, N, 0, N, "TIMESTAMP", 3, 3},
    {true, "VARCHAR", 12, 16384, Q, Q, "max length", 1, 1, 3, N, 0, N, "VARCHAR", N, N},
};

}  // namespace

// The pointer refers to static storage and must not be freed. No row marks the end, so callers
// have to stop at kTypeCount.
const TypeInfo* TypeTable() { return kTypes; }

}  // namespace storage
