// CREATE TABLE and DROP TABLE. A new table is collected column by column
// into a draft, each SQL type mapped to the DataFlex field that holds every
// value of it (or refused, naming the column and the limit), and written by
// the record engine's table writer when the draft is closed: the files and
// the file-list entry under the file list's lock and journal, all or
// nothing. docs/tables.md has the mapping and the rules.
#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "resources/messages.h"
#include "storage/internal.h"
#include "trace/trace.h"

namespace storage {

struct TableDraft {
  struct Column {
    std::string name;
    std::string field;  // the definition's field type and size: "ASCII 30"
    int16_t fieldType;
  };
  struct Key {
    bool primary;
    std::vector<int> columns;  // positions in `columns`
  };
  std::string name;  // as written
  std::vector<Column> columns;
  std::vector<Key> keys;
  bool failed = false;  // a step failed: closing forgets the draft
};

namespace {

namespace msg = resources;

// Limits of the DataFlex 3.x format that the mapping meets.
constexpr int kMaxAscii = 255;           // characters of an ASCII field
constexpr int kMaxTextBytes = 16384;     // bytes of a text or binary field
constexpr int kLengthBytes = 2;          // of those, the used length
constexpr int kMaxIntegerDigits = 13;    // a 14-digit field keeps one for the sign
constexpr int kMaxDecimals = 8;          // digits after the point
constexpr int kDefaultLongBytes = 4096;  // TEXT, LONGVARCHAR, CLOB, BLOB without a size
constexpr int kDefaultPrecision = 13;    // DECIMAL without a precision
constexpr int kMaxNameLength = 40;       // root names are made of the logical name
constexpr int kMaxFieldNameLength = 32;
constexpr size_t kMaxFields = 255;
constexpr uint32_t kMaxRecords = 16711679;  // the format's limit

// A refusal naming what it is about, the detail in place of the message's
// "%s": the status carries the whole line, which no echo limit cuts.
Status Fail(IsamSession* session, MessageId code, const std::string& detail) {
  if (session == nullptr) return TraceResult(code);
  CopyText(session->detail, sizeof session->detail, detail.c_str());
  TraceResult(Result(session, code));
  char line[512];
  ISAMGetErrorMessage(session, line);
  return Status::WithLine(code, line);
}

// A DataFlex name: a letter, then letters, digits or _.
bool DataFlexName(const char* name, size_t maxLength) {
  const size_t n = name != nullptr ? strlen(name) : 0;
  if (n == 0 || n > maxLength || !std::isalpha(static_cast<unsigned char>(name[0]))) return false;
  for (size_t i = 0; i < n; ++i) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    if (!std::isalnum(c) && c != '_') return false;
  }
  return true;
}

std::string Upper(const char* text) {
  std::string s = text != nullptr ? text : "";
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

std::string Lower(const std::string& text) {
  std::string s = text;
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

int RoundUpEven(int n) { return n + (n & 1); }

// Bytes of a text or binary field holding `length` bytes.
int FieldBytes(int length) { return (length + kLengthBytes + 15) / 16 * 16; }

// The pending error of the engine: its number (0 none) and the detail of
// the first one (the text after the catalogue part).
MessageId TakeEngineError(const dataflex::DacApi& api, std::string* detail) {
  MessageId first = 0;
  int number = 0;
  char text[256];
  while (api.dfErrorGet(&number, text, sizeof text) == 1) {
    if (number == 0 || number == msg::DFERR_BAD_PARAMETER) continue;  // notices
    if (trace::IsOn()) trace::LineF("    FLEXERR Number: %d %s", number, text);
    if (first == 0) {
      first = static_cast<MessageId>(number);
      const char* colon = std::strstr(text, ": ");
      *detail = colon != nullptr ? colon + 2 : text;
    }
  }
  return first;
}

// Finds the draft column `name` (without regard to case); -1 when absent.
int FindColumn(const TableDraft& draft, const char* name) {
  for (size_t i = 0; i < draft.columns.size(); ++i)
    if (name != nullptr && strcasecmp(draft.columns[i].name.c_str(), name) == 0)
      return static_cast<int>(i);
  return -1;
}

// The field for a column of type `type` (an entry of the type table) with
// its size parameters (0 when absent); "" and *why when the format cannot
// hold every value of the type.
std::string FieldFor(const TypeInfo& type, int32_t p1, int32_t p2, int16_t* fieldType,
                     std::string* why) {
  auto numeric = [&](int integerDigits, int decimals) {
    *fieldType = DF_NUMERIC;
    return "NUMERIC " + std::to_string(RoundUpEven(integerDigits < 1 ? 1 : integerDigits)) + "." +
           std::to_string(RoundUpEven(decimals));
  };
  auto text = [&](int length, const char* kind) -> std::string {
    if (length < 1) {
      *why = std::string(kind) + " needs a length of at least 1";
      return "";
    }
    if (length <= kMaxAscii && std::strcmp(kind, "text") == 0) {
      *fieldType = DF_ASCII;
      return "ASCII " + std::to_string(length);
    }
    if (FieldBytes(length) > kMaxTextBytes) {
      *why = "a length of " + std::to_string(length) + " is over the " +
             std::to_string(kMaxTextBytes - kLengthBytes) + " bytes of the largest DataFlex field";
      return "";
    }
    *fieldType = DF_TEXT;
    return "TEXT " + std::to_string(FieldBytes(length));
  };
  switch (type.sqlType) {
    case -7:  // BIT: 0 or 1
      return numeric(2, 0);
    case -6:  // TINYINT: 3 digits
      return numeric(4, 0);
    case 5:  // SMALLINT: 5 digits
      return numeric(6, 0);
    case 4:  // INTEGER: 10 digits, one more for the sign
      return numeric(11, 0);
    case -5:
      *why = "BIGINT needs 19 digits; a DataFlex numeric field holds at most " +
             std::to_string(kMaxIntegerDigits) + " (use DECIMAL(13,0) or less)";
      return "";
    case 2:
    case 3: {
      const int precision = p1 > 0 ? p1 : kDefaultPrecision;
      const int scale = p2;
      if (scale > precision) {
        *why = "a scale of " + std::to_string(scale) + " is over the precision " +
               std::to_string(precision);
        return "";
      }
      if (precision - scale > kMaxIntegerDigits || scale > kMaxDecimals) {
        *why = std::string(type.typeName) + "(" + std::to_string(precision) + "," +
               std::to_string(scale) +
               ") is over the digits of a DataFlex numeric field: at most " +
               std::to_string(kMaxIntegerDigits) + " before the point and " +
               std::to_string(kMaxDecimals) + " after it";
        return "";
      }
      return numeric(precision - scale + 1, scale);
    }
    case 6:
    case 7:
    case 8:
      *why = std::string(type.typeName) +
             " is binary floating point, which a DataFlex numeric field (decimal, at most " +
             std::to_string(kMaxIntegerDigits) + " digits before the point and " +
             std::to_string(kMaxDecimals) + " after it) cannot hold exactly; use DECIMAL(p,s)";
      return "";
    case 1:
    case 12:
      return text(p1 > 0 ? p1 : (type.sqlType == 1 ? 1 : 0), "text");
    case -1:
      return text(p1 > 0 ? p1 : kDefaultLongBytes - kLengthBytes, "long text");
    case -2:
    case -3:
    case -4:
      // A binary field would be shown as text and could not take bytes.
      *why = std::string(type.typeName) +
             " has no faithful form here: the driver shows DataFlex binary fields as text "
             "columns, which take no binary values (use CHAR or VARCHAR for text)";
      return "";
    case 9:
      *fieldType = DF_DATE;
      return "DATE";
    case 10:
    case 11:
      *why = std::string(type.typeName) +
             " has no DataFlex field: DataFlex keeps dates without a time of day (use DATE, or "
             "CHAR for the text)";
      return "";
    default:
      *why = std::string("no DataFlex field for ") + (type.typeName ? type.typeName : "this type");
      return "";
  }
}

IsamTable* NewDraftTable(IsamSession* session, const char* name) {
  IsamTable* table = new (std::nothrow) IsamTable{};
  if (table == nullptr) return nullptr;
  table->draft = new (std::nothrow) TableDraft{};
  if (table->draft == nullptr) {
    delete table;
    return nullptr;
  }
  table->session = session;
  table->draft->name = name;
  CopyText(table->name, sizeof table->name, name);
  table->primaryKeyName = "INDEX0";
  return table;
}

// A failure of a draft step: the draft is spoilt, the code returned.
Status DraftFail(IsamTable* table, MessageId code, const std::string& detail) {
  table->draft->failed = true;
  return Fail(table->session, code, detail);
}

}  // namespace

Status ISAMCreateTable(IsamSession* session, const char* name, IsamTable** out) {
  TraceEntry("ISAMCreateTable", session, "ISAM");
  if (trace::IsOn()) trace::TextLine(name, 1);
  if (out != nullptr) *out = nullptr;
  if (session == nullptr || name == nullptr || out == nullptr)
    return TraceResult(Result(session, msg::ISAM_ERROR));
  // An engine without the entry cannot make tables.
  if (session->api == nullptr || session->api->dfTableCreate == nullptr)
    return TraceResult(Result(session, msg::ISAM_CRETTAB_NOTSUPP));
  if (session->readOnly) return TraceResult(Result(session, msg::ISAM_UPD_ON_READONLY));
  if (session->security != nullptr && !session->security->Allowed("CREATE TABLE", name, 0, nullptr))
    return TraceResult(Result(session, msg::ISAM_INVALIDPERMS));
  if (!DataFlexName(name, kMaxNameLength))
    return Fail(session, msg::ISAM_CREATE_REFUSED,
                std::string("'") + name +
                    "' cannot name a DataFlex table: a letter, then letters, "
                    "digits or _, at most " +
                    std::to_string(kMaxNameLength));
  *out = NewDraftTable(session, name);
  if (*out == nullptr) return TraceResult(Result(session, msg::ERR_MEMALLOCFAIL));
  if (trace::IsOn()) trace::HandleLine(*out, "ISAM", 1);
  return TraceResult(Result(session, 0));
}

Status ISAMAddColumn(IsamTable* table, const char* name, int16_t typeIndex, int32_t param1,
                     int16_t param2) {
  TraceEntry("ISAMAddColumn", table, "ISAM");
  if (trace::IsOn()) trace::TextLine(name, 1);
  if (table == nullptr || name == nullptr)
    return TraceResult(Result(table != nullptr ? table->session : nullptr, msg::ISAM_ERROR));
  // Columns are added to a table being defined only.
  if (table->draft == nullptr)
    return TraceResult(Result(table->session, msg::ISAM_ADDCOLM_NOTSUPP));
  IsamSession* session = table->session;
  TableDraft& draft = *table->draft;
  if (typeIndex < 0 || typeIndex >= session->typeCount)
    return DraftFail(table, msg::ISAM_CREATE_REFUSED,
                     std::string("column ") + name + ": no such type");
  if (!DataFlexName(name, kMaxFieldNameLength) || strcasecmp(name, "RECORD_NUMBER") == 0)
    return DraftFail(table, msg::ISAM_CREATE_REFUSED,
                     std::string("column '") + name +
                         "': a DataFlex field name is a letter, then "
                         "letters, digits or _, at most " +
                         std::to_string(kMaxFieldNameLength) +
                         " (RECORD_NUMBER is the record number's)");
  if (FindColumn(draft, name) >= 0)
    return DraftFail(table, msg::ISAM_CREATE_REFUSED,
                     std::string("column ") + name + " is defined twice");
  if (draft.columns.size() >= kMaxFields)
    return DraftFail(table, msg::ISAM_CREATE_REFUSED,
                     "a DataFlex table has at most " + std::to_string(kMaxFields) + " fields");
  std::string why;
  int16_t fieldType = DF_ASCII;
  std::string field = FieldFor(session->typeTable[typeIndex], param1, param2, &fieldType, &why);
  if (field.empty())
    return DraftFail(table, msg::ISAM_CREATE_REFUSED, std::string("column ") + name + ": " + why);
  draft.columns.push_back({name, field, fieldType});
  return TraceResult(Result(session, 0));
}

Status ISAMColumnRules(IsamTable* table, const char* column, int32_t nullability,
                       const char* defaultText, bool defaultIsNull, bool defaultIsText) {
  TraceEntry("ISAMColumnRules", table, "ISAM");
  if (trace::IsOn()) trace::TextLine(column, 1);
  if (table == nullptr || table->draft == nullptr)
    return TraceResult(Result(table != nullptr ? table->session : nullptr, msg::ISAM_ERROR));
  const int at = FindColumn(*table->draft, column);
  if (at < 0) return DraftFail(table, msg::ISAM_CREATE_REFUSED, std::string("no column ") + column);
  const TableDraft::Column& c = table->draft->columns[static_cast<size_t>(at)];
  if (nullability == 2)
    return DraftFail(table, msg::ISAM_CREATE_REFUSED,
                     "column " + c.name +
                         ": NOT NULL cannot be kept, a DataFlex field has no null "
                         "marker (a NULL is stored as the empty value)");
  if (defaultText != nullptr && !defaultIsNull) {
    // A field starts as the empty value: blanks, zero, no date. Only that
    // default is the format's own.
    bool empty = false;
    if (c.fieldType == DF_NUMERIC) {
      empty = !defaultIsText;
      bool digit = false;
      for (const char* p = defaultText; *p != '\0' && empty; ++p) {
        if (*p >= '1' && *p <= '9') empty = false;
        digit = digit || *p == '0';
        if (!(*p == '0' || *p == '.' || *p == '+' || *p == '-')) empty = false;
      }
      empty = empty && digit;
    } else if (c.fieldType == DF_ASCII || c.fieldType == DF_TEXT) {
      empty = defaultIsText;
      for (const char* p = defaultText; *p != '\0' && empty; ++p) empty = *p == ' ';
    }
    if (!empty)
      return DraftFail(table, msg::ISAM_CREATE_REFUSED,
                       "column " + c.name + ": DEFAULT " + defaultText +
                           " cannot be kept, a new DataFlex record starts with empty fields "
                           "(only DEFAULT NULL, '' or 0 is possible)");
  }
  return TraceResult(Result(table->session, 0));
}

Status ISAMAddKey(IsamTable* table, bool primary, int32_t count, const char* const* columns) {
  TraceEntry("ISAMAddKey", table, "ISAM");
  if (table == nullptr || table->draft == nullptr || columns == nullptr)
    return TraceResult(Result(table != nullptr ? table->session : nullptr, msg::ISAM_ERROR));
  TableDraft& draft = *table->draft;
  const char* what = primary ? "PRIMARY KEY" : "UNIQUE";
  if (primary)
    for (const TableDraft::Key& k : draft.keys)
      if (k.primary) return DraftFail(table, msg::ISAM_CREATE_REFUSED, "two PRIMARY KEYs");
  if (count < 1 || count > kMaxSegments)
    return DraftFail(table, msg::ISAM_CREATE_REFUSED,
                     std::string(what) + ": a DataFlex index has 1 to " +
                         std::to_string(kMaxSegments) + " columns");
  if (draft.keys.size() + 1 >= static_cast<size_t>(kMaxIndexes))
    return DraftFail(
        table, msg::ISAM_CREATE_REFUSED,
        "a DataFlex table has at most " + std::to_string(kMaxIndexes - 1) + " indexes");
  TableDraft::Key key{primary, {}};
  for (int32_t i = 0; i < count; ++i) {
    const int at = FindColumn(draft, columns[i]);
    if (at < 0)
      return DraftFail(table, msg::ISAM_CREATE_REFUSED,
                       std::string(what) + ": no column " + (columns[i] ? columns[i] : ""));
    const TableDraft::Column& c = draft.columns[static_cast<size_t>(at)];
    if (c.fieldType == DF_TEXT || c.fieldType == DF_BINARY)
      return DraftFail(table, msg::ISAM_CREATE_REFUSED,
                       std::string(what) + ": column " + c.name +
                           " is a DataFlex text or binary field, which cannot be indexed "
                           "(at most 255 characters can)");
    for (int other : key.columns)
      if (other == at)
        return DraftFail(table, msg::ISAM_CREATE_REFUSED,
                         std::string(what) + ": column " + c.name + " named twice");
    key.columns.push_back(at);
  }
  for (const TableDraft::Key& k : draft.keys)
    if (k.columns == key.columns) return TraceResult(Result(table->session, 0));  // the same index
  draft.keys.push_back(std::move(key));
  return TraceResult(Result(table->session, 0));
}

// Writes the draft's table (ISAMCloseTable of a draft).
Status FinishDraft(IsamTable* table) {
  IsamSession* session = table->session;
  TableDraft* draft = table->draft;
  const bool failed = draft->failed;
  std::string definition;
  if (!failed) {
    if (draft->columns.empty()) {
      delete draft;
      table->draft = nullptr;
      delete table;
      return Fail(session, msg::ISAM_CREATE_REFUSED, "a table needs at least one column");
    }
    const std::string logical = Upper(draft->name.c_str());
    definition = "TABLE " + logical + "\nROOT " + Lower(draft->name) + "\nDISPLAY " +
                 draft->name.substr(0, 32) + "\nMAXRECORDS " + std::to_string(kMaxRecords) + "\n";
    for (const TableDraft::Column& c : draft->columns)
      definition += "FIELD " + c.name + " " + c.field + "\n";
    // The primary key is index 1, the UNIQUE constraints follow in order.
    int number = 1;
    for (int pass = 0; pass < 2; ++pass)
      for (const TableDraft::Key& k : draft->keys) {
        if (k.primary != (pass == 0)) continue;
        definition += "INDEX " + std::to_string(number++);
        for (size_t i = 0; i < k.columns.size(); ++i)
          definition += (i ? ", " : " ") + draft->columns[static_cast<size_t>(k.columns[i])].name;
        definition += "\n";
      }
  }
  const std::string name = draft->name;
  delete draft;
  table->draft = nullptr;
  delete table;
  if (failed) return TraceResult(Result(session, session->lastError));
  const dataflex::DacApi& api = *session->api;
  int number = 0;
  const int rc = api.dfTableCreate(definition.c_str(), &number);
  std::string detail;
  MessageId error = TakeEngineError(api, &detail);
  if (error == 0) error = static_cast<MessageId>(rc);
  if (error == 0) return TraceResult(Result(session, 0));
  switch (error) {
    case msg::DFERR_WORK_FILE_NUMBER_IN_USE:
      return Fail(session, msg::ISAM_TABLE_EXISTS, name);
    case msg::DFERR_CANT_CREATE_DATAFILE:
    case msg::DFERR_BAD_DEF_FILE:
      return Fail(session, msg::ISAM_CREATE_REFUSED, name + ": " + detail);
    default:
      return Fail(session, msg::ISAM_TABLE_CHANGE_FAILED, name + ": " + detail);
  }
}

Status ISAMDeleteTable(IsamSession* session, const char* name) {
  TraceEntry("ISAMDeleteTable", session, "ISAM");
  if (trace::IsOn()) trace::TextLine(name, 1);
  if (session == nullptr || name == nullptr) return TraceResult(Result(session, msg::ISAM_ERROR));
  if (session->api == nullptr || session->api->dfTableDelete == nullptr)
    return TraceResult(Result(session, msg::ISAM_DEL_TAB_NOTSUPP));
  const dataflex::DacApi& api = *session->api;
  if (session->readOnly) return TraceResult(Result(session, msg::ISAM_UPD_ON_READONLY));
  if (session->security != nullptr && !session->security->Allowed("DROP TABLE", name, 0, nullptr))
    return TraceResult(Result(session, msg::ISAM_INVALIDPERMS));
  // A name, not a number or a path: DROP TABLE 7 would be a table of that number.
  if (!DataFlexName(name, 63)) return Fail(session, msg::ISAM_NO_SUCH_TABLE, name);
  // Tables kept open for later statements hold no lock that stops the drop,
  // but their descriptors would keep the removed files' space: they close.
  CloseKeptTables(session->instance, nullptr);
  const int rc = api.dfTableDelete(name);
  std::string detail;
  MessageId error = TakeEngineError(api, &detail);
  if (error == 0) error = static_cast<MessageId>(rc);
  switch (error) {
    case 0:
      return TraceResult(Result(session, 0));
    case msg::DFERR_BAD_FILE_NUMBER:
      return Fail(session, msg::ISAM_NO_SUCH_TABLE, name);
    case msg::DFERR_CANT_OPEN_AS_EXCLUSIVE:
      return Fail(session, msg::ISAM_TABLE_IN_USE,
                  std::string(name) + " is open or locked by a connection or process");
    default:
      return Fail(session, msg::ISAM_TABLE_CHANGE_FAILED, std::string(name) + ": " + detail);
  }
}

}  // namespace storage
