// Type display names and the bounded copy of strings to application buffers.
#include <cstring>

#include "values/values.h"

namespace values {

// Supplies strings in two ways: as a literal for a known type code, which the caller must not
// free, and as a bounded copy that measures the text first, so its full length is reported even
// when the copy is cut or skipped.
const char* TypeName(ValueType type) {
  switch (type) {
    case TYPE_UNKNOWN:
      return "TYPE_UNKNOWN";
    case TYPE_CHAR:
      return "TYPE_CHAR";
    case TYPE_NUMERIC:
      return "TYPE_NUMERIC";
    case TYPE_INTEGER:
      return "TYPE_INTEGER";
    case TYPE_DOUBLE:
      return "TYPE_DOUBLE";
    case TYPE_DATE:
      return "TYPE_DATE";
    case TYPE_TIME:
      return "TYPE_TIME";
    case TYPE_TIMESTAMP:
      return "TYPE_TIMESTAMP";
    case TYPE_BINARY:
      return "TYPE_BINARY";
    default:
      return nullptr;
  }
}

MessageId CopyTextOut(char* buffer, ptrdiff_t size, ptrdiff_t* out_length, const char* text) {
  if (text == nullptr) text = "";
  const size_t length = std::strlen(text);
  if (out_length != nullptr) *out_length = static_cast<ptrdiff_t>(length);
  if (buffer == nullptr) return 0;
  // The strict comparison leaves room for the terminator: "abc" needs a size of 4, and a size of 3
  // yields "ab".
  if (size > 0 && static_cast<size_t>(size) > length) {
    std::memcpy(buffer, text, length + 1);
    return 0;
  }
  if (size >= 1) {
    std::memcpy(buffer, text, static_cast<size_t>(size) - 1);
    buffer[size - 1] = '\0';
  }
  return resources::ERR_DATATRUNCATED;
}

}  // namespace values
