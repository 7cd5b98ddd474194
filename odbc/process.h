// The module entry's side of the process-wide values (handles.h has the
// readers): the library's constructor and destructor report here.
#pragma once

namespace odbc {

// Process attach: counts it and keeps the file name and load address of the
// module that holds `addressInModule`.
void NoteProcessAttach(const void* addressInModule);

// Process detach: counts it down, never below 0.
void NoteProcessDetach();

}  // namespace odbc
