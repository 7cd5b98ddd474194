// Record writes: a new record prepared in the buffer, the buffer stored
// (new, or over the current record), the current record deleted. Each
// change is one transaction of the engine unless the caller holds one open;
// the engine locks and journals what the change touches.
#include <cstdio>
#include <cstring>

#include "resources/messages.h"
#include "storage/internal.h"
#include "storage/scan.h"

namespace storage {
namespace {

MessageId Done(IsamTable* table, MessageId code) {
  return TraceResult(Result(table != nullptr ? table->session : nullptr, code));
}

bool ReadOnly(const IsamTable* table) { return table->readOnly || table->session->readOnly; }

// Field 0 of the buffer into the saved record number.
MessageId SaveRecordNumber(IsamTable* table) {
  DfBcd bcd{};
  const int rc = Api(table).dfFieldGetBCD(table->fileNumber, 0, &bcd);
  if (MessageId e = LibraryResult(table, rc)) return e;
  std::memcpy(table->savedRecord, bcd.b, sizeof table->savedRecord);
  return 0;
}

// The result of the engine's record save or delete: a refusal of the file
// carries the engine's reason in its message.
Status Written(IsamTable* table, int rc) {
  char why[sizeof table->session->refusal - 2];
  MessageId e = DrainErrors(Api(table), false, why, sizeof why);
  if (e == 0) e = static_cast<MessageId>(rc);
  if (e == 0) return Done(table, SaveRecordNumber(table));
  const Status status = FileRefusalStatus(table->session, e, why);
  TraceResult(e);
  return status;
}

// When another table on the same file moved the buffer, this table's record
// is found again by its saved number.
MessageId Refind(IsamTable* table) {
  if (CurrentTable(table) == table) return 0;
  const dataflex::DacApi& api = Api(table);
  DfBcd bcd{};
  int rc = api.dfFieldGetBCD(table->fileNumber, 0, &bcd);
  if (MessageId e = LibraryResult(table, rc)) return e;
  if (std::memcmp(bcd.b, table->savedRecord, sizeof table->savedRecord) == 0) return 0;
  std::memcpy(bcd.b, table->savedRecord, sizeof table->savedRecord);
  rc = api.dfFieldPutBCD(table->fileNumber, 0, &bcd);
  if (MessageId e = LibraryResult(table, rc)) return e;
  rc = api.dfRecordFind(table->fileNumber, table->currentIndex, DF_FIND_GE);
  return LibraryResult(table, rc);
}

}  // namespace

Status ISAMInsertRecord(IsamTable* table) {
  TraceEntry("ISAMInsertRecord", table, "ISAM");
  if (table == nullptr) return TraceResult(resources::ISAM_ERROR);
  Result(table->session, 0);
  if (ReadOnly(table)) return Done(table, resources::ISAM_INS_ON_READONLY);
  MakeCurrent(table);
  std::memset(table->savedRecord, 0, sizeof table->savedRecord);
  return Done(table, LibraryResult(table, Api(table).dfFileClear(table->fileNumber)));
}

Status ISAMUpdateRecord(IsamTable* table) {
  TraceEntry("ISAMUpdateRecord", table, "ISAM");
  if (table == nullptr) return TraceResult(resources::ISAM_ERROR);
  Result(table->session, 0);
  if (ReadOnly(table)) return Done(table, resources::ISAM_UPD_ON_READONLY);
  NoteChangedFile(table);
  if (MessageId e = Refind(table)) return Done(table, e);
  MakeCurrent(table);
  return Written(table, Api(table).dfRecordSave(table->fileNumber));
}

Status ISAMDeleteRecord(IsamTable* table) {
  TraceEntry("ISAMDeleteRecord", table, "ISAM");
  if (table == nullptr) return TraceResult(resources::ISAM_ERROR);
  Result(table->session, 0);
  if (ReadOnly(table)) return Done(table, resources::ISAM_DEL_ON_READONLY);
  NoteChangedFile(table);
  if (MessageId e = Refind(table)) return Done(table, e);
  MakeCurrent(table);
  std::memset(table->savedRecord, 0, sizeof table->savedRecord);
  const dataflex::DacApi& api = Api(table);
  const long current = api.dfAttributeGetNumeric(table->fileNumber, 0, 0, DF_ATTR_CURRENT_RECORD);
  if (MessageId e = DrainErrors(api, false)) return Done(table, e);
  const int rc =
      current <= 0 ? api.dfFileClear(table->fileNumber) : api.dfRecordDelete(table->fileNumber);
  return Written(table, rc);
}

}  // namespace storage
