// Changes through SQL: the engine transaction of one statement (or its mark
// in the connection's open transaction in manual-commit mode), the change of
// one row inside it, the connection's open transaction (committed or undone
// as a whole), and the user and right statements, each checked against the
// logged-in user's rights before the security file is touched.
#include <algorithm>
#include <cstdio>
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
  if (instance->transactionOwner != owner) instance->ownerFiles.clear();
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

// A refusal of a user or right statement, with the reason for its message.
MessageId Refuse(IsamSession* session, MessageId code, const char* why) {
  Result(session, code);
  CopyText(session->refusal, sizeof session->refusal, why);
  return code;
}

std::string Upper(const char* text) {
  std::string out = text != nullptr ? text : "";
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// Whether the logged-in user may run a user or right statement (`command`)
// on the users `targets`. The security file changes only when it may:
// - nothing is written on a read-only connection;
// - a user changes its own password whatever its rights (the empty name
//   excepted: it is everybody's login);
// - only ADMIN changes, drops, grants to or revokes from ADMIN;
// - otherwise ADMIN, and users an administrator granted the command
//   explicitly; the empty user name never.
MessageId CheckUserStatement(IsamSession* session, const char* command,
                             const std::vector<std::string>& targets, bool ownPassword) {
  if (session->readOnly) {
    return Refuse(session, resources::ISAM_UPD_ON_READONLY,
                  "The connection is read-only (ReadOnly=Yes): users and rights are not changed.");
  }
  if (session->security == nullptr) return Result(session, resources::ISAM_NOTLOGGEDIN);
  const std::string self = session->security->GetUserName();
  if (ownPassword && !self.empty() && targets.size() == 1 && targets[0] == self) return 0;
  if (self != "ADMIN") {
    for (const std::string& target : targets) {
      if (target == "ADMIN")
        return Refuse(session, resources::ISAM_INVALIDPERMS, "Only ADMIN changes ADMIN.");
    }
  }
  if (self.empty()) {
    return Refuse(session, resources::ISAM_INVALIDPERMS,
                  "The empty user name cannot change users or rights.");
  }
  if (!session->security->MayManageUsers(command) || session->security->GetLastErrorNum() != 0) {
    char why[160];
    std::snprintf(why, sizeof why, "%s needs ADMIN or the right %s granted by an administrator.",
                  command, command);
    return Refuse(session, resources::ISAM_INVALIDPERMS, why);
  }
  return 0;
}

// A failed change of the security file, with the manager's reason.
MessageId Failed(IsamSession* session) {
  const std::string why = std::string("(") + session->security->GetLastErrorStr() + ")";
  return Refuse(session, resources::ISAM_PERMSERROR, why.c_str());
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
  std::vector<std::string> targets;
  for (int32_t i = 0; i < userCount; ++i) targets.push_back(Upper(users[i]));
  if (MessageId e = CheckUserStatement(session, grant ? "GRANT" : "REVOKE", targets, false))
    return TraceResult(e);
  // Every table of the statement is part of the one recorded action.
  const bool ok =
      grant
          ? session->security->Grant(commandCount, commands, tableCount, tables, userCount, users)
          : session->security->Revoke(commandCount, commands, tableCount, tables, userCount, users);
  return TraceResult(ok ? Result(session, 0) : Failed(session));
}

// The first steps of a row's change and of a statement: no other
// connection holds the engine's transaction, the connection's transaction
// was not lost, and with manual commit the connection's transaction is open
// (begun here when it is not yet): every row's change nests inside it until
// the application commits or rolls back. 0, or the message id (the
// session's result).
MessageId EnterTransaction(IsamSession* session, bool manualCommit) {
  Result(session, 0);
  if (HeldByAnother(session)) return Result(session, DFERR_TRANSACTION_PENDING);
  if (session->transactionLost) return Result(session, resources::ERR_TRANSACTIONLOST);
  if (manualCommit && !session->transactionOpen) {
    if (MessageId e = Drained(session, session->api->dfTransactionStart()))
      return Result(session, e);
    session->transactionOpen = true;
    SetOwner(session, session);
  }
  return 0;
}

// A mark in the connection's open transaction. The engine makes the writes
// it held back first: when they fail, it has undone the whole transaction,
// which is then lost.
MessageId MarkStatement(IsamSession* session) {
  const dataflex::DacApi& api = *session->api;
  const MessageId e = Drained(session, api.dfTransactionMark());
  if (e != 0 && api.dfTransactionLevel != nullptr && api.dfTransactionLevel() == 0) {
    session->transactionOpen = false;
    session->transactionLost = true;
    SetOwner(session, nullptr);
  }
  return e;
}

}  // namespace

void NoteChangedFile(const IsamTable* table) {
  Instance* instance = table->session->instance;
  std::lock_guard<std::mutex> lock(instance->tablesMutex);
  if (instance->transactionOwner != table->session) return;
  std::vector<int32_t>& files = instance->ownerFiles;
  if (std::find(files.begin(), files.end(), table->fileNumber) == files.end())
    files.push_back(table->fileNumber);
}

bool ChangedByAnother(const IsamTable* table) {
  Instance* instance = table->session->instance;
  std::lock_guard<std::mutex> lock(instance->tablesMutex);
  const std::vector<int32_t>& files = instance->ownerFiles;
  return instance->transactionOwner != nullptr && instance->transactionOwner != table->session &&
         std::find(files.begin(), files.end(), table->fileNumber) != files.end();
}

// ---- One row's change -----------------------------------------------------------

Status ISAMBeginChange(IsamSession* session, bool manualCommit) {
  TraceEntry("ISAMBeginChange", session, "ISAM");
  if (session == nullptr || session->api == nullptr) return TraceResult(resources::ISAM_ERROR);
  if (MessageId e = EnterTransaction(session, manualCommit)) return TraceResult(e);
  return TraceResult(Result(session, Drained(session, session->api->dfTransactionStart())));
}

Status ISAMEndChange(IsamSession* session) {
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

Status ISAMBeginStatement(IsamSession* session, bool manualCommit, bool oneChange) {
  TraceEntry("ISAMBeginStatement", session, "ISAM");
  if (session == nullptr || session->api == nullptr) return TraceResult(resources::ISAM_ERROR);
  if (MessageId e = EnterTransaction(session, manualCommit)) return TraceResult(e);
  const dataflex::DacApi& api = *session->api;
  if (manualCommit) {
    // Without the mark (an older engine) a failed statement keeps the rows
    // it changed in the open transaction.
    session->statementMarked = api.dfTransactionMark != nullptr && !oneChange;
    if (session->statementMarked) {
      if (MessageId e = MarkStatement(session)) {
        session->statementMarked = false;
        return TraceResult(Result(session, e));
      }
    }
    return TraceResult(Result(session, 0));
  }
  if (MessageId e = Drained(session, api.dfTransactionStart()))
    return TraceResult(Result(session, e));
  session->statementOpen = true;
  SetOwner(session, session);
  return TraceResult(Result(session, 0));
}

Status ISAMEndStatement(IsamSession* session, bool keep) {
  TraceEntry("ISAMEndStatement", session, "ISAM");
  if (session == nullptr || session->api == nullptr) return TraceResult(resources::ISAM_ERROR);
  const dataflex::DacApi& api = *session->api;
  MessageId e = 0;
  if (session->statementOpen) {
    session->statementOpen = false;
    SetOwner(session, nullptr);
    e = Drained(session, keep ? api.dfTransactionCommit() : api.dfTransactionAbort());
  } else if (session->statementMarked) {
    session->statementMarked = false;
    if (!keep && session->transactionOpen) {
      e = Drained(session, api.dfTransactionUndoToMark());
    } else if (keep && session->transactionOpen) {
      // A mark makes the writes the engine held back, so that a failure to
      // write them is this statement's.
      e = MarkStatement(session);
    }
  }
  return TraceResult(Result(session, e));
}

Status ISAMReread(IsamSession* session) {
  TraceEntry("ISAMReread", session, "ISAM");
  if (session == nullptr || session->api == nullptr) return TraceResult(resources::ISAM_ERROR);
  const int rc = session->api->dfFileReread();
  char why[sizeof session->refusal - 2];
  MessageId e = DrainErrors(*session->api, false, why, sizeof why);
  if (e == 0 && rc != 0) e = resources::ISAM_ERROR;
  const Status status = FileRefusalStatus(session, e, why);
  TraceResult(e);
  return status;
}

Status ISAMHoldReads(IsamTable* table, bool hold) {
  if (table == nullptr || table->session == nullptr || table->session->api == nullptr)
    return resources::ISAM_ERROR;
  IsamSession* session = table->session;
  if (session->api->dfFileReadHold == nullptr) return 0;
  return Result(session,
                Drained(session, session->api->dfFileReadHold(table->fileNumber, hold ? 1 : 0)));
}

bool ISAMTransactionOpen(const IsamSession* session) {
  return session != nullptr && session->transactionOpen;
}

// ---- The connection's transaction -------------------------------------------------

Status ISAMCommitTxn(IsamSession* session) {
  TraceEntry("ISAMCommitTxn", session, "ISAM");
  return TraceResult(Result(session, EndOpenTransaction(session, true)));
}

Status ISAMRollbackTxn(IsamSession* session) {
  TraceEntry("ISAMRollbackTxn", session, "ISAM");
  return TraceResult(Result(session, EndOpenTransaction(session, false)));
}

void AbandonTransaction(IsamSession* session) { EndOpenTransaction(session, false); }

// ---- Users and rights ---------------------------------------------------------------

Status ISAMAddUser(IsamSession* session, const char* user, const char* password) {
  TraceEntry("ISAMAddUser", session, "ISAM");
  if (session == nullptr) return SessionStatus(session, TraceResult(resources::ISAM_NOTLOGGEDIN));
  if (trace::IsOn()) trace::TextLine(user != nullptr ? user : "", 1);
  if (MessageId e = CheckUserStatement(session, "SP_ADDUSER", {Upper(user)}, false))
    return SessionStatus(session, TraceResult(e));
  const bool ok = session->security->AddUser(user, password);
  return SessionStatus(session, TraceResult(ok ? Result(session, 0) : Failed(session)));
}

Status ISAMAlterUser(IsamSession* session, const char* user, const char* password) {
  TraceEntry("ISAMAlterUser", session, "ISAM");
  if (session == nullptr) return SessionStatus(session, TraceResult(resources::ISAM_NOTLOGGEDIN));
  if (trace::IsOn()) trace::TextLine(user != nullptr ? user : "", 1);
  if (MessageId e = CheckUserStatement(session, "SP_ALTERUSER", {Upper(user)}, true))
    return SessionStatus(session, TraceResult(e));
  const bool ok = session->security->ChangeUserPassword(user, password);
  return SessionStatus(session, TraceResult(ok ? Result(session, 0) : Failed(session)));
}

Status ISAMDropUser(IsamSession* session, const char* user) {
  TraceEntry("ISAMDropUser", session, "ISAM");
  if (session == nullptr) return SessionStatus(session, TraceResult(resources::ISAM_NOTLOGGEDIN));
  if (trace::IsOn()) trace::TextLine(user != nullptr ? user : "", 1);
  if (MessageId e = CheckUserStatement(session, "SP_DROPUSER", {Upper(user)}, false))
    return SessionStatus(session, TraceResult(e));
  const bool ok = session->security->DeleteUser(user);
  return SessionStatus(session, TraceResult(ok ? Result(session, 0) : Failed(session)));
}

Status ISAMGrant(IsamSession* session, int32_t commandCount, const char* const* commands,
                 int32_t tableCount, const STable* tables, int32_t userCount,
                 const char* const* users) {
  return SessionStatus(session, GrantOrRevoke("ISAMGrant", true, session, commandCount, commands,
                                              tableCount, tables, userCount, users));
}

Status ISAMRevoke(IsamSession* session, int32_t commandCount, const char* const* commands,
                  int32_t tableCount, const STable* tables, int32_t userCount,
                  const char* const* users) {
  return SessionStatus(session, GrantOrRevoke("ISAMRevoke", false, session, commandCount, commands,
                                              tableCount, tables, userCount, users));
}

}  // namespace storage
