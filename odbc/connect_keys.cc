// Data-source and connection-string keys: the table, the parser and what is
// built from the gathered values.
#include "odbc/connect_keys.h"

#include <strings.h>

#include <climits>
#include <cstring>

namespace odbc {
namespace {

// Gathers the values of one connect from a connection string, a data source or an edited setup
// record, and turns them into storage settings, an output string or a record for the dialog. Texts
// enter the value array through Set, which cuts them to the table's limit and remembers the first
// key that was too long. Parsing has to come before completion, because completion looks at what
// is still empty and at which keys were supplied. The rows of this table are indexed directly by
// ConnectKey, so their order must follow the enum, and the output string takes its order from it
// too.
constexpr ConnectKeyInfo kKeys[kKeyCount] = {
    {"DSN", nullptr, 32},
    {"DRIVER", nullptr, 1171},
    {"DBQ", ".", 127},
    {"UID", "", 127},
    {"PWD", "", 127},
    {"DecimalOption", "", 127},
    {"DisplayLoginBox", "No", 3},
    {"YearDigits", "4", 1},
    {"DisplayRecnum", "Yes", 3},
    {"ReadOnly", "No", 3},
    {"ReturnEmptyStringsAsNULLs", "Yes", 3},
    {"UseODBCCompatibility", "Yes", 3},
    {"UseSimulatedTransactions", "No", 3},
    {"ConvertToLongVARCHAR", "No", 3},
    {"MaxLONGVARCHAR", "16384", 10},
    {"TruncateLongText", "No", 3},
};

// Copies `text` into `dest` (room bytes), cut to fit, always terminated.
void CopyCut(char* dest, size_t room, std::string_view text) {
  // The room must be at least 1, since room - 1 would wrap around at 0. With room 4, "False" is
  // kept as "Fal".
  size_t n = text.size() < room - 1 ? text.size() : room - 1;
  // An empty view may carry a null pointer, which memcpy must not be given even for zero bytes.
  if (n > 0) std::memcpy(dest, text.data(), n);
  dest[n] = '\0';
}

// Overwrites memory in a way the compiler may not drop.
void Wipe(void* data, size_t size) {
  // Writes through a volatile pointer count as observable, so they stay even when the buffer is
  // about to go out of scope.
  volatile unsigned char* p = static_cast<volatile unsigned char*>(data);
  while (size-- > 0) *p++ = 0;
}

// Keys read from a data source: all but DSN and DRIVER.
bool ReadFromDataSource(int key) { return key != kKeyDsn && key != kKeyDriver; }

// The DSN must already be stored, because its value is passed to the reader as the name of the
// data source.
void ReadKey(ConnectionValues* values, ConnectKey key, DsnReader reader) {
  const ConnectKeyInfo& info = kKeys[key];
  // Room for more than the longest value, so that a longer one shows.
  char buffer[kValueRoom + 1];
  int n = reader(values->value[kKeyDsn], info.name, info.fallback, buffer, sizeof buffer);
  // A negative count is taken as an empty value, and a count above the buffer is cut, so the view
  // below stays inside it.
  if (n < 0) n = 0;
  if (n > kValueRoom) n = kValueRoom;
  values->Set(key, std::string_view(buffer, static_cast<size_t>(n)));
  // The buffer may have held the password.
  Wipe(buffer, sizeof buffer);
}

// Appends "key=value", bracing a value that would not parse back otherwise.
void AppendPair(std::string& out, const char* name, std::string_view value) {
  out += name;
  out += '=';
  // A "}" alone needs no braces, as the parser ends a plain value only at ";". The value "a}b;c"
  // is written as "{a}}b;c}" and reads back unchanged.
  if (value.find(';') == std::string_view::npos && (value.empty() || value.front() != '{')) {
    out += value;
    return;
  }
  out += '{';
  for (char c : value) {
    out += c;
    if (c == '}') out += '}';
  }
  out += '}';
}

}  // namespace

// There is no range check: kKeyCount, which FindKey gives for an unknown name, must not be passed
// here.
const ConnectKeyInfo& KeyInfo(ConnectKey key) { return kKeys[key]; }

// YearDigits and MaxLONGVARCHAR are not flags, so "44" for YearDigits is refused as too long,
// while "False" for ReadOnly is merely cut.
bool IsFlagKey(ConnectKey key) {
  return key == kKeyDisplayLoginBox || key == kKeyDisplayRecnum || key == kKeyReadOnly ||
         key == kKeyReturnEmptyStringsAsNulls || key == kKeyUseOdbcCompatibility ||
         key == kKeyUseSimulatedTransactions || key == kKeyConvertToLongVarchar ||
         key == kKeyTruncateLongText;
}

ConnectKey FindKey(std::string_view name) {
  for (int k = 0; k < kKeyCount; ++k) {
    // The lengths are compared first, since strncasecmp over name.size() characters alone would
    // let "D" match "DSN". Blanks are not trimmed, so " UID" is an unknown key.
    if (std::strlen(kKeys[k].name) == name.size() &&
        strncasecmp(kKeys[k].name, name.data(), name.size()) == 0) {
      return static_cast<ConnectKey>(k);
    }
  }
  return kKeyCount;
}

ConnectionValues::ConnectionValues() {
  // A zeroed value is an empty text, so every key starts as Empty; tooLong and holdsNul get their
  // start from the member initializers.
  std::memset(value, 0, sizeof value);
  std::memset(supplied, 0, sizeof supplied);
  std::memset(driverText, 0, sizeof driverText);
}

ConnectionValues::~ConnectionValues() {
  Wipe(value, sizeof value);
  Wipe(driverText, sizeof driverText);
}

void ConnectionValues::Set(ConnectKey key, std::string_view text) {
  const size_t longest = static_cast<size_t>(kKeys[key].longest);
  // Only the first offending key is kept, and a later, shorter value does not clear it. A PWD of
  // 128 characters is stored as 127 and marks the key.
  if (text.size() > longest && !IsFlagKey(key) && tooLong == kKeyCount) tooLong = key;
  CopyCut(value[key], longest + 1, text);
}

// A value that is too long is reported before one with a NUL. The message names the key and the
// limit but not the value, which could be the password.
std::string ConnectionValues::RefusalReason() const {
  if (tooLong != kKeyCount) {
    return std::string("the value of ") + kKeys[tooLong].name + " is longer than " +
           std::to_string(kKeys[tooLong].longest) + " characters";
  }
  if (holdsNul != kKeyCount)
    return std::string("the value of ") + kKeys[holdsNul].name + " holds a NUL";
  return {};
}

MessageId ParseConnectionString(std::string_view text, ConnectionValues* out) {
  // Connection strings are texts: a length that runs past a NUL ends there,
  // as every value is kept and written back as a NUL-terminated text.
  const size_t nul = text.find('\0');
  // Padding NULs do not count as more text: "UID=a" followed by two NULs gives false, "UID=a", a
  // NUL and "b" gives true.
  const bool moreAfterNul =
      nul != std::string_view::npos && text.find_first_not_of('\0', nul) != std::string_view::npos;
  text = text.substr(0, nul);
  // The value of the pair being read, braces removed; one character more
  // than any key takes, so that a value too long shows as such.
  char value[kValueRoom + 1];
  size_t length = 0;
  // Characters past the room are dropped, but length can still reach 1172, one more than DRIVER's
  // 1171, which is enough for Set to notice the excess.
  auto add = [&](char c) {
    if (length < sizeof value - 1) value[length++] = c;
  };
  std::string firstDsn;
  bool haveDsn = false;
  MessageId result = 0;
  size_t pos = 0;
  const size_t end = text.size();
  while (pos < end) {
    // The key runs to "="; a ";" or the end before it means a pair without one.
    size_t keyStart = pos;
    while (pos < end && text[pos] != '=' && text[pos] != ';') ++pos;
    // "UID", ";UID=a" and "=x" all end here, while a single ";" after the last pair is accepted.
    // Pairs stored before the bad one stay in out.
    if (pos == end || text[pos] == ';' || pos == keyStart) {
      result = resources::ERR_INVALIDCONNSTR;
      break;
    }
    std::string_view name = text.substr(keyStart, pos - keyStart);
    ++pos;  // "="
    size_t valueStart = pos;
    length = 0;
    // Braces count only directly after the "="; later in a value "{" is an ordinary character.
    if (pos < end && text[pos] == '{') {
      ++pos;
      bool closed = false;
      while (pos < end) {
        char c = text[pos++];
        if (c == '}') {
          // In "{a}}b}" the doubled brace adds one "}" and reading goes on, giving "a}b".
          if (pos < end && text[pos] == '}') {
            add('}');
            ++pos;
            continue;
          }
          closed = true;
          break;
        }
        add(c);
      }
      // After the closing brace only ";" or the end may follow, so "{a}b" is an error.
      if (!closed || (pos < end && text[pos] != ';')) {
        result = resources::ERR_INVALIDCONNSTR;
        break;
      }
    } else {
      while (pos < end && text[pos] != ';') add(text[pos++]);
    }
    std::string_view raw = text.substr(valueStart, pos - valueStart);
    if (pos < end) ++pos;  // ";"

    ConnectKey key = FindKey(name);
    // Unknown keys are skipped only after their value was read, so a brace left open in one of
    // them still fails the whole string.
    if (key == kKeyCount) continue;
    // A password or user cut at a NUL would log in as someone else.
    if (pos == end && moreAfterNul && (key == kKeyUid || key == kKeyPwd) &&
        out->holdsNul == kKeyCount) {
      out->holdsNul = key;
    }
    if (key == kKeyDsn) {
      std::string_view dsn(value, length);
      // An empty DSN is remembered as well, so "DSN=;DSN=Sales" is refused, while
      // "DSN=Sales;DSN=SALES" passes.
      if (haveDsn && (dsn.size() != firstDsn.size() ||
                      strncasecmp(dsn.data(), firstDsn.data(), dsn.size()) != 0)) {
        result = resources::ERR_INVALIDCONNSTR;
        break;
      }
      haveDsn = true;
      firstDsn.assign(dsn);
    }
    // Marked before the test for an earlier value, so that "DBQ=" counts as supplied and keeps
    // CompleteDriverConnect from putting in the default.
    out->supplied[key] = true;
    // "UID=;UID=bob;UID=eve" stores "bob": the empty value leaves the key open, and the third
    // finds it taken.
    if (out->Empty(key)) {
      out->Set(key, std::string_view(value, length));
      // The text as written is kept only whole: cut, it could end inside a
      // brace or a doubled "}" and no longer read back as the value.
      if (key == kKeyDriver && raw.size() < sizeof out->driverText) {
        CopyCut(out->driverText, sizeof out->driverText, raw);
      }
    }
  }
  // Errors leave the loop by break rather than by return, so this wipe is reached on those paths
  // too.
  Wipe(value, sizeof value);
  return result;
}

void CompleteDriverConnect(ConnectionValues* values, DsnReader reader) {
  bool haveDsn = !values->Empty(kKeyDsn);
  for (int k = 0; k < kKeyCount; ++k) {
    ConnectKey key = static_cast<ConnectKey>(k);
    if (!ReadFromDataSource(k) || !values->Empty(key)) continue;
    // With a data source, a key given as empty is read from it all the same. Without one, "DBQ="
    // stays empty, and a string with no DBQ at all gets ".".
    if (haveDsn) {
      ReadKey(values, key, reader);
    } else if (!values->supplied[k]) {
      values->Set(key, kKeys[k].fallback);
    }
  }
}

void CompleteConnect(ConnectionValues* values, DsnReader reader) {
  for (int k = 0; k < kKeyCount; ++k) {
    ConnectKey key = static_cast<ConnectKey>(k);
    if (!ReadFromDataSource(k)) continue;
    // The user and the password of the arguments win over the data source's.
    if ((key == kKeyUid || key == kKeyPwd) && !values->Empty(key)) continue;
    // Unlike CompleteDriverConnect, this overwrites keys that already have a value, apart from a
    // given user or password.
    ReadKey(values, key, reader);
  }
}

bool FlagValue(const char* text) { return text[0] == 'Y' || text[0] == 'y'; }

// " -12x" gives -12, "abc" gives 0 and "99999999999" gives INT32_MAX.
int32_t DecimalValue(const char* text) {
  const char* p = text;
  while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\v' || *p == '\f') ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  int64_t n = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    n = n * 10 + (*p - '0');
    // Holding n at 2147483648 after each digit keeps the 64-bit product from overflowing however
    // many digits follow. That is one above INT32_MAX, so that the negated value can reach
    // INT32_MIN.
    if (n > static_cast<int64_t>(INT32_MAX) + 1) n = static_cast<int64_t>(INT32_MAX) + 1;
  }
  if (negative) n = -n;
  if (n > INT32_MAX) n = INT32_MAX;
  return static_cast<int32_t>(n);
}

storage::ConnectionSettings BuildSettings(const ConnectionValues& values) {
  storage::ConnectionSettings s{};
  s.displayRecnum = FlagValue(values[kKeyDisplayRecnum]);
  s.readOnly = FlagValue(values[kKeyReadOnly]);
  // Only a leading "4" sets this; an empty text or any other digit clears it.
  s.yearDigits = values[kKeyYearDigits][0] == '4';
  s.displayLoginBox = FlagValue(values[kKeyDisplayLoginBox]);
  s.returnEmptyStringsAsNulls = FlagValue(values[kKeyReturnEmptyStringsAsNulls]);
  s.useOdbcCompatibility = FlagValue(values[kKeyUseOdbcCompatibility]);
  s.useSimulatedTransactions = FlagValue(values[kKeyUseSimulatedTransactions]);
  s.convertToLongVarchar = FlagValue(values[kKeyConvertToLongVarchar]);
  s.maxLongVarchar = DecimalValue(values[kKeyMaxLongVarchar]);
  s.truncateLongText = FlagValue(values[kKeyTruncateLongText]);
  return s;
}

char DecimalOverride(const ConnectionValues& values) {
  char c = values[kKeyDecimalOption][0];
  return c == ' ' ? '\0' : c;
}

std::string BuildOutputString(const ConnectionValues& values) {
  // Room for every key at its longest, braced with every "}" doubled, so that
  // the text (which holds the password) is never moved while it grows.
  size_t room = sizeof ";SERVER=Velmora";
  for (const ConnectKeyInfo& key : kKeys) {
    // The 4 covers "=", the two braces and the ";". For UID that makes 3 + 2 * 127 + 4 = 261
    // bytes.
    room += std::strlen(key.name) + 2 * static_cast<size_t>(key.longest) + 4;
  }
  std::string out;
  out.reserve(room);
  if (!values.Empty(kKeyDsn)) {
    AppendPair(out, kKeys[kKeyDsn].name, values[kKeyDsn]);
  } else if (values.driverText[0] != '\0' || values.Empty(kKeyDriver)) {
    // driverText still has the braces it was written with, so it is appended as it is; AppendPair
    // would brace it again. With neither DSN nor DRIVER given, this leaves "DRIVER=" with nothing
    // after it.
    out += kKeys[kKeyDriver].name;
    out += '=';
    out += values.driverText;
  } else {
    // Reached when the written text was too long to keep whole; the value is then braced anew if
    // it needs it.
    AppendPair(out, kKeys[kKeyDriver].name, values[kKeyDriver]);
  }
  out += ';';
  // DBQ is written even when empty, unlike the keys in the loop below.
  AppendPair(out, kKeys[kKeyDbq].name, values[kKeyDbq]);
  for (int k = kKeyUid; k < kKeyCount; ++k) {
    if (k == kKeyMaxLongVarchar || values.value[k][0] == '\0') continue;
    out += ';';
    AppendPair(out, kKeys[k].name, values.value[k]);
  }
  // SERVER is not in the key table, so the parser skips it when this string is used to connect
  // again.
  out += ";SERVER=Velmora";
  return out;
}

// Each field of the record has room for its key's longest value and the NUL, so nothing is cut
// here; a new limit in the table needs a matching field size.
void FillSetupRecord(const ConnectionValues& values, SetupRecord* r) {
  std::memset(r, 0, sizeof *r);
  r->request = kSetupPrompt;
  CopyCut(r->oldName, sizeof r->oldName, values[kKeyDsn]);
  CopyCut(r->name, sizeof r->name, values[kKeyDsn]);
  CopyCut(r->dbq, sizeof r->dbq, values[kKeyDbq]);
  CopyCut(r->uid, sizeof r->uid, values[kKeyUid]);
  CopyCut(r->pwd, sizeof r->pwd, values[kKeyPwd]);
  CopyCut(r->decimalOption, sizeof r->decimalOption, values[kKeyDecimalOption]);
  CopyCut(r->displayLoginBox, sizeof r->displayLoginBox, values[kKeyDisplayLoginBox]);
  CopyCut(r->yearDigits, sizeof r->yearDigits, values[kKeyYearDigits]);
  CopyCut(r->displayRecnum, sizeof r->displayRecnum, values[kKeyDisplayRecnum]);
  CopyCut(r->readOnly, sizeof r->readOnly, values[kKeyReadOnly]);
  CopyCut(r->returnEmptyStringsAsNulls, sizeof r->returnEmptyStringsAsNulls,
          values[kKeyReturnEmptyStringsAsNulls]);
  CopyCut(r->useOdbcCompatibility, sizeof r->useOdbcCompatibility,
          values[kKeyUseOdbcCompatibility]);
  CopyCut(r->useSimulatedTransactions, sizeof r->useSimulatedTransactions,
          values[kKeyUseSimulatedTransactions]);
  CopyCut(r->convertToLongVarchar, sizeof r->convertToLongVarchar,
          values[kKeyConvertToLongVarchar]);
  CopyCut(r->maxLongVarchar, sizeof r->maxLongVarchar, values[kKeyMaxLongVarchar]);
  CopyCut(r->truncateLongText, sizeof r->truncateLongText, values[kKeyTruncateLongText]);
}

void ApplySetupRecord(const SetupRecord& r, ConnectionValues* values) {
  // Reading stops at the field's size if no NUL is found. A dbq filled to all 128 bytes then gives
  // 128 characters, which Set marks as too long.
  auto field = [](const char* text, size_t room) {
    return std::string_view(text, strnlen(text, room));
  };
  // Set overwrites, so a field emptied in the record empties the key; DSN, DRIVER and the supplied
  // marks stay as they were.
  values->Set(kKeyDbq, field(r.dbq, sizeof r.dbq));
  values->Set(kKeyUid, field(r.uid, sizeof r.uid));
  values->Set(kKeyPwd, field(r.pwd, sizeof r.pwd));
  values->Set(kKeyDecimalOption, field(r.decimalOption, sizeof r.decimalOption));
  values->Set(kKeyDisplayLoginBox, field(r.displayLoginBox, sizeof r.displayLoginBox));
  values->Set(kKeyYearDigits, field(r.yearDigits, sizeof r.yearDigits));
  values->Set(kKeyDisplayRecnum, field(r.displayRecnum, sizeof r.displayRecnum));
  values->Set(kKeyReadOnly, field(r.readOnly, sizeof r.readOnly));
  values->Set(kKeyReturnEmptyStringsAsNulls,
              field(r.returnEmptyStringsAsNulls, sizeof r.returnEmptyStringsAsNulls));
  values->Set(kKeyUseOdbcCompatibility,
              field(r.useOdbcCompatibility, sizeof r.useOdbcCompatibility));
  values->Set(kKeyUseSimulatedTransactions,
              field(r.useSimulatedTransactions, sizeof r.useSimulatedTransactions));
  values->Set(kKeyConvertToLongVarchar,
              field(r.convertToLongVarchar, sizeof r.convertToLongVarchar));
  values->Set(kKeyMaxLongVarchar, field(r.maxLongVarchar, sizeof r.maxLongVarchar));
  values->Set(kKeyTruncateLongText, field(r.truncateLongText, sizeof r.truncateLongText));
}

}  // namespace odbc
