// Runs one statement through the Driver Manager and exits: 0 when it
// succeeded, 1 otherwise. The kill tests start it and kill it midway.
// usage: change_child <connection string> <statement>
#include <sql.h>
#include <sqlext.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: change_child <connection string> <statement>\n");
    return 2;
  }
  SQLHENV env = nullptr;
  SQLHDBC dbc = nullptr;
  SQLHSTMT stmt = nullptr;
  SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
  SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
  if (!SQL_SUCCEEDED(SQLDriverConnect(dbc, nullptr, (SQLCHAR*)argv[1], SQL_NTS, nullptr, 0, nullptr,
                                      SQL_DRIVER_NOPROMPT)))
    return 1;
  SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt);
  // Ready: the parent times its kill from here.
  std::puts("connected");
  std::fflush(stdout);
  const SQLRETURN rc = SQLExecDirect(stmt, (SQLCHAR*)argv[2], SQL_NTS);
  SQLFreeHandle(SQL_HANDLE_STMT, stmt);
  SQLDisconnect(dbc);
  SQLFreeHandle(SQL_HANDLE_DBC, dbc);
  SQLFreeHandle(SQL_HANDLE_ENV, env);
  return SQL_SUCCEEDED(rc) ? 0 : 1;
}
