// Marks a function as one of the driver's exports. The names themselves are
// listed in odbc/exports.txt, which drives the linker's version script.
#pragma once

#define DF_EXPORT extern "C" __attribute__((visibility("default")))
