// The converters' record and the iconv call, shared by the conversion
// sources; not part of the module's face.
#pragma once

#include <iconv.h>

#include <cstddef>

#include "values/values.h"

namespace values {

struct TextCodec {
  char tableName[32] = "";
  char clientName[64] = "";
  bool clientIsTable = false;          // "OEM": the table bytes go out as they are
  bool clientAsciiCompatible = false;  // ASCII is the same bytes in the client set
  iconv_t toClient = reinterpret_cast<iconv_t>(-1);
  iconv_t fromClient = reinterpret_cast<iconv_t>(-1);
  iconv_t toWide = reinterpret_cast<iconv_t>(-1);
  iconv_t fromWide = reinterpret_cast<iconv_t>(-1);
  ~TextCodec();
};

namespace detail {

// One iconv call: input bytes consumed, output bytes produced, and errno when
// it stopped early (E2BIG: the output is full, on a whole character; EILSEQ:
// a character without a mapping at in + consumed; EINVAL: a character cut at
// the end of the input), else 0. RunIconv resets the shift state first;
// ContinueIconv carries on after an E2BIG.
struct IconvRun {
  size_t consumed;
  size_t produced;
  int error;
};
IconvRun RunIconv(iconv_t cd, const char* in, size_t n, char* out, size_t cap);
IconvRun ContinueIconv(iconv_t cd, const char* in, size_t n, char* out, size_t cap);

}  // namespace detail
}  // namespace values
