// Table definition files: a line-oriented text naming the table, its fields
// and its indexes, and the record layout DataFlex gives such a table.
#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>

#include "dfapi/writer/internal.h"

namespace dfapi::writer {

namespace {

using namespace resources;

// The casts to unsigned char matter here and in the helpers below, because the character functions
// are undefined for negative char values.
bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(a[i])) !=
        std::toupper(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// Splits off the next whitespace-separated word.
std::string_view NextWord(std::string_view* s) {
  *s = Trim(*s);
  // Both ends are trimmed around the split, so an empty *s afterwards means nothing but blanks
  // followed. At the end of the text the returned word is empty, which callers treat as a missing
  // word.
  size_t n = 0;
  while (n < s->size() && !std::isspace(static_cast<unsigned char>((*s)[n]))) ++n;
  std::string_view w = s->substr(0, n);
  s->remove_prefix(n);
  *s = Trim(*s);
  return w;
}

bool ParseUint(std::string_view s, uint64_t* v) {
  if (s.empty()) return false;
  auto r = std::from_chars(s.data(), s.data() + s.size(), *v);
  // The whole string must be digits: "12a" stops early, and "-1", "+1" and values beyond 64 bits
  // are refused as well. *v may have been changed even when the result is false.
  return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

bool IsName(std::string_view s, size_t maxLen) {
  if (s.empty() || s.size() > maxLen) return false;
  if (!std::isalpha(static_cast<unsigned char>(s[0]))) return false;
  for (char c : s)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
  return true;
}

// Without dots and slashes the name cannot carry a path or an extension. Unlike IsName it may
// start with a digit or '-'.
bool IsRootName(std::string_view s) {
  if (s.empty() || s.size() > 40) return false;
  for (char c : s)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-') return false;
  return true;
}

// Returns id unchanged, so a caller can set the detail and leave in one statement. detail may be
// null.
MessageId Fail(std::string* detail, int line, const std::string& text, MessageId id) {
  // Checks of the whole table (line 0) name what they are about instead.
  if (detail) *detail = line > 0 ? "line " + std::to_string(line) + ": " + text : text;
  return id;
}

// Field numbers count from 1, which leaves 0 free for "not found". In an index segment the same 0
// stands for the record number.
int FindField(const TableDefinition& def, std::string_view name) {
  for (size_t i = 0; i < def.fields.size(); ++i)
    if (EqualNoCase(def.fields[i].name, name)) return static_cast<int>(i) + 1;
  return 0;
}

// Reads name, type and size, and appends the field only after every check has passed. The offset
// is left to LayoutTable, since it depends on the fields before it.
MessageId ParseField(std::string_view rest, int line, TableDefinition* def, std::string* detail) {
  std::string_view name = NextWord(&rest);
  std::string_view type = NextWord(&rest);
  std::string_view size = NextWord(&rest);
  if (!rest.empty())
    return Fail(detail, line, "unexpected text after the field size", DFERR_BAD_DEF_FILE);
  if (!IsName(name, 32))
    return Fail(detail, line,
                "field name must be 1-32 letters, digits or '_' starting with a letter",
                DFERR_BAD_DEF_FILE);
  // Names are compared without regard to case, because index lines look fields up the same way and
  // would otherwise be ambiguous.
  if (FindField(*def, name))
    return Fail(detail, line, "duplicate field name " + std::string(name), DFERR_BAD_DEF_FILE);
  if (def->fields.size() >= static_cast<size_t>(kMaxFields))
    return Fail(detail, line, "more than 255 fields", DFERR_BAD_DEF_FILE);
  FieldDefinition f;
  f.name = std::string(name);
  uint64_t v = 0;
  if (EqualNoCase(type, "ASCII") || EqualNoCase(type, "ASC")) {
    f.type = kAscii;
    if (!ParseUint(size, &v) || v < 1 || v > 255)
      return Fail(detail, line, "ASCII length must be 1-255", DFERR_BAD_DEF_FILE);
    f.length = static_cast<uint16_t>(v);
  } else if (EqualNoCase(type, "NUMERIC") || EqualNoCase(type, "NUM")) {
    f.type = kNumeric;
    // The size splits at the point: "8.2" gives ip "8" and dp "2", while "8" leaves dp empty and
    // decimals 0. A point with nothing after it, as in "8.", is refused.
    std::string_view ip = size, dp;
    size_t dot = size.find('.');
    if (dot != std::string_view::npos) {
      ip = size.substr(0, dot);
      dp = size.substr(dot + 1);
    }
    uint64_t idig = 0, ddig = 0;
    if (!ParseUint(ip, &idig) || (!dp.empty() && !ParseUint(dp, &ddig)) ||
        (dot != std::string_view::npos && dp.empty()))
      return Fail(detail, line, "NUMERIC size must be DIGITS or DIGITS.DECIMALS (e.g. 8.2)",
                  DFERR_BAD_DEF_FILE);
    std::string why;
    // The parsed values are 64 bits wide, so they are capped at 99 before the conversion to int,
    // which could otherwise turn a huge number into a small one that passes.
    if (!dfapi::NumericDefinitionValid(idig > 99 ? 99 : int(idig), ddig > 99 ? 99 : int(ddig),
                                       &why))
      return Fail(detail, line, "NUMERIC " + std::string(size) + ": " + why, DFERR_BAD_DEF_FILE);
    // Two digits are packed into each byte, so 8.2 takes (8 + 2) / 2 = 5 bytes.
    f.length = static_cast<uint16_t>((idig + ddig) / 2);
    f.decimals = static_cast<uint8_t>(ddig);
  } else if (EqualNoCase(type, "DATE") || EqualNoCase(type, "DAT")) {
    f.type = kDate;
    f.length = 3;
    // A size of 3 or 6 is accepted but has no effect: the stored length is 3 bytes in either case.
    if (!size.empty() && !(ParseUint(size, &v) && (v == 3 || v == 6)))
      return Fail(detail, line, "DATE takes no size", DFERR_BAD_DEF_FILE);
  } else if (EqualNoCase(type, "TEXT") || EqualNoCase(type, "TEX") || EqualNoCase(type, "BINARY") ||
             EqualNoCase(type, "BIN")) {
    // The comparisons above leave only words starting with T or B, so the first letter tells the
    // two types apart.
    f.type = (std::toupper(static_cast<unsigned char>(type[0])) == 'T') ? kText : kBinary;
    if (!ParseUint(size, &v) || v < 16 || v > static_cast<uint64_t>(kMaxRecordLength) || v % 16)
      return Fail(detail, line,
                  "TEXT/BINARY size must be a multiple of 16 from 16 to 16384 (2 bytes of it "
                  "hold the length)",
                  DFERR_BAD_DEF_FILE);
    f.length = static_cast<uint16_t>(v);
  } else {
    return Fail(
        detail, line,
        "unknown field type '" + std::string(type) + "' (ASCII, NUMERIC, DATE, TEXT or BINARY)",
        DFERR_BAD_DEF_FILE);
  }
  def->fields.push_back(std::move(f));
  return 0;
}

// Splits the rest of the line at commas, each piece being a field name followed by its options.
// The index is appended only once all its segments have been accepted, and its fields must already
// be in def.
MessageId ParseIndex(std::string_view rest, int line, TableDefinition* def, std::string* detail) {
  std::string_view num = NextWord(&rest);
  uint64_t n = 0;
  if (!ParseUint(num, &n) || n < 1 || n > static_cast<uint64_t>(kMaxIndexes))
    return Fail(detail, line, "index number must be 1-15", DFERR_BAD_DEF_FILE);
  for (const auto& ix : def->indexes)
    if (ix.number == n)
      return Fail(detail, line, "index " + std::to_string(n) + " defined twice",
                  DFERR_BAD_DEF_FILE);
  IndexDefinition ix;
  ix.number = static_cast<uint8_t>(n);
  while (!rest.empty()) {
    size_t comma = rest.find(',');
    std::string_view seg = Trim(rest.substr(0, comma));
    // substr clamps the npos of a missing comma to the end of the text; here the same case must be
    // handled apart, because npos + 1 would wrap to 0 and read the list again.
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    std::string_view fname = NextWord(&seg);
    if (fname.empty()) return Fail(detail, line, "empty index segment", DFERR_BAD_DEF_FILE);
    SegmentDefinition s;
    // RECNUM, the record number, makes an index unique; a field of that
    // name is meant when the table has one.
    int fno = FindField(*def, fname);
    if (!fno && !EqualNoCase(fname, "RECNUM"))
      return Fail(detail, line,
                  "unknown field " + std::string(fname) + " (define fields before indexes)",
                  DFERR_CANT_FIND_FIELD);
    // fno is 0 only for RECNUM at this point, and the record number is stored as field 0. The
    // limit of 255 fields keeps every other number within a byte.
    s.field = static_cast<uint8_t>(fno);
    while (!seg.empty()) {
      std::string_view opt = NextWord(&seg);
      if (EqualNoCase(opt, "DESC") || EqualNoCase(opt, "DESCENDING"))
        s.descending = true;
      else if (EqualNoCase(opt, "UPPER") || EqualNoCase(opt, "UPPERCASE"))
        s.uppercase = true;
      else
        return Fail(detail, line, "unknown segment option '" + std::string(opt) + "' (DESC, UPPER)",
                    DFERR_BAD_DEF_FILE);
    }
    // Since RECNUM is field 0, this also refuses the record number given twice.
    for (const auto& o : ix.segments)
      if (o.field == s.field)
        return Fail(detail, line, "field " + std::string(fname) + " used twice in one index",
                    DFERR_BAD_DEF_FILE);
    ix.segments.push_back(s);
  }
  if (ix.segments.empty()) return Fail(detail, line, "index without segments", DFERR_BAD_DEF_FILE);
  if (ix.segments.size() > static_cast<size_t>(kMaxSegments))
    return Fail(detail, line, "more than 16 segments", DFERR_BAD_DEF_FILE);
  def->indexes.push_back(std::move(ix));
  return 0;
}

}  // namespace

// Depends on recordsPerBlock and recordLength, so the table must have been laid out first.
uint64_t RecordPosition(const TableDefinition& def, uint32_t r) {
  return dfapi::RecordOffset(kHeaderSize, def.recordsPerBlock, def.recordLength, r);
}

dfapi::FieldDef HeaderField(const FieldDefinition& f) {
  dfapi::FieldDef h;
  // Definitions count offsets from 1 and the header form from 0, so a field at offset 1 becomes 0.
  // A field without an offset would wrap round, so LayoutTable has to run before this.
  h.offset = static_cast<uint16_t>(f.offset - 1);
  h.length = f.length;
  h.type = f.type;
  h.decimals = f.decimals;
  h.mainIndex = f.mainIndex;
  h.relatedFile = f.relatedFile;
  h.relatedField = f.relatedField;
  return h;
}

dfapi::IndexDef HeaderIndex(const IndexDefinition& index) {
  dfapi::IndexDef h;
  h.batch = index.batch;
  for (const auto& s : index.segments) {
    // Stops before writing past the segments array. ValidateIndex refuses longer lists, but this
    // function does not depend on having been preceded by it.
    if (h.segmentCount == kMaxSegments) break;
    h.segments[h.segmentCount++] = {
        s.field, static_cast<uint8_t>((s.descending ? dfapi::kSegDescending : 0) |
                                      (s.uppercase ? dfapi::kSegIgnoreCase : 0))};
  }
  return h;
}

// Sums the stored lengths of the segments, with a fixed size for the record number. Every field
// number must exist in def; ValidateIndex checks that before it calls this.
int KeyLength(const TableDefinition& def, const IndexDefinition& index) {
  int k = 0;
  for (const auto& s : index.segments)
    k += s.field == 0 ? dfapi::kRecnumKeyBytes : def.fields[s.field - 1].length;
  return k;
}

// Counts how often the fan-out f must be multiplied by itself to exceed maxRecords. For a 10-byte
// key, 1020 / 13 is 78 and f is 39; with 10000 records reach goes 39, 1521, 59319, which makes 3
// levels.
int IndexLevels(int keyLength, uint32_t maxRecords) {
  uint64_t f = (1020 / (keyLength + 3)) / 2;
  // Long keys push f down to 1, as 256 bytes do with 1020 / 259 = 3 halved. The loop below would
  // then never end, so 2 is the least.
  if (f < 2) f = 2;
  int levels = 1;
  uint64_t reach = f;
  while (reach <= maxRecords) {
    reach *= f;
    ++levels;
  }
  return levels;
}

// Checks one index against the fields of def. The order matters: each field number is tested
// before its type is looked up, and all of them before KeyLength uses them as subscripts.
MessageId ValidateIndex(const TableDefinition& def, const IndexDefinition& ix,
                        std::string* detail) {
  const std::string name = "index " + std::to_string(ix.number);
  if (ix.number < 1 || ix.number > kMaxIndexes)
    return Fail(detail, 0, "index number must be 1-15", DFERR_INVALID_INDEXNUMBER);
  if (ix.segments.empty() || ix.segments.size() > static_cast<size_t>(kMaxSegments))
    return Fail(detail, 0, name + " needs 1-16 segments", DFERR_INDEX_FIELDCOUNT_EXCEEDED);
  for (const auto& s : ix.segments) {
    if (s.field == 0) continue;
    if (s.field > def.fields.size())
      return Fail(detail, 0, name + " names a missing field", DFERR_CANT_FIND_FIELD);
    FieldType t = def.fields[s.field - 1].type;
    if (t != kAscii && t != kNumeric && t != kDate)
      return Fail(detail, 0,
                  name + ": field " + def.fields[s.field - 1].name +
                      " is not ASCII, numeric or date and cannot be indexed",
                  DFERR_BAD_FIELD_TYPE_IN_INDEX);
  }
  if (KeyLength(def, ix) > kMaxKeyLength)
    return Fail(detail, 0, name + " key longer than 256 bytes", DFERR_BAD_DEF_FILE);
  return 0;
}

// Works out everything that follows from the fields and indexes: offsets, record length, records
// per block, index order and main indexes. It overwrites those values, so it can be run again
// after def has changed. On failure def may be left partly updated.
MessageId LayoutTable(TableDefinition* def, std::string* detail) {
  if (def->fields.empty())
    return Fail(detail, 0, "a table needs at least one field", DFERR_BAD_DEF_FILE);
  if (def->maxRecords < 1 || def->maxRecords > kHardMaxRecords)
    return Fail(detail, 0, "MAXRECORDS must be 1-16711679", DFERR_INVALID_MAX_RECORDS);
  uint32_t offset = 1;
  for (auto& f : def->fields) {
    std::string why;
    // The integer digits are recovered from the stored form: 5 bytes with 2 decimals give 2 * 5 -
    // 2 = 8.
    if (f.type == kNumeric &&
        !dfapi::NumericDefinitionValid(2 * f.length - f.decimals, f.decimals, &why))
      return Fail(detail, 0, "NUMERIC field " + f.name + ": " + why, DFERR_BAD_DEF_FILE);
    f.offset = static_cast<uint16_t>(offset);
    offset += f.length;
    // Tested after each field, so offset stays small enough for the 16-bit f.offset that the next
    // turn assigns.
    if (offset - 1 > static_cast<uint32_t>(kMaxRecordLength))
      return Fail(detail, 0, "record longer than 16384 bytes", DFERR_RECORD_TOO_LONG);
    // Cleared first, because the loop at the end sets mainIndex only where it is still 0 and would
    // keep a stale number.
    f.mainIndex = 0;
  }
  uint32_t used = offset - 1;
  // Records of up to half a block share blocks, and the spare bytes are spread over them. For used
  // = 100, five fit and each gets 512 / 5 = 102 bytes.
  if (used * 2 <= dfapi::kRecordBlock) {
    def->recordsPerBlock = static_cast<uint16_t>(dfapi::kRecordBlock / used);
    def->recordLength = static_cast<uint16_t>(dfapi::kRecordBlock / def->recordsPerBlock);
  } else {
    def->recordsPerBlock = 1;
    // Longer records have a block layout of one and are rounded up to a multiple of 128: 300 bytes
    // become 384.
    def->recordLength = static_cast<uint16_t>((used + 127) / 128 * 128);
  }
  std::sort(def->indexes.begin(), def->indexes.end(),
            [](const IndexDefinition& a, const IndexDefinition& b) { return a.number < b.number; });
  // Must precede the next loop, which reads segments[0] and the field it names without any test.
  for (const auto& ix : def->indexes)
    if (MessageId rc = ValidateIndex(*def, ix, detail)) return rc;
  for (const auto& ix : def->indexes) {
    if (ix.segments[0].field == 0) continue;
    FieldDefinition& first = def->fields[ix.segments[0].field - 1];
    // The indexes are sorted by now, so a field gets the lowest-numbered index that starts with
    // it. Fields that appear only in later segments keep 0.
    if (!first.mainIndex) first.mainIndex = ix.number;
  }
  return 0;
}

MessageId ParseDefinition(std::string_view text, TableDefinition* def, std::string* detail) {
  *def = TableDefinition();
  // These note which lines were present, so that ROOT and DISPLAY can be derived from the table
  // name after the loop, wherever the TABLE line stands.
  bool haveTable = false, haveRoot = false, haveDisplay = false;
  int lineNo = 0;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    ++lineNo;
    // A '#' starts a comment anywhere in the line, so no value, not even a DISPLAY text, can
    // contain one. The Trim that follows also removes the carriage return of a CR LF line end.
    size_t hash = line.find('#');
    if (hash != std::string_view::npos) line = line.substr(0, hash);
    line = Trim(line);
    if (line.empty()) continue;
    std::string_view rest = line;
    std::string_view kw = NextWord(&rest);
    MessageId rc = 0;
    uint64_t v = 0;
    if (EqualNoCase(kw, "TABLE")) {
      if (!IsName(rest, 53))
        return Fail(detail, lineNo,
                    "TABLE name must be 1-53 letters, digits or '_' starting with a letter",
                    DFERR_BAD_DEF_FILE);
      def->logicalName = std::string(rest);
      haveTable = true;
    } else if (EqualNoCase(kw, "ROOT")) {
      if (!IsRootName(rest))
        return Fail(detail, lineNo, "ROOT must be 1-40 letters, digits, '_' or '-' (no path)",
                    DFERR_INVALID_FILENAME);
      def->rootName = std::string(rest);
      haveRoot = true;
    } else if (EqualNoCase(kw, "DISPLAY")) {
      if (rest.empty() || rest.size() > 32)
        return Fail(detail, lineNo, "DISPLAY text must be 1-32 characters", DFERR_BAD_DEF_FILE);
      def->displayName = std::string(rest);
      haveDisplay = true;
    } else if (EqualNoCase(kw, "NUMBER")) {
      if (!ParseUint(rest, &v) || v < 1 || v > 4095)
        return Fail(detail, lineNo, "NUMBER must be 1-4095", DFERR_BAD_FILE_NUMBER);
      def->fileNumber = static_cast<int>(v);
    } else if (EqualNoCase(kw, "MAXRECORDS")) {
      if (!ParseUint(rest, &v) || v < 1 || v > kHardMaxRecords)
        return Fail(detail, lineNo, "MAXRECORDS must be 1-16711679", DFERR_INVALID_MAX_RECORDS);
      def->maxRecords = static_cast<uint32_t>(v);
    } else if (EqualNoCase(kw, "REUSE")) {
      if (EqualNoCase(rest, "YES"))
        def->reuseDeleted = true;
      else if (EqualNoCase(rest, "NO"))
        def->reuseDeleted = false;
      else
        return Fail(detail, lineNo, "REUSE takes YES or NO", DFERR_BAD_DEF_FILE);
    } else if (EqualNoCase(kw, "FIELD")) {
      rc = ParseField(rest, lineNo, def, detail);
    } else if (EqualNoCase(kw, "INDEX")) {
      rc = ParseIndex(rest, lineNo, def, detail);
    } else {
      return Fail(detail, lineNo,
                  "unknown keyword '" + std::string(kw) +
                      "' (TABLE, ROOT, DISPLAY, NUMBER, MAXRECORDS, REUSE, FIELD, INDEX)",
                  DFERR_BAD_DEF_FILE);
    }
    if (rc) return rc;
  }
  if (!haveTable) return Fail(detail, lineNo, "missing TABLE line", DFERR_BAD_DEF_FILE);
  if (!haveRoot) {
    // The default root is the table name in lower case, cut to the 40 characters that a ROOT line
    // may have. Names of up to 53 characters are allowed, so the cut can take effect.
    def->rootName = def->logicalName;
    for (auto& c : def->rootName)
      c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (def->rootName.size() > 40) def->rootName.resize(40);
  }
  if (!haveDisplay) def->displayName = def->logicalName.substr(0, 32);
  // Layout comes last because it needs every field and index, and the indexes have to be validated
  // against the complete table.
  return LayoutTable(def, detail);
}

}  // namespace dfapi::writer
