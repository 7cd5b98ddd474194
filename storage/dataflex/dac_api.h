// The binding of the DataFlex record engine: a table of entry points looked
// up by name in a loaded copy of libztdac2.so or libztdac.so. Only the
// storage layer uses it; everything else reaches records through storage.h.
#pragma once

#include "dfapi/dfapi.h"

namespace storage::dataflex {

// Every entry point the storage layer may call: X(name).
#define DF_DACAPI_ENTRIES(X) \
  X(dfInitialize)            \
  X(dfDeinitialize)          \
  X(dfAttributeGetNumeric)   \
  X(dfAttributeGetString)    \
  X(dfAttributeSetNumeric)   \
  X(dfAttributeSetString)    \
  X(dfFileOpen)              \
  X(dfFileClose)             \
  X(dfFileCloseAll)          \
  X(dfFileIdle)              \
  X(dfFileClear)             \
  X(dfFileReread)            \
  X(dfFileReadHold)          \
  X(dfRecordFind)            \
  X(dfRecordSave)            \
  X(dfRecordDelete)          \
  X(dfFieldGetString)        \
  X(dfFieldPutString)        \
  X(dfFieldGetBCD)           \
  X(dfFieldPutBCD)           \
  X(dfBCDToString)           \
  X(dfStringToBCD)           \
  X(dfBCDToLong)             \
  X(dfLongToBCD)             \
  X(dfDateToJulian)          \
  X(dfJulianToDate)          \
  X(dfStringCompare)         \
  X(dfCollatingWeights)      \
  X(dfStructureStart)        \
  X(dfStructureEnd)          \
  X(dfStructureAbort)        \
  X(dfIndexCreate)           \
  X(dfIndexDelete)           \
  X(dfFileSort)              \
  X(dfTableCreate)           \
  X(dfTableDelete)           \
  X(dfTransactionStart)      \
  X(dfTransactionCommit)     \
  X(dfTransactionAbort)      \
  X(dfTransactionLevel)      \
  X(dfTransactionMark)       \
  X(dfTransactionUndoToMark) \
  X(dfErrorGet)              \
  X(dfErrorGetNumber)

// The entry points of one loaded library instance; optional ones are null
// when the library lacks them.
struct DacApi {
#define DF_DACAPI_FIELD(name) decltype(&::name) name;
  DF_DACAPI_ENTRIES(DF_DACAPI_FIELD)
#undef DF_DACAPI_FIELD
};

// Fills *api from module (a dlopen handle) by name. False when one of the
// required entries (dfInitialize, dfDeinitialize, dfFileOpen,
// dfErrorGetNumber, dfAttributeGetNumeric) is missing.
bool BindDacApi(void* module, DacApi* api);

// Failure injection for tests. After ArmFailure(n, error) the next
// BindDacApi hands out entries that pass every call on to the library,
// except that the nth call (counted from 1, the two error-stack readers not
// counted) returns its failure value (0xFFFF, -1 or error) without calling
// the library, and error is then the first one dfErrorGet reports. One
// wrapped table at a time per process; DisarmFailure ends it.
void ArmFailure(int nth, int error);
void DisarmFailure();
int CountedCalls();

}  // namespace storage::dataflex
