// Running the statements that change data, schema, users and rights on a
// checked tree: INSERT (VALUES or a query), searched UPDATE and DELETE,
// CREATE / DROP TABLE and INDEX, REINDEX, SP_ADDUSER / SP_ALTERUSER /
// SP_DROPUSER, GRANT and REVOKE.
//
// Rows to change are found first (their record numbers collected by a scan
// of the table with the WHERE clause), then each is changed as one change of
// the storage layer: found again, read again under the table's lock, tested
// again, written, and the lock given back. So a row is changed at most once,
// even when the change moves it within the index a scan follows, and a row
// that another program changed so that it no longer qualifies is left alone.
// Rows changed before a failure stay changed.
#pragma once

#include <cstdint>

#include "engine/engine.h"

namespace storage {
struct IsamSession;
}  // namespace storage

namespace engine {

// True when the tree's statement is one ExecuteChange runs.
bool IsChangeStatement(const sql::ParseTree& tree);

// Statements that change the schema: they may not run inside a transaction
// that has done work (the caller enforces it).
bool IsSchemaStatement(const sql::ParseTree& tree);

// What keeps a change statement from running in this version (a sub-query
// in its WHERE clause, a join in the query of an INSERT ...), or nullptr.
const char* UnsupportedChange(const sql::ParseTree& tree);

struct ChangeRun {
  storage::IsamSession* session = nullptr;
  // The connection is in manual-commit mode: the changes join the
  // connection's open transaction.
  bool manualCommit = false;
  // Out: rows changed, the statement's diagnostic function code, and the
  // marks that work was started / something was changed.
  int64_t rowsAffected = 0;
  int32_t dynamicFunctionCode = 0;
  bool workStarted = false;
  bool workDone = false;
  // A failure's message line (storage failures) and "%s" argument.
  char message[512] = {};
  char argument[64] = {};
};

// Runs the statement. Returns 0, ERR_DATATRUNCATED (a value was cut to fit:
// the statement completed), or the failure.
MessageId ExecuteChange(sql::ParseTree& tree, ChangeRun& run);

}  // namespace engine
