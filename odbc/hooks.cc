// The initial hook table. Each layer that owns what a handle field points at
// sets its entry here to its own function when it joins the driver; until then
// the entry is null and the field it would act on is never set.
#include "odbc/hooks.h"

namespace odbc {
namespace {

Hooks g_hooks = {
    .transact = nullptr,                     // the driver's SQLTransact for one connection
    .sessionSupportsTransactions = nullptr,  // storage session capability
    .isamClose = nullptr,                    // storage: ISAMClose
    .isamFreeTableList = nullptr,            // storage: ISAMFreeTableList
    .isamCloseTable = nullptr,               // storage: ISAMCloseTable
    .isamFreeStatement = nullptr,            // storage: ISAMFreeStatement
    .freeParseTree = nullptr,                // sql: parse tree release
    .isamSetTxnIsolation = nullptr,          // storage: ISAMSetTxnIsolation
    .isamGetErrorMessage = nullptr,          // storage: ISAMGetErrorMessage
    .sessionFacts = nullptr,                 // storage: the information functions
    .closeTraceFile = nullptr,               // trace: close the trace file
    .tracingOn = nullptr,                    // trace: tracing switched on
    .infoTraceOn = nullptr,                  // trace: information lines wanted
    .traceText = nullptr,                    // trace: one text line
};

}  // namespace

Hooks& DriverHooks() { return g_hooks; }

}  // namespace odbc
