// Table definitions, file lists, collating orders and field/key codecs of
// DataFlex 3.x files.
#include "dfapi/format.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "resources/messages.h"

namespace dfapi {
namespace {

// Assembling the number byte by byte, low byte first, makes the result independent of the host's
// byte order and lets p point at an odd address, as many header offsets do.
uint16_t U16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
// The casts come before the shifts because a byte of 0x80 or more shifted by 24 would not fit a
// signed int.
uint32_t U32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

// Stops at the first NUL or at `size`, so a name that fills its whole space needs no terminator.
std::string FixedText(const uint8_t* p, size_t size) {
  size_t n = 0;
  while (n < size && p[n] != 0) ++n;
  return std::string(reinterpret_cast<const char*>(p), n);
}

// The next line of a text from *pos on, without its line end and trailing
// blanks; false at the end of the text.
bool NextLine(std::string_view text, size_t* pos, std::string_view* line) {
  // *pos ends up one past the text's size when the last line has no line end, hence >= here. A
  // line end at the very end of the text gives no extra empty line: "AB \r\nC\n" yields "AB", then
  // "C", then false.
  if (*pos >= text.size()) return false;
  size_t end = text.find('\n', *pos);
  if (end == std::string_view::npos) end = text.size();
  *line = text.substr(*pos, end - *pos);
  *pos = end + 1;
  while (!line->empty() && (line->back() == '\r' || line->back() == ' ' || line->back() == '\t'))
    line->remove_suffix(1);
  return true;
}

bool ValidType(uint8_t t) {
  return t == kAscii || t == kNumeric || t == kDate || t == kOverlap || t == kText || t == kBinary;
}

}  // namespace

// Checks run from the outside in, because later steps index by what earlier ones proved: size,
// marker, record layout, fields, then indexes, whose key lengths need the fields. *def is left
// alone until the size and marker checks pass, then reset; a refusal after that leaves it partly
// filled, so it may be used only when 0 is returned.
ErrorCode ParseHeader(const uint8_t* data, size_t size, TableDef* def, std::string* detail,
                      bool allowCompressed) {
  using namespace hdr;
  // The marker lies inside the first 512 bytes, so this smaller size is enough to read it and tell
  // the format before the full header is demanded.
  if (data == nullptr || size < kHeaderSize23) {
    *detail = "file too short for a header";
    return resources::DFERR_STATIC_HEADER;
  }
  const uint8_t m0 = data[kMarker], m1 = data[kMarker + 1];
  if (m0 == 0 && m1 == 0) {
    *detail = "DataFlex 2.3 tables are not supported";
    return resources::DFERR_DATA_FILE_NOT_COMPATIBLE;
  }
  if (!((m0 == 0x1E && m1 == 0x1E) || (m0 == 0x28 && m1 == 0x28))) {
    *detail = "unknown format marker";
    return resources::DFERR_STATIC_HEADER;
  }
  // Covers every later read: the field table starts at 0x2E0 (736), and 255 entries of 8 bytes end
  // at 2776, below 3072.
  if (size < kHeaderSize) {
    *detail = "header shorter than 3072 bytes";
    return resources::DFERR_STATIC_HEADER;
  }
  *def = TableDef();
  def->headerSize = kHeaderSize;
  def->highest = U32(data + kHighest);
  def->deletedHead = U32(data + kDeletedHead);
  def->liveCount = U32(data + kLiveCount);
  def->maxRecords = U32(data + kMaxRecords);
  def->compression = data[kCompression];
  if (def->compression != 0 && !allowCompressed) {
    *detail = "compressed tables are not supported";
    return resources::DFERR_DATA_FILE_NOT_COMPATIBLE;
  }
  def->recordsPerBlock = U16(data + kRecordsPerBlock);
  def->recordLength = U16(data + kRecordLength);
  def->reuseDeleted = data[kReuseDeleted] != 0;
  const int fieldCount = data[kFieldCount];
  if (def->recordLength == 0 || def->recordLength > kMaxRecordLength) {
    *detail = "bad record length " + std::to_string(def->recordLength);
    return resources::DFERR_STATIC_HEADER;
  }
  // 0 and 1 both mean records back to back; storing 1 leaves one spelling of it.
  if (def->recordsPerBlock == 0) def->recordsPerBlock = 1;
  // Only blocked records must fit 512 bytes: 4 records of 128 bytes pass, 5 need 640 and are
  // refused. With one record per block a record may be longer, since RecordOffset then ignores
  // blocks.
  if (def->recordsPerBlock > 1 &&
      uint32_t(def->recordsPerBlock) * def->recordLength > kRecordBlock) {
    *detail = "records per block do not fit a 512-byte block";
    return resources::DFERR_STATIC_HEADER;
  }
  if (fieldCount == 0) {
    *detail = "no fields";
    return resources::DFERR_STATIC_HEADER;
  }
  def->fields.resize(fieldCount);
  for (int i = 0; i < fieldCount; ++i) {
    const uint8_t* f = data + kFieldTable + i * kFieldEntry;
    FieldDef& fd = def->fields[i];
    // Offsets in the header count from 1, so 0 can never be a valid one; the check below relies on
    // that before it subtracts 1.
    const uint16_t offset1 = U16(f);
    fd.type = f[4];
    // Byte 2 is shared: the high nibble is the main index, the low one belongs to the length or
    // the decimals, depending on the type.
    fd.mainIndex = f[2] >> 4;
    // A 12-bit file number, its upper four bits in the high nibble of byte 7: bytes 0x2C and 0x10
    // give 0x12C, file 300.
    fd.relatedFile = uint16_t(f[5] | ((f[7] >> 4) << 8));
    fd.relatedField = f[6];
    if (!ValidType(fd.type)) {
      *detail = "field " + std::to_string(i + 1) + " has unknown type " + std::to_string(fd.type);
      return resources::DFERR_STATIC_HEADER;
    }
    if (fd.type == kText || fd.type == kBinary) {
      // Lengths of these types are 12-bit counts of 16-byte units: a low nibble of 1 and a byte of
      // 0 give 256 units, 4096 bytes. The largest, 4095 units, is 65520 and still fits uint16_t.
      fd.length = uint16_t((((f[2] & 0x0F) << 8) | f[3]) * 16);
    } else {
      fd.length = f[3];
      if (fd.type == kNumeric) fd.decimals = uint8_t((f[2] & 0x0F) * 2);
    }
    // The test for 0 comes first so that the subtraction cannot wrap. In a 100-byte record a
    // 3-byte field may start at 98 (97 + 3 = 100) but not at 99. The codecs later read record +
    // offset without checking again.
    if (offset1 == 0 || fd.length == 0 || uint32_t(offset1 - 1) + fd.length > def->recordLength) {
      *detail = "field " + std::to_string(i + 1) + " lies outside the record";
      return resources::DFERR_STATIC_HEADER;
    }
    if ((fd.type == kText || fd.type == kBinary) && fd.length < 3) {
      *detail = "field " + std::to_string(i + 1) + " too short";
      return resources::DFERR_STATIC_HEADER;
    }
    std::string why;
    // Four bytes with 2 decimals leave 2 * 4 - 2 = 6 integer digits, which is valid; one byte with
    // 2 decimals leaves none and is refused.
    if (fd.type == kNumeric &&
        !NumericDefinitionValid(2 * fd.length - fd.decimals, fd.decimals, &why)) {
      *detail = "NUMERIC field " + std::to_string(i + 1) + ": " + why;
      return resources::DFERR_STATIC_HEADER;
    }
    if (fd.type == kDate && fd.length != 3) {
      *detail = "date field " + std::to_string(i + 1) + " is not 3 bytes";
      return resources::DFERR_STATIC_HEADER;
    }
    fd.offset = uint16_t(offset1 - 1);
  }
  // Fields that own their bytes never share them (only overlap fields view
  // the bytes of others): a damaged offset would read a neighbour's bytes.
  {
    std::vector<size_t> order;
    for (size_t i = 0; i < def->fields.size(); ++i)
      if (def->fields[i].type != kOverlap) order.push_back(i);
    // Sorted by offset, comparing neighbours is enough: if each field ends before the next one
    // starts, no two fields further apart can meet. Fields with equal offsets always collide, as
    // lengths of 0 were refused above.
    std::sort(order.begin(), order.end(),
              [def](size_t a, size_t b) { return def->fields[a].offset < def->fields[b].offset; });
    for (size_t j = 1; j < order.size(); ++j) {
      const FieldDef& prev = def->fields[order[j - 1]];
      if (prev.offset + prev.length > def->fields[order[j]].offset) {
        *detail = "field " + std::to_string(order[j] + 1) + " shares bytes with field " +
                  std::to_string(order[j - 1] + 1);
        return resources::DFERR_STATIC_HEADER;
      }
    }
  }
  // Index k is stored in row k - 1; indexes[0] stays at its default so that index numbers can be
  // used directly as subscripts.
  for (int k = 1; k <= kMaxIndexes; ++k) {
    const uint8_t* row = data + kIndexTable + (k - 1) * kIndexRow;
    IndexDef& ix = def->indexes[k];
    const int count = row[0] & 0x7F;
    ix.batch = (row[0] & 0x80) != 0;
    // The seven bits can hold up to 127, while segments[] and the two 16-byte areas of the row end
    // at 16, so this must precede the loop.
    if (count > kMaxSegments) {
      *detail = "index " + std::to_string(k) + " has too many segments";
      return resources::DFERR_STATIC_HEADER;
    }
    ix.segmentCount = uint8_t(count);
    int keyLength = 0;
    for (int s = 0; s < count; ++s) {
      ix.segments[s].field = row[kIndexRowFields + s];
      ix.segments[s].flags = row[kIndexRowFlags + s];
      // Field 0 passes, being the record number.
      if (ix.segments[s].field > fieldCount) {
        *detail = "index " + std::to_string(k) + " names missing field " +
                  std::to_string(ix.segments[s].field);
        return resources::DFERR_STATIC_HEADER;
      }
      // The fields must be complete by now, since their lengths are summed here. A 10-byte field
      // followed by the record number makes a 13-byte key.
      keyLength += SegmentLength(*def, ix.segments[s]);
    }
    if (keyLength > kMaxKeyLength) {
      *detail = "index " + std::to_string(k) + " key longer than 256 bytes";
      return resources::DFERR_STATIC_HEADER;
    }
    ix.keyLength = uint16_t(keyLength);
  }
  def->headerRoot = FixedText(data + kRootName, 16);
  def->rawHeader.assign(data, data + kHeaderSize);
  return 0;
}

// The round trip is exact only for values the entry has room for: text and binary lengths in
// multiples of 16, other lengths up to 255, even decimals, a main index up to 15 and a related
// file up to 4095. Higher bits are cut without an error, so callers pass a definition that keeps
// these ranges.
void PutFieldEntry(const FieldDef& f, uint8_t* e) {
  const uint16_t offset1 = uint16_t(f.offset + 1);
  e[0] = uint8_t(offset1);
  e[1] = uint8_t(offset1 >> 8);
  uint8_t low = 0, size = uint8_t(f.length);
  if (f.type == kNumeric) low = uint8_t((f.decimals / 2) & 0x0F);
  if (f.type == kText || f.type == kBinary) {
    // 4096 bytes are 256 units, stored as low nibble 1 and size byte 0.
    const unsigned units = f.length / 16u;
    low = uint8_t((units >> 8) & 0x0F);
    size = uint8_t(units);
  }
  e[2] = uint8_t((f.mainIndex << 4) | low);
  e[3] = size;
  e[4] = f.type;
  e[5] = uint8_t(f.relatedFile);
  e[6] = f.relatedField;
  e[7] = uint8_t(((f.relatedFile >> 8) & 0x0F) << 4);
}

// The key length is not stored; ParseHeader adds it up again from the segments. Clearing the row
// first leaves zeros in the unused segment places.
void PutIndexRow(const IndexDef& ix, uint8_t* row) {
  std::memset(row, 0, hdr::kIndexRow);
  // A count above 16 is cut so that the loop stays inside both segments[] and the row.
  const int count = ix.segmentCount > kMaxSegments ? kMaxSegments : ix.segmentCount;
  row[0] = uint8_t(count | (ix.batch ? 0x80 : 0));
  for (int s = 0; s < count; ++s) {
    row[hdr::kIndexRowFields + s] = ix.segments[s].field;
    row[hdr::kIndexRowFlags + s] = ix.segments[s].flags;
  }
}

// Names are matched to fields by position, so an empty line is an unnamed field and still uses up
// its turn. Names are stored as they are read: after a refusal the earlier fields keep their new
// names, and with too few lines the remaining fields keep what they had.
ErrorCode ParseTag(std::string_view text, TableDef* def, std::string* why) {
  size_t field = 0;
  size_t pos = 0;
  std::string_view line;
  auto refuse = [&](const char* what) {
    if (why) *why = "line " + std::to_string(field + 1) + " " + what;
    return resources::DFERR_TAG_FILE_ERROR;
  };
  while (NextLine(text, &pos, &line)) {
    if (field >= def->fields.size()) {
      // Past the last field, blank lines and a lone 0x1A byte are accepted as the tail of the
      // text; anything else is a surplus name.
      if (!line.empty() && line != "\x1A") {
        if (why)
          *why = "more names than the table's " + std::to_string(def->fields.size()) + " fields";
        return resources::DFERR_TAG_FILE_ERROR;
      }
      continue;
    }
    if (line.size() > 64) return refuse("is longer than 64 characters");
    // The cast keeps bytes from 0x80 up out of the control range where char is signed.
    for (char c : line)
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
        return refuse("holds a control character");
    def->fields[field++].name = std::string(line);
  }
  return 0;
}

int SegmentLength(const TableDef& def, const SegmentDef& seg) {
  // A field number beyond the table counts as the record number, exactly as in EncodeSegment. The
  // two must agree, or BuildKey would place the following segments at wrong positions.
  if (seg.field == 0 || seg.field > def.fields.size()) return kRecnumKeyBytes;
  return def.fields[seg.field - 1].length;
}

namespace {
bool Printable(const std::string& s) {
  // Bytes from 0x80 up count as printable, so accented names in any code page pass.
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7F) return false;
  return true;
}
}  // namespace

void ParseFileList(const uint8_t* data, size_t size, std::vector<FileListEntry>* entries,
                   std::vector<std::string>* notices) {
  entries->clear();
  if (size < 2 * filelist::kEntry && notices)
    notices->push_back("the file list holds " + std::to_string(size) +
                       " bytes, too few for any entry (entry 1 takes bytes 128-255)");
  // Starts at 1 because entry 0 is not a table, and takes whole entries only: 256 bytes hold just
  // entry 1, and a partial entry at the end is ignored.
  for (size_t n = 1; (n + 1) * filelist::kEntry <= size; ++n) {
    const uint8_t* e = data + n * filelist::kEntry;
    // The root name starts at this byte, so it is never empty below and fe.root.back() is valid.
    if (e[0] == 0) continue;
    FileListEntry fe;
    fe.number = int(n);
    fe.root = FixedText(e + filelist::kRoot, filelist::kRootSize);
    fe.display = FixedText(e + filelist::kDisplay, filelist::kDisplaySize);
    fe.logical = FixedText(e + filelist::kLogical, filelist::kLogicalSize);
    const char* fault = nullptr;
    if (!Printable(fe.root) || !Printable(fe.display) || !Printable(fe.logical))
      fault = "holds bytes that are not printable text";
    else if (fe.root == "." || fe.root == ".." || fe.root.back() == '/' || fe.root.back() == '\\')
      fault = "has a root name that cannot be a file name";
    if (fault) {
      if (notices)
        notices->push_back("file-list entry " + std::to_string(n) + " " + fault +
                           "; it is skipped");
      continue;
    }
    entries->push_back(std::move(fe));
  }
}

// The entry does not contain fe.number; its position in the list carries that, at number * 128.
void PutFileListEntry(const FileListEntry& fe, uint8_t* out) {
  std::memset(out, 0, filelist::kEntry);
  // At most size - 1 bytes are copied, so the cleared entry always leaves a NUL behind each name;
  // a root name keeps up to 40 of its 41 bytes.
  auto put = [out](const std::string& text, uint32_t at, uint32_t size) {
    std::memcpy(out + at, text.data(), text.size() < size ? text.size() : size - 1);
  };
  put(fe.root, filelist::kRoot, filelist::kRootSize);
  put(fe.display, filelist::kDisplay, filelist::kDisplaySize);
  put(fe.logical, filelist::kLogical, filelist::kLogicalSize);
}

// The order of the calls is the collating order, as w runs on from one to the next. Codes outside
// digits, '@' and letters take weights 0-192, digits 193-202, '@' 203, and then each capital
// stands just before its small letter: 'A' 204, 'a' 205, up to 'z' 255. Each code is assigned
// once, which CollationText depends on.
void StandardCollation(Collation* c) {
  int w = 0;
  auto range = [&](int a, int b) {
    for (int i = a; i <= b; ++i) c->weight[i] = uint8_t(w++);
  };
  range(0, 31);
  range(32, 47);
  range(58, 63);
  range(91, 96);
  range(123, 255);
  range(48, 57);
  c->weight[int('@')] = uint8_t(w++);
  for (int i = 0; i < 26; ++i) {
    c->weight['A' + i] = uint8_t(w++);
    c->weight['a' + i] = uint8_t(w++);
  }
  for (int i = 0; i < 256; ++i) c->upper[i] = uint8_t(i >= 'a' && i <= 'z' ? i - 32 : i);
  c->standard = true;
}

// The weights must be a permutation of 0..255, as both StandardCollation and ParseCollation leave
// them; otherwise some places of byWeight would never be set.
std::string CollationText(const Collation& c, std::string_view title) {
  int byWeight[256];
  for (int code = 0; code < 256; ++code) byWeight[c.weight[code]] = code;
  std::string text = "/ " + std::string(title) + "\n", letters;
  // Collected letters have to be written before any RANGE or SINGLE line, because the order of the
  // lines is the order of the weights.
  auto flush = [&] {
    if (!letters.empty()) text += "TEXT \"" + letters + "\"\n";
    letters.clear();
  };
  for (int w = 0; w < 256;) {
    int end = w;
    while (end + 1 < 256 && byWeight[end + 1] == byWeight[end] + 1) ++end;
    // The standard order gives "RANGE 0 47" first and closes with one TEXT line, "@AaBb...Zz":
    // there neighbouring codes form runs of at most two ('@' and 'A').
    if (end - w >= 2) {  // runs of three or more codes
      flush();
      text += "RANGE " + std::to_string(byWeight[w]) + " " + std::to_string(byWeight[end]) + "\n";
    } else {
      for (int i = w; i <= end; ++i) {
        const int code = byWeight[i];
        // Blanks, control codes, the quote itself and codes from 127 up go out as numbers, so a
        // TEXT line holds plain visible characters between its two quotes.
        if (code > ' ' && code < 127 && code != '"') {
          letters.push_back(char(code));
        } else {
          flush();
          text += "SINGLE " + std::to_string(code) + "\n";
        }
      }
    }
    w = end + 1;
  }
  flush();
  return text;
}

// Each code takes the next free weight in the order listed. Weights go straight into *c, so after
// a refusal its contents are a mixture and must not be used.
ErrorCode ParseCollation(std::string_view text, Collation* c, std::string* detail) {
  bool seen[256] = {};
  int w = 0;
  int lineNo = 0;
  auto add = [&](int code) -> bool {
    // The range test must come before seen[code] is read, because RANGE and SINGLE can pass
    // numbers up to 9999.
    if (code < 0 || code > 255 || seen[code] || w > 255) return false;
    seen[code] = true;
    c->weight[code] = uint8_t(w++);
    return true;
  };
  auto fail = [&](const char* why) {
    *detail = "line " + std::to_string(lineNo) + ": " + why;
    return resources::DFERR_CANTOPENCOLLATE;
  };
  // Takes one number off the front of s. Four digits at most keep v from overflowing, and the
  // number must end at a blank or the end of the line, so "12x" and "12345" are refused.
  auto number = [](std::string_view& s, int* out) -> bool {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    int v = 0, digits = 0;
    while (!s.empty() && s.front() >= '0' && s.front() <= '9' && digits < 4) {
      v = v * 10 + (s.front() - '0');
      s.remove_prefix(1);
      ++digits;
    }
    *out = v;
    return digits > 0 && (s.empty() || s.front() == ' ' || s.front() == '\t' || s.front() == '\r');
  };
  size_t pos = 0;
  std::string_view line;
  while (NextLine(text, &pos, &line)) {
    ++lineNo;
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    if (line.empty() || line.front() == '/' || line == "\x1A") continue;
    size_t kw = 0;
    while (kw < line.size() && line[kw] != ' ' && line[kw] != '\t' && line[kw] != '"') ++kw;
    std::string_view keyword = line.substr(0, kw), rest = line.substr(kw);
    if (keyword.size() == 5 && strncasecmp(keyword.data(), "RANGE", 5) == 0) {
      int a, b;
      if (!number(rest, &a) || !number(rest, &b) || a > b) return fail("bad RANGE");
      for (int i = a; i <= b; ++i)
        if (!add(i)) return fail("character listed twice or out of range");
    } else if (keyword.size() == 6 && strncasecmp(keyword.data(), "SINGLE", 6) == 0) {
      int a;
      if (!number(rest, &a) || !add(a)) return fail("bad SINGLE");
    } else if (!keyword.empty() && (keyword[0] == 'T' || keyword[0] == 't')) {
      // The outermost quotes delimit the characters, so a quote between them is listed like any
      // other: TEXT "a"b" lists a, the quote and b.
      size_t q1 = line.find('"'), q2 = line.rfind('"');
      if (q1 == std::string_view::npos || q2 == q1) return fail("TEXT without quotes");
      for (size_t i = q1 + 1; i < q2; ++i)
        if (!add(static_cast<unsigned char>(line[i]))) return fail("character listed twice");
    } else {
      return fail("unknown keyword");
    }
  }
  // add() refuses repeats, so a count of 256 proves that every code has a weight of its own.
  if (w != 256) {
    lineNo = 0;
    *detail = "only " + std::to_string(w) + " of 256 characters listed";
    return resources::DFERR_CANTOPENCOLLATE;
  }
  for (int i = 0; i < 256; ++i) c->upper[i] = uint8_t(i >= 'a' && i <= 'z' ? i - 32 : i);
  c->standard = false;
  return 0;
}

// ---- Numbers ---------------------------------------------------------------
namespace {
// Digit 0 is the high half of byte 0, digit 1 its low half, and so on.
inline int Nibble(const uint8_t* p, int i) {
  return (i & 1) ? (p[i >> 1] & 0x0F) : (p[i >> 1] >> 4);
}
inline void SetNibble(uint8_t* p, int i, int v) {
  if (i & 1)
    p[i >> 1] = uint8_t((p[i >> 1] & 0xF0) | v);
  else
    p[i >> 1] = uint8_t((p[i >> 1] & 0x0F) | (v << 4));
}
// BCD digits: 0..13 integer (most significant first), 14..21 fraction.
constexpr int kIntDigits = 14, kFracDigits = 8;
}  // namespace

// *out is cleared first and is zero again on each false return, so a refused field never leaves
// stray digits. Bytes 12 34 56 78 (hex) with 2 decimals decode to 23456.78, the first nibble 1
// standing for a leading 0; with 02 as the first byte the value is -23456.78.
bool DecodeNumeric(const uint8_t* p, int length, int decimals, DfBcd* out) {
  std::memset(out->b, 0, sizeof out->b);
  const int n = 2 * length;
  if (n <= 0 || decimals >= n) return false;
  const int intDigits = n - decimals;  // positions for the integer part
  // Digit i of the field is digit `at + i` of the BCD. When that falls on
  // the BCD's byte boundaries and every digit has its place, the bytes are
  // taken as they are (the first one's sign nibble decoded).
  const int at = kIntDigits - intDigits;
  // The example of 4 bytes and 2 decimals has 6 integer digits, so at is 8 and the bytes land from
  // byte 4 on. Fields with more than 14 integer digits (at below 0) or with an odd start go the
  // digit-by-digit way below.
  if (at >= 0 && at % 2 == 0 && at / 2 + length <= DF_BCD_SIGN) {
    const int first = p[0] >> 4;
    bool ok = first <= 0x0A && (p[0] & 0x0F) <= 9;
    for (int i = 1; i < length && ok; ++i) ok = (p[i] >> 4) <= 9 && (p[i] & 0x0F) <= 9;
    if (!ok) return false;
    const bool negative = first == 0;
    uint8_t* b = out->b + at / 2;
    b[0] = uint8_t(((negative ? 0 : first - 1) << 4) | (p[0] & 0x0F));
    if (length > 1) std::memcpy(b + 1, p + 1, size_t(length - 1));
    // A negative zero loses its sign, so zero has a single form in a DfBcd.
    out->b[DF_BCD_SIGN] = (negative && !BcdIsZero(*out)) ? 0xFF : 0;
    return true;
  }
  bool negative = false;
  const bool ok = UnpackNumeric(p, length, &negative, [&](int i, int d) {
    const int intPos = intDigits - 1 - i;  // >= 0: integer digit of weight 10^intPos
    if (intPos >= 0) {
      // Leading digits the BCD has no place for are tolerated when zero; otherwise the value is
      // refused.
      if (intPos >= kIntDigits) return d == 0;
      SetNibble(out->b, kIntDigits - 1 - intPos, d);
    } else if (-intPos - 1 < kFracDigits) {  // further fraction digits are cut
      // The first digit after the point has intPos -1 and goes to BCD digit 14.
      SetNibble(out->b, kIntDigits - intPos - 1, d);
    }
    return true;
  });
  if (!ok) {
    std::memset(out->b, 0, sizeof out->b);
    return false;
  }
  out->b[DF_BCD_SIGN] = (negative && !BcdIsZero(*out)) ? 0xFF : 0;
  return true;
}

ErrorCode EncodeNumeric(const DfBcd& value, int length, int decimals, uint8_t* p) {
  const int n = 2 * length;
  if (n <= 0 || decimals >= n) return resources::DFERR_NUMERIC_RANGE;
  // Zero is written as a positive even when its sign byte is set, so its first nibble is 1 rather
  // than 0.
  const bool negative = value.b[DF_BCD_SIGN] != 0 && !BcdIsZero(value);
  // With 2 bytes and 2 decimals, 12.345 is stored as the digits 1234, bytes 22 34 (hex). -12.34 is
  // refused by PackNumeric, since the first digit must be 0 in a negative.
  const int intDigits = n - decimals;
  // Integer digits beyond the field's are refused, fraction digits beyond
  // its decimals cut.
  for (int i = 0; i < kIntDigits - intDigits; ++i)
    if (Nibble(value.b, i) != 0) return resources::DFERR_NUMERIC_RANGE;
  // PackNumeric asks for each digit twice, once to check them all and once to write, so the digit
  // source must give the same answer both times. That first pass is what keeps p untouched on a
  // refusal.
  return PackNumeric(
      negative, length,
      [&](int i) {
        const int intPos = intDigits - 1 - i;
        if (intPos >= 0) return intPos < kIntDigits ? Nibble(value.b, kIntDigits - 1 - intPos) : 0;
        const int fracPos = -intPos - 1;
        return fracPos < kFracDigits ? Nibble(value.b, kIntDigits + fracPos) : 0;
      },
      p);
}

bool BcdIsZero(const DfBcd& v) {
  for (int i = 0; i < DF_BCD_SIGN; ++i)
    if (v.b[i]) return false;
  return true;
}

// ---- Dates -----------------------------------------------------------------
namespace {
constexpr long kDayOffset = 380;
// Days from 0001-01-01 (ordinal 1) using the civil-from-days algorithm.
long OrdinalFromCivil(long y, int m, int d) {
  // Years are counted from March, so the leap day comes last and month lengths follow one formula.
  // January and February belong to the year before: 1970-01-01 becomes year 1969, day 306.
  y -= m <= 2;
  const long era = (y >= 0 ? y : y - 399) / 400;
  const long yoe = y - era * 400;
  const long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468 + 719163;  // 1970-01-01 has ordinal 719163
}
void CivilFromOrdinal(long ordinal, long* y, int* m, int* d) {
  long z = ordinal - 719163 + 719468;
  const long era = (z >= 0 ? z : z - 146096) / 146097;
  const long doe = z - era * 146097;
  // Removes the leap days before dividing by 365. The last term matters only on the final day of a
  // 400-year era: doe 146096 gives 145999 / 365 = 399, where 146000 would give a year 400 that the
  // era does not have.
  const long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const long mp = (5 * doy + 2) / 153;
  *d = int(doy - (153 * mp + 2) / 5 + 1);
  *m = int(mp < 10 ? mp + 3 : mp - 9);
  *y = yoe + era * 400 + (*m <= 2);
}
}  // namespace

bool DayToDate(long day, int* year, int* month, int* dayOfMonth) {
  const long ordinal = day - kDayOffset;
  // Valid day numbers therefore run from 381 to 3652439. Day 0, an empty date, fails here, and the
  // three outputs are left unset.
  if (ordinal < 1 || ordinal > 3652059) return false;  // 0001-01-01 .. 9999-12-31
  long y;
  CivilFromOrdinal(ordinal, &y, month, dayOfMonth);
  *year = int(y);
  return true;
}

long DateToDay(int year, int month, int dayOfMonth) {
  if (year < 1 || year > 9999 || month < 1 || month > 12 || dayOfMonth < 1) return 0;
  static const int kDays[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  int maxDay = kDays[month - 1];
  if (month == 2 && !leap) maxDay = 28;
  // Needed because OrdinalFromCivil does not check its input: 1900-02-29 would otherwise yield the
  // number of March 1.
  if (dayOfMonth > maxDay) return 0;
  return OrdinalFromCivil(year, month, dayOfMonth) + kDayOffset;
}

// ---- ASCII and text values ----------------------------------------------------
void PutAscii(const void* data, size_t size, size_t length, uint8_t* p) {
  // Longer values are cut without notice; callers that must not lose bytes compare the sizes
  // beforehand.
  if (size > length) size = length;
  // With no bytes to copy, data may be null.
  if (size) std::memcpy(p, data, size);
  std::memset(p + size, ' ', length - size);
}

void PutText(const void* data, size_t size, size_t length, uint8_t* p) {
  // The prefix is written whatever `length` is, so p must have at least 2 bytes.
  const size_t room = length > size_t(kTextPrefix) ? length - kTextPrefix : 0;
  if (size > room) size = room;
  p[0] = uint8_t(size);
  p[1] = uint8_t(size >> 8);
  if (size) std::memcpy(p + kTextPrefix, data, size);
  std::memset(p + kTextPrefix + size, 0, room - size);
}

// ---- Keys ------------------------------------------------------------------
void EncodeKeyValue(uint8_t type, int len, const uint8_t* src, uint8_t flags, const Collation& c,
                    uint8_t* out) {
  switch (type) {
    case kAscii:
      // Both cases of a letter get the capital's weight: in the standard order 'a' and 'A' both
      // become 204.
      if (flags & kSegIgnoreCase)
        for (int i = 0; i < len; ++i) out[i] = c.weight[c.upper[src[i]]];
      else
        for (int i = 0; i < len; ++i) out[i] = c.weight[src[i]];
      break;
    case kNumeric:
      std::memcpy(out, src, len);
      // Keys are compared as bytes, so larger magnitudes must give smaller bytes among negatives.
      // In a 2-byte field -12 is 00 12 and becomes 0F ED, -13 becomes 0F EC, and zero is 10 00,
      // above them both.
      if ((src[0] >> 4) == 0) {  // negative: digits become 15 - digit, the sign nibble stays 0
        out[0] ^= 0x0F;
        for (int i = 1; i < len; ++i) out[i] ^= 0xFF;
      }
      break;
    default:  // dates as stored; the others have no known encoding of their own
      std::memcpy(out, src, len);
      break;
  }
  // Comes last, as it reverses the finished ascending encoding, whatever the type.
  if (flags & kSegDescending)
    for (int i = 0; i < len; ++i) out[i] ^= 0xFF;
}

// Only the low 24 bits are kept, enough for kHardMaxRecords. Record 0x012345 gives 01 23 45, or FE
// DC BA when descending.
void EncodeKeyRecnum(uint32_t recnum, uint8_t flags, uint8_t* out) {
  const uint8_t flip = (flags & kSegDescending) ? 0xFF : 0;
  out[0] = uint8_t(recnum >> 16) ^ flip;
  out[1] = uint8_t(recnum >> 8) ^ flip;
  out[2] = uint8_t(recnum) ^ flip;
}

void EncodeSegment(const TableDef& def, const SegmentDef& seg, const Collation& c,
                   const uint8_t* record, uint32_t recnum, uint8_t* out) {
  if (seg.field == 0 || seg.field > def.fields.size()) {
    EncodeKeyRecnum(recnum, seg.flags, out);
    return;
  }
  const FieldDef& f = def.fields[seg.field - 1];
  EncodeKeyValue(f.type, f.length, record + f.offset, seg.flags, c, out);
}

// `key` needs room for the index's keyLength bytes and `record` must be a full record image;
// neither is checked. An index without segments writes nothing.
void BuildKey(const TableDef& def, int index, const Collation& c, const uint8_t* record,
              uint32_t recnum, uint8_t* key) {
  const IndexDef& ix = def.indexes[index];
  int pos = 0;
  for (int s = 0; s < ix.segmentCount; ++s) {
    EncodeSegment(def, ix.segments[s], c, record, recnum, key + pos);
    pos += SegmentLength(def, ix.segments[s]);
  }
}

std::string FindFileNoCase(const std::string& dir, const std::string& name) {
  // Directory entries are single names, so one with a slash could not match.
  if (name.empty() || name.find('/') != std::string::npos) return "";
  const std::string base = dir.empty() ? "." : dir;
  DIR* d = opendir(base.c_str());
  if (d == nullptr) return "";
  std::string found;
  while (dirent* e = readdir(d)) {
    if (strcasecmp(e->d_name, name.c_str()) == 0) {
      const bool exact = name == e->d_name;
      // Several entries may differ only in case. An exact match wins and ends the search; without
      // one, the first match in directory order is kept, which the file system decides.
      if (found.empty() || exact) found = e->d_name;
      if (exact) break;
    }
  }
  closedir(d);
  if (found.empty()) return "";
  if (base.back() == '/') return base + found;
  return base + "/" + found;
}

bool NumericDefinitionValid(int integerDigits, int decimals, std::string* why) {
  const char* fault = nullptr;
  // The minimum is tested first, so a field that breaks several rules reports this one. *why is
  // left alone when the definition is valid.
  if (integerDigits < 2)
    fault = "needs at least 2 digits before the point (the first also holds the sign)";
  else if (integerDigits > kMaxNumericIntegerDigits || decimals > kMaxNumericDecimals)
    fault = "at most 14 digits before the point and 8 after it";
  else if (integerDigits % 2 || decimals % 2 || decimals < 0)
    fault = "the digits before and after the point must both be even";
  if (fault && why) *why = fault;
  return fault == nullptr;
}

int OpenRegularFile(const std::string& path, int flags, uint64_t maxSize, std::string* why) {
  // Without O_NONBLOCK, opening a FIFO would wait for the other end before its type could be
  // checked. No mode is passed, so `flags` must not contain O_CREAT.
  const int fd = open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    *why = "cannot open " + path + ": " + std::strerror(errno);
    return -1;
  }
  struct stat st;
  // Examines the open descriptor, not the path, so the file checked is the file returned even if
  // the name is replaced meanwhile.
  if (fstat(fd, &st) != 0) {
    *why = "cannot examine " + path + ": " + std::strerror(errno);
  } else if (!S_ISREG(st.st_mode)) {
    *why = path + " is not a regular file";
  } else if (uint64_t(st.st_size) > maxSize) {
    *why = path + " holds " + std::to_string(uint64_t(st.st_size)) +
           " bytes, more than a file of its kind can (" + std::to_string(maxSize) + ")";
  } else {
    const int fl = fcntl(fd, F_GETFL);
    if (fl != -1) fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
    return fd;
  }
  // Every refusal after the open arrives here, so the caller owns a descriptor only when the
  // result is not -1.
  close(fd);
  return -1;
}

bool ReadRegularFile(const std::string& path, uint64_t maxSize, std::string* out,
                     std::string* why) {
  out->clear();
  const int fd = OpenRegularFile(path, O_RDONLY, maxSize, why);
  if (fd < 0) return false;
  struct stat st;
  const bool sized = fstat(fd, &st) == 0;
  out->resize(sized ? size_t(st.st_size) : 0);
  size_t got = 0;
  bool ok = sized;
  while (ok && got < out->size()) {
    const ssize_t n = pread(fd, out->data() + got, out->size() - got, off_t(got));
    // A read interrupted by a signal is simply repeated at the same offset.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *why = "cannot read " + path + ": " + std::strerror(errno);
      ok = false;
    }
    // End of file before the expected size means the file has shrunk; that is no error, and the
    // result is cut to the bytes read.
    if (n <= 0) break;
    got += size_t(n);
  }
  out->resize(got);
  close(fd);
  return ok;
}

}  // namespace dfapi
