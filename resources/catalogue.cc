// Message catalogue: the line and the trace name of each id, both made from
// the message table (resources/messages.def). A diagnostic's line is its two
// SQLSTATEs and its text joined with blanks; a plain text is its own line.

#include <cstddef>

#include "resources/messages.h"

namespace resources {
namespace {

// The table's rules, checked as it is compiled: ids ascend (so each is
// written once), each SQLSTATE has five characters and a line fits the 511
// characters a diagnostic's line may hold.
constexpr MessageId kIds[] = {
#define DF_MESSAGE(id, name, trace, odbc2, odbc3, text) id,
#define DF_LINELESS(id, name, trace) id,
#define DF_TEXT(id, name, text) id,
#include "resources/messages.def"
#undef DF_MESSAGE
#undef DF_LINELESS
#undef DF_TEXT
};

constexpr bool Ascending() {
  for (size_t i = 1; i < sizeof kIds / sizeof kIds[0]; ++i) {
    if (kIds[i] <= kIds[i - 1]) return false;
  }
  return true;
}
static_assert(Ascending(), "message table rows must ascend by id");

#define DF_MESSAGE(id, name, trace, odbc2, odbc3, text)                     \
  static_assert(sizeof(odbc2) == 6 && sizeof(odbc3) == 6, #name " states"); \
  static_assert(sizeof(odbc2 " " odbc3 " " text) <= 512, #name " too long");
#define DF_LINELESS(id, name, trace)
#define DF_TEXT(id, name, text)
#include "resources/messages.def"
#undef DF_MESSAGE
#undef DF_LINELESS
#undef DF_TEXT

}  // namespace

const char* CatalogueLine(MessageId id) {
  // One case per row: the compiler rejects an id written twice and turns the
  // dense ranges into jump tables.
  switch (id) {
#define DF_MESSAGE(id, name, trace, odbc2, odbc3, text) \
  case id:                                              \
    return odbc2 " " odbc3 " " text;
#define DF_LINELESS(id, name, trace)
#define DF_TEXT(id, name, text) \
  case id:                      \
    return text;
#include "resources/messages.def"
#undef DF_MESSAGE
#undef DF_LINELESS
#undef DF_TEXT
    default:
      return nullptr;
  }
}

namespace {

// The trace name of a row: its constant's name when the row is NAMED.
constexpr const char* TraceName(const char* name, bool named) { return named ? name : nullptr; }
constexpr bool NAMED = true;
constexpr bool NUMBERED = false;

}  // namespace

const char* CodeName(MessageId id) {
  switch (id) {
#define DF_MESSAGE(id, name, trace, odbc2, odbc3, text) \
  case id:                                              \
    return TraceName(#name, trace);
#define DF_LINELESS(id, name, trace) \
  case id:                           \
    return TraceName(#name, trace);
#define DF_TEXT(id, name, text)
#include "resources/messages.def"
#undef DF_MESSAGE
#undef DF_LINELESS
#undef DF_TEXT
    default:
      return nullptr;
  }
}

}  // namespace resources
