// The hook table, filled with the functions of the storage, SQL and trace
// layers. The transaction entry is the driver's own SQLTransact for one
// connection and is set by the statement code when it joins.
#include "odbc/hooks.h"

#include "sql/sql.h"
#include "storage/storage.h"
#include "trace/trace.h"

namespace odbc {
namespace {

bool SupportsTransactions(storage::IsamSession* session) { return session->txnCapable != 0; }

void Transactions(storage::IsamSession* session, SessionTransactions* out) {
  out->txnCapable = session->txnCapable;
  out->deletesPreparedAtCommit = session->cursorCommitBehavior == SQL_CB_DELETE;
  out->multipleActiveTxn = session->multipleActiveTxn != 0;
  out->defaultTxnIsolation = session->defaultTxnIsolation;
  out->txnIsolationOptions = session->txnIsolationOptions;
}

void FreeTree(sql::ParseTree* tree) { sql::FreeParseTree(tree); }

Hooks g_hooks = {
    .transact = nullptr,
    .sessionSupportsTransactions = SupportsTransactions,
    .isamClose = storage::ISAMClose,
    .isamFreeTableList = storage::ISAMFreeTableList,
    .isamCloseTable = storage::ISAMCloseTable,
    .isamFreeStatement = storage::ISAMFreeStatement,
    .freeParseTree = FreeTree,
    .isamSetTxnIsolation = storage::ISAMSetTxnIsolation,
    .isamGetErrorMessage = storage::ISAMGetErrorMessage,
    .isamDriver = storage::ISAMDriver,
    .isamName = storage::ISAMName,
    .isamVersion = storage::ISAMVersion,
    .isamUser = storage::ISAMUser,
    .isamDatabase = storage::ISAMDatabase,
    .isamMaxTableNameLength = storage::ISAMMaxTableNameLength,
    .isamMaxColumnNameLength = storage::ISAMMaxColumnNameLength,
    .isamCaseSensitive = storage::ISAMCaseSensitive,
    .sessionTransactions = Transactions,
    .closeTraceFile = trace::Close,
    .tracingOn = trace::IsOn,
    .infoTraceOn = trace::InfoOn,
    .traceText = trace::TextLine,
};

}  // namespace

Hooks& DriverHooks() { return g_hooks; }

}  // namespace odbc
