// Descriptors and column attributes: the records of the four descriptors of a
// statement and of explicitly allocated ones, the binding functions that fill
// them, SQLGetDescField / SQLSetDescField / SQLGetDescRec / SQLSetDescRec /
// SQLCopyDesc, and SQLColAttribute(s) over the implementation row descriptor.
//
// Application descriptors (ARD, APD, explicit ones) hold the application's
// buffers. The implementation row descriptor (IRD) holds one record per
// result column, written by the code that opens a result
// (ImplementationRecord) and read here; the implementation parameter
// descriptor (IPD) holds what SQLBindParameter was told about each parameter.
#pragma once

#include "odbc/handles.h"
#include "values/values.h"

namespace odbc {

// Type codes of dates, times and timestamps: `type` in the ODBC generation
// of the application (9-11 for ODBC 2, 91-93 for ODBC 3; other types are
// returned as they are), the date and time code of such a type (0 for any
// other), and the verbose type (SQL_DATETIME for such a type).
SQLSMALLINT ToVersion(SQLSMALLINT type, bool odbc2);
SQLSMALLINT IntervalCode(SQLSMALLINT type);
SQLSMALLINT VerboseType(SQLSMALLINT type);

enum class DescriptorKind { kApplication, kImplementationRow, kImplementationParam };
DescriptorKind KindOf(const Descriptor* desc);

// The record numbered `number`. Found: the record. Not found with `create`:
// a new record at the head of the list (no memory: 11001 posted on the
// descriptor, null). Not found without `create`: for a number not above the
// highest one, a shared empty record that must not be written (number
// 0xFFFF, C type SQL_C_DEFAULT); above it, 11087 ("07009") posted and null.
DescriptorRecord* FindRecord(Descriptor* desc, SQLSMALLINT number, bool create);

// Highest record number, 0 without records.
uint16_t HighestRecord(const Descriptor* desc);

// Releases every record numbered above `count`.
void ReleaseRecordsAbove(Descriptor* desc, uint16_t count);

// The IRD record of a result column, created when missing, for the code that
// describes a result: it sets the SQL type, sizes, names and flags.
// ClearImplementationRecords empties the IRD (and IPD) when the result or
// the prepared statement goes.
DescriptorRecord* ImplementationRecord(Statement* stmt, uint16_t column);
void ClearImplementationRecords(Descriptor* desc);

// Whether a record's fields agree with each other (a known C or SQL type,
// numeric precision 1-38 with a scale not above it, a date and time code
// matching the type). 0 or ERR_INCONSISTENTDESC (HY021).
MessageId CheckConsistency(const Descriptor* desc, const DescriptorRecord* record);

// The address of a bound buffer for row `row` of a rowset: `base` moved by
// the descriptor's binding offset and by `row` times the row size (row-wise
// binding) or `elementSize` (column-wise binding). A null base stays null.
void* BoundAddress(const Descriptor* desc, void* base, SQLULEN row, SQLLEN elementSize);

// The buffer of an application record for row `row`, as the conversions
// take it, and the conversion options its precision and scale give.
values::CTarget BoundTarget(const Descriptor* desc, const DescriptorRecord* record, SQLULEN row);
values::ConvertOptions RecordOptions(const Descriptor* desc, const DescriptorRecord* record);

// The internal forms of the exported functions.
SQLRETURN GetDescField(Descriptor* desc, SQLSMALLINT recNumber, SQLSMALLINT field, SQLPOINTER value,
                       SQLINTEGER bufferLength, SQLINTEGER* stringLength);
SQLRETURN SetDescField(Descriptor* desc, SQLSMALLINT recNumber, SQLSMALLINT field, SQLPOINTER value,
                       SQLINTEGER bufferLength);
SQLRETURN GetDescRec(Descriptor* desc, SQLSMALLINT recNumber, SQLCHAR* name,
                     SQLSMALLINT bufferLength, SQLSMALLINT* stringLength, SQLSMALLINT* type,
                     SQLSMALLINT* subType, SQLLEN* length, SQLSMALLINT* precision,
                     SQLSMALLINT* scale, SQLSMALLINT* nullable);
SQLRETURN SetDescRec(Descriptor* desc, SQLSMALLINT recNumber, SQLSMALLINT type, SQLSMALLINT subType,
                     SQLLEN length, SQLSMALLINT precision, SQLSMALLINT scale, SQLPOINTER data,
                     SQLLEN* stringLength, SQLLEN* indicator);
SQLRETURN CopyDesc(Descriptor* source, Descriptor* target);
SQLRETURN ColAttribute(Statement* stmt, SQLUSMALLINT column, SQLUSMALLINT field,
                       SQLPOINTER characterAttribute, SQLSMALLINT bufferLength,
                       SQLSMALLINT* stringLength, SQLLEN* numericAttribute);
SQLRETURN ColAttributes(Statement* stmt, SQLUSMALLINT column, SQLUSMALLINT field,
                        SQLPOINTER characterAttribute, SQLSMALLINT bufferLength,
                        SQLSMALLINT* stringLength, SQLLEN* numericAttribute);
SQLRETURN BindCol(Statement* stmt, SQLUSMALLINT column, SQLSMALLINT cType, SQLPOINTER value,
                  SQLLEN bufferLength, SQLLEN* indicator);
SQLRETURN BindParameter(Statement* stmt, SQLUSMALLINT parameter, SQLSMALLINT ioType,
                        SQLSMALLINT cType, SQLSMALLINT sqlType, SQLULEN columnSize,
                        SQLSMALLINT decimalDigits, SQLPOINTER value, SQLLEN bufferLength,
                        SQLLEN* indicator);

}  // namespace odbc
