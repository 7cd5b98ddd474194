// A small stand-in for the record engine, built as its own libztdac2.so so
// that the storage layer's tests can load it the way the driver loads the
// real one. Its database is described by "fake.def" in the data path:
//   file <number> <logical name> <root name>
//   field <name|-> <type> <length> <decimals> <offset>   (fields of the last file)
//   index <number> <field>[d][i] ...                     (d descending, i ignore case)
// Each loaded copy keeps its own state, as the real engine does, so record
// buffers show whether two sessions share an instance.
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "dfapi/dfapi.h"

namespace {

// Answers the engine's C interface from tables held in memory. Setting DF_ATTR_DFPATH loads the
// definition into g_files, and until then no file number is known; queries, opens and field access
// look files up there. Failing calls queue a number in g_errors, which dfErrorGet hands out oldest
// first. Field values live as text in the open file's buffer and are not written to disk. Finding,
// saving and deleting records, BCD conversion, and structure and index changes are refused with
// error 53, while transaction calls succeed and do nothing.
struct Field {
  std::string name;
  int type = 0, length = 0, decimals = 0, offset = 0;
};
struct Segment {
  int field = 0;
  bool descending = false, ignoreCase = false;
};
struct File {
  std::string logical, root;
  std::vector<Field> fields;  // fields[0] is field 1
  // Index numbers 1 to 15 are used directly as subscripts, so slot 0 stays empty.
  std::vector<Segment> indexes[16];
  bool open = false;
  // Keyed by field number and holding text whatever the field's type.
  std::map<int, std::string> buffer;  // the record buffer
};

// Ordered by file number, which the next-entry queries and the search in dfFileOpen depend on.
std::map<int, File> g_files;
std::vector<std::pair<int, std::string>> g_errors;
std::string g_path;
std::string g_collateDir;
// Tells whether fake.def could be opened; without it the next-entry queries fail with 74 instead
// of reporting an empty list.
bool g_haveList = false;
// Stored and handed back only; Load reads fake.def whatever this says.
std::string g_fileList = "filelist.cfg";
long g_separator = '.';

// Returns the number it queued, so a caller can fail in one expression. Functions that signal
// failure with another value use the comma form, as in "Push(72), -1".
int Push(int number) {
  g_errors.emplace_back(number, "fake error");
  return number;
}

void Load(const std::string& dir) {
  // Cleared first, so a new path replaces the old database even when it has no definition.
  g_files.clear();
  std::string d = dir;
  size_t semi = d.find(';');
  // The path may list several directories; only the first counts, so "/a;/b" reads /a/fake.def.
  if (semi != std::string::npos) d = d.substr(0, semi);
  std::ifstream in(d + "/fake.def");
  g_haveList = in.is_open();
  std::string line;
  File* current = nullptr;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string kind;
    words >> kind;
    if (kind == "file") {
      int n;
      File f;
      words >> n >> f.logical >> f.root;
      // A std::map does not move its entries, so current stays valid as files are added. A
      // repeated file number replaces the earlier entry along with its fields.
      current = &(g_files[n] = f);
    } else if (kind == "field" && current != nullptr) {
      Field f;
      words >> f.name >> f.type >> f.length >> f.decimals >> f.offset;
      // Words are split at blanks, so an unnamed field needs a visible placeholder.
      if (f.name == "-") f.name.clear();
      current->fields.push_back(f);
    } else if (kind == "index" && current != nullptr) {
      int n;
      words >> n;
      std::string seg;
      while (words >> seg) {
        Segment s;
        // std::stoi stops at the first non-digit: "3di" gives field 3, descending and ignoring
        // case.
        s.field = std::stoi(seg);
        s.descending = seg.find('d') != std::string::npos;
        s.ignoreCase = seg.find('i') != std::string::npos;
        // Numbers outside 1 to 15 are dropped, as they would fall outside the usable slots.
        if (n >= 1 && n <= 15) current->indexes[n].push_back(s);
      }
    }
  }
}

// Null means an unknown number. The pointer holds until the next Load or dfDeinitialize clears the
// map.
File* Find(int file) {
  auto it = g_files.find(file);
  return it == g_files.end() ? nullptr : &it->second;
}

}  // namespace

unsigned int dfInitialize(const char*, const char* collateDir) {
  // Only the error queue and the collate directory are reset; loaded files and the path stay.
  g_errors.clear();
  g_collateDir = collateDir != nullptr ? collateDir : "";
  return 0;
}
void dfDeinitialize(void) { g_files.clear(); }

long dfAttributeGetNumeric(int file, int item, int sub, int attribute) {
  // These are answered before the file lookup because they concern no single file, and a
  // next-entry search may start from a number that is not in the map.
  switch (attribute) {
    case DF_ATTR_FILE_LIMIT:
      return 4096;
    case DF_ATTR_DECIMAL_SEP:
      return g_separator;
    case DF_ATTR_NEXT_ENTRY:
    case DF_ATTR_NEXT_USED: {
      if (!g_haveList) return Push(74), -1;
      // Finds the first number strictly above the given one: with files 1 and 5, starting at 1
      // gives 5, and starting at 5 gives the end mark, which differs between the two attributes.
      auto it = g_files.upper_bound(file);
      return it == g_files.end() ? (attribute == DF_ATTR_NEXT_USED ? 0xFFFF : 0) : it->first;
    }
  }
  File* f = Find(file);
  if (f == nullptr) return Push(72), -1;
  if (attribute == DF_ATTR_FILE_OPEN) return f->open ? 1 : 0;
  if (attribute == DF_ATTR_FIELD_COUNT) return static_cast<long>(f->fields.size());
  if (attribute >= 202 && attribute <= 209) {
    // Field 0 is not in the list, so it is answered here: numeric, with 0 for the rest.
    if (item == 0) return attribute == DF_ATTR_FIELD_TYPE ? DF_NUMERIC : 0;
    if (item < 0 || item > static_cast<int>(f->fields.size())) return Push(77), -1;
    const Field& fd = f->fields[static_cast<size_t>(item - 1)];
    switch (attribute) {
      case DF_ATTR_FIELD_TYPE:
        return fd.type;
      case DF_ATTR_FIELD_LENGTH:
        return fd.length;
      case DF_ATTR_FIELD_DECIMALS:
        return fd.decimals;
      case DF_ATTR_FIELD_OFFSET:
        return fd.offset;
    }
    return 0;
  }
  // Whatever is left is taken as an index attribute, with item as the index number and sub as the
  // segment, both counted from 1.
  if (item < 1 || item > 15) return Push(4107), -1;
  const std::vector<Segment>& index = f->indexes[item];
  if (attribute == DF_ATTR_INDEX_SEGMENTS) return static_cast<long>(index.size());
  // An index without segments reports a count of 0 above and refuses every segment number here.
  if (sub < 1 || sub > static_cast<int>(index.size())) return Push(4107), -1;
  const Segment& s = index[static_cast<size_t>(sub - 1)];
  switch (attribute) {
    case DF_ATTR_SEGMENT_DESCENDING:
      return s.descending ? 1 : 0;
    case DF_ATTR_SEGMENT_CASE:
      return s.ignoreCase ? 1 : 0;
    case DF_ATTR_SEGMENT_FIELD:
      return s.field;
  }
  return 0;
}

int dfAttributeGetString(int file, int item, int, int attribute, char* buffer, int size) {
  std::string value;
  if (attribute == DF_ATTR_DFPATH) {
    value = g_path;
  } else if (attribute == DF_ATTR_COLLATE_DIR) {
    value = g_collateDir;
  } else if (attribute == DF_ATTR_FILELIST_NAME) {
    value = g_fileList;
  } else {
    File* f = Find(file);
    if (f == nullptr) return Push(72);
    switch (attribute) {
      case DF_ATTR_LOGICAL_NAME:
        value = f->logical;
        break;
      case DF_ATTR_ROOT_NAME:
      case DF_ATTR_FILE_NAME:
        value = f->root;
        break;
      case DF_ATTR_FIELD_NAME:
        if (item < 1 || item > static_cast<int>(f->fields.size())) return Push(77);
        value = f->fields[static_cast<size_t>(item - 1)].name;
        break;
      default:
        return Push(53);
    }
  }
  // A longer value is cut to size - 1 characters and terminated.
  snprintf(buffer, static_cast<size_t>(size), "%s", value.c_str());
  return 0;
}

// Other attributes are accepted without being stored.
int dfAttributeSetNumeric(int, int, int, int attribute, long value) {
  if (attribute == DF_ATTR_DECIMAL_SEP) g_separator = value;
  return 0;
}
int dfAttributeSetString(int, int, int, int attribute, const char* text) {
  if (attribute == DF_ATTR_DFPATH) {
    g_path = text;
    // Setting the path is what loads the database; its files start closed and with empty buffers.
    Load(g_path);
  } else if (attribute == DF_ATTR_FILELIST_NAME) {
    g_fileList = text;
  }
  return 0;
}

int dfFileOpen(const char* name, int, int* number) {
  for (auto& [n, f] : g_files) {
    // Either name matches regardless of case, and the lowest file number wins.
    if (strcasecmp(f.logical.c_str(), name) == 0 || strcasecmp(f.root.c_str(), name) == 0) {
      // A root name marked "missing" stands for a file list entry whose
      // data file is not there.
      if (f.root.find("missing") != std::string::npos) return Push(75);
      f.open = true;
      *number = n;
      return 0;
    }
  }
  return Push(75);
}
int dfFileClose(int file) {
  File* f = Find(file);
  if (f == nullptr) return Push(72);
  f->open = false;
  // Closing drops the buffered values, whereas dfFileClear drops them and leaves the file open.
  f->buffer.clear();
  return 0;
}
int dfFileCloseAll(int) { return 0; }
int dfFileClear(int file) {
  File* f = Find(file);
  if (f == nullptr) return Push(72);
  f->buffer.clear();
  return 0;
}
int dfFileReread(void) { return 0; }
int dfRecordFind(int, int, int) { return Push(53); }
int dfRecordSave(int) { return Push(53); }
int dfRecordDelete(int) { return Push(53); }
unsigned int dfFieldGetString(int file, int field, char* buffer, long, long size) {
  File* f = Find(file);
  // The normal result is a length, so failure needs the separate value DF_FAIL16.
  if (f == nullptr || !f->open) return Push(72), DF_FAIL16;
  // A field that was never put reads as an empty string, since operator[] creates the entry.
  std::string value = f->buffer[field];
  snprintf(buffer, static_cast<size_t>(size), "%s", value.c_str());
  // The full length is returned even when the copy was cut: ten characters read with size 4 store
  // three and return 10.
  return static_cast<unsigned int>(value.size());
}
int dfFieldPutString(int file, int field, const char* text, long, long length, int) {
  File* f = Find(file);
  if (f == nullptr || !f->open) return Push(72);
  // Exactly length bytes are copied, so the text needs no terminator.
  f->buffer[field].assign(text, static_cast<size_t>(length));
  return 0;
}
int dfFieldGetBCD(int, int, DfBcd*) { return Push(53); }
int dfFieldPutBCD(int, int, const DfBcd*) { return Push(53); }
int dfBCDToString(const DfBcd*, char*, int, int) { return Push(53); }
int dfStringToBCD(const char*, DfBcd*) { return Push(53); }
long dfBCDToLong(const DfBcd*) { return 0; }
int dfLongToBCD(long, DfBcd*) { return Push(53); }
long dfDateToJulian(const char*) { return 0; }
int dfJulianToDate(long, char*, int) { return Push(53); }
int dfStringCompare(int, const char* a, const char* b, int) {
  int c = strcmp(a, b);
  // strcmp promises only the sign of its result, so that is mapped to the engine's three
  // constants.
  return c < 0 ? DF_CMP_LESS : c == 0 ? DF_CMP_EQUAL : DF_CMP_GREATER;
}
int dfCollatingWeights(unsigned char* weights) {
  // Each byte weighs its own value, which gives the same order as the strcmp in dfStringCompare.
  for (int c = 0; c < 256; ++c) weights[c] = static_cast<unsigned char>(c);
  return 0;
}
int dfStructureStart(int) { return Push(53); }
int dfStructureEnd(int, int, const char*, int) { return Push(53); }
int dfStructureAbort(int) { return Push(53); }
int dfIndexCreate(int, int*) { return Push(53); }
int dfIndexDelete(int, int) { return Push(53); }
int dfFileSort(int, const char*, int, DfProgressCallback) { return Push(53); }
int dfTransactionStart(void) { return 0; }
int dfTransactionCommit(void) { return 0; }
int dfTransactionAbort(void) { return 0; }
int dfErrorGet(int* number, char* text, int size) {
  if (g_errors.empty()) {
    // An empty queue gives number 0 and result 0, so a caller can loop until then; a result of 1
    // means one error was taken off.
    if (number != nullptr) *number = 0;
    return 0;
  }
  if (number != nullptr) *number = g_errors.front().first;
  if (text != nullptr && size > 0)
    snprintf(text, static_cast<size_t>(size), "%s", g_errors.front().second.c_str());
  g_errors.erase(g_errors.begin());
  return 1;
}
// Looks at the oldest error without removing it.
int dfErrorGetNumber(void) { return g_errors.empty() ? 0 : g_errors.front().first; }
