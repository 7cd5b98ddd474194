// Message ids and the message catalogue, both made from the one message table
// (resources/messages.def). Every internal operation returns a 16-bit message
// id: 0 is success, the rest index the catalogue. Ids up to
// 100 and 4097-8292 are DataFlex error numbers, 10001-10042 storage-layer
// codes, 11001-11100 driver codes, 15000-15020 plain texts, 16000 the
// driver version text.
#pragma once

#include <cstdint>

namespace resources {

using MessageId = uint16_t;

// A named constant for every id of the message table.
#define DF_MESSAGE(id, name, trace, odbc2, odbc3, text) inline constexpr MessageId name = id;
#define DF_LINELESS(id, name, trace) inline constexpr MessageId name = id;
#define DF_TEXT(id, name, text) inline constexpr MessageId name = id;
#include "resources/messages.def"
#undef DF_MESSAGE
#undef DF_LINELESS
#undef DF_TEXT

// The first of the seven day names (Sunday .. Saturday) and of the twelve
// month names (January .. December), which follow in order.
inline constexpr MessageId kMsgFirstDayName = kMsgSunday;
inline constexpr MessageId kMsgFirstMonthName = kMsgJanuary;

// The catalogue line of an id, or nullptr when the id has none. Diagnostic
// lines are "SSSSS TTTTT text": the ODBC 2.x SQLSTATE in columns 0-4, the
// ODBC 3.x SQLSTATE in columns 6-10 and the text from column 12; the text may
// hold one "%s".
const char* CatalogueLine(MessageId id);

// The symbolic name of a code for trace lines ("DFERR_REC_NOT_FOUND",
// "ISAM_EOF", "ERR_MEMALLOCFAIL", "NO_ISAM_ERR" for 0), or nullptr when the
// code has none.
const char* CodeName(MessageId id);

// Warnings that return SQL_SUCCESS_WITH_INFO rather than SQL_ERROR.
constexpr bool IsWarning(MessageId id) {
  return id == ERR_DATATRUNCATED || id == ERR_FRACTIONTRUNCATED || id == ERR_DDLIGNORED ||
         id == ERR_DDLCOMMITTED || id == ERR_OPTIONCHANGED;
}
// The normal end of data.
constexpr bool IsEndOfData(MessageId id) { return id == ISAM_EOF || id == ERR_NODATAFOUND; }

}  // namespace resources
