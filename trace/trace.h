// The shared trace log. When the driver key "TracingOn" says so, every
// storage call, parameter value, conversion detail and parsed statement is
// appended as indented text lines to one file, ZTODBCTR.TXT, that every
// process using the driver shares. This face owns switching tracing on, the
// file and its locking, and the line formatters every other module writes
// through (the parse-tree dump in sql/ is built from them).
//
// Every function here may be called from any thread at any time, with any
// argument: tracing never fails a driver call, never throws and never
// crashes on a null or huge text. When tracing is off each call returns at
// once after one flag test, so callers need not test IsOn() first; they
// should when building the arguments costs something.
//
// Levels: 0 for the name of a traced call, 1 for its arguments and result,
// 2 and deeper for details. A level adds four spaces of indentation while
// the line stays under 255 characters.
#pragma once

#include <cstddef>
#include <string>

#include "values/values.h"

namespace trace {

// ---- State ---------------------------------------------------------------

// True when lines are written. The first call of a process reads
// "TracingOn" from the driver's section of odbcinst.ini (once, thread-safe);
// a trace file that cannot be opened turns tracing off for the process.
bool IsOn();

// True when tracing is on and the detail flag ("ShowINFOTrace") is set.
bool InfoOn();

// Sets the process-wide detail flag; the storage session calls it when it
// reads "ShowINFOTrace" at open. While tracing is on and the flag is set,
// the conversion detail lines of values/ (values::SetConversionTrace) go to
// the trace as well.
void SetShowInfo(bool on);

// The path of the trace file the driver writes when tracing is on: in the
// installation directory of odbcinst.ini, else in the user's own directory
// (made, mode 0700, when missing). Empty when that directory is not the
// user's own. For tools that show or clear the file.
std::string FilePath();

// Closes the trace file if it is open. Called when the driver is unloaded
// from the process and when a storage session closes; a later line opens
// the file again.
void Close();

// ---- Writers ---------------------------------------------------------------

// Appends the text unchanged (no line feed added). A null text writes
// nothing.
void Write(const char* text);
void Write(const char* text, size_t length);

// The first 252 characters of the text and a line feed.
void Line(const char* text);

// A formatted trace-line: the printf result cut to 252 characters, then a
// line feed. For the fixed lines of the callers ("    RC: %ld").
void LineF(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Indentation and a printf-formatted text, cut to 252 characters: one line
// of a structured dump (the parse-tree dump of sql/ writes its node lines
// with this, TextLine and the type and value formatters below).
void LineAt(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));

// ---- Line formatters ---------------------------------------------------------

// Indentation and text, or "<< NULL >>" for a null text. A text that would
// make the line 253 characters or longer is left out: the line then holds
// only the indentation (long texts go through LongText).
void TextLine(const char* text, int level);

// Indentation, label and value ("<< NULL >>" for a null value), cut to 252
// characters.
void LabelLine(const char* label, const char* value, int level);

// The text split over as many lines as needed, each at most 252 minus the
// indentation characters. length -3 (SQL_NTS) means zero-terminated; -1
// (SQL_NULL_DATA) or a null text gives "<< NULL >>"; a zero byte ends the
// text early.
void LongText(const char* text, long length, int level);

// "%lu", "%ld", and a label followed by "%ld".
void UnsignedLine(unsigned long value, int level);
void NumberLine(long value, int level);
void LabelNumberLine(const char* label, long value, int level);

// The value as values::DoubleToChar prints it without exponent form.
void DoubleLine(double value, int level);

// "0x%08lX [%.60s]" and "0x%08lX [%.60s] (%.60s)": the handle's full
// address (16 hex digits on 64-bit hosts when it needs them) and its name.
void HandleLine(const void* handle, const char* name, int level);
void HandleLine(const void* handle, const char* name, const char* detail, int level);

// "TRUE" or "FALSE".
void FlagLine(bool value, int level);

// "Data Type: TYPE_CHAR" ..., or "Data Type: TYPE_???".
void ValueTypeLine(values::ValueType type, int level);

// The ODBC SQL type name ("SQL_CHAR", "SQL_TYPE_DATE", ...), with the
// prefix "SQL Type: " when prefixed; "%ld" for a type without a name.
void SqlTypeLine(long sqlType, bool prefixed, int level);

// "Precision: %ld"; "Scale: %ld" or "Scale: NO_SCALE" for -1.
void PrecisionLine(long precision, int level);
void ScaleLine(long scale, int level);

// The record through values::DateToChar, TimeToChar, TimestampToChar.
void DateLine(const values::Date& date, int level);
void TimeLine(const values::Time& time, int level);
void TimestampLine(const values::Timestamp& timestamp, int level);

// The ODBC C type name ("SQL_C_CHAR", "SQL_C_UTINYINT", ...), or "???".
void CTypeLine(long cType, int level);

// An application buffer of that C type: "SQL_NULL_DATA" when length is -1,
// otherwise the value (texts through LongText with the length, binary data
// as hexadecimal digits, numbers, dates and times in their text forms),
// "<< NULL >>" for a null buffer, "???" for a type without a known layout.
void CValueLine(long cType, const void* value, long length, int level);

// "%s %s": the code's name (DFERR_*, ISAM_*, ERR_*, "NO_ISAM_ERR" for 0,
// otherwise "Unknown Error: %ld") and its catalogue text, or "????" when the
// catalogue has none. Cut to 252 characters.
void CodeLine(long code, int level);

// Foreign-key rules (SQL_CASCADE ...), deferrability (SQL_INITIALLY_...),
// isolation levels (SQL_TXN_...) and statement kinds by dynamic function
// code (SQL_DIAG_...); "%ld" for any other value.
void ForeignKeyRuleLine(long rule, int level);
void DeferrabilityLine(long deferrability, int level);
void IsolationLine(long isolation, int level);
void StatementKindLine(long functionCode, int level);

// "    FLEXERR Number: %d %s": one pending error of the record engine.
void FlexErrorLine(int number, const char* text);

// ---- Names behind the lines (nullptr when the value has none) -------------

const char* SqlTypeName(long sqlType);
const char* CTypeName(long cType);
const char* ForeignKeyRuleName(long rule);
const char* DeferrabilityName(long deferrability);
const char* IsolationName(long isolation);
const char* StatementKindName(long functionCode);

// ---- Secrets ---------------------------------------------------------------
// No password reaches the trace file. Every caller that traces a connection
// string or a statement text passes it through these first.

// The text with "****" in place of a secret. In a connection string the
// values of the keys PWD and PASSWORD (up to ';' or the end; a {...} value
// taken whole); in a statement text everything after the user name of
// SP_ADDUSER and SP_ALTERUSER. length as for LongText.
std::string MaskConnectionString(const char* text, long length);
std::string MaskStatementText(const char* text, long length);

// The masked text written as LongText.
void ConnectionStringText(const char* text, long length, int level);
void StatementText(const char* text, long length, int level);

// ---- Tests -----------------------------------------------------------------

// Routes every appended text to sink instead of the trace file and turns
// tracing on without reading any setting; nullptr restores the file. For
// unit tests of the modules that write trace lines.
using Sink = void (*)(void* context, const char* text, size_t length);
void SetTestSink(Sink sink, void* context);

}  // namespace trace
