// Descriptor records and the descriptor functions. Records are found by
// number in their descriptor's list; every field an application reads is
// answered from the record or the header, and every field it writes is
// checked against the kind of descriptor (the IRD is the driver's own).
#include "odbc/descriptors.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "odbc/diagnostics.h"
#include "odbc/export.h"
#include "odbc/guard.h"
#include "odbc/odbc.h"

namespace odbc {
namespace {

using resources::ERR_CURSORSTATE;
using resources::ERR_DATATRUNCATED;
using resources::ERR_DESCRIPTORINDEX;
using resources::ERR_INCONSISTENTDESC;
using resources::ERR_INVALIDCOLUMNID;
using resources::ERR_MEMALLOCFAIL;
using resources::ERR_PROGRAMTYPE;

using resources::ERR_FIELDIDENTIFIER;
using resources::ERR_IMPLEMENTATIONROW;
using resources::ERR_NOTPREPARED;
using resources::ERR_NOTSUPPORTED;
using resources::ERR_OPTIONCHANGED;
using resources::ERR_PARAMETERNUMBER;

// Read, never written: what a lookup without create gives for a gap.
const DescriptorRecord kEmptyRecord = [] {
  DescriptorRecord r{};
  // FindRecord takes numbers from 0 to 32767, so 0xFFFF cannot be mistaken for a real record. The
  // record also serves as a probe: ReadField on it tells whether a field identifier is known,
  // without needing a real record.
  r.number = 0xFFFF;
  r.conciseType = SQL_C_DEFAULT;
  return r;
}();

// A descriptor without a connection or an environment is treated as ODBC 3, so its date and time
// types take the SQL_TYPE_ codes.
bool Odbc2(const Descriptor* desc) {
  return desc->connection != nullptr && desc->connection->environment != nullptr &&
         IsOdbc2(desc->connection->environment);
}

}  // namespace

// Serves SQL and C types alike, since the date and time codes have the same values in both sets.
// For an ODBC 3 application 9 (SQL_DATE) becomes 91 (SQL_TYPE_DATE), and for an ODBC 2 application
// 91 becomes 9; any other type passes through unchanged.
SQLSMALLINT ToVersion(SQLSMALLINT type, bool odbc2) {
  switch (type) {
    case SQL_DATE:
    case SQL_TYPE_DATE:
      return odbc2 ? SQL_DATE : SQL_TYPE_DATE;
    case SQL_TIME:
    case SQL_TYPE_TIME:
      return odbc2 ? SQL_TIME : SQL_TYPE_TIME;
    case SQL_TIMESTAMP:
    case SQL_TYPE_TIMESTAMP:
      return odbc2 ? SQL_TIMESTAMP : SQL_TYPE_TIMESTAMP;
    default:
      return type;
  }
}

// Gives the datetime subcode for both the ODBC 2 and the ODBC 3 codes. 0 means that the type is
// not a datetime, which VerboseType and BindParameter use as their test.
SQLSMALLINT IntervalCode(SQLSMALLINT type) {
  switch (type) {
    case SQL_DATE:
    case SQL_TYPE_DATE:
      return SQL_CODE_DATE;
    case SQL_TIME:
    case SQL_TYPE_TIME:
      return SQL_CODE_TIME;
    case SQL_TIMESTAMP:
    case SQL_TYPE_TIMESTAMP:
      return SQL_CODE_TIMESTAMP;
    default:
      return 0;
  }
}

// SQL_TYPE_TIMESTAMP (93) is reported as SQL_DATETIME, and the subcode 3 from IntervalCode tells
// it from a date or a time.
SQLSMALLINT VerboseType(SQLSMALLINT type) { return IntervalCode(type) != 0 ? SQL_DATETIME : type; }

namespace {

bool IsCharacterSql(SQLSMALLINT t) {
  return t == SQL_CHAR || t == SQL_VARCHAR || t == SQL_LONGVARCHAR || t == SQL_WCHAR ||
         t == SQL_WVARCHAR || t == SQL_WLONGVARCHAR;
}
bool IsBinarySql(SQLSMALLINT t) {
  return t == SQL_BINARY || t == SQL_VARBINARY || t == SQL_LONGVARBINARY;
}

// The SQL types an implementation record may have. Types outside the list, such as the intervals
// and SQL_GUID, are refused by BindParameter and by CheckConsistency.
bool KnownSqlType(SQLSMALLINT t) {
  switch (t) {
    case SQL_BIT:
    case SQL_TINYINT:
    case SQL_BIGINT:
    case SQL_LONGVARBINARY:
    case SQL_VARBINARY:
    case SQL_BINARY:
    case SQL_LONGVARCHAR:
    case SQL_CHAR:
    case SQL_NUMERIC:
    case SQL_DECIMAL:
    case SQL_INTEGER:
    case SQL_SMALLINT:
    case SQL_FLOAT:
    case SQL_REAL:
    case SQL_DOUBLE:
    case SQL_DATE:
    case SQL_TIME:
    case SQL_TIMESTAMP:
    case SQL_VARCHAR:
    case SQL_TYPE_DATE:
    case SQL_TYPE_TIME:
    case SQL_TYPE_TIMESTAMP:
    case SQL_WCHAR:
    case SQL_WVARCHAR:
    case SQL_WLONGVARCHAR:
      return true;
    default:
      return false;
  }
}

// Precision an application record reports, by C type.
SQLSMALLINT ApplicationPrecision(const DescriptorRecord* r) {
  // Types of fixed size answer from this table whatever the record holds; only the 64-bit
  // integers, numeric, binary and character types report the stored precision. The value must be
  // read together with ApplicationRadix: 10 for a long counts decimal digits, 53 for a double
  // counts bits.
  switch (r->conciseType) {
    case SQL_C_UTINYINT:
    case SQL_C_STINYINT:
    case SQL_C_TINYINT:
    case SQL_C_TIMESTAMP:
    case SQL_C_TYPE_TIMESTAMP:
      // For the tiny integers this counts decimal digits, for a timestamp the digits of the
      // fractional seconds.
      return 3;
    case SQL_C_UBIGINT:
    case SQL_C_SBIGINT:
    case SQL_C_NUMERIC:
    case SQL_C_BINARY:
    case SQL_C_CHAR:
    case SQL_C_WCHAR:
      return r->precision;
    case SQL_C_ULONG:
    case SQL_C_SLONG:
    case SQL_C_LONG:
      return 10;
    case SQL_C_USHORT:
    case SQL_C_SSHORT:
    case SQL_C_SHORT:
      return 5;
    case SQL_C_BIT:
      return 1;
    case SQL_C_FLOAT:
      return 24;
    case SQL_C_DOUBLE:
      return 53;
    default:
      return 0;
  }
}

// The base in which ApplicationPrecision counts: 10 for decimal digits, 2 for bits, and 0 for
// types that are not numbers, among them SQL_C_BIT.
SQLINTEGER ApplicationRadix(SQLSMALLINT c) {
  switch (c) {
    case SQL_C_UTINYINT:
    case SQL_C_UBIGINT:
    case SQL_C_STINYINT:
    case SQL_C_SBIGINT:
    case SQL_C_ULONG:
    case SQL_C_USHORT:
    case SQL_C_SLONG:
    case SQL_C_SSHORT:
    case SQL_C_TINYINT:
    case SQL_C_NUMERIC:
    case SQL_C_LONG:
    case SQL_C_SHORT:
      return 10;
    case SQL_C_FLOAT:
    case SQL_C_DOUBLE:
      return 2;
    default:
      return 0;
  }
}

// The counterpart of ApplicationRadix for the SQL types of implementation records.
SQLINTEGER ImplementationRadix(SQLSMALLINT t) {
  switch (t) {
    case SQL_TINYINT:
    case SQL_BIGINT:
    case SQL_NUMERIC:
    case SQL_DECIMAL:
    case SQL_INTEGER:
    case SQL_SMALLINT:
      return 10;
    case SQL_FLOAT:
    case SQL_REAL:
    case SQL_DOUBLE:
      return 2;
    default:
      return 0;
  }
}

// A count of 0 takes the bookmark record 0 away as well, so the list ends up empty.
void ReleaseAll(Descriptor* desc) { ReleaseRecordsAbove(desc, 0); }

// Sets only the fields whose start is not zero; FindRecord hands in memory from calloc, so the
// others are already cleared. A caller with a used record would keep its old contents.
void NewRecordDefaults(DescriptorRecord* r, uint16_t number) {
  r->number = number;
  r->conciseType = SQL_C_DEFAULT;
  r->parameterType = SQL_PARAM_INPUT;
  r->nullable = SQL_NULLABLE_UNKNOWN;
  r->updatable = SQL_ATTR_READWRITE_UNKNOWN;
}

// ---- Field values out -----------------------------------------------------------

enum class Width { k16, k32, kLen, kULen, kPointer, kText };

// One field on its way to the application. The width says which of number, pointer and text holds
// the value, and how many bytes NumberOut writes.
struct FieldValue {
  Width width;
  SQLLEN number;
  SQLPOINTER pointer;
  const char* text;
};

void TraceInvalidField(const char* function, SQLSMALLINT field) {
  if (!Tracing()) return;
  char line[128];
  // snprintf cuts the line if the function name should not fit.
  std::snprintf(line, sizeof line, "    %s(Invalid Descriptor Field Indentifier [%ld])", function,
                static_cast<long>(field));
  TraceText(line, 0);
}

const char* LiteralPrefix(SQLSMALLINT t) {
  // Binary literals have a prefix but no suffix, so LiteralSuffix answers only for character
  // types.
  if (IsBinarySql(t)) return "0x";
  if (IsCharacterSql(t)) return "'";
  return "";
}
const char* LiteralSuffix(SQLSMALLINT t) { return IsCharacterSql(t) ? "'" : ""; }

// The value of `field` in `record` of `desc`; false for an unknown field.
bool ReadField(const Descriptor* desc, const DescriptorRecord* r, SQLSMALLINT field,
               FieldValue* v) {
  // Application records describe a buffer, not a column: names, nullability, display size and the
  // like are answered with "" or 0 for them. The reverse holds for the buffer pointers, which read
  // as null on implementation records.
  const bool app = KindOf(desc) == DescriptorKind::kApplication;
  const SQLSMALLINT type = r->conciseType;
  *v = {Width::k16, 0, nullptr, ""};
  switch (field) {
    case SQL_DESC_TYPE:
      // The three type fields are all worked out from conciseType. A timestamp stored as 93 reads
      // as type 9, concise type 93 and interval code 3.
      v->number = VerboseType(type);
      return true;
    case SQL_DESC_CONCISE_TYPE:
      v->number = type;
      return true;
    case SQL_DESC_DATETIME_INTERVAL_CODE:
      v->number = IntervalCode(type);
      return true;
    case SQL_DESC_LENGTH:
      v->width = Width::kULen;
      v->number = app ? 0 : static_cast<SQLLEN>(r->length);
      return true;
    case SQL_DESC_OCTET_LENGTH:
      v->width = Width::kLen;
      v->number = r->octetLength;
      return true;
    case SQL_DESC_PRECISION:
      v->number = app ? ApplicationPrecision(r) : r->precision;
      return true;
    case SQL_DESC_SCALE:
      v->number = r->scale;
      return true;
    case SQL_DESC_NULLABLE:
      v->number = app ? 0 : r->nullable;
      return true;
    case SQL_DESC_NAME:
      v->width = Width::kText;
      v->text = app ? "" : r->name;
      return true;
    case SQL_DESC_BASE_COLUMN_NAME:
      v->width = Width::kText;
      // A column without a base name answers with its name, and SQL_DESC_LABEL below falls back in
      // the same way.
      v->text = app ? "" : (r->baseColumnName[0] != '\0' ? r->baseColumnName : r->name);
      return true;
    case SQL_DESC_LABEL:
      v->width = Width::kText;
      v->text = app ? "" : (r->label[0] != '\0' ? r->label : r->name);
      return true;
    case SQL_DESC_TABLE_NAME:
    case SQL_DESC_BASE_TABLE_NAME:
      v->width = Width::kText;
      v->text = app ? "" : r->tableName;
      return true;
    case SQL_DESC_CATALOG_NAME:
    case SQL_DESC_SCHEMA_NAME:
    case SQL_DESC_LOCAL_TYPE_NAME:
      // The text stays the "" set at the top, so these three are known fields that have no value
      // on either kind of descriptor.
      v->width = Width::kText;
      return true;
    case SQL_DESC_TYPE_NAME:
      v->width = Width::kText;
      v->text = app ? "" : r->typeName;
      return true;
    case SQL_DESC_LITERAL_PREFIX:
      v->width = Width::kText;
      v->text = app ? "" : LiteralPrefix(type);
      return true;
    case SQL_DESC_LITERAL_SUFFIX:
      v->width = Width::kText;
      v->text = app ? "" : LiteralSuffix(type);
      return true;
    case SQL_DESC_UNSIGNED:
      v->number = app ? 0 : r->isUnsigned;
      return true;
    case SQL_DESC_FIXED_PREC_SCALE:
      v->number = app ? 0 : r->money;
      return true;
    case SQL_DESC_UPDATABLE:
      v->number = r->updatable;
      return true;
    case SQL_DESC_AUTO_UNIQUE_VALUE:
      v->width = Width::k32;
      v->number = app ? 0 : r->autoUniqueValue;
      return true;
    case SQL_DESC_CASE_SENSITIVE:
      v->width = Width::k32;
      v->number = app ? 0 : r->caseSensitive;
      return true;
    case SQL_DESC_SEARCHABLE:
      v->number = app ? 0 : r->searchable;
      return true;
    case SQL_DESC_DISPLAY_SIZE:
      v->width = Width::kLen;
      v->number = app ? 0 : r->displaySize;
      return true;
    case SQL_DESC_NUM_PREC_RADIX:
      v->width = Width::k32;
      v->number = app ? ApplicationRadix(type) : ImplementationRadix(type);
      return true;
    case SQL_DESC_DATETIME_INTERVAL_PRECISION:
      // Interval types are not supported, so the precision stays 0.
      v->width = Width::k32;
      return true;
    case SQL_DESC_PARAMETER_TYPE:
      // kEmptyRecord leaves parameterType at 0, so a gap in the list reads as an input parameter,
      // the same as a new record.
      v->number = r->parameterType != 0 ? r->parameterType : SQL_PARAM_INPUT;
      return true;
    case SQL_DESC_UNNAMED:
      // The condition reads as (app || empty name), so an application record is unnamed in any
      // case.
      v->number = app || r->name[0] == '\0' ? SQL_UNNAMED : SQL_NAMED;
      return true;
    case SQL_DESC_DATA_PTR:
      v->width = Width::kPointer;
      v->pointer = app ? r->dataPtr : nullptr;
      return true;
    case SQL_DESC_INDICATOR_PTR:
      v->width = Width::kPointer;
      v->pointer = app ? r->indicatorPtr : nullptr;
      return true;
    case SQL_DESC_OCTET_LENGTH_PTR:
      v->width = Width::kPointer;
      v->pointer = app ? r->octetLengthPtr : nullptr;
      return true;
    default:
      // This is how callers learn that an identifier is unknown, so a field added to SetDescField
      // must have a case here too, or it is refused before it is reached.
      return false;
  }
}

// Header fields belong to the descriptor as a whole. GetDescField tries them before the record
// fields and then ignores the record number.
bool ReadHeader(const Descriptor* desc, SQLSMALLINT field, FieldValue* v) {
  *v = {Width::k16, 0, nullptr, ""};
  switch (field) {
    case SQL_DESC_COUNT:
      // This is the highest record number, not the number of records: with only columns 1 and 5
      // bound it is 5.
      v->number = HighestRecord(desc);
      return true;
    case SQL_DESC_ALLOC_TYPE:
      v->number = desc->allocationType == kDescExplicit ? SQL_DESC_ALLOC_USER : SQL_DESC_ALLOC_AUTO;
      return true;
    case SQL_DESC_ARRAY_SIZE:
      v->width = Width::kULen;
      v->number = static_cast<SQLLEN>(RowArraySize(desc));
      return true;
    case SQL_DESC_ARRAY_STATUS_PTR:
      v->width = Width::kPointer;
      v->pointer = desc->arrayStatusPtr;
      return true;
    case SQL_DESC_BIND_OFFSET_PTR:
      v->width = Width::kPointer;
      // The address of the internal zero is hidden, so an application that gave no offset reads
      // back null.
      v->pointer = desc->bindOffsetPtr == &desc->zeroOffset ? nullptr : desc->bindOffsetPtr;
      return true;
    case SQL_DESC_BIND_TYPE:
      v->width = Width::k32;
      v->number = static_cast<SQLLEN>(desc->bindType);
      return true;
    case SQL_DESC_ROWS_PROCESSED_PTR:
      v->width = Width::kPointer;
      v->pointer = desc->rowsProcessedPtr;
      return true;
    default:
      return false;
  }
}

// Text out with a 32-bit capacity: the full length to `length`, a cut text
// terminated and reported with 11002.
MessageId TextOut(const char* text, SQLPOINTER value, SQLINTEGER capacity, SQLINTEGER* length) {
  // "Name" with a capacity of 3 is stored as "Na" and a NUL, with the length 4 reported so that
  // the application can try again with 5 bytes.
  const size_t n = std::strlen(text);
  if (length != nullptr) *length = static_cast<SQLINTEGER>(n);
  // A null buffer asks for the length only and does not count as truncation.
  if (value == nullptr) return 0;
  char* out = static_cast<char*>(value);
  // The capacity has to exceed n, not just equal it, to leave room for the NUL.
  if (capacity > 0 && static_cast<size_t>(capacity) > n) {
    std::memcpy(out, text, n + 1);
    return 0;
  }
  // With a capacity of 0 or less nothing is written, not even the NUL, yet the text is still
  // reported as cut.
  if (capacity >= 1) {
    std::memcpy(out, text, static_cast<size_t>(capacity) - 1);
    out[capacity - 1] = '\0';
  }
  return ERR_DATATRUNCATED;
}

// The width of the field decides how many bytes are written; the caller's buffer length is not
// consulted, as ODBC ignores it for fixed-size values. Copying by memcpy makes no demand on the
// alignment of the buffer. The size is reported even when value is null.
void NumberOut(const FieldValue& v, SQLPOINTER value, SQLINTEGER* length) {
  size_t size = 0;
  switch (v.width) {
    case Width::k16: {
      const SQLSMALLINT x = static_cast<SQLSMALLINT>(v.number);
      if (value != nullptr) std::memcpy(value, &x, sizeof x);
      size = sizeof x;
      break;
    }
    case Width::k32: {
      const SQLINTEGER x = static_cast<SQLINTEGER>(v.number);
      if (value != nullptr) std::memcpy(value, &x, sizeof x);
      size = sizeof x;
      break;
    }
    case Width::kLen:
    case Width::kULen: {
      const SQLLEN x = v.number;
      if (value != nullptr) std::memcpy(value, &x, sizeof x);
      size = sizeof x;
      break;
    }
    case Width::kPointer:
      if (value != nullptr) std::memcpy(value, &v.pointer, sizeof v.pointer);
      size = sizeof v.pointer;
      break;
    // Text never needs this path, since the caller sends it through TextOut; the size reported
    // would be 0.
    case Width::kText:
      break;
  }
  if (length != nullptr) *length = static_cast<SQLINTEGER>(size);
}

// ---- Records made from implementation records (SQLCopyDesc) ------------------

// The C type, precision and octet length an application record takes for an
// implementation record's SQL type; false for a type without one.
bool ApplicationFromImplementation(const DescriptorRecord* src, bool odbc2, DescriptorRecord* dst) {
  // The record is written only after the switch, so a type without a C counterpart leaves dst as
  // it was.
  const SQLSMALLINT t = src->conciseType;
  const bool unsignedType = src->isUnsigned == 1;
  const SQLLEN size = static_cast<SQLLEN>(src->length);
  SQLSMALLINT c = 0;
  SQLSMALLINT precision = 0;
  SQLLEN octets = 0;
  switch (t) {
    case SQL_BIT:
      c = SQL_C_BIT, precision = 1, octets = 1;
      break;
    case SQL_TINYINT:
      c = unsignedType ? SQL_C_UTINYINT : SQL_C_STINYINT, precision = 3, octets = 1;
      break;
    case SQL_BIGINT:
      // The 64-bit integers take their precision from the column size, whereas the smaller
      // integers have a fixed one.
      c = unsignedType ? SQL_C_UBIGINT : SQL_C_SBIGINT, precision = static_cast<SQLSMALLINT>(size);
      octets = 8;
      break;
    case SQL_LONGVARBINARY:
    case SQL_VARBINARY:
    case SQL_BINARY:
      c = SQL_C_BINARY, precision = static_cast<SQLSMALLINT>(size), octets = size + 4;
      break;
    case SQL_LONGVARCHAR:
    case SQL_CHAR:
    case SQL_VARCHAR:
      // One byte more than the characters, for the NUL: a VARCHAR of 20 gets a precision of 20 and
      // 21 octets.
      c = SQL_C_CHAR, precision = static_cast<SQLSMALLINT>(size), octets = size + 1;
      break;
    case SQL_WLONGVARCHAR:
    case SQL_WCHAR:
    case SQL_WVARCHAR:
      // Two bytes for each character and two for the NUL, so 20 characters need 42 octets.
      c = SQL_C_WCHAR, precision = static_cast<SQLSMALLINT>(size), octets = 2 * size + 2;
      break;
    case SQL_NUMERIC:
    case SQL_DECIMAL:
      // 19 is the size of SQL_NUMERIC_STRUCT: precision, scale and sign take one byte each and the
      // value 16.
      c = SQL_C_NUMERIC, precision = static_cast<SQLSMALLINT>(size), octets = 19;
      break;
    case SQL_INTEGER:
      c = unsignedType ? SQL_C_ULONG : SQL_C_SLONG, precision = 10, octets = 4;
      break;
    case SQL_SMALLINT:
      c = unsignedType ? SQL_C_USHORT : SQL_C_SSHORT, precision = 5, octets = 2;
      break;
    case SQL_FLOAT:
    case SQL_DOUBLE:
      c = SQL_C_DOUBLE, precision = 53, octets = 8;
      break;
    case SQL_REAL:
      c = SQL_C_FLOAT, precision = 24, octets = 4;
      break;
    case SQL_DATE:
    case SQL_TYPE_DATE:
    case SQL_TIME:
    case SQL_TYPE_TIME:
      // Both structures hold three 16-bit fields, which makes 6 bytes. ToVersion's result can be
      // used as a C type because the C codes equal the SQL ones.
      c = ToVersion(t, odbc2), precision = 0, octets = 6;
      break;
    case SQL_TIMESTAMP:
    case SQL_TYPE_TIMESTAMP:
      // The structure has six 16-bit fields and a 32-bit fraction, 16 bytes in all.
      c = ToVersion(t, odbc2), precision = 3, octets = 16;
      break;
    default:
      return false;
  }
  dst->conciseType = c;
  dst->precision = precision;
  dst->scale = src->scale;
  dst->octetLength = octets;
  // The record describes a suitable buffer without having one; the application must bind its own
  // addresses before data can go anywhere.
  dst->dataPtr = nullptr;
  dst->octetLengthPtr = nullptr;
  dst->indicatorPtr = nullptr;
  return true;
}

// Any one of these is enough to describe columns: an open result, a parsed statement or row
// records already made.
bool HasResultOrStatement(const Statement* stmt) {
  return stmt->resultKind != kResultNone || stmt->parseTree != nullptr ||
         stmt->implementationRowDescriptor.firstRecord != nullptr;
}

}  // namespace

// ---- Records -------------------------------------------------------------------

DescriptorKind KindOf(const Descriptor* desc) {
  // A descriptor without an owning statement is an application descriptor. The IRD is a member of
  // the statement, so comparing addresses tells it from the parameter descriptor.
  const Statement* owner = desc->owningStatement;
  if (owner == nullptr) return DescriptorKind::kApplication;
  return desc == &owner->implementationRowDescriptor ? DescriptorKind::kImplementationRow
                                                     : DescriptorKind::kImplementationParam;
}

// The list is in no particular order, so it has to be walked to its end. 0 is given both for an
// empty list and for one with only the bookmark record.
uint16_t HighestRecord(const Descriptor* desc) {
  uint16_t highest = 0;
  for (const DescriptorRecord* r = desc->firstRecord; r != nullptr; r = r->next) {
    if (r->number > highest) highest = r->number;
  }
  return highest;
}

// Has three outcomes: the record itself, a new one when create is set, or kEmptyRecord for a gap.
// On null the error has been posted on the descriptor, not on a statement, so callers working for
// a statement must copy or replace it.
DescriptorRecord* FindRecord(Descriptor* desc, SQLSMALLINT number, bool create) {
  if (number < 0) {
    PostError(desc, ERR_DESCRIPTORINDEX);
    return nullptr;
  }
  uint16_t highest = 0;
  for (DescriptorRecord* r = desc->firstRecord; r != nullptr; r = r->next) {
    if (r->number == static_cast<uint16_t>(number)) return r;
    if (r->number > highest) highest = r->number;
  }
  if (create) {
    auto* r = static_cast<DescriptorRecord*>(std::calloc(1, sizeof(DescriptorRecord)));
    if (r == nullptr) {
      PostError(desc, ERR_MEMALLOCFAIL);
      return nullptr;
    }
    NewRecordDefaults(r, static_cast<uint16_t>(number));
    // New records go to the front, so the list shows the order of creation in reverse and not the
    // record numbers.
    r->next = desc->firstRecord;
    desc->firstRecord = r;
    return r;
  }
  // With records 1 and 3, asking for 2 gives the shared empty record and asking for 4 is an error.
  // Number 0 passes even with an empty list. The const is cast away only to fit the return type,
  // so callers that do not create must not write to the result.
  if (static_cast<uint16_t>(number) <= highest) return const_cast<DescriptorRecord*>(&kEmptyRecord);
  PostError(desc, ERR_DESCRIPTORINDEX);
  return nullptr;
}

void ReleaseRecordsAbove(Descriptor* desc, uint16_t count) {
  // Walking by the address of the link lets the first record be taken out like any other, without
  // a special case.
  DescriptorRecord** link = &desc->firstRecord;
  while (*link != nullptr) {
    DescriptorRecord* r = *link;
    // Record 0, the bookmark, is never above the count, so it needs a test of its own: it goes
    // with a count of 0 and stays with any higher one.
    if (r->number > count || (count == 0 && r->number == 0)) {
      *link = r->next;
      ReleaseDescriptorRecord(r);
    } else {
      link = &r->next;
    }
  }
}

// Gives the IRD record of a column for the driver to fill. An existing record is returned with its
// old fields apart from updatable, so a caller describing a new result must overwrite or clear the
// rest. A column above 32767 turns negative in the cast and gives null.
DescriptorRecord* ImplementationRecord(Statement* stmt, uint16_t column) {
  DescriptorRecord* r =
      FindRecord(&stmt->implementationRowDescriptor, static_cast<SQLSMALLINT>(column), true);
  if (r != nullptr) r->updatable = SQL_ATTR_READWRITE_UNKNOWN;
  return r;
}

void ClearImplementationRecords(Descriptor* desc) { ReleaseAll(desc); }

// Checks the type first and then, for exact numerics, precision and scale. Returns a message id
// and posts nothing, so that each caller can report the failure on its own handle.
MessageId CheckConsistency(const Descriptor* desc, const DescriptorRecord* r) {
  const SQLSMALLINT t = r->conciseType;
  if (KindOf(desc) == DescriptorKind::kApplication) {
    if (!values::KnownCType(t)) return ERR_INCONSISTENTDESC;
    // Precision and scale count only when the application has set one of them. A scale of 6 with a
    // precision of 5 is refused. A negative scale is allowed here but not for the SQL types below.
    if (t == SQL_C_NUMERIC && r->numericSet != 0 &&
        (r->precision < 1 || r->precision > 38 || r->scale > r->precision)) {
      return ERR_INCONSISTENTDESC;
    }
    return 0;
  }
  if (!KnownSqlType(t)) return ERR_INCONSISTENTDESC;
  if ((t == SQL_NUMERIC || t == SQL_DECIMAL) &&
      (r->precision < 1 || r->precision > 38 || r->scale < 0 || r->scale > r->precision)) {
    return ERR_INCONSISTENTDESC;
  }
  return 0;
}

// Finds the address for one row of a bound array, with rows counted from 0. Bound by column with
// 4-byte elements, row 2 lies at base + 8; bound by row with a bindType of 40 it lies at base +
// 80.
void* BoundAddress(const Descriptor* desc, void* base, SQLULEN row, SQLLEN elementSize) {
  // Null means not bound and must stay null; adding the offset would turn it into an address that
  // looks valid.
  if (base == nullptr) return nullptr;
  // The offset is in bytes and is read through the pointer on each call, so the application can
  // move all its buffers between two fetches by changing one number.
  const SQLLEN offset = desc->bindOffsetPtr != nullptr ? *desc->bindOffsetPtr : 0;
  const SQLULEN stride =
      desc->bindType != SQL_BIND_BY_COLUMN ? desc->bindType : static_cast<SQLULEN>(elementSize);
  return static_cast<char*>(base) + offset + row * stride;
}

// Resolves a record to the buffers of one row. The data, length and indicator addresses share the
// same offset and, when bound by row, the same stride.
values::CTarget BoundTarget(const Descriptor* desc, const DescriptorRecord* r, SQLULEN row) {
  values::CTarget t{};
  t.cType = r->conciseType;
  SQLLEN size = values::CTypeSize(t.cType);
  // A type without a size of its own uses the buffer length as the distance between elements: with
  // 21-byte text buffers bound by column, row 2 starts 42 bytes in.
  if (size == 0) size = r->octetLength;
  t.data = BoundAddress(desc, r->dataPtr, row, size);
  t.bufferLength = r->octetLength;
  // Bound by column, lengths and indicators are packed as SQLLEN whatever the type of the data.
  t.octetLength = static_cast<SQLLEN*>(BoundAddress(desc, r->octetLengthPtr, row, sizeof(SQLLEN)));
  t.indicator = static_cast<SQLLEN*>(BoundAddress(desc, r->indicatorPtr, row, sizeof(SQLLEN)));
  return t;
}

values::ConvertOptions RecordOptions(const Descriptor* desc, const DescriptorRecord* r) {
  values::ConvertOptions o;
  o.odbc2 = Odbc2(desc);
  // Without a precision or scale set through the descriptor functions, the options keep their
  // defaults; the precision of 15 that Bind stores is not passed on.
  if (r->conciseType == SQL_C_NUMERIC && r->numericSet != 0) {
    o.numericGiven = true;
    o.numericPrecision = static_cast<uint8_t>(r->precision);
    o.numericScale = static_cast<int8_t>(r->scale);
  }
  return o;
}

// ---- SQLGetDescField / SQLSetDescField ------------------------------------------

SQLRETURN GetDescField(Descriptor* desc, SQLSMALLINT recNumber, SQLSMALLINT field, SQLPOINTER value,
                       SQLINTEGER bufferLength, SQLINTEGER* stringLength) {
  // Looks in the header, then checks the field, then looks for the record, and writes the value
  // last. An output is therefore touched only once both field and record are known to be good.
  ClearDiagnostic(desc);
  FieldValue v{};
  if (!ReadHeader(desc, field, &v)) {
    FieldValue probe{};
    // The probe comes before the record lookup, so an unknown field is reported as such even when
    // the record number is wrong too.
    if (!ReadField(desc, &kEmptyRecord, field, &probe)) {
      TraceInvalidField("SQLGetDescField", field);
      return PostError(desc, ERR_FIELDIDENTIFIER);
    }
    const DescriptorRecord* r = FindRecord(desc, recNumber, false);
    // A missing record gives SQL_NO_DATA rather than SQL_ERROR, so an application can read records
    // upwards until they run out. FindRecord has posted the reason by then.
    if (r == nullptr) return SQL_NO_DATA;
    ReadField(desc, r, field, &v);
  }
  if (v.width == Width::kText) {
    if (TextOut(v.text, value, bufferLength, stringLength) != 0) {
      return PostError(desc, ERR_DATATRUNCATED);
    }
    return SQL_SUCCESS;
  }
  NumberOut(v, value, stringLength);
  return SQL_SUCCESS;
}

SQLRETURN SetDescField(Descriptor* desc, SQLSMALLINT recNumber, SQLSMALLINT field, SQLPOINTER value,
                       SQLINTEGER bufferLength) {
  // The checks run from the general to the particular: the IRD, the header fields, unknown fields,
  // fields without effect, and only then the record. The record is made last so that a refused
  // call does not leave an empty one behind.
  ClearDiagnostic(desc);
  const DescriptorKind kind = KindOf(desc);
  const bool odbc2 = Odbc2(desc);
  // ODBC passes integer fields in the pointer argument itself, so the value is converted and not
  // read through.
  const SQLLEN number = reinterpret_cast<SQLLEN>(value);

  // The IRD describes the driver's result: only the application's status
  // and count pointers may be given to it.
  if (kind == DescriptorKind::kImplementationRow && field != SQL_DESC_ARRAY_STATUS_PTR &&
      field != SQL_DESC_ROWS_PROCESSED_PTR) {
    FieldValue probe{};
    // An identifier that does not exist is reported as unknown even on the IRD; only a real field
    // gets the message that the IRD cannot be changed.
    if (!ReadHeader(desc, field, &probe) && !ReadField(desc, &kEmptyRecord, field, &probe)) {
      TraceInvalidField("SQLSetDescField", field);
      return PostError(desc, ERR_FIELDIDENTIFIER);
    }
    return PostError(desc, ERR_IMPLEMENTATIONROW);
  }

  switch (field) {
    case SQL_DESC_COUNT:
      // Record numbers are 16-bit signed, which makes 0x7FFF the highest.
      if (number < 0 || number > 0x7FFF) return PostError(desc, ERR_DESCRIPTORINDEX);
      // The count can only shrink this way. Setting 5 on a descriptor with 3 records creates none,
      // and reading the count back still gives 3.
      ReleaseRecordsAbove(desc, static_cast<uint16_t>(number));
      return SQL_SUCCESS;
    case SQL_DESC_ARRAY_SIZE:
      if (number < 1 || static_cast<SQLULEN>(number) > kMaxRowArraySize) {
        if (InfoTracing()) {
          char line[128];
          std::snprintf(line, sizeof line,
                        "    SQLSetDescField - SQL_DESC_ARRAY_SIZE: Incorrectly set to %ld. Can be "
                        "set to 1 to %lu",
                        static_cast<long>(number), static_cast<unsigned long>(kMaxRowArraySize));
          TraceText(line, 0);
        }
        if (number < 1) return PostError(desc, resources::ERR_ATTRIBUTEVALUE);
        // Too large a size is lowered to the limit and the application is told; one below 1 has no
        // sensible replacement and leaves the old size in place.
        desc->arraySize = kMaxRowArraySize;
        return PostError(desc, ERR_OPTIONCHANGED);
      }
      desc->arraySize = static_cast<SQLULEN>(number);
      return SQL_SUCCESS;
    case SQL_DESC_ARRAY_STATUS_PTR:
      desc->arrayStatusPtr = static_cast<SQLUSMALLINT*>(value);
      return SQL_SUCCESS;
    case SQL_DESC_BIND_TYPE:
      desc->bindType = static_cast<SQLULEN>(number);
      return SQL_SUCCESS;
    case SQL_DESC_ROWS_PROCESSED_PTR:
      desc->rowsProcessedPtr = static_cast<SQLULEN*>(value);
      return SQL_SUCCESS;
    case SQL_DESC_BIND_OFFSET_PTR:
      // Null is stored as the address of the descriptor's own zero, which makes the offset 0 in
      // BoundAddress. ReadHeader turns it back into null.
      desc->bindOffsetPtr = value != nullptr ? static_cast<SQLLEN*>(value) : &desc->zeroOffset;
      return SQL_SUCCESS;
    case SQL_DESC_ALLOC_TYPE:
      // Fixed when the descriptor is allocated.
      return PostError(desc, ERR_FIELDIDENTIFIER);
    default:
      break;
  }

  FieldValue probe{};
  if (!ReadField(desc, &kEmptyRecord, field, &probe)) {
    TraceInvalidField("SQLSetDescField", field);
    return PostError(desc, ERR_FIELDIDENTIFIER);
  }
  // Fields the driver works out, never the application's to set.
  switch (field) {
    case SQL_DESC_AUTO_UNIQUE_VALUE:
    case SQL_DESC_BASE_COLUMN_NAME:
    case SQL_DESC_BASE_TABLE_NAME:
    case SQL_DESC_CASE_SENSITIVE:
    case SQL_DESC_CATALOG_NAME:
    case SQL_DESC_DISPLAY_SIZE:
    case SQL_DESC_FIXED_PREC_SCALE:
    case SQL_DESC_LABEL:
    case SQL_DESC_LITERAL_PREFIX:
    case SQL_DESC_LITERAL_SUFFIX:
    case SQL_DESC_LOCAL_TYPE_NAME:
    case SQL_DESC_NULLABLE:
    case SQL_DESC_SCHEMA_NAME:
    case SQL_DESC_SEARCHABLE:
    case SQL_DESC_TABLE_NAME:
    case SQL_DESC_TYPE_NAME:
    case SQL_DESC_UNSIGNED:
    case SQL_DESC_UPDATABLE:
      return SQL_SUCCESS;  // accepted without effect
    default:
      break;
  }
  // The application's buffer fields exist only in application descriptors;
  // the IPD takes the parameter's description and name.
  const bool bufferField = field == SQL_DESC_DATA_PTR || field == SQL_DESC_INDICATOR_PTR ||
                           field == SQL_DESC_OCTET_LENGTH_PTR;
  // On a parameter descriptor the pointers are accepted and dropped, and no record is made for
  // them.
  if (bufferField && kind != DescriptorKind::kApplication) return SQL_SUCCESS;
  if ((field == SQL_DESC_PARAMETER_TYPE || field == SQL_DESC_NAME || field == SQL_DESC_UNNAMED) &&
      kind != DescriptorKind::kImplementationParam) {
    return SQL_SUCCESS;
  }

  // Writing to a record that does not exist creates it, so setting a field of record 5 raises the
  // count to 5.
  DescriptorRecord* r = FindRecord(desc, recNumber, true);
  if (r == nullptr) return SQL_ERROR;
  const bool app = kind == DescriptorKind::kApplication;
  // A buffer belongs to the type it was bound with, so setting a new type in an application record
  // drops the data, length and indicator addresses.
  auto unbind = [&] {
    r->dataPtr = nullptr;
    r->octetLengthPtr = nullptr;
    r->indicatorPtr = nullptr;
  };
  switch (field) {
    case SQL_DESC_CONCISE_TYPE:
      r->conciseType = ToVersion(static_cast<SQLSMALLINT>(number), odbc2);
      if (app) unbind();
      break;
    case SQL_DESC_TYPE:
      // SQL_DATETIME and SQL_INTERVAL name a family and not a concrete type; the record keeps its
      // type until the interval code is set. Their codes 9 and 10 are also those of the ODBC 2
      // SQL_DATE and SQL_TIME, which must therefore be set through the concise type.
      if (number != SQL_DATETIME && number != SQL_INTERVAL) {
        r->conciseType = ToVersion(static_cast<SQLSMALLINT>(number), odbc2);
      }
      if (app) unbind();
      break;
    case SQL_DESC_DATETIME_INTERVAL_CODE:
      // Any other code, such as the 0 that goes with plain types, leaves the type alone. No buffer
      // is unbound here, unlike in the two type cases.
      if (number == SQL_CODE_DATE) r->conciseType = odbc2 ? SQL_DATE : SQL_TYPE_DATE;
      if (number == SQL_CODE_TIME) r->conciseType = odbc2 ? SQL_TIME : SQL_TYPE_TIME;
      if (number == SQL_CODE_TIMESTAMP) r->conciseType = odbc2 ? SQL_TIMESTAMP : SQL_TYPE_TIMESTAMP;
      break;
    case SQL_DESC_PRECISION:
      r->precision = static_cast<SQLSMALLINT>(number);
      // Marks the precision as the application's own, which makes CheckConsistency test it and
      // RecordOptions hand it to the conversion.
      r->numericSet = 1;
      break;
    case SQL_DESC_SCALE:
      r->scale = static_cast<SQLSMALLINT>(number);
      r->numericSet = 1;
      break;
    case SQL_DESC_LENGTH:
      r->length = static_cast<SQLULEN>(number);
      break;
    case SQL_DESC_OCTET_LENGTH:
      r->octetLength = number;
      break;
    case SQL_DESC_OCTET_LENGTH_PTR:
      r->octetLengthPtr = static_cast<SQLLEN*>(value);
      break;
    case SQL_DESC_INDICATOR_PTR:
      r->indicatorPtr = static_cast<SQLLEN*>(value);
      break;
    case SQL_DESC_DATA_PTR:
      // The data pointer has to be set last: the check needs the final type, precision and scale,
      // and setting a type afterwards would unbind it again. Null is always accepted and unbinds.
      r->dataPtr = value;
      // Binding a buffer checks the record: a buffer the conversions could
      // not fill is refused now rather than at the fetch.
      if (value != nullptr && CheckConsistency(desc, r) != 0) {
        r->dataPtr = nullptr;
        return PostError(desc, ERR_INCONSISTENTDESC);
      }
      break;
    case SQL_DESC_PARAMETER_TYPE:
      r->parameterType = static_cast<SQLSMALLINT>(number);
      break;
    case SQL_DESC_NAME: {
      const char* text = static_cast<const char*>(value);
      size_t n = 0;
      if (text != nullptr) {
        // SQL_NTS asks for the text up to its NUL; any other negative length is taken as 0 and
        // gives an empty name.
        n = bufferLength == SQL_NTS ? std::strlen(text)
            : bufferLength < 0      ? 0
                                    : static_cast<size_t>(bufferLength);
      }
      // A name that is too long is cut without a warning, leaving the last byte for the NUL.
      if (n > kDescNameSize - 1) n = kDescNameSize - 1;
      if (n > 0) std::memcpy(r->name, text, n);
      r->name[n] = '\0';
      break;
    }
    default:
      break;  // SQL_DESC_UNNAMED, SQL_DESC_NUM_PREC_RADIX, ...: no effect
  }
  return SQL_SUCCESS;
}

// ---- SQLGetDescRec / SQLSetDescRec -------------------------------------------------

SQLRETURN GetDescRec(Descriptor* desc, SQLSMALLINT recNumber, SQLCHAR* name,
                     SQLSMALLINT bufferLength, SQLSMALLINT* stringLength, SQLSMALLINT* type,
                     SQLSMALLINT* subType, SQLLEN* length, SQLSMALLINT* precision,
                     SQLSMALLINT* scale, SQLSMALLINT* nullable) {
  // Each output goes through GetDescField, which writes as many bytes as the field is wide: the
  // octet length fills a SQLLEN, the others a SQLSMALLINT. A field put into this table must match
  // the type of its pointer.
  struct Step {
    SQLSMALLINT field;
    void* out;
  } steps[] = {{SQL_DESC_NULLABLE, nullable},
               {SQL_DESC_SCALE, scale},
               {SQL_DESC_PRECISION, precision},
               {SQL_DESC_OCTET_LENGTH, length},
               {SQL_DESC_DATETIME_INTERVAL_CODE, subType},
               {SQL_DESC_TYPE, type}};
  for (const Step& s : steps) {
    if (s.out == nullptr) continue;
    const SQLRETURN rc = GetDescField(desc, recNumber, s.field, s.out, 0, nullptr);
    // Anything but plain success ends the call, including SQL_NO_DATA for a missing record;
    // outputs later in the table are then left untouched.
    if (rc != SQL_SUCCESS) return rc;
  }
  // The name is read only if the application wants the text or its length. With all outputs null,
  // no record is looked up and the call succeeds.
  if (name == nullptr && stringLength == nullptr) return SQL_SUCCESS;
  // GetDescField reports a 32-bit length while this function gives a 16-bit one, so it passes
  // through a local variable.
  SQLINTEGER full = 0;
  const SQLRETURN rc = GetDescField(desc, recNumber, SQL_DESC_NAME, name, bufferLength, &full);
  if (stringLength != nullptr) *stringLength = static_cast<SQLSMALLINT>(full);
  return rc;
}

SQLRETURN SetDescRec(Descriptor* desc, SQLSMALLINT recNumber, SQLSMALLINT type, SQLSMALLINT subType,
                     SQLLEN length, SQLSMALLINT precision, SQLSMALLINT scale, SQLPOINTER data,
                     SQLLEN* stringLength, SQLLEN* indicator) {
  ClearDiagnostic(desc);
  if (KindOf(desc) == DescriptorKind::kImplementationRow)
    return PostError(desc, ERR_IMPLEMENTATIONROW);
  // The order matters. The type comes first because it unbinds an application record, which would
  // wipe the pointers set at the end, and the interval code follows because SQL_DATETIME leaves
  // the concrete type open. The table holds no data pointer, as that is bound only after the
  // check.
  struct Step {
    SQLSMALLINT field;
    SQLPOINTER value;
  } steps[] = {
      {SQL_DESC_TYPE, reinterpret_cast<SQLPOINTER>(static_cast<SQLLEN>(type))},
      {SQL_DESC_DATETIME_INTERVAL_CODE, reinterpret_cast<SQLPOINTER>(static_cast<SQLLEN>(subType))},
      {SQL_DESC_OCTET_LENGTH, reinterpret_cast<SQLPOINTER>(length)},
      {SQL_DESC_PRECISION, reinterpret_cast<SQLPOINTER>(static_cast<SQLLEN>(precision))},
      {SQL_DESC_SCALE, reinterpret_cast<SQLPOINTER>(static_cast<SQLLEN>(scale))},
      {SQL_DESC_OCTET_LENGTH_PTR, stringLength},
      {SQL_DESC_INDICATOR_PTR, indicator},
  };
  MessageId warning = 0;
  for (const Step& s : steps) {
    const SQLRETURN rc = SetDescField(desc, recNumber, s.field, s.value, 0);
    // Each SetDescField call clears the diagnostic first, so a warning from an early step has to
    // be remembered here and posted again at the end.
    if (rc == SQL_SUCCESS_WITH_INFO) warning = desc->errorId;
    if (!SQL_SUCCEEDED(rc)) return rc;
  }
  // The implementation parameter record takes the type's length as its size.
  DescriptorRecord* r = FindRecord(desc, recNumber, true);
  if (r == nullptr) return SQL_ERROR;
  if (KindOf(desc) == DescriptorKind::kImplementationParam)
    r->length = static_cast<SQLULEN>(length);
  // The whole record is checked once, before the buffer is bound.
  if (CheckConsistency(desc, r) != 0) return PostError(desc, ERR_INCONSISTENTDESC);
  // In an application record the type step has already cleared the old address, so a failed check
  // leaves it unbound. The pointer is stored directly, since the check SetDescField would make has
  // just been done.
  if (KindOf(desc) == DescriptorKind::kApplication) r->dataPtr = data;
  if (warning != 0) return PostError(desc, warning);
  return SQL_SUCCESS;
}

// ---- SQLCopyDesc ----------------------------------------------------------------

SQLRETURN CopyDesc(Descriptor* source, Descriptor* target) {
  // The results of the copy are reported on the target, even when the source is to blame.
  ClearDiagnostic(target);
  const DescriptorKind targetKind = KindOf(target);
  if (targetKind == DescriptorKind::kImplementationRow)
    return PostError(target, ERR_IMPLEMENTATIONROW);
  // Copying into a parameter descriptor of the driver is accepted but changes nothing.
  if (targetKind == DescriptorKind::kImplementationParam) return SQL_SUCCESS;
  // This has to come before the target's records are released, or copying a descriptor onto itself
  // would empty it.
  if (source == target) return SQL_SUCCESS;
  const DescriptorKind sourceKind = KindOf(source);
  // An IRD has nothing to copy before a statement is prepared or a result is open; the target
  // keeps its records in that case.
  if (sourceKind == DescriptorKind::kImplementationRow &&
      !HasResultOrStatement(source->owningStatement)) {
    return PostError(target, ERR_NOTPREPARED);
  }
  ReleaseAll(target);
  const bool odbc2 = Odbc2(target);
  const bool fromImplementation = sourceKind != DescriptorKind::kApplication;
  const bool bookmarks = sourceKind == DescriptorKind::kImplementationRow &&
                         source->owningStatement->useBookmarks != SQL_UB_OFF;
  for (const DescriptorRecord* s = source->firstRecord; s != nullptr; s = s->next) {
    // Record 0 of an implementation descriptor describes the bookmark, which is copied only from
    // an IRD whose statement has bookmarks turned on.
    if (fromImplementation && s->number == 0 && !bookmarks) continue;
    if (fromImplementation && s->conciseType == 0) continue;  // type still unknown
    // The target was emptied above, so each call makes a fresh record with its number and defaults
    // set. The order of the list comes out reversed, which does not matter as records are found by
    // number.
    DescriptorRecord* t = FindRecord(target, static_cast<SQLSMALLINT>(s->number), true);
    if (t == nullptr) return SQL_ERROR;
    if (fromImplementation) {
      // A type without a C counterpart stops the copy; the records made so far stay in the target,
      // whose old ones are already gone.
      if (!ApplicationFromImplementation(s, odbc2, t))
        return PostError(target, resources::ERR_INTERNAL);
      continue;
    }
    // Application records are copied field by field, bindings included, because the link to the
    // next record must stay the target's own.
    t->conciseType = s->conciseType;
    t->precision = s->precision;
    t->scale = s->scale;
    t->numericSet = s->numericSet;
    t->dataPtr = s->dataPtr;
    t->octetLength = s->octetLength;
    t->octetLengthPtr = s->octetLengthPtr;
    t->indicatorPtr = s->indicatorPtr;
  }
  // The header is copied for each kind of source, whereas allocationType stays the target's, as it
  // says how that descriptor came to be.
  target->bindType = source->bindType;
  target->arraySize = source->arraySize;
  target->rowsProcessedPtr = source->rowsProcessedPtr;
  target->arrayStatusPtr = source->arrayStatusPtr;
  target->zeroOffset = source->zeroOffset;
  target->bindOffsetPtr =
      source->bindOffsetPtr == &source->zeroOffset ? &target->zeroOffset : source->bindOffsetPtr;
  return SQL_SUCCESS;
}

// ---- SQLColAttribute ----------------------------------------------------------

SQLRETURN ColAttribute(Statement* stmt, SQLUSMALLINT column, SQLUSMALLINT field,
                       SQLPOINTER characterAttribute, SQLSMALLINT bufferLength,
                       SQLSMALLINT* stringLength, SQLLEN* numericAttribute) {
  // Answers for one column of the IRD. The column count is available without a result, where it is
  // 0 if no record exists; all other fields need a prepared statement or a result.
  ClearDiagnostic(stmt);
  stmt->rowsAffected = 0;
  Descriptor* ird = &stmt->implementationRowDescriptor;
  if (field == SQL_COLUMN_COUNT || field == SQL_DESC_COUNT) {
    if (numericAttribute != nullptr) *numericAttribute = HighestRecord(ird);
    return SQL_SUCCESS;
  }
  // ODBC 2 attributes with meanings of their own (unixODBC passes them
  // through unchanged for an ODBC 2 application).
  if (field == SQL_COLUMN_LENGTH || field == SQL_COLUMN_PRECISION || field == SQL_COLUMN_SCALE) {
    return ColAttributes(stmt, column, field, characterAttribute, bufferLength, stringLength,
                         numericAttribute);
  }
  FieldValue probe{};
  // The buffer pointers are descriptor fields but not column attributes, so they are refused along
  // with unknown identifiers.
  if (!ReadField(ird, &kEmptyRecord, field, &probe) || field == SQL_DESC_DATA_PTR ||
      field == SQL_DESC_INDICATOR_PTR || field == SQL_DESC_OCTET_LENGTH_PTR) {
    TraceInvalidField("SQLColAttribute", static_cast<SQLSMALLINT>(field));
    // The error is posted on the IRD and then copied, so that the application finds it on the
    // statement handle it called with.
    PostError(ird, ERR_FIELDIDENTIFIER);
    CopyDiagnostic(stmt, ird);
    return SQL_ERROR;
  }
  if (!HasResultOrStatement(stmt)) return PostError(stmt, ERR_CURSORSTATE);
  const uint16_t highest = HighestRecord(ird);
  // Columns count from 1; column 0 is the bookmark and exists only while bookmarks are on.
  if (column > highest || (column == 0 && stmt->useBookmarks == SQL_UB_OFF)) {
    return PostError(stmt, ERR_INVALIDCOLUMNID);
  }
  const DescriptorRecord* r = FindRecord(ird, static_cast<SQLSMALLINT>(column), false);
  if (r == nullptr) return PostError(stmt, ERR_INVALIDCOLUMNID);
  FieldValue v{};
  ReadField(ird, r, static_cast<SQLSMALLINT>(field), &v);
  if (v.width == Width::kText) {
    SQLINTEGER full = 0;
    // TextOut works with 32-bit lengths, so the full length passes through a local variable before
    // it goes to the 16-bit output.
    const MessageId rc = TextOut(v.text, characterAttribute, bufferLength, &full);
    if (stringLength != nullptr) *stringLength = static_cast<SQLSMALLINT>(full);
    return rc != 0 ? PostError(stmt, rc) : SQL_SUCCESS;
  }
  // The number is written as a whole SQLLEN whatever the width of the field, unlike in
  // GetDescField, where the width sets the number of bytes.
  if (numericAttribute != nullptr) *numericAttribute = v.number;
  return SQL_SUCCESS;
}

SQLRETURN ColAttributes(Statement* stmt, SQLUSMALLINT column, SQLUSMALLINT field,
                        SQLPOINTER characterAttribute, SQLSMALLINT bufferLength,
                        SQLSMALLINT* stringLength, SQLLEN* numericAttribute) {
  ClearDiagnostic(stmt);
  stmt->rowsAffected = 0;
  Descriptor* ird = &stmt->implementationRowDescriptor;
  // ColAttribute sends these three here and this function sends the rest there. Since they are
  // answered without calling back, the two cannot call each other endlessly.
  if (field == SQL_COLUMN_LENGTH || field == SQL_COLUMN_PRECISION || field == SQL_COLUMN_SCALE) {
    if (!HasResultOrStatement(stmt)) return PostError(stmt, ERR_CURSORSTATE);
    if (column > HighestRecord(ird) || (column == 0 && stmt->useBookmarks == SQL_UB_OFF)) {
      return PostError(stmt, ERR_INVALIDCOLUMNID);
    }
    const DescriptorRecord* r = FindRecord(ird, static_cast<SQLSMALLINT>(column), false);
    if (r == nullptr) return PostError(stmt, ERR_INVALIDCOLUMNID);
    SQLLEN n = 0;
    if (field == SQL_COLUMN_LENGTH) n = r->octetLength;                     // bytes transferred
    if (field == SQL_COLUMN_PRECISION) n = static_cast<SQLLEN>(r->length);  // column size
    if (field == SQL_COLUMN_SCALE) n = r->scale;
    if (numericAttribute != nullptr) *numericAttribute = n;
    return SQL_SUCCESS;
  }
  // The other ODBC 2 attributes have the codes and meanings of the ODBC 3
  // descriptor fields (2 type, 6 display size ... 18 label), except the name
  // and the nullability, whose descriptor fields have codes of their own.
  if (field > SQL_COLUMN_LABEL && field != SQL_COLUMN_COUNT)
    return PostError(stmt, ERR_NOTSUPPORTED);
  // The ODBC 2 codes 1 and 7 become 1011 and 1008; the other codes pass through as they are.
  if (field == SQL_COLUMN_NAME) field = SQL_DESC_NAME;
  if (field == SQL_COLUMN_NULLABLE) field = SQL_DESC_NULLABLE;
  return ColAttribute(stmt, column, field, characterAttribute, bufferLength, stringLength,
                      numericAttribute);
}

// ---- Binding ------------------------------------------------------------------------

namespace {

// Binds record `number` of the application descriptor `desc` to the
// application's buffer of C type `c`; false (with the descriptor's
// diagnostic copied to the statement) when the record cannot be made.
bool Bind(Statement* stmt, Descriptor* desc, SQLUSMALLINT number, SQLSMALLINT c, SQLPOINTER value,
          SQLLEN bufferLength, SQLLEN* indicator) {
  // Binding a column again reuses its record and overwrites each field of the old binding set
  // below.
  DescriptorRecord* r = FindRecord(desc, static_cast<SQLSMALLINT>(number), true);
  if (r == nullptr) {
    CopyDiagnostic(stmt, desc);
    return false;
  }
  r->conciseType = c;
  // SQL_C_SBIGINT gets 19 because 2^63 has 19 decimal digits, and SQL_C_UBIGINT gets 20 because
  // 2^64 has 20.
  r->precision = c == SQL_C_NUMERIC ? 15 : c == SQL_C_SBIGINT ? 19 : c == SQL_C_UBIGINT ? 20 : 0;
  r->scale = 0;
  // Forgets a precision or scale that was set for an earlier binding; an application that wants
  // its own must set it after binding.
  r->numericSet = 0;
  r->dataPtr = value;
  r->octetLength = bufferLength;
  // The bind functions have one argument for both purposes, so the length and the null indicator
  // share an address. Only the descriptor functions can separate them.
  r->octetLengthPtr = indicator;
  r->indicatorPtr = indicator;
  return true;
}

}  // namespace

SQLRETURN BindCol(Statement* stmt, SQLUSMALLINT column, SQLSMALLINT cType, SQLPOINTER value,
                  SQLLEN bufferLength, SQLLEN* indicator) {
  ClearDiagnostic(stmt);
  stmt->rowsAffected = 0;
  // Binding is refused while the statement waits for data-at-execution values.
  if (stmt->dataAtExec.needData != 0) return PostError(stmt, ERR_CURSORSTATE);
  Descriptor* ard = stmt->applicationRowDescriptor;
  // A null buffer unbinds the column by removing its whole record, whatever type or indicator was
  // passed. If it was the highest, the count of the descriptor drops.
  if (value == nullptr) {
    DescriptorRecord** link = &ard->firstRecord;
    while (*link != nullptr) {
      DescriptorRecord* r = *link;
      // The list is searched directly and not with FindRecord, so a column that was never bound is
      // not created and not reported; unbinding it succeeds.
      if (r->number == column) {
        *link = r->next;
        ReleaseDescriptorRecord(r);
        break;
      }
      link = &r->next;
    }
    return SQL_SUCCESS;
  }
  // The code is brought to the form of the environment before it is checked and stored, so either
  // set of date codes is accepted from the application.
  const SQLSMALLINT c = ToVersion(cType, Odbc2(ard));
  if (!values::KnownCType(c)) return PostError(stmt, ERR_PROGRAMTYPE);
  if (bufferLength < 0)
    return PostError(stmt, resources::ERR_ATTRIBUTEVALUE);  // "Invalid attribute value." (HY024)
  return Bind(stmt, ard, column, c, value, bufferLength, indicator) ? SQL_SUCCESS : SQL_ERROR;
}

SQLRETURN BindParameter(Statement* stmt, SQLUSMALLINT parameter, SQLSMALLINT ioType,
                        SQLSMALLINT cType, SQLSMALLINT sqlType, SQLULEN columnSize,
                        SQLSMALLINT decimalDigits, SQLPOINTER value, SQLLEN bufferLength,
                        SQLLEN* indicator) {
  ClearDiagnostic(stmt);
  stmt->rowsAffected = 0;
  // A parameter takes two records: the APD describes the application's buffer and the IPD the SQL
  // side. The APD is reached through a pointer, the IPD is part of the statement.
  Descriptor* apd = stmt->applicationParamDescriptor;
  Descriptor* ipd = &stmt->implementationParamDescriptor;
  const bool odbc2 = Odbc2(apd);
  SQLSMALLINT c = ToVersion(cType, odbc2);
  const SQLSMALLINT t = ToVersion(sqlType, odbc2);
  if (stmt->dataAtExec.needData != 0) return PostError(stmt, ERR_CURSORSTATE);
  if (parameter == 0) return PostError(stmt, ERR_PARAMETERNUMBER);
  if (!KnownSqlType(t)) return PostError(stmt, ERR_NOTSUPPORTED);
  // The default is settled now, from the SQL type, so the record holds a concrete C type. The SQL
  // type has been checked before this, as the choice rests on it.
  if (c == SQL_C_DEFAULT) c = values::DefaultCType(t, false, odbc2);
  // The sign-neutral types take the signed form: the type table describes
  // every integer type of the files as signed.
  if (c == SQL_C_TINYINT) c = SQL_C_STINYINT;
  if (c == SQL_C_SHORT) c = SQL_C_SSHORT;
  if (c == SQL_C_LONG) c = SQL_C_SLONG;
  if (!values::KnownCType(c)) return PostError(stmt, ERR_PROGRAMTYPE);
  // Output parameters are accepted once the arguments have passed the checks, but nothing is bound
  // for them.
  if (ioType == SQL_PARAM_OUTPUT) return SQL_SUCCESS;

  // The buffer side is bound first; if the IPD record cannot be made afterwards, this binding
  // stays in place.
  if (!Bind(stmt, apd, parameter, c, value, bufferLength, indicator)) return SQL_ERROR;

  DescriptorRecord* p = FindRecord(ipd, static_cast<SQLSMALLINT>(parameter), true);
  if (p == nullptr) {
    CopyDiagnostic(stmt, ipd);
    return SQL_ERROR;
  }
  p->conciseType = t;
  p->length = columnSize;
  // DECIMAL(10, 2) gets a length of 10, a precision of 10 and a scale of 2. A timestamp with a
  // size of 23 and 3 digits gets a precision of 3, its fractional digits, and an INTEGER gets 0.
  p->precision = static_cast<SQLSMALLINT>(t == SQL_NUMERIC || t == SQL_DECIMAL ? columnSize
                                          : IntervalCode(t) != 0               ? decimalDigits
                                                                               : 0);
  p->scale = decimalDigits;
  p->parameterType = ioType;
  p->nullable = SQL_NULLABLE;
  // Only exact numerics can still fail, since the type itself was checked above. A column size of
  // 39 or a scale above the size is refused, with both records already written.
  if ((t == SQL_NUMERIC || t == SQL_DECIMAL) && CheckConsistency(ipd, p) != 0) {
    return PostError(stmt, ERR_INCONSISTENTDESC);
  }
  return SQL_SUCCESS;
}

}  // namespace odbc

// ---- Exported entry points ----------------------------------------------------------

using odbc::Descriptor;
using odbc::HandleAs;
using odbc::Statement;

// The entry points share one shape: the handle is resolved inside Guarded, a null result gives
// SQL_INVALID_HANDLE, and the work is left to the function of the same name in the namespace.
DF_EXPORT SQLRETURN SQL_API SQLGetDescField(SQLHDESC hdesc, SQLSMALLINT recNumber,
                                            SQLSMALLINT field, SQLPOINTER value,
                                            SQLINTEGER bufferLength, SQLINTEGER* stringLength) {
  return odbc::Guarded(hdesc, [&]() -> SQLRETURN {
    Descriptor* desc = HandleAs<Descriptor>(hdesc);
    if (desc == nullptr) return SQL_INVALID_HANDLE;
    return odbc::GetDescField(desc, recNumber, field, value, bufferLength, stringLength);
  });
}

DF_EXPORT SQLRETURN SQL_API SQLSetDescField(SQLHDESC hdesc, SQLSMALLINT recNumber,
                                            SQLSMALLINT field, SQLPOINTER value,
                                            SQLINTEGER bufferLength) {
  return odbc::Guarded(hdesc, [&]() -> SQLRETURN {
    Descriptor* desc = HandleAs<Descriptor>(hdesc);
    if (desc == nullptr) return SQL_INVALID_HANDLE;
    return odbc::SetDescField(desc, recNumber, field, value, bufferLength);
  });
}

DF_EXPORT SQLRETURN SQL_API SQLGetDescRec(SQLHDESC hdesc, SQLSMALLINT recNumber, SQLCHAR* name,
                                          SQLSMALLINT bufferLength, SQLSMALLINT* stringLength,
                                          SQLSMALLINT* type, SQLSMALLINT* subType, SQLLEN* length,
                                          SQLSMALLINT* precision, SQLSMALLINT* scale,
                                          SQLSMALLINT* nullable) {
  return odbc::Guarded(hdesc, [&]() -> SQLRETURN {
    Descriptor* desc = HandleAs<Descriptor>(hdesc);
    if (desc == nullptr) return SQL_INVALID_HANDLE;
    return odbc::GetDescRec(desc, recNumber, name, bufferLength, stringLength, type, subType,
                            length, precision, scale, nullable);
  });
}

DF_EXPORT SQLRETURN SQL_API SQLSetDescRec(SQLHDESC hdesc, SQLSMALLINT recNumber, SQLSMALLINT type,
                                          SQLSMALLINT subType, SQLLEN length, SQLSMALLINT precision,
                                          SQLSMALLINT scale, SQLPOINTER data, SQLLEN* stringLength,
                                          SQLLEN* indicator) {
  return odbc::Guarded(hdesc, [&]() -> SQLRETURN {
    Descriptor* desc = HandleAs<Descriptor>(hdesc);
    if (desc == nullptr) return SQL_INVALID_HANDLE;
    return odbc::SetDescRec(desc, recNumber, type, subType, length, precision, scale, data,
                            stringLength, indicator);
  });
}

// The guard runs on the target because that is where CopyDesc posts its errors. Both handles have
// to resolve before anything is changed.
DF_EXPORT SQLRETURN SQL_API SQLCopyDesc(SQLHDESC hsource, SQLHDESC htarget) {
  return odbc::Guarded(htarget, [&]() -> SQLRETURN {
    Descriptor* source = HandleAs<Descriptor>(hsource);
    Descriptor* target = HandleAs<Descriptor>(htarget);
    if (source == nullptr || target == nullptr) return SQL_INVALID_HANDLE;
    return odbc::CopyDesc(source, target);
  });
}

DF_EXPORT SQLRETURN SQL_API SQLColAttribute(SQLHSTMT hstmt, SQLUSMALLINT column, SQLUSMALLINT field,
                                            SQLPOINTER characterAttribute, SQLSMALLINT bufferLength,
                                            SQLSMALLINT* stringLength, SQLLEN* numericAttribute) {
  return odbc::Guarded(hstmt, [&]() -> SQLRETURN {
    Statement* stmt = HandleAs<Statement>(hstmt);
    if (stmt == nullptr) return SQL_INVALID_HANDLE;
    return odbc::ColAttribute(stmt, column, field, characterAttribute, bufferLength, stringLength,
                              numericAttribute);
  });
}

// The ODBC 2 form, which has its own entry because the length, precision and scale codes have
// meanings of their own.
DF_EXPORT SQLRETURN SQL_API SQLColAttributes(SQLHSTMT hstmt, SQLUSMALLINT column,
                                             SQLUSMALLINT field, SQLPOINTER characterAttribute,
                                             SQLSMALLINT bufferLength, SQLSMALLINT* stringLength,
                                             SQLLEN* numericAttribute) {
  return odbc::Guarded(hstmt, [&]() -> SQLRETURN {
    Statement* stmt = HandleAs<Statement>(hstmt);
    if (stmt == nullptr) return SQL_INVALID_HANDLE;
    return odbc::ColAttributes(stmt, column, field, characterAttribute, bufferLength, stringLength,
                               numericAttribute);
  });
}

DF_EXPORT SQLRETURN SQL_API SQLBindCol(SQLHSTMT hstmt, SQLUSMALLINT column, SQLSMALLINT cType,
                                       SQLPOINTER value, SQLLEN bufferLength, SQLLEN* indicator) {
  return odbc::Guarded(hstmt, [&]() -> SQLRETURN {
    Statement* stmt = HandleAs<Statement>(hstmt);
    if (stmt == nullptr) return SQL_INVALID_HANDLE;
    return odbc::BindCol(stmt, column, cType, value, bufferLength, indicator);
  });
}

DF_EXPORT SQLRETURN SQL_API SQLBindParameter(SQLHSTMT hstmt, SQLUSMALLINT parameter,
                                             SQLSMALLINT ioType, SQLSMALLINT cType,
                                             SQLSMALLINT sqlType, SQLULEN columnSize,
                                             SQLSMALLINT decimalDigits, SQLPOINTER value,
                                             SQLLEN bufferLength, SQLLEN* indicator) {
  return odbc::Guarded(hstmt, [&]() -> SQLRETURN {
    Statement* stmt = HandleAs<Statement>(hstmt);
    if (stmt == nullptr) return SQL_INVALID_HANDLE;
    return odbc::BindParameter(stmt, parameter, ioType, cType, sqlType, columnSize, decimalDigits,
                               value, bufferLength, indicator);
  });
}
