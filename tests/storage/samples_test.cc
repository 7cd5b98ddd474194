// Every table of every sample database, opened with the real record engine
// and checked against what the sample's own files say: the file list's
// names, the .DAT header's fields and indexes, the .TAG file's names.
#include <dirent.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <strings.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "storage/internal.h"
#if DF_HAVE_WRITER
#include "dfapi/writer/writer.h"
#endif
#include "tests/storage/fixture.h"

namespace {

using storage::IsamSession;
using storage::IsamTable;
using storage::MessageId;
using storage_test::Keys;
using storage_test::KeyScope;
using storage_test::TempDir;

// Empty when DF_BUILD_DIR is unset. EngineReads() then tries "/libztdac2.so", and if that cannot
// be loaded SetUp skips the test instead of failing it.
std::string EngineDir() {
  const char* build = getenv("DF_BUILD_DIR");
  return build != nullptr ? std::string(build) + "/dfapi" : std::string();
}

// The engine in the build tree answers its file-number limit once it reads
// files; the placeholder that precedes it does not.
bool EngineReads() {
  void* module = dlopen((EngineDir() + "/libztdac2.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) return false;
  // dlsym gives an untyped pointer, so nothing checks this signature; it has to match the engine's
  // own declaration. A missing symbol gives null, which the next line tests before calling.
  auto get = reinterpret_cast<long (*)(int, int, int, int)>(dlsym(module, "dfAttributeGetNumeric"));
  bool ready = get != nullptr && get(0, 0, 0, DF_ATTR_FILE_LIMIT) == 4096;
  // The limit is asked for before this, because the function pointer is unusable once the module
  // is unloaded.
  dlclose(module);
  return ready;
}

std::string SamplesDir() { return test_support::SamplesDir().string(); }

// Names in the directory in byte order, since readdir promises none; that keeps the run order and
// the FindNoCase result stable. Names starting with a dot are left out, which drops "." and ".."
// too. A directory that cannot be opened gives an empty list, the same as an empty one.
std::vector<std::string> Entries(const std::string& dir) {
  std::vector<std::string> out;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') out.push_back(e->d_name);
    closedir(d);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Full path of the entry that matches the name whatever its case, or empty without a match. With
// several matches the first in byte order wins, so "FILELIST.CFG" comes before "filelist.cfg".
// Callers use the empty result to tell that a sample lacks the file.
std::string FindNoCase(const std::string& dir, const std::string& name) {
  for (const std::string& e : Entries(dir))
    if (strcasecmp(e.c_str(), name.c_str()) == 0) return dir + "/" + e;
  return {};
}

// Binary mode keeps the bytes and offsets exactly as stored. A file that cannot be opened, or an
// empty path from FindNoCase, reads as an empty string, which the two parsers below treat as no
// entries and no header.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Reads a fixed-width field that may fill its whole width without a terminator: it ends at the
// first NUL, after size bytes or at the end of the data, whichever comes first.
std::string CString(const std::string& bytes, size_t offset, size_t size) {
  std::string out;
  for (size_t i = offset; i < offset + size && i < bytes.size() && bytes[i] != '\0'; ++i)
    out += bytes[i];
  return out;
}

struct ListEntry {
  int number;
  std::string root, logical;
};

// FILELIST.CFG: 128-byte entries, root name at 0, logical name at 0x4A.
std::vector<ListEntry> ReadFileList(const std::string& path) {
  std::string bytes = ReadAll(path);
  std::vector<ListEntry> out;
  // Starts at 1, so the first 128 bytes are not taken as a table, and n is the file number. The
  // condition wants the whole entry inside the file: entry 1 covers bytes 128 to 255 and needs a
  // size of at least 256. A cut-off last entry is ignored.
  for (size_t n = 1; (n + 1) * 128 <= bytes.size() && n < 4096; ++n) {
    size_t at = n * 128;
    if (bytes[at] == '\0') continue;
    // The logical name runs to the end of the entry: 0x4A is 74, and 74 + 54 = 128. Entries
    // without a logical name are dropped, as the session's table list is expected to do.
    ListEntry e{static_cast<int>(n), CString(bytes, at, 41), CString(bytes, at + 0x4A, 54)};
    if (!e.logical.empty()) out.push_back(e);
  }
  return out;
}

// What the header says of one field, already converted to the units that CheckTable compares with
// the column's length and scale. An empty name means that the .TAG file had no line for it.
struct FieldDef {
  int type, length, decimals;
  std::string name;
};
struct Header {
  std::vector<FieldDef> fields;                            // fields[0] is field 1
  std::vector<std::vector<std::pair<int, bool>>> indexes;  // 1..15: (field, descending)
};

// The 3.x header: field count at 0xA5, field definitions (8 bytes) from
// 0x2E0, index rows (34 bytes) from 0xB0; names from the .TAG file.
bool ReadHeader(const std::string& dat, const std::string& tag, Header* header) {
  std::string bytes = ReadAll(dat);
  // This one size check covers the unchecked u8() reads below. The furthest is in the definition
  // of field 255, at 0x2E0 + 8 * 254 + 4 = 2772, below 0xC00 = 3072.
  if (bytes.size() < 0xC00) return false;
  unsigned char marker = static_cast<unsigned char>(bytes[0x1C]);
  // Files with another marker, or whose two marker bytes differ, are refused before anything is
  // stored in *header, and CheckDatabase then compares nothing for them.
  if ((marker != 0x1E && marker != 0x28) || bytes[0x1D] != bytes[0x1C]) return false;
  auto u8 = [&](size_t at) { return static_cast<unsigned char>(bytes[at]); };
  std::vector<std::string> names;
  {
    std::ifstream in(tag);
    std::string line;
    while (std::getline(in, line)) {
      // getline strips only the line feed, so the carriage return of a CR LF file would otherwise
      // stay at the end of the name and break the comparison.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      names.push_back(line);
    }
  }
  int count = u8(0xA5);
  for (int f = 0; f < count; ++f) {
    size_t at = 0x2E0 + 8 * static_cast<size_t>(f);
    // Line f of the .TAG file, counted from 0, names field f + 1. A missing or short .TAG file
    // leaves the name empty, and CheckTable then expects "FIELD_" and the number.
    FieldDef def{u8(at + 4), 0, 0, f < static_cast<int>(names.size()) ? names[f] : ""};
    int low = u8(at + 2) & 0x0F;
    switch (def.type) {
      case 1:
        // Two digits are stored to a byte, so both sizes are doubled: a length byte of 4 with a
        // low nibble of 1 gives 8 digits, 2 of them decimals.
        def.length = 2 * u8(at + 3);
        def.decimals = 2 * low;
        break;
      case 5:
      case 6:
        // The length is a 12-bit count of 16-byte units, with its high 4 bits in the low nibble:
        // nibble 0 and byte 16 give 256, nibble 1 and byte 0 give 4096.
        def.length = ((low << 8) | u8(at + 3)) * 16;
        break;
      default:
        def.length = u8(at + 3);
        break;
    }
    header->fields.push_back(def);
  }
  // Sixteen slots, so that an index is found under its own number; slot 0 stays empty. CheckTable
  // reads slots 1 to 15 without a check, so a header must have passed through here first.
  header->indexes.resize(16);
  for (int k = 0; k < 15; ++k) {
    size_t at = 0xB0 + 34 * static_cast<size_t>(k);
    // The top bit of the count byte is not part of the count. In the row, bytes 1 to 16 hold the
    // field numbers and bytes 17 to 32 the flags of the same segments, hence the cap of 16. Only
    // bit 0 of a flag, descending, is kept.
    int segments = u8(at) & 0x7F;
    for (int s = 0; s < segments && s < 16; ++s)
      header->indexes[k + 1].emplace_back(u8(at + 1 + s), (u8(at + 17 + s) & 1) != 0);
  }
  return true;
}

void CheckTable(const IsamTable* table, const Header& header, bool hidden) {
  // Column 0 is RECORD_NUMBER (field 0) when shown; hidden, the columns move down by one. A table
  // of 5 fields has 6 columns shown, with field 3 at column 3, and 5 columns hidden, with field 3
  // at column 2.
  int shift = hidden ? 1 : 0;
  ASSERT_EQ(table->columnCount, static_cast<int>(header.fields.size()) + 1 - shift);
  std::vector<bool> indexed(header.fields.size() + 1, false);
  for (int i = 1; i <= 15; ++i)
    for (auto [field, descending] : header.indexes[i])
      if (field > 0 && field <= static_cast<int>(header.fields.size())) indexed[field] = true;
  for (int c = 0; c < table->columnCount; ++c) {
    const storage::IsamColumn& column = table->columns[c];
    int field = c + shift;
    SCOPED_TRACE(column.name);
    EXPECT_EQ(column.fieldNumber, field);
    if (field == 0) {
      EXPECT_STREQ(column.name, "RECORD_NUMBER");
      EXPECT_EQ(column.sqlType, 4);
      EXPECT_EQ(column.keyFlag, 1);
      continue;
    }
    const FieldDef& def = header.fields[static_cast<size_t>(field - 1)];
    std::string name = def.name.empty() ? "FIELD_" + std::to_string(field) : def.name;
    bool ascii = true;
    for (unsigned char ch : name) ascii = ascii && ch < 0x80;
    if (ascii) {
      EXPECT_EQ(std::string(column.name), name.substr(0, 63));
    } else {
      // A name with bytes of 0x80 or above is compared by length only, so this check does not
      // depend on which bytes stand for those characters in the column name.
      EXPECT_EQ(strlen(column.name), name.size());
    }
    switch (def.type) {
      case 1:
        EXPECT_EQ(column.sqlType, 3);
        EXPECT_EQ(column.length, def.length);
        EXPECT_EQ(column.scale, def.decimals);
        break;
      case 2:
        EXPECT_EQ(column.sqlType, 9);
        EXPECT_EQ(column.length, 10);
        break;
      default:
        EXPECT_EQ(column.sqlType, 12);
        EXPECT_EQ(column.length, def.length);
        break;
    }
    EXPECT_EQ(column.indexUse, indexed[static_cast<size_t>(field)] ? 5 : 0);
    // Without empty values read as NULL (these sessions' setting) no field
    // holds NULL; a numeric field never does.
    EXPECT_EQ(column.nullable, 0);
  }
  for (int i = 1; i <= 15; ++i) {
    SCOPED_TRACE("index " + std::to_string(i));
    const auto& expected = header.indexes[i];
    // With RECORD_NUMBER hidden, an index whose last segment is field 0 is expected in
    // hiddenIndexes, and its slot in indexes must be empty. Segments (2, 0) are then columns 1 and
    // -1; with the column shown they are 2 and 0, in indexes.
    bool apart = hidden && !expected.empty() && expected.back().first == 0;
    const storage::IndexDefinition& got = apart ? table->hiddenIndexes[i] : table->indexes[i];
    const storage::IndexDefinition& other = apart ? table->indexes[i] : table->hiddenIndexes[i];
    EXPECT_EQ(other.count, 0);
    ASSERT_EQ(got.count, static_cast<int>(expected.size()));
    for (size_t s = 0; s < expected.size(); ++s) {
      EXPECT_EQ(got.columns[s], expected[s].first - shift);
      EXPECT_EQ(got.directions[s], expected[s].second ? 'D' : 'A');
    }
  }
}

// Lists the tables of the database at dir and opens each, with and without
// RECORD_NUMBER, checking everything against the database's own files.
void CheckDatabase(const std::string& dir) {
  std::vector<ListEntry> entries = ReadFileList(FindNoCase(dir, "filelist.cfg"));
  for (int displayRecnum : {1, 0}) {
    SCOPED_TRACE(displayRecnum ? "RECORD_NUMBER shown" : "RECORD_NUMBER hidden");
    storage::ConnectionSettings settings = storage_test::DefaultSettings();
    settings.displayRecnum = displayRecnum;
    IsamSession* session = nullptr;
    std::string message;
    ASSERT_EQ(storage_test::Open(dir, &session, &message, settings), 0) << message;

    storage::IsamTableList* cursor = nullptr;
    ASSERT_EQ(storage::ISAMGetTableList(session, "%", -3, &cursor), 0);
    std::vector<std::string> listed;
    char tableName[64];
    while (storage::ISAMGetNextTableName(cursor, tableName) == 0) listed.push_back(tableName);
    storage::ISAMFreeTableList(cursor).IgnoreError();
    std::vector<std::string> expected;
    for (const ListEntry& e : entries) expected.push_back(e.logical);
    // Compares order as well as content: the session must list the tables by ascending file
    // number, as ReadFileList collects them.
    EXPECT_EQ(listed, expected);
    int compared = 0;

    for (const ListEntry& e : entries) {
      SCOPED_TRACE(e.logical);
      std::string dat = FindNoCase(dir, e.root + ".dat");
      std::string tag = FindNoCase(dir, e.root + ".tag");
      IsamTable* table = nullptr;
      MessageId rc =
          storage::ISAMOpenTable(session, e.logical.c_str(), nullptr, false, &table).id();
      // Declared inside the loop because ReadHeader appends to the field list; a reused one would
      // carry over the fields of the previous table.
      Header header;
      if (dat.empty()) {
        EXPECT_EQ(rc, 10024) << "a listed table without its .DAT";
        char text[512];
        storage::ISAMGetErrorMessage(session, text);
        EXPECT_NE(std::string(text).find("Root Name: ["), std::string::npos) << text;
        continue;
      }
      // Without a readable header there is nothing to compare with, so either result of the open
      // is accepted, but a table that did open still has to be closed.
      if (!ReadHeader(dat, tag, &header)) {
        if (rc == 0) storage::ISAMCloseTable(table).IgnoreError();
        continue;
      }
      ASSERT_EQ(rc, 0);
      ++compared;
      CheckTable(table, header, displayRecnum == 0);
      EXPECT_EQ(storage::ISAMCloseTable(table), 0);
    }
    // Guards against a pass that skipped its way through the whole list and so checked nothing.
    EXPECT_GT(compared, 0) << "no table of the database could be compared";
    storage::ISAMClose(session).IgnoreError();
  }
}

// Members are destroyed in reverse order, so the key scope ends before the collating directory,
// whose path SetUp puts into a key, goes away.
class SamplesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (SamplesDir().empty() || Entries(SamplesDir()).empty())
      GTEST_SKIP() << "DF_SAMPLES_DIR has no DataFlex samples";
    if (!EngineReads()) GTEST_SKIP() << "the record engine in the build does not read files yet";
    // Most samples carry no collate.cfg: one is taken from the sample that does.
    std::string collate = FindNoCase(SamplesDir() + "/ferroflex-devdata", "collate.cfg");
    ASSERT_FALSE(collate.empty());
    collateDir.Write("collate.cfg", ReadAll(collate));
    Keys().SetDriver("CollateCFGPath", collateDir.path());
  }
  TempDir collateDir;
  KeyScope keys{EngineDir()};
};

TEST_F(SamplesTest, EveryTableOfEveryDatabase) {
  int databases = 0;
  for (const std::string& name : Entries(SamplesDir())) {
    std::string source = SamplesDir() + "/" + name;
    std::string list = FindNoCase(source, "filelist.cfg");
    if (list.empty()) continue;
    SCOPED_TRACE(name);
    ++databases;
    // A copy, since the session writes its security file beside the list.
    TempDir db;
    // The "/." copies the contents of the sample, dot files included, straight into the temporary
    // directory instead of into a subfolder of it.
    ASSERT_EQ(system(("cp -r '" + source + "/.' '" + db.path() + "/'").c_str()), 0);
    CheckDatabase(db.path());
  }
  EXPECT_GE(databases, 4);
}

#if DF_HAVE_WRITER
// A database made by the table writer (what dftool makes), with every field
// type and indexes of several segments, some descending or ignoring case.
TEST_F(SamplesTest, DatabaseMadeByTheWriter) {
  // File numbers 1 and 7 leave a gap in the list. ORDERS index 2 names fields 2, 3 and 1, so
  // CheckTable expects columns 2, 3, 1 shown and 1, 2, 0 hidden, with directions A, D, A. UPPER is
  // not compared, as ReadHeader keeps only the descending bit.
  const char* definitions[] = {
      "TABLE CUSTOMER\nROOT customer\nNUMBER 1\n"
      "FIELD CUSTOMER_ID NUMERIC 6.0\nFIELD NAME ASCII 30\nFIELD SINCE DATE\n"
      "FIELD CREDIT_LIMIT NUMERIC 8.2\nFIELD NOTES TEXT 256\n"
      "INDEX 1 CUSTOMER_ID\nINDEX 2 NAME UPPER, CUSTOMER_ID\n",
      "TABLE ORDERS\nROOT Orders\nNUMBER 7\n"
      "FIELD ORDER_ID NUMERIC 6.0\nFIELD CUSTOMER_ID NUMERIC 6.0\nFIELD ORDER_DATE DATE\n"
      "FIELD STATUS ASCII 10\n"
      "INDEX 1 ORDER_ID\nINDEX 2 CUSTOMER_ID, ORDER_DATE DESC, ORDER_ID\n",
  };
  TempDir db;
  for (const char* text : definitions) {
    dfapi::writer::TableDefinition table;
    std::string detail;
    ASSERT_EQ(dfapi::writer::ParseDefinition(text, &table, &detail), 0) << detail;
    ASSERT_EQ(dfapi::writer::CreateTable(db.path(), &table, &detail), 0) << detail;
  }
  CheckDatabase(db.path());
}
#endif

// Two sessions opened from two threads of the process each get their own
// copy of the engine: a record found through one is not in the other's
// buffer.
TEST_F(SamplesTest, SessionsOfTwoThreadsShareNoRecordBuffer) {
  TempDir tmp;
  // Has to be set before the sessions open, so that their engine copies land in the directory
  // searched at the end.
  Keys().SetVariable("TMPDIR", tmp.path());
  TempDir db;
  std::string source = SamplesDir() + "/carrental-df19";
  ASSERT_EQ(system(("cp -r '" + source + "/.' '" + db.path() + "/'").c_str()), 0);
  IsamSession* sessions[2] = {};
  IsamTable* tables[2] = {};
  for (int i = 0; i < 2; ++i) {
    // Joined at once, so the two opens run one after the other, on different threads. A failed
    // ASSERT leaves only the lambda, not the test, which is why the table pointers are checked
    // again after the loop.
    std::thread([&, i] {
      ASSERT_EQ(storage_test::Open(db.path(), &sessions[i], nullptr,
                                   storage_test::DefaultSettings(), {1, 1 + i}),
                0);
      ASSERT_EQ(storage::ISAMOpenTable(sessions[i], "clients", nullptr, true, &tables[i]), 0);
    }).join();
  }
  ASSERT_NE(tables[0], nullptr);
  ASSERT_NE(tables[1], nullptr);
  EXPECT_NE(sessions[0]->instance, sessions[1]->instance);
  EXPECT_TRUE(sessions[0]->instance->privateCopy);
  const storage::dataflex::DacApi& a = *sessions[0]->api;
  const storage::dataflex::DacApi& b = *sessions[1]->api;
  int file = tables[0]->fileNumber;
  // The buffer is cleared first so that the find does not start from an earlier record. The first
  // engine must then hold a record, while the second, where no find was made, must still report 0.
  ASSERT_EQ(a.dfFileClear(file), 0);
  ASSERT_EQ(a.dfRecordFind(file, 0, DF_FIND_GE), 0);
  EXPECT_GT(a.dfAttributeGetNumeric(file, 0, 0, DF_ATTR_CURRENT_RECORD), 0);
  EXPECT_EQ(b.dfAttributeGetNumeric(tables[1]->fileNumber, 0, 0, DF_ATTR_CURRENT_RECORD), 0);
  for (int i = 0; i < 2; ++i) {
    storage::ISAMCloseTable(tables[i]).IgnoreError();
    storage::ISAMClose(sessions[i]).IgnoreError();
  }
  // Only meaningful after both sessions are closed, since the copies exist while they are open.
  for (const std::string& name : Entries(tmp.path()))
    EXPECT_NE(name.rfind("APID", 0), 0u) << name << ": the copies are deleted at close";
}

// A failed open must leave the session pointer null and still fill in the message: the catalogue
// text of the code, then a second line with the path as it was passed.
TEST_F(SamplesTest, DatabaseWithoutFileList) {
  std::string source = SamplesDir() + "/dfdriver-dos3x";
  if (Entries(source).empty()) GTEST_SKIP() << "no dfdriver-dos3x sample";
  Keys().SetDriver("CollateCFGPath", collateDir.path());
  IsamSession* session = nullptr;
  std::string message;
  EXPECT_EQ(storage_test::Open(source, &session, &message), 74);
  EXPECT_EQ(session, nullptr);
  EXPECT_EQ(message,
            std::string(resources::CatalogueLine(74)) + "\nSupplied DFPath is [" + source + "]");
}

}  // namespace
