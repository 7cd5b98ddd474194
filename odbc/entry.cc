// Module entry of the driver library: what happens when a process loads and
// unloads it. Linux has no per-thread attach callback; see
// ProcessHasOtherThreads in handles.h for the replacement.
#include "odbc/export.h"

// Kept for callers that bind it by name; it takes nothing and does nothing.
DF_EXPORT void LoadByOrdinal() {}
