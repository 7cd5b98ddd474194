// Changes through SQL: the engine transaction that brackets the change of one
// row, the connection's open transaction in manual-commit mode (committed or
// undone as a whole), and the user and right statements, each checked
// against the logged-in user's rights before the security file is touched.
#include <cstring>
#include <string>
#include <vector>

#include "resources/messages.h"
#include "storage/internal.h"
#include "trace/trace.h"

namespace storage {
namespace {

// 4143 "Transaction pending": another connection of this process holds an
// open transaction of the engine instance both use.
using resources::DFERR_TRANSACTION_PENDING;

MessageId Drained(IsamSession* session, int rc) {
  const MessageId e = DrainErrors(*session->api, false);
  if (e != 0) return e;
  return rc == 0 ? 0 : resources::ISAM_ERROR;
}

// An engine instance shared by several sessions has one transaction: while
// one session holds it open, another's change would join it.
bool HeldByAnother(IsamSession* session) {
  Instance* instance = session->instance;
  std::lock_guard<std::mutex> lock(instance->tablesMutex);
  return instance->transactionOwner != nullptr && instance->transactionOwner != session;
}

void SetOwner(IsamSession* session, IsamSession* owner) {
  Instance* instance = session->instance;
  std::lock_guard<std::mutex> lock(instance->tablesMutex);
  instance->transactionOwner = owner;
}

MessageId EndOpenTransaction(IsamSession* session, bool commit) {
  if (session != nullptr && session->transactionLost) {
    // Nothing is left to commit: the failed change undid it all.
    session->transactionLost = false;
    return commit ? resources::ERR_TRANSACTIONLOST : 0;
  }
  if (session == nullptr || session->api == nullptr || !session->transactionOpen) return 0;
  session->transactionOpen = false;
  SetOwner(session, nullptr);
  const int rc = commit ? session->api->dfTransactionCommit() : session->api->dfTransactionAbort();
  return Drained(session, rc);
}

// The right test of the user statements: the statement's own command word
// on "ALL" without columns.
MessageId CheckRight(IsamSession* session, const char* command) {
  if (session->security == nullptr) return resources::ISAM_NOTLOGGEDIN;
  if (!session->security->Allowed(command, "ALL", 0, nullptr)) return resources::ISAM_INVALIDPERMS;
  if (session->security->GetLastErrorNum() != 0) return resources::ISAM_INVALIDPERMS;
  return 0;
}

void TraceList(const char* label, int32_t count, const char* const* items) {
  if (!trace::IsOn()) return;
  trace::TextLine(label, 1);
  for (int32_t i = 0; i < count; ++i) trace::TextLine(items[i] != nullptr ? items[i] : "", 2);
}

void TraceTables(int32_t count, const STable* tables) {
  if (!trace::IsOn()) return;
  trace::TextLine("Tables", 1);
  for (int32_t i = 0; i < count; ++i) {
    trace::TextLine(tables[i].name.c_str(), 2);
    for (const std::string& column : tables[i].columns) trace::TextLine(column.c_str(), 3);
  }
}

MessageId GrantOrRevoke(const char* name, bool grant, IsamSession* session, int32_t commandCount,
                        const char* const* commands, int32_t tableCount, const STable* tables,
                        int32_t userCount, const char* const* users) {
  TraceEntry(name, session, "ISAM");
  if (session == nullptr) return TraceResult(resources::ISAM_NOTLOGGEDIN);
  TraceList("Commands", commandCount, commands);
  TraceTables(tableCount, tables);
  TraceList("User Names", userCount, users);
  if (MessageId e = CheckRight(session, grant ? "GRANT" : "REVOKE"))
    return TraceResult(Result(session, e));
  // Every table of the statement is part of the one recorded action.
  const bool ok =
      grant
          ? session->security->Grant(commandCount, commands, tableCount, tables, userCount, users)
          : session->security->Revoke(commandCount, commands, tableCount, tables, userCount, users);
  return TraceResult(Result(session, ok ? 0 : resources::ISAM_PERMSERROR));
}

}  // namespace

// ---- One row's change -----------------------------------------------------------

MessageId ISAMBeginChange(IsamSession* session, bool manualCommit) {
  TraceEntry("ISAMBeginChange", session, "ISAM");
  if (session == nullptr || session->api == nullptr) return TraceResult(resources::ISAM_ERROR);
  Result(session, 0);
  if (HeldByAnother(session)) return TraceResult(Result(session, DFERR_TRANSACTION_PENDING));
  if (session->transactionLost) return TraceResult(Result(session, resources::ERR_TRANSACTIONLOST));
  const dataflex::DacApi& api = *session->api;
  if (manualCommit && !session->transactionOpen) {
    // The connection's transaction: every row's change nests inside it until
    // the application commits or rolls back.
    if (MessageId e = Drained(session, api.dfTransactionStart()))
      return TraceResult(Result(session, e));
    session->transactionOpen = true;
    SetOwner(session, session);
  }
  return TraceResult(Result(session, Drained(session, api.dfTransactionStart())));
}

MessageId ISAMEndChange(IsamSession* session) {
  TraceEntry("ISAMEndChange", session, "ISAM");
  if (session == nullptr || session->api == nullptr) return TraceResult(resources::ISAM_ERROR);
  const dataflex::DacApi& api = *session->api;
  MessageId e = Drained(session, api.dfTransactionCommit());
  if (session->transactionOpen && api.dfTransactionLevel != nullptr &&
      api.dfTransactionLevel() == 0) {
    // A change that failed after it had begun writing undid the whole
    // transaction of the connection, rows changed before it included.
    session->transactionOpen = false;
    session->transactionLost = true;
    SetOwner(session, nullptr);
    if (e == 0) e = resources::ERR_TRANSACTIONLOST;
  }
  return TraceResult(Result(session, e));
}

MessageId ISAMReread(IsamSession* session) {
  TraceEntry("ISAMReread", session, "ISAM");
  if (session == nullptr || session->api == nullptr) return TraceResult(resources::ISAM_ERROR);
  return TraceResult(Result(session, Drained(session, session->api->dfFileReread())));
}

bool ISAMTransactionOpen(const IsamSession* session) {
  return session != nullptr && session->transactionOpen;
}

// ---- The connection's transaction -------------------------------------------------

MessageId ISAMCommitTxn(IsamSession* session) {
  TraceEntry("ISAMCommitTxn", session, "ISAM");
  return TraceResult(Result(session, EndOpenTransaction(session, true)));
}

MessageId ISAMRollbackTxn(IsamSession* session) {
  TraceEntry("ISAMRollbackTxn", session, "ISAM");
  return TraceResult(Result(session, EndOpenTransaction(session, false)));
}

void AbandonTransaction(IsamSession* session) { EndOpenTransaction(session, false); }

// ---- Users and rights ---------------------------------------------------------------

MessageId ISAMAddUser(IsamSession* session, const char* user, const char* password) {
  TraceEntry("ISAMAddUser", session, "ISAM");
  if (session == nullptr) return TraceResult(resources::ISAM_NOTLOGGEDIN);
  if (trace::IsOn()) trace::TextLine(user != nullptr ? user : "", 1);
  if (MessageId e = CheckRight(session, "SP_ADDUSER")) return TraceResult(Result(session, e));
  const bool ok = session->security->AddUser(user, password);
  return TraceResult(Result(session, ok ? 0 : resources::ISAM_PERMSERROR));
}

MessageId ISAMAlterUser(IsamSession* session, const char* user, const char* password) {
  TraceEntry("ISAMAlterUser", session, "ISAM");
  if (session == nullptr) return TraceResult(resources::ISAM_NOTLOGGEDIN);
  if (trace::IsOn()) trace::TextLine(user != nullptr ? user : "", 1);
  if (MessageId e = CheckRight(session, "SP_ALTERUSER")) return TraceResult(Result(session, e));
  const bool ok = session->security->ChangeUserPassword(user, password);
  return TraceResult(Result(session, ok ? 0 : resources::ISAM_PERMSERROR));
}

MessageId ISAMDropUser(IsamSession* session, const char* user) {
  TraceEntry("ISAMDropUser", session, "ISAM");
  if (session == nullptr) return TraceResult(resources::ISAM_NOTLOGGEDIN);
  if (trace::IsOn()) trace::TextLine(user != nullptr ? user : "", 1);
  if (MessageId e = CheckRight(session, "SP_DROPUSER")) return TraceResult(Result(session, e));
  const bool ok = session->security->DeleteUser(user);
  return TraceResult(Result(session, ok ? 0 : resources::ISAM_PERMSERROR));
}

MessageId ISAMGrant(IsamSession* session, int32_t commandCount, const char* const* commands,
                    int32_t tableCount, const STable* tables, int32_t userCount,
                    const char* const* users) {
  return GrantOrRevoke("ISAMGrant", true, session, commandCount, commands, tableCount, tables,
                       userCount, users);
}

MessageId ISAMRevoke(IsamSession* session, int32_t commandCount, const char* const* commands,
                     int32_t tableCount, const STable* tables, int32_t userCount,
                     const char* const* users) {
  return GrantOrRevoke("ISAMRevoke", false, session, commandCount, commands, tableCount, tables,
                       userCount, users);
}

}  // namespace storage
