// What every exported function wraps its body in: no C++ exception may
// unwind into the Driver Manager. An exhausted allocation becomes 11001
// (ERR_MEMALLOCFAIL) and anything else 11019 (ERR_INTERNAL), posted on the
// handle the function works on. The body runs with the decimal separator of
// the handle's connection, so that numbers read and written as text follow
// that connection's settings and no other's.
//
//   DF_EXPORT SQLRETURN SQL_API SQLFreeStmt(SQLHSTMT hstmt, SQLUSMALLINT option) {
//     return odbc::Guarded(hstmt, [&] {
//       Statement* stmt = odbc::HandleAs<Statement>(hstmt);
//       return stmt ? odbc::FreeStmt(stmt, option) : SQL_INVALID_HANDLE;
//     });
//   }
#pragma once

#include <new>

#include "odbc/diagnostics.h"
#include "odbc/handles.h"
#include "values/values.h"

namespace odbc {

template <class T>
inline constexpr uint16_t kTagOf = 0;
template <>
inline constexpr uint16_t kTagOf<Environment> = kTagEnvironment;
template <>
inline constexpr uint16_t kTagOf<Connection> = kTagConnection;
template <>
inline constexpr uint16_t kTagOf<Statement> = kTagStatement;
template <>
inline constexpr uint16_t kTagOf<Descriptor> = kTagDescriptor;

// The record behind a handle of the expected kind, or null for a null handle
// or one whose tag is of another kind (answered with SQL_INVALID_HANDLE).
template <class T>
T* HandleAs(void* handle) {
  if (handle == nullptr || *static_cast<const uint16_t*>(handle) != kTagOf<T>) return nullptr;
  return static_cast<T*>(handle);
}

// Runs `body` (returning SQLRETURN); an exception it throws is posted on
// `handle` (identified by its tag; nothing is posted for a null handle) and
// answered with SQL_ERROR. For the functions whose handle may be of another
// kind than its type argument says, checked by the body (SQLAllocHandle,
// SQLFreeHandle, SQLEndTran); they read no number as text.
template <class Body>
SQLRETURN GuardedAnyKind(void* handle, Body&& body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return PostOnHandle(handle, resources::ERR_MEMALLOCFAIL);
  } catch (...) {
    return PostOnHandle(handle, resources::ERR_INTERNAL);
  }
}

// The same with the decimal separator of the handle's connection, for a
// handle of the kind the function is declared with (or null).
template <class Body>
SQLRETURN Guarded(void* handle, Body&& body) noexcept {
  const values::SeparatorScope separator(DecimalSeparatorOf(handle));
  return GuardedAnyKind(handle, static_cast<Body&&>(body));
}

}  // namespace odbc
