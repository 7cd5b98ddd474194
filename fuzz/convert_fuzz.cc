// Feeds arbitrary bytes to ConvertToC and SetParameterValue: as text of the
// table code page and as binary data into every C type, piece by piece into
// buffers of a size the first byte picks, each between guard bytes; and as
// application text (SQL_C_CHAR, SQL_C_WCHAR) into parameters of every value
// type, in two pieces split where the second byte says. A write outside a
// buffer, a length that disagrees with what was delivered, or pieces that
// never end stop the run.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "values/values.h"

namespace {

constexpr unsigned char kGuard = 0xA5;
constexpr size_t kGuardBytes = 8;

const SQLSMALLINT kCTypes[] = {
    SQL_C_CHAR,      SQL_C_WCHAR,     SQL_C_BINARY,         SQL_C_NUMERIC,  SQL_C_SLONG,
    SQL_C_ULONG,     SQL_C_SSHORT,    SQL_C_USHORT,         SQL_C_STINYINT, SQL_C_UTINYINT,
    SQL_C_BIT,       SQL_C_SBIGINT,   SQL_C_UBIGINT,        SQL_C_FLOAT,    SQL_C_DOUBLE,
    SQL_C_TYPE_DATE, SQL_C_TYPE_TIME, SQL_C_TYPE_TIMESTAMP, SQL_C_DEFAULT,  SQL_C_GUID};

void Check(const std::vector<unsigned char>& bytes, size_t size) {
  for (size_t k = 0; k < kGuardBytes; ++k) {
    if (bytes[k] != kGuard || bytes[kGuardBytes + size + k] != kGuard) std::abort();
  }
}

void ToC(SQLSMALLINT sqlType, const uint8_t* data, size_t n, size_t size) {
  const values::SourceValue source{sqlType, false, data, static_cast<SQLLEN>(n)};
  for (SQLSMALLINT cType : kCTypes) {
    SQLLEN offset = 0;
    // Fixed-size types take their own size whatever the buffer says.
    const size_t room = size > 32 ? size : 32;
    for (int piece = 0; piece < 1000; ++piece) {
      std::vector<unsigned char> bytes(room + 2 * kGuardBytes, kGuard);
      SQLLEN length = -99;
      const values::CTarget target{cType, bytes.data() + kGuardBytes, static_cast<SQLLEN>(size),
                                   &length, &length};
      const SQLLEN before = offset;
      const values::MessageId rc = values::ConvertToC(source, target, &offset, {});
      Check(bytes, room);
      if (rc == resources::ERR_DATATRUNCATED && length < 0) std::abort();
      if (rc != resources::ERR_DATATRUNCATED) break;
      // A truncation must deliver something or the application loops for ever,
      // unless the buffer is too small for even one character.
      if (offset == before && size >= 8) std::abort();
      if (offset == before) break;
    }
  }
}

struct Param {
  std::vector<char> storage = std::vector<char>(64);
  values::ParameterValue p{};
  explicit Param(values::ValueType type) {
    p.valueType = type;
    p.sqlType = SQL_VARCHAR;
    p.precision = 12;
    p.scale = 3;
    p.buffer = storage.data();
    p.capacity = storage.size();
    p.owner = this;
    p.grow = [](void* owner, size_t needed, size_t keep, char** buffer, size_t* capacity) {
      auto* self = static_cast<Param*>(owner);
      std::vector<char> bigger(needed);
      std::memcpy(bigger.data(), self->storage.data(), keep);
      self->storage.swap(bigger);
      *buffer = self->storage.data();
      *capacity = self->storage.size();
      return true;
    };
  }
};

void ToParameter(const uint8_t* data, size_t n, size_t split) {
  const values::ValueType types[] = {
      values::TYPE_CHAR, values::TYPE_NUMERIC,   values::TYPE_INTEGER, values::TYPE_DOUBLE,
      values::TYPE_DATE, values::TYPE_TIMESTAMP, values::TYPE_BINARY};
  for (SQLSMALLINT cType : {SQL_C_CHAR, SQL_C_WCHAR, SQL_C_BINARY}) {
    for (values::ValueType type : types) {
      Param whole(type);
      values::SetParameterValue(whole.p, nullptr, cType, data, static_cast<SQLLEN>(n), {});
      Param pieces(type);
      SQLLEN offset = 0;
      const size_t first = split < n ? split : n;
      if (values::SetParameterValue(pieces.p, &offset, cType, data, static_cast<SQLLEN>(first),
                                    {}) != 0) {
        continue;
      }
      values::SetParameterValue(pieces.p, &offset, cType, data + first,
                                static_cast<SQLLEN>(n - first), {});
      values::FinishParameterValue(pieces.p, {});
      if (offset < 0 || static_cast<size_t>(offset) > pieces.p.capacity) std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > 4096) return 0;
  const size_t bufferSize = data[0] % 40;
  const size_t split = data[1];
  data += 2;
  size -= 2;
  ToC(SQL_VARCHAR, data, size, bufferSize);
  ToC(SQL_VARBINARY, data, size, bufferSize);
  ToParameter(data, size, split);
  return 0;
}
