// Damaged copies of a small database: one table of cases, each made from a
// fresh fixture by changing a byte, cutting a file short or putting a FIFO or
// a device in place of a file. Every case is run through dftool and through
// the record engine's API; each must give its error, or the right rows with
// a notice, and never a wrong row or a hang.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "dfapi/dfapi.h"
#include "dfapi/format.h"

namespace {

namespace fs = std::filesystem;

// A status of -1 means that the command could not be started or did not exit normally. No case
// expects it, so it always shows as a failure.
struct Outcome {
  int status = -1;
  std::string out;
};

// Inside single quotes the shell treats only the quote itself specially, so each one closes the
// string, adds an escaped quote and reopens it: it's becomes 'it'\''s'.
std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Runs dftool with a time limit: a case that blocks fails instead of hanging.
Outcome Tool(const std::vector<std::string>& args, bool withStderr = true) {
  // When the limit expires, timeout itself exits with 124, which differs from the 0, 1 or 2 that
  // the cases expect.
  std::string cmd = "timeout 20 " + Quote(DFTOOL_PATH);
  for (const auto& a : args) cmd += " " + Quote(a);
  cmd += withStderr ? " 2>&1" : " 2>/dev/null";
  Outcome r;
  std::FILE* p = popen(cmd.c_str(), "r");
  if (!p) return r;
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  const int st = pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

// Reads in binary, so offsets into the string are file offsets. A file that cannot be opened gives
// an empty string.
std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void WriteAll(const fs::path& p, const std::string& data) {
  std::ofstream(p, std::ios::binary | std::ios::trunc) << data;
}

// A header that does not parse fails the test but does not stop it; the caller still gets the
// definition as far as it was filled.
dfapi::TableDef Header(const fs::path& dat) {
  const std::string h = ReadAll(dat);
  dfapi::TableDef def;
  std::string why;
  EXPECT_EQ(dfapi::ParseHeader(reinterpret_cast<const uint8_t*>(h.data()), h.size(), &def, &why), 0)
      << why;
  return def;
}

// Offset of the leaf entry of `index` that points at record r: the record's
// key followed by its 3-byte number.
size_t LeafEntry(const fs::path& dir, int index, uint32_t r) {
  const dfapi::TableDef def = Header(dir / "customer.dat");
  const std::string dat = ReadAll(dir / "customer.dat");
  const std::string ix = ReadAll(dir / ("customer.k" + std::to_string(index)));
  dfapi::Collation c;
  dfapi::StandardCollation(&c);
  // The search pattern is the key built from the record's own bytes, followed by the record number
  // in three bytes, low byte first: record 5 ends in 05 00 00.
  std::string entry(def.indexes[index].keyLength + 3, '\0');
  dfapi::BuildKey(def, index, c,
                  reinterpret_cast<const uint8_t*>(dat.data()) + dfapi::RecordOffset(def, r), r,
                  reinterpret_cast<uint8_t*>(entry.data()));
  for (int i = 0; i < 3; ++i) entry[def.indexes[index].keyLength + i] = char(r >> (8 * i));
  const size_t at = ix.find(entry);
  EXPECT_NE(at, std::string::npos) << "no leaf entry for record " << r;
  // Skips the key, so the caller gets the position of the record number and can overwrite the
  // pointer while leaving the key as it was.
  return at + def.indexes[index].keyLength;
}

// Overwrites in place and never changes the file's length, so a case tests the changed bytes
// alone. The assertion refuses a range that runs past the end, where replace() would make the file
// longer.
void SetBytes(const fs::path& p, size_t at, const std::string& bytes) {
  std::string data = ReadAll(p);
  ASSERT_LE(at + bytes.size(), data.size());
  data.replace(at, bytes.size(), bytes);
  WriteAll(p, data);
}

// Opening a FIFO for reading normally blocks until something opens it for writing, and nothing
// here does. A reader that opens the name without looking at its type first would hang.
void ReplaceWithFifo(const fs::path& p) {
  fs::remove(p);
  ASSERT_EQ(mkfifo(p.c_str(), 0600), 0);
}

// /dev/zero never reports an end of file, so code that reads this "file" to its end would never
// finish.
void ReplaceWithZeroDevice(const fs::path& p) {
  fs::remove(p);
  fs::create_symlink("/dev/zero", p);
}

// What reading a table through the engine gave: the CUSTOMER_ID of every
// record in the order of the index, the error that stopped the open or the
// scan, and the notices.
struct EngineScan {
  int openError = 0;
  int scanError = 0;
  std::vector<std::string> ids;
  std::string notices;
};

// Runs one whole engine session: initialize, point the search path at the folder, open, scan,
// deinitialize. Each call starts afresh, so the state of one damaged copy does not carry over to
// the next.
EngineScan ScanThroughEngine(const fs::path& dir, int index) {
  EngineScan s;
  EXPECT_EQ(dfInitialize("", dir.c_str()), 0u);
  EXPECT_EQ(dfAttributeSetString(0, 0, 0, DF_ATTR_DFPATH, dir.c_str()), 0);
  // Empties the engine's error queue into the notices. Number 42 is left out because it is how a
  // scan reports that there are no more records, which the loop below also takes as a normal end.
  auto drain = [&s] {
    int n = 0;
    char text[256];
    while (dfErrorGet(&n, text, sizeof text))
      if (n != 42) s.notices += std::to_string(n) + " " + text + "\n";
  };
  drain();
  int file = 0;
  s.openError = dfFileOpen("CUSTOMER", 0, &file);
  if (s.openError == 0) {
    // The scan starts from a cleared buffer, so the first GT find gives the first record of the
    // index and each later one the record after it.
    dfFileClear(file);
    int rc;
    while ((rc = dfRecordFind(file, index, DF_FIND_GT)) == 0) {
      char id[32], limit[32];
      // Field 6 is read only for its error: it is the CREDIT_LIMIT that some cases damage, and the
      // damage shows when the value is decoded.
      if (dfFieldGetString(file, 1, id, 0, sizeof id) == DF_FAIL16 ||
          dfFieldGetString(file, 6, limit, 0, sizeof limit) == DF_FAIL16) {
        s.scanError = dfErrorGetNumber();
        break;
      }
      // Reached only when both fields were read, so a record with an undecodable value never gets
      // into ids.
      s.ids.push_back(id);
    }
    // An error from reading a field is kept; otherwise any return code but 42 means that the scan
    // broke off early.
    if (s.scanError == 0 && rc != 42) s.scanError = rc;
  }
  drain();
  dfDeinitialize();
  return s;
}

// Builds one undamaged database per test with dftool itself. The cases work on copies of it, so it
// stays usable as the reference to compare with.
class DamagedFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tmp = getenv("TMPDIR");
    std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/dfdamage-XXXXXX";
    // mkdtemp writes the final name into the string's own buffer, so tmpl holds the real path
    // afterwards.
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
    intact_ = root_ / "intact";
    fs::create_directory(intact_);
    const std::string sample = DFTOOL_SAMPLE_DIR;
    for (const char* t : {"customers", "orders"}) {
      Outcome r = Tool({"create", intact_, sample + "/" + t + ".def"});
      ASSERT_EQ(r.status, 0) << r.out;
    }
    Outcome r = Tool({"import", intact_, "CUSTOMER", sample + "/customers.csv"});
    ASSERT_EQ(r.status, 0) << r.out;
    r = Tool({"import", intact_, "ORDERS", sample + "/orders.csv"});
    ASSERT_EQ(r.status, 0) << r.out;
  }
  void TearDown() override { fs::remove_all(root_); }

  // The name must be new for each call: fs::copy has no overwrite option here and would throw on
  // files that already exist.
  fs::path Copy(const std::string& name) {
    const fs::path d = root_ / name;
    fs::copy(intact_, d, fs::copy_options::recursive);
    return d;
  }

  fs::path root_, intact_;
};

// Expected rows of a case.
enum Rows {
  kSameRows,   // exactly the intact table's rows in the intact order
  kFewerRows,  // the intact rows up to where the file ends
  kNoRows,     // an error before any row
};

// One kind of damage with two sets of expectations: args, status and message are for dftool, while
// index, engineError and notice are for the engine. rows applies to the engine, and kSameRows also
// to a dftool dump.
struct DamageCase {
  const char* name;
  std::function<void(const fs::path& dir)> damage;
  std::vector<std::string> args;  // dftool arguments; "DIR" is the damaged copy
  // In the table, 2 goes with a command stopped by an error, 1 with a dump that worked around the
  // damage or a check that found it, and 0 with a describe or list that only mentions it.
  int status;                     // dftool's exit status
  const char* message;            // in dftool's output
  int index;                      // index the engine reads in
  int engineError;                // error of the open or scan, 0 = rows read
  Rows rows;
  const char* notice;  // in the engine's notices ("" none expected)
};

TEST_F(DamagedFiles, GiveTheirErrorNeverAWrongRow) {
  // The offsets are worked out once from the intact files; they hold for every copy because the
  // copies start out byte for byte the same.
  const dfapi::TableDef def = Header(intact_ / "customer.dat");
  const size_t rec2 = dfapi::RecordOffset(def, 2);
  // The fields array counts from 0 and field numbers from 1, so fields[5] is field 6, as the
  // expected message calls it.
  const size_t limitAt = rec2 + def.fields[5].offset;  // CREDIT_LIMIT of record 2
  const dfapi::TableDef orders = Header(intact_ / "orders.dat");
  ASSERT_GT(orders.recordsPerBlock, 1);
  // First byte after the last record of block 0. The expected message gives that block records
  // 0-20, so this is the header size plus 21 record lengths.
  const size_t fill = dfapi::kHeaderSize + size_t(orders.recordsPerBlock) * orders.recordLength;
  // Field 3 (CITY) of the header made to start where field 1 does.
  const size_t cityEntry = dfapi::hdr::kFieldTable + 2 * dfapi::hdr::kFieldEntry;
  const size_t cityAt = dfapi::RecordOffset(def, 3) + def.fields[2].offset;
  // A generator with a fixed seed, so each run writes the same garbage. Bits 16 to 23 are taken
  // because the low bits of such a generator repeat after a short period.
  auto garbage = [](size_t n) {
    std::string s(n, '\0');
    uint32_t x = 12345;
    for (char& c : s) c = char((x = x * 1103515245 + 12345) >> 16);
    return s;
  };
  const DamageCase cases[] = {
      {"numeric byte changed",
       [&](const fs::path& d) { SetBytes(d / "customer.dat", limitAt + 1, "\xAB"); },
       {"dump", "DIR", "CUSTOMER"},
       2,
       "(4116): table CUSTOMER, record 2, field 6 (CREDIT_LIMIT): the stored bytes are not a "
       "valid NUMERIC value",
       0,
       4116,
       kNoRows,
       ""},
      {"numeric byte changed, bad values listed",
       [&](const fs::path& d) { SetBytes(d / "customer.dat", limitAt + 1, "\xAB"); },
       {"dump", "DIR", "CUSTOMER", "--bad-values"},
       1,
       "record 2, field 6 (CREDIT_LIMIT)",
       0,
       4116,
       kNoRows,
       ""},
      {"two leaf pointers swapped",
       [](const fs::path& d) {
         // Record 5's key now leads to record 9 and the other way round. The number of entries
         // stays right and each record is still listed once, so only comparing keys with records
         // can show the fault.
         const size_t a = LeafEntry(d, 2, 5), b = LeafEntry(d, 2, 9);
         SetBytes(d / "customer.k2", a, std::string("\x09\x00\x00", 3));
         SetBytes(d / "customer.k2", b, std::string("\x05\x00\x00", 3));
       },
       {"dump", "DIR", "CUSTOMER", "--index", "2"},
       1,
       "index 2 of",
       2,
       0,
       kSameRows,
       "index 2 of"},
      {"a leaf pointer duplicated",
       [](const fs::path& d) {
         // 0x15 is 21: the entry of record 20 now points at record 21, which is then listed twice
         // while record 20 is not listed at all.
         SetBytes(d / "customer.k1", LeafEntry(d, 1, 20), std::string("\x15\x00\x00", 3));
       },
       {"dump", "DIR", "CUSTOMER", "--index", "1"},
       1,
       "index 1 of",
       1,
       0,
       kSameRows,
       "index 1 of"},
      {".DAT cut inside a record",
       [&](const fs::path& d) {
         // Seven bytes of record 25 remain, so 24 whole records are left of the 30 and the partial
         // one must not come out as a row.
         fs::resize_file(d / "customer.dat", dfapi::RecordOffset(def, 25) + 7);
       },
       {"dump", "DIR", "CUSTOMER"},
       1,
       "ends after record 24 of 30",
       0,
       0,
       kFewerRows,
       "ends after record 24 of 30"},
      {"index file is a FIFO",
       [](const fs::path& d) { ReplaceWithFifo(d / "customer.k1"); },
       {"dump", "DIR", "CUSTOMER", "--index", "1"},
       1,
       "customer.k1 is not a regular file",
       1,
       0,
       kSameRows,
       "customer.k1 is not a regular file"},
      {"index file is a FIFO: describe",
       [](const fs::path& d) { ReplaceWithFifo(d / "customer.k2"); },
       {"describe", "DIR", "CUSTOMER"},
       0,
       "customer.k2 is not a regular file",
       2,
       0,
       kSameRows,
       "customer.k2 is not a regular file"},
      {"index file is a FIFO: check",
       [](const fs::path& d) { ReplaceWithFifo(d / "customer.k2"); },
       {"check", "DIR"},
       1,
       "customer.k2 is not a regular file",
       1,
       0,
       kSameRows,
       ""},
      {"index file links to /dev/zero",
       [](const fs::path& d) { ReplaceWithZeroDevice(d / "customer.k1"); },
       {"describe", "DIR", "CUSTOMER"},
       0,
       "customer.k1 is not a regular file",
       1,
       0,
       kSameRows,
       "customer.k1 is not a regular file"},
      {".DAT is a FIFO",
       [](const fs::path& d) { ReplaceWithFifo(d / "customer.dat"); },
       {"dump", "DIR", "CUSTOMER"},
       2,
       "customer.dat is not a regular file",
       0,
       75,
       kNoRows,
       ""},
      {".TAG of control bytes",
       [](const fs::path& d) { WriteAll(d / "customer.tag", std::string("ID\n\x01\x02\x03\n")); },
       {"describe", "DIR", "CUSTOMER"},
       2,
       "line 2 holds a control character",
       0,
       62,
       kNoRows,
       ""},
      {"field offset points into another field",
       [&](const fs::path& d) {
         SetBytes(d / "customer.dat", cityEntry, std::string("\x01\x00", 2));
       },
       {"dump", "DIR", "CUSTOMER"},
       2,
       "field 3 shares bytes with field 1",
       0,
       4124,
       kNoRows,
       ""},
      {"control byte inside an ASCII value",
       [&](const fs::path& d) { SetBytes(d / "customer.dat", cityAt + 1, "\x01"); },
       {"check", "DIR", "CUSTOMER"},
       1,
       "record 3: ASCII field CITY holds byte 0x01 at position 2",
       0,
       0,
       kSameRows,
       ""},
      {"fill byte of a record block not zero",
       [&](const fs::path& d) { SetBytes(d / "orders.dat", fill + 3, "A"); },
       {"check", "DIR", "ORDERS"},
       1,
       "block 0 (records 0-20): fill byte at file offset",
       0,
       0,
       kSameRows,
       ""},
      {"file list of garbage",
       [&](const fs::path& d) { WriteAll(d / "filelist.cfg", garbage(10 * 128)); },
       {"list", "DIR"},
       0,
       "is skipped",
       1,
       0,
       kSameRows,
       "is skipped"},
      {"file list too short for any entry",
       [&](const fs::path& d) { WriteAll(d / "filelist.cfg", std::string(100, '\0')); },
       {"list", "DIR"},
       0,
       "too few for any entry",
       1,
       0,
       kSameRows,
       "too few for any entry"},
      {".TAG with more names than fields",
       [](const fs::path& d) {
         std::string names;
         for (int i = 1; i <= 40; ++i) names += "NAME" + std::to_string(i) + "\r\n";
         WriteAll(d / "customer.tag", names);
       },
       {"dump", "DIR", "CUSTOMER"},
       2,
       "more names than the table's 7 fields",
       0,
       62,
       kNoRows,
       ""},
  };
  const EngineScan intact[3] = {ScanThroughEngine(intact_, 0), ScanThroughEngine(intact_, 1),
                                ScanThroughEngine(intact_, 2)};
  // Without this check an empty baseline would match an empty result, and the comparisons below
  // would pass while testing nothing.
  ASSERT_EQ(intact[0].ids.size(), 30u) << intact[0].notices;
  int n = 0;
  for (const DamageCase& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path d = Copy("case" + std::to_string(++n));
    c.damage(d);
    std::vector<std::string> args = c.args;
    for (auto& a : args)
      if (a == "DIR") a = d.string();
    const Outcome r = Tool(args);
    EXPECT_EQ(r.status, c.status) << r.out;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
    if (c.rows == kSameRows && args[0] == "dump") {
      // Run a second time without standard error, since the notices would otherwise be mixed into
      // the rows being compared.
      const Outcome rows = Tool(args, false);
      std::vector<std::string> plain = {"dump", intact_.string(), "CUSTOMER"};
      // Carries over what follows the table name, so both dumps use the same order: for the
      // swapped pointers, --index 2.
      for (size_t i = 3; i < args.size(); ++i) plain.push_back(args[i]);
      EXPECT_EQ(rows.out, Tool(plain, false).out) << "dftool dumped other rows";
    }

    // The engine reads CUSTOMER in every case, which is why damage to ORDERS or to the file list
    // still expects all of its rows.
    const EngineScan s = ScanThroughEngine(d, c.index);
    const std::vector<std::string>& want = intact[c.index].ids;
    EXPECT_EQ(s.openError ? s.openError : s.scanError, c.engineError) << s.notices;
    switch (c.rows) {
      case kSameRows:
        EXPECT_EQ(s.ids, want);
        break;
      case kFewerRows:
        // Must hold before std::equal runs, because that call takes its length from ids alone and
        // would read past the end of a shorter want.
        ASSERT_LT(s.ids.size(), want.size());
        EXPECT_TRUE(std::equal(s.ids.begin(), s.ids.end(), want.begin()));
        break;
      case kNoRows:
        EXPECT_LE(s.ids.size(), 1u);  // a row before the damaged one is fine
        break;
    }
    EXPECT_NE(s.notices.find(c.notice), std::string::npos) << s.notices;
  }
}

}  // namespace
