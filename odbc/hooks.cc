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

void FillSessionFacts(storage::IsamSession* session, SessionFacts* facts) {
  facts->driver = storage::ISAMDriver(session);
  facts->name = storage::ISAMName(session);
  facts->version = storage::ISAMVersion(session);
  facts->user = storage::ISAMUser(session);
  facts->database = storage::ISAMDatabase(session);
  facts->maxTableNameLength = storage::ISAMMaxTableNameLength(session);
  facts->maxColumnNameLength = storage::ISAMMaxColumnNameLength(session);
  facts->caseSensitive = storage::ISAMCaseSensitive(session) != 0;
  facts->txnCapable = session->txnCapable;
  facts->deletesPreparedAtCommit = session->cursorCommitBehavior == SQL_CB_DELETE;
  facts->multipleActiveTxn = session->multipleActiveTxn != 0;
  facts->defaultTxnIsolation = session->defaultTxnIsolation;
  facts->txnIsolationOptions = session->txnIsolationOptions;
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
    .sessionFacts = FillSessionFacts,
    .closeTraceFile = trace::Close,
    .tracingOn = trace::IsOn,
    .infoTraceOn = trace::InfoOn,
    .traceText = trace::TextLine,
};

}  // namespace

Hooks& DriverHooks() { return g_hooks; }

}  // namespace odbc
