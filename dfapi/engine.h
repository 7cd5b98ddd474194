// Internal state of one library instance: settings, the collating order,
// open files with their record buffers, and the error stack.
#pragma once

namespace dfapi {

// File-number limit of this library generation (4096 or 255).
void SetFileLimit(int limit);
int FileLimit();

}  // namespace dfapi
