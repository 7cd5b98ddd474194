// The ODBC function ids of the API names, and the names the driver exports
// (read from odbc/exports.txt through DF_SOURCE_DIR).
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

// The function ids of the ODBC API names.
const std::map<std::string, SQLUSMALLINT>& ApiIds() {
  // The map is built on the first call and later calls get a reference to the same one. The name
  // is the key because ids are not unique: SQLColAttribute and SQLColAttributes both map to 6, so
  // an id cannot be turned back into a single name.
  static const std::map<std::string, SQLUSMALLINT> ids = {
      {"SQLAllocConnect", 1},
      {"SQLAllocEnv", 2},
      {"SQLAllocStmt", 3},
      {"SQLBindCol", 4},
      {"SQLCancel", 5},
      {"SQLColAttribute", 6},
      {"SQLColAttributes", 6},
      {"SQLConnect", 7},
      {"SQLDescribeCol", 8},
      {"SQLDisconnect", 9},
      {"SQLError", 10},
      {"SQLExecDirect", 11},
      {"SQLExecute", 12},
      {"SQLFetch", 13},
      {"SQLFreeConnect", 14},
      {"SQLFreeEnv", 15},
      {"SQLFreeStmt", 16},
      {"SQLGetCursorName", 17},
      {"SQLNumResultCols", 18},
      {"SQLPrepare", 19},
      {"SQLRowCount", 20},
      {"SQLSetCursorName", 21},
      {"SQLSetParam", 22},
      {"SQLTransact", 23},
      {"SQLBulkOperations", 24},
      {"SQLColumns", 40},
      {"SQLDriverConnect", 41},
      {"SQLGetConnectOption", 42},
      {"SQLGetData", 43},
      {"SQLGetFunctions", 44},
      {"SQLGetInfo", 45},
      {"SQLGetStmtOption", 46},
      {"SQLGetTypeInfo", 47},
      {"SQLParamData", 48},
      {"SQLPutData", 49},
      {"SQLSetConnectOption", 50},
      {"SQLSetStmtOption", 51},
      {"SQLSpecialColumns", 52},
      {"SQLStatistics", 53},
      {"SQLTables", 54},
      {"SQLBrowseConnect", 55},
      {"SQLColumnPrivileges", 56},
      {"SQLDataSources", 57},
      {"SQLDescribeParam", 58},
      {"SQLExtendedFetch", 59},
      {"SQLForeignKeys", 60},
      {"SQLMoreResults", 61},
      {"SQLNativeSql", 62},
      {"SQLNumParams", 63},
      {"SQLParamOptions", 64},
      {"SQLPrimaryKeys", 65},
      {"SQLProcedureColumns", 66},
      {"SQLProcedures", 67},
      {"SQLSetPos", 68},
      {"SQLSetScrollOptions", 69},
      {"SQLTablePrivileges", 70},
      {"SQLDrivers", 71},
      {"SQLBindParameter", 72},
      {"SQLAllocHandle", 1001},
      {"SQLBindParam", 1002},
      {"SQLCloseCursor", 1003},
      {"SQLCopyDesc", 1004},
      {"SQLEndTran", 1005},
      {"SQLFreeHandle", 1006},
      {"SQLGetConnectAttr", 1007},
      {"SQLGetDescField", 1008},
      {"SQLGetDescRec", 1009},
      {"SQLGetDiagField", 1010},
      {"SQLGetDiagRec", 1011},
      {"SQLGetEnvAttr", 1012},
      {"SQLGetStmtAttr", 1014},
      {"SQLSetConnectAttr", 1016},
      {"SQLSetDescField", 1017},
      {"SQLSetDescRec", 1018},
      {"SQLSetEnvAttr", 1019},
      {"SQLSetStmtAttr", 1020},
      {"SQLFetchScroll", 1021},
  };
  return ids;
}

// Functions exported only to refuse with IM001; they are answered FALSE, so
// that the Driver Manager answers for them.
const std::set<std::string> kRefused = {"SQLBrowseConnect"};

// The result is empty both when the variable is unset and when the file cannot be opened. A caller
// that loops over the names has to check for that first, or its loop passes without checking
// anything.
std::vector<std::string> ExportedApiNames() {
  const char* source = std::getenv("DF_SOURCE_DIR");
  std::vector<std::string> names;
  // Building a std::string from a null pointer is undefined, so the unset variable is handled
  // before the path is put together.
  if (source == nullptr) return names;
  std::ifstream list(std::string(source) + "/odbc/exports.txt");
  std::string line;
  // A stream that failed to open makes the first getline fail, so the loop body does not run and
  // the list stays empty.
  while (std::getline(list, line)) {
    // Searching backwards from position 0 can match only at the start of the line, so this is a
    // prefix test. The whole line is stored as the name, so an entry must have nothing after the
    // name to be found in ApiIds().
    if (line.rfind("SQL", 0) == 0) names.push_back(line);
  }
  // Names come back in file order, with duplicates kept.
  return names;
}

}  // namespace
