// The keys of a data source and of a connection string: their table, the
// values gathered for one connect, the connection-string parser, and what is
// made from the values (the settings record of the storage session, the
// output connection string and the setup record of the data-source dialog).
//
// Nothing here touches a handle or a file: data-source keys are read through
// the DsnReader the caller passes, so the rules can be exercised on their own.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "resources/messages.h"
#include "storage/storage.h"

namespace odbc {

using resources::MessageId;

// The keys, in the order of the output connection string (after DSN or
// DRIVER and DBQ).
enum ConnectKey : int {
  kKeyDsn,
  kKeyDriver,
  kKeyDbq,
  kKeyUid,
  kKeyPwd,
  kKeyDecimalOption,
  kKeyDisplayLoginBox,
  kKeyYearDigits,
  kKeyDisplayRecnum,
  kKeyReadOnly,
  kKeyReturnEmptyStringsAsNulls,
  kKeyUseOdbcCompatibility,
  kKeyUseSimulatedTransactions,
  kKeyConvertToLongVarchar,
  kKeyMaxLongVarchar,
  kKeyTruncateLongText,
  kKeyCount
};

struct ConnectKeyInfo {
  const char* name;      // as written in ini files and connection strings
  const char* fallback;  // the default; nullptr for DSN and DRIVER, which have none
  int longest;           // the longest value; a longer one is refused (flags: cut)
};

// The table entry of a key.
const ConnectKeyInfo& KeyInfo(ConnectKey key);

// Whether the key is a flag: true when its value begins with "Y" or "y", so
// that only its first character counts.
bool IsFlagKey(ConnectKey key);

// The key named `name` (compared without regard to case), or kKeyCount.
ConnectKey FindKey(std::string_view name);

// Room for the longest value of any key (DRIVER) and its NUL.
inline constexpr int kValueRoom = 1172;

// The values gathered for one connect. `supplied` marks the keys that occur
// in the connection string (even with an empty value). `driverText` is the
// DRIVER value exactly as written, braces included, for the output string.
// The destructor wipes the texts: they hold the password.
struct ConnectionValues {
  char value[kKeyCount][kValueRoom];
  bool supplied[kKeyCount];
  char driverText[kValueRoom];
  // The first key given a value longer than its longest, and the first key
  // whose value held a NUL; kKeyCount for none. A connect with either fails.
  ConnectKey tooLong = kKeyCount;
  ConnectKey holdsNul = kKeyCount;

  ConnectionValues();
  ~ConnectionValues();
  ConnectionValues(const ConnectionValues&) = delete;
  ConnectionValues& operator=(const ConnectionValues&) = delete;

  const char* operator[](ConnectKey key) const { return value[key]; }
  bool Empty(ConnectKey key) const { return value[key][0] == '\0'; }
  // Stores `text`. A text longer than the key's longest is cut and marks
  // the key in tooLong, except for the flags, of which only the first
  // character counts.
  void Set(ConnectKey key, std::string_view text);
  // Why the values are refused (tooLong or holdsNul), or "".
  std::string RefusalReason() const;
};

// Reads key `key` of data source `dsn` into `dest` (room bytes with the NUL),
// giving `fallback` when the data source has no non-empty value for it;
// returns the number of characters stored.
using DsnReader = int (*)(const char* dsn, const char* key, const char* fallback, char* dest,
                          int room);

// Parses a connection string. Pairs are "key=value" joined by ";"; a value
// that begins with "{" runs to the matching "}" ("}}" stands for one "}") and
// may hold ";". Keys of the table take the first non-empty value given;
// other keys are ignored. A pair without "=" or with an empty key, or an
// unclosed brace, gives 11039 (ERR_INVALIDCONNSTR); so do two DSN pairs of
// different values, since the Driver Manager and the driver could take
// different ones. The text ends at a NUL; a NUL inside a UID or PWD value
// with more text after it marks the key in holdsNul. The values already in
// `out` count as given earlier.
MessageId ParseConnectionString(std::string_view text, ConnectionValues* out);

// SQLDriverConnect's completion: when DSN is not empty, every key still empty
// (except DSN and DRIVER) is read from that data source with its default;
// then every key neither supplied nor read takes its default. A key supplied
// with an empty value therefore stays empty without a data source.
void CompleteDriverConnect(ConnectionValues* values, DsnReader reader);

// SQLConnect's completion: UID and PWD when empty, and every other key but
// DSN and DRIVER, are read from the data source with their defaults.
void CompleteConnect(ConnectionValues* values, DsnReader reader);

// Flag texts count as true when they begin with "Y" or "y".
bool FlagValue(const char* text);

// MaxLONGVARCHAR as a decimal integer: leading blanks and a sign allowed,
// conversion stops at the first other character, 0 without digits; clamped
// to the 32-bit range.
int32_t DecimalValue(const char* text);

// The settings record handed to ISAMOpen.
storage::ConnectionSettings BuildSettings(const ConnectionValues& values);

// The decimal-separator override: the first character of DecimalOption, or
// NUL when it is empty or blank.
char DecimalOverride(const ConnectionValues& values);

// The output connection string of SQLDriverConnect: DSN (or, without one,
// DRIVER as it was written), DBQ, then UID, PWD, DecimalOption,
// DisplayLoginBox, YearDigits, DisplayRecnum, ReadOnly,
// ReturnEmptyStringsAsNULLs, UseODBCCompatibility, UseSimulatedTransactions
// and ConvertToLongVARCHAR when not empty, and ";SERVER=Velmora" last.
// MaxLONGVARCHAR is not written. A value holding ";" or beginning with "{"
// is written in braces so that the string parses back to the same values.
std::string BuildOutputString(const ConnectionValues& values);

// The record that carries a data source's settings to and from the setup
// dialog and ConfigDSN.
inline constexpr uint16_t kSetupPrompt = 0xFFFF;  // request: prompt during SQLDriverConnect
struct SetupRecord {
  uint16_t request;  // 1 add, 2 configure, 3 remove, kSetupPrompt
  char oldName[33];
  char name[33];
  char dbq[128];
  char uid[128];
  char pwd[128];
  char decimalOption[128];
  char displayLoginBox[4];
  char yearDigits[2];
  char displayRecnum[4];
  char readOnly[4];
  char returnEmptyStringsAsNulls[4];
  char useOdbcCompatibility[4];
  char useSimulatedTransactions[4];
  char convertToLongVarchar[4];
  char maxLongVarchar[11];
  char truncateLongText[4];
};

// Fills a prompt record from the values (both names from DSN), and copies an
// edited record back (every field but the names).
void FillSetupRecord(const ConnectionValues& values, SetupRecord* record);
void ApplySetupRecord(const SetupRecord& record, ConnectionValues* values);

}  // namespace odbc
