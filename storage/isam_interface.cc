// The small operations of the ISAM interface: the error drain and the error
// message, column types, transactions, information, the operations that
// always fail, and the entry points whose work is not built yet.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "resources/messages.h"
#include "security/security.h"
#include "storage/internal.h"
#include "trace/trace.h"

namespace storage {

// ---- Helpers ----------------------------------------------------------------

void CopyText(char* out, size_t size, const char* text) {
  // With size 0 the size - 1 below would wrap round to a huge length, so such a call leaves out
  // untouched.
  if (out == nullptr || size == 0) return;
  if (text == nullptr) text = "";
  // strnlen stops after size - 1 bytes, so a longer text is cut: with size 256 at most 255 bytes
  // are copied and the NUL still has its place.
  size_t n = strnlen(text, size - 1);
  memcpy(out, text, n);
  out[n] = '\0';
}

// Out must already hold a terminated string and size must be at least 1; text may not be null,
// unlike in CopyText.
bool AppendIfFits(char* out, size_t size, const char* text) {
  size_t have = strnlen(out, size);
  size_t add = strlen(text);
  // All or nothing, so a message never ends in half a name or path. With size 512 and 500 bytes
  // present, 11 more fit and 12 leave out as it was.
  if (have + add > size - 1) return false;
  memcpy(out + have, text, add + 1);
  return true;
}

void TraceEntry(const char* name, const void* handle, const char* handleName) {
  // Callers may call this without a test of their own; those that write further lines test IsOn()
  // again for them.
  if (!trace::IsOn()) return;
  trace::TextLine(name, 0);
  trace::HandleLine(handle, handleName, 1);
}

// Hands the code back unchanged, so an operation can end in one expression that sets lastError,
// traces and returns.
MessageId TraceResult(MessageId code) {
  trace::CodeLine(code, 1);
  return code;
}

const char* DriverFileName() {
  // Worked out at the first call and then kept for the life of the process, so the returned
  // pointer stays valid.
  static const std::string name = [] {
    // In the test that follows, the size check has to come first: for a name under three
    // characters size() - 3 would wrap and compare would throw.
    std::string own = platform::OwnFileName();
    // Linked into a program rather than the driver library: the driver's
    // installed name.
    if (own.size() < 3 || own.compare(own.size() - 3, 3, ".so") != 0)
      return std::string("libdfodbc.so");
    return own;
  }();
  return name.c_str();
}

MessageId DrainErrors(const dataflex::DacApi& api, bool silent) {
  return DrainErrors(api, silent, nullptr, 0);
}

MessageId DrainErrors(const dataflex::DacApi& api, bool silent, char* firstText, size_t size) {
  // Emptied before anything is read, so a caller finds an empty text when no error was reported or
  // when only the number can be had.
  if (firstText != nullptr && size > 0) firstText[0] = '\0';
  if (api.dfErrorGet == nullptr) {
    // Without the reader only the oldest number can be seen.
    int number = api.dfErrorGetNumber != nullptr ? api.dfErrorGetNumber() : 0;
    return number == 4099 ? 0 : static_cast<MessageId>(number);
  }
  // The result is the first number other than 4099. A stack of 4099, 25, 30 gives 25 with the text
  // of 25, traces 25 and 30 unless silent, and is left empty.
  MessageId first = 0;
  // The stack holds at most 64 errors; the bound keeps a misbehaving
  // library from holding the caller forever.
  for (int i = 0; i < 1024; ++i) {
    int number = 0;
    char text[256];
    text[0] = '\0';
    if (api.dfErrorGet(&number, text, sizeof text) == 0) break;
    text[sizeof text - 1] = '\0';
    // Skipped before the trace and before first is set, so 4099 neither shows up as a FLEXERR line
    // nor hides a real error behind it.
    if (number == 4099) continue;
    if (!silent) trace::FlexErrorLine(number, text);
    // Must stay ahead of the next line: both test first == 0, and once first is set the text would
    // no longer be copied.
    if (first == 0 && firstText != nullptr && size > 0) CopyText(firstText, size, text);
    if (first == 0) first = static_cast<MessageId>(number);
  }
  return first;
}

// ---- Error message ----------------------------------------------------------

void ISAMGetErrorMessage(IsamSession* session, char* message) {
  // No size is passed, so the caller's buffer must have room for the 512 bytes of kSize.
  if (message == nullptr) return;
  constexpr size_t kSize = 512;
  MessageId code = session != nullptr ? session->lastError : resources::ISAM_ERROR;
  const char* line = resources::CatalogueLine(code);
  if (line == nullptr) {
    snprintf(message, kSize, "S1000 S1000 [Velmora] Unknown Error [%ld]", static_cast<long>(code));
    return;
  }
  CopyText(message, kSize, line);
  // In this range of codes the catalogue line is itself a format that takes session->detail, and
  // the formatted text replaces the plain copy made above. A code placed between the two bounds
  // needs a line of that form.
  if (session != nullptr && code >= resources::ISAM_CREATE_REFUSED &&
      code <= resources::ISAM_TABLE_CHANGE_FAILED) {
    snprintf(message, kSize, line, session->detail);
    return;
  }
  // These two codes name the file or path that failed; their refusal text is held back until the
  // very end, after the place that was searched.
  const bool named = code == resources::ISAM_DAT_FILELIST || code == resources::ISAM_DAT_PATHERROR;
  if (session != nullptr && session->refusal[0] != '\0' && !named) {
    AppendIfFits(message, kSize, " ");
    AppendIfFits(message, kSize, session->refusal);
    return;
  }
  if (session == nullptr || !named) return;
  std::string name = code == resources::ISAM_DAT_FILELIST ? "Root Name: [" : "Path: [";
  name += session->failedName;
  name += "]";
  // When the name does not fit, the place and the reason are dropped too, since they would make no
  // sense without it.
  if (!AppendIfFits(message, kSize, name.c_str())) return;
  char path[256];
  path[0] = '\0';
  if (session->api != nullptr && session->api->dfAttributeGetString != nullptr) {
    if (session->api->dfAttributeGetString(0, 0, 0, DF_ATTR_DFPATH, path, sizeof path) != 0)
      path[0] = '\0';
    // Errors of this lookup are taken off the stack untraced; left there, the next drain would
    // report them as the result of some other call.
    DrainErrors(*session->api, true);
  }
  std::string where = path[0] != '\0'
                          ? std::string("\nIn DFPATH: [") + path + "]"
                          : "\nIn Current Directory: [" + platform::CurrentDirectory() + "]";
  AppendIfFits(message, kSize, where.c_str());
  // Why the engine could not open it.
  if (session->refusal[0] != '\0') {
    AppendIfFits(message, kSize, "\n");
    AppendIfFits(message, kSize, session->refusal);
  }
}

namespace {

bool FileRefusal(MessageId e) {
  switch (e) {
    case resources::DFERR_CANT_OPEN_INDEX_FILE:
    case resources::DFERR_DELETE_A_PROT_REC:
    case resources::DFERR_CREATE_IN_A_PROT_FILE:
    case resources::DFERR_EDIT_A_PROT_REC:
    case resources::DFERR_CANT_OPEN_DATA_FILE:
    case resources::DFERR_CANT_CREATE_DATAFILE:
      return true;
    default:
      return false;
  }
}

}  // namespace

void NoteFileReason(IsamSession* session, MessageId engineCode, const char* engineText) {
  if (session == nullptr || !FileRefusal(engineCode) || engineText == nullptr) return;
  // The engine's text repeats its message before the reason.
  const char* reason = engineText;
  // Cuts the leading message only when no slash comes before the colon, as the colon may belong to
  // a path. "Cannot open: /d/a.dat is locked" leaves "/d/a.dat is locked", while "/d/a: b is
  // locked" is kept whole.
  if (const char* colon = std::strstr(engineText, ": ");
      colon != nullptr &&
      std::memchr(engineText, '/', static_cast<size_t>(colon - engineText)) == nullptr)
    reason = colon + 2;
  // A single word, such as a bare file name, gives no reason and leaves refusal as it was.
  if (std::strchr(reason, ' ') == nullptr) return;
  std::snprintf(session->refusal, sizeof session->refusal, "(%s)", reason);
}

Status FileRefusalStatus(IsamSession* session, MessageId code, const char* engineText) {
  // Has to run first: Result empties refusal, which NoteFileReason then fills and SessionStatus
  // reads.
  Result(session, code);
  NoteFileReason(session, code, engineText);
  return SessionStatus(session, code);
}

Status SessionStatus(IsamSession* session, MessageId code) {
  // If lastError is another code, the session's texts belong to that other result and must not be
  // attached to this one.
  if (code == 0 || session == nullptr || session->lastError != code) return code;
  const bool additions = session->refusal[0] != '\0' || code == resources::ISAM_DAT_FILELIST ||
                         code == resources::ISAM_DAT_PATHERROR;
  if (!additions) return code;
  // Same size as kSize in ISAMGetErrorMessage, which writes up to that many bytes here.
  char line[512];
  ISAMGetErrorMessage(session, line);
  return Status::WithLine(code, line);
}

// ---- Column types -----------------------------------------------------------

const TypeInfo* ISAMGetColumnType(IsamTable* table, int32_t column) {
  const TypeInfo* row = nullptr;
  if (table != nullptr && column >= 0 && column < table->columnCount) {
    for (int i = 0; i < kTypeCount; ++i) {
      // The first row with the column's SQL type wins when several rows share it; a column out of
      // range or a type without a row gives nullptr.
      if (table->session->typeTable[i].sqlType == table->columns[column].sqlType) {
        row = &table->session->typeTable[i];
        break;
      }
    }
  }
  if (trace::IsOn()) {
    TraceEntry("ISAMGetColumnType", table, "ISAM");
    trace::LabelNumberLine("COLUMN: ", column, 1);
    trace::TextLine(row != nullptr ? "SUPPORTED: TRUE" : "SUPPORTED: FALSE", 1);
    if (row != nullptr) {
      trace::LabelLine("NAME:      ", row->typeName, 1);
      trace::LabelNumberLine("TYPE:      ", row->sqlType, 1);
    }
  }
  return row;
}

// ---- Transactions -----------------------------------------------------------

Status ISAMSetTxnIsolation(IsamSession* session, uint32_t level) {
  TraceEntry("ISAMSetTxnIsolation", session, "ISAM");
  if (trace::IsOn()) trace::IsolationLine(level, 1);
  if (session == nullptr) return TraceResult(resources::ISAM_ERROR);
  // Every bit asked for must be among the session's options, and at least one must be set. With
  // options 6, levels 2 and 6 pass, while 3 fails because 3 & 6 is 2. The level is only checked
  // here, not stored.
  bool supported = level != 0 && (level & session->txnIsolationOptions) == level;
  return TraceResult(Result(session, supported ? 0 : resources::ISAM_NOTSUPPORTED));
}

// ---- Information ------------------------------------------------------------

namespace {
const char* InfoText(const char* name, IsamSession* session, const char* text) {
  // InfoOn() governs these calls, but TraceEntry also tests IsOn() before it writes the name and
  // handle.
  if (trace::InfoOn()) {
    TraceEntry(name, session, "ISAM");
    trace::TextLine(text, 1);
  }
  return text;
}
int32_t InfoNumber(const char* name, IsamSession* session, int32_t value) {
  if (trace::InfoOn()) {
    TraceEntry(name, session, "ISAM");
    trace::NumberLine(value, 1);
  }
  return value;
}
}  // namespace

const char* ISAMName(IsamSession* session) {
  return InfoText("ISAMName", session, "DataFlex [Zt]");
}
const char* ISAMVersion(IsamSession* session) {
  const char* version = resources::CatalogueLine(resources::kMsgDriverVersion);
  // A missing catalogue line becomes an empty string, so the caller gets a string in either case.
  return InfoText("ISAMVersion", session, version != nullptr ? version : "");
}
const char* ISAMDriver(IsamSession* session) {
  return InfoText("ISAMDriver", session, DriverFileName());
}
const char* ISAMUser(IsamSession* session) {
  return InfoText(
      "ISAMUser", session,
      session != nullptr && session->security != nullptr ? session->security->GetUserName() : "");
}
const char* ISAMDatabase(IsamSession* session) {
  return InfoText("ISAMDatabase", session, session != nullptr ? session->databasePath : "");
}
int32_t ISAMMaxTableNameLength(IsamSession* session) {
  return InfoNumber("ISAMMaxTableNameLength", session, 63);
}
// Column names are kept up to 63 characters, as table names are: field names
// of DataFlex files are longer than 15 ("LicensePlateNumber"), and so are the
// catalog's own column names ("ORDINAL_POSITION"); clients size their name
// buffers by this answer.
int32_t ISAMMaxColumnNameLength(IsamSession* session) {
  return InfoNumber("ISAMMaxColumnNameLength", session, 63);
}
int32_t ISAMCaseSensitive(IsamSession* session) {
  return InfoNumber("ISAMCaseSensitive", session, 0);
}

// ---- Foreign keys -------------------------------------------------------------

Status ISAMForeignKey(IsamSession* session, const char* primaryTable, const char* foreignTable,
                      void*) {
  TraceEntry("ISAMForeignKey", session, "ISAM");
  if (trace::IsOn()) {
    trace::TextLine(primaryTable, 1);
    trace::TextLine(foreignTable, 1);
  }
  // Answers every pair of tables with the code that also ends a scan, so a caller sees an empty
  // list of keys; the last argument is not touched.
  return TraceResult(Result(session, resources::ISAM_EOF));
}

}  // namespace storage
