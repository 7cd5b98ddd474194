// dftool run as a program: every sample table described, dumped and checked,
// tables created and loaded from CSV, and its refusals.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/samples.h"
#include "tools/csv.h"

namespace {

namespace fs = std::filesystem;

// The status stays -1 when the command could not be started or did not exit normally, so it cannot
// be mistaken for one of dftool's own exit codes.
struct Outcome {
  int status = -1;
  std::string out;  // standard output and standard error
};

// Makes one shell word of any text. A quote inside it closes the string, adds an escaped quote and
// reopens it: a'b becomes 'a'\''b'.
std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Runs a shell command line; `out` gets stdout (and stderr when merged).
Outcome Shell(const std::string& cmd) {
  Outcome r;
  std::FILE* p = popen(cmd.c_str(), "r");
  if (!p) return r;
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  // The output has been read to its end by now. Closing the pipe earlier could kill a command that
  // was still writing and change its status.
  int st = pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

// Each argument is quoted by itself, while the redirection is added unquoted so that the shell
// acts on it. Tests that parse or compare rows drop standard error to keep notices out of them.
Outcome Tool(const std::vector<std::string>& args, bool withStderr = true) {
  std::string cmd = Quote(DFTOOL_PATH);
  for (const auto& a : args) cmd += " " + Quote(a);
  return Shell(cmd + (withStderr ? " 2>&1" : " 2>/dev/null"));
}

// Reads in binary because the tests compare whole files byte for byte. A file that cannot be
// opened gives an empty string.
std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Parses CSV text into rows of fields.
std::vector<std::vector<std::string>> Rows(const std::string& text) {
  std::vector<std::vector<std::string>> rows;
  // The stream reads the string's own memory without a copy. Mode "r" never writes to it, which is
  // what makes the const_cast acceptable, and text must outlive the stream.
  std::FILE* f = fmemopen(const_cast<char*>(text.data()), text.size(), "r");
  if (!f) return rows;
  dftool::CsvReader csv(f);
  std::vector<std::string> fields;
  // The number of values in the current row. The vector may hold more than that, so only the first
  // n are copied out.
  size_t n = 0;
  while (csv.Next(&fields, &n)) rows.emplace_back(fields.begin(), fields.begin() + n);
  // Next() also stops at malformed CSV, so this tells a clean end of the text from a broken row.
  EXPECT_EQ(csv.error(), "");
  std::fclose(f);
  return rows;
}

class DftoolTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(tmp_.ok()); }
  test_support::TempDir tmp_{"dftool"};
  // Initialized from tmp_, so it must stay declared after it: members are initialized in the order
  // of their declaration.
  std::string dir_ = tmp_.path();
};

// Expected state of one sample table. Indexes are numbered from 1 to `indexes`, and each number in
// `disagreeing` must be among them.
struct SampleTable {
  const char* folder;
  const char* table;
  uint32_t live;
  int indexes;
  std::vector<int> disagreeing;  // indexes whose keys need another collating table
};

const SampleTable kSampleTables[] = {
    {"carrental-df19", "Clients", 5, 3, {2, 3}},
    {"carrental-df19", "CarRental_System", 1, 0, {}},
    {"carrental-df19", "Cars", 5, 4, {2, 3, 4}},
    {"carrental-df19", "RentalCards", 5, 2, {}},
    {"carrental-df19", "RentedCars", 3, 3, {}},
    {"carrental-df19", "CodeType", 0, 1, {}},
    {"carrental-df19", "CodeMast", 0, 1, {}},
    {"cardealership-df20", "Cars", 8, 6, {}},
    {"cardealership-df20", "WebAppServerProps", 36, 2, {}},
    {"projectbilling-customer", "Customer", 102, 6, {}},
    {"ferroflex-devdata", "dev_data", 10, 0, {}},
};

// Dumps each table once for index 0 and once for each of its indexes. The first dump is the
// reference, and the others must list the same records.
TEST(DftoolSamples, DescribesDumpsAndChecksEverySampleTable) {
  DF_SAMPLE_COPY(samples, "");
  for (const auto& t : kSampleTables) {
    SCOPED_TRACE(std::string(t.folder) + " " + t.table);
    const std::string dir = samples / t.folder;
    Outcome d = Tool({"describe", dir, t.table});
    ASSERT_EQ(d.status, 0) << d.out;
    EXPECT_NE(d.out.find("Records: " + std::to_string(t.live) + " live"), std::string::npos)
        << d.out;
    // Every column named in the .TAG file is described.
    std::vector<std::vector<std::string>> all;
    for (int ix = 0; ix <= t.indexes; ++ix) {
      // An index that disagrees is passed over: the rows are the same, in
      // the order of the records' own keys, and the dump says so (exit 1).
      const bool disagrees = std::count(t.disagreeing.begin(), t.disagreeing.end(), ix) > 0;
      // Standard error is dropped because the result is parsed as CSV, and a notice about a
      // disagreeing index would count as a row.
      Outcome r = Tool({"dump", dir, t.table, "--index", std::to_string(ix)}, false);
      ASSERT_EQ(r.status, disagrees ? 1 : 0) << "index " << ix;
      auto rows = Rows(r.out);
      // One row more than the live records, for the line of column names.
      ASSERT_EQ(rows.size(), t.live + 1u) << "index " << ix;
      for (const auto& name : rows[0]) EXPECT_NE(d.out.find(name), std::string::npos) << name;
      // Sorts everything below the column names, because each index gives its own order. The
      // comparison is therefore about which records are listed and not about their sequence.
      std::sort(rows.begin() + 1, rows.end());
      if (ix == 0)
        all = rows;
      else
        EXPECT_EQ(rows, all) << "index " << ix << " lists other records";
    }
    Outcome c = Tool({"check", dir, t.table});
    // One disagreeing index is enough to make the check of the whole table exit with 1.
    EXPECT_EQ(c.status, t.disagreeing.empty() ? 0 : 1) << c.out;
    for (int ix = 1; ix <= t.indexes; ++ix) {
      // For Clients the check must report "index 1: ok", but "index 2: DISAGREES" and the same for
      // index 3.
      const bool bad = std::count(t.disagreeing.begin(), t.disagreeing.end(), ix) > 0;
      EXPECT_NE(c.out.find("index " + std::to_string(ix) + (bad ? ": DISAGREES" : ": ok")),
                std::string::npos)
          << c.out;
    }
  }
}

TEST(DftoolSamples, DumpDecodesEveryFieldType) {
  DF_SAMPLE_COPY(sample, "ferroflex-devdata");
  Outcome r = Tool({"dump", sample.path(), "dev_data"}, false);
  ASSERT_EQ(r.status, 0);
  auto rows = Rows(r.out);
  // Ten records and the row of column names, so rows[1] is the first record.
  ASSERT_EQ(rows.size(), 11u);
  // Values the table's author loaded (its JSON file).
  const std::vector<std::string> first = {"5823",
                                          "76658392309.63",
                                          "891706820876.80000000",
                                          "2010-01-31",
                                          "Executive news bit.",
                                          "Yes accept check tough president.",
                                          "49266BFD6B36D8999A14C228AF0F6D593656868F85EEB343E3"};
  EXPECT_EQ(rows[1], first);
  EXPECT_EQ(rows[2][1], "-408278011587.10");
  EXPECT_EQ(rows[2][3], "2010-10-23");
}

// Builds the sample database with its own script, then sends each table through dump, create,
// import and dump again. The two dumps must be equal, in record order and in the order of both
// indexes.
TEST_F(DftoolTest, SampleDatabaseRoundTripsThroughCsv) {
  Outcome make = Shell(Quote(std::string(DFTOOL_SAMPLE_DIR) + "/make-sample.sh") + " " +
                       Quote(dir_) + " " + Quote(DFTOOL_PATH) + " 2>&1");
  ASSERT_EQ(make.status, 0) << make.out;
  EXPECT_NE(make.out.find("CUSTOMER: ok (30 live records"), std::string::npos) << make.out;
  EXPECT_NE(make.out.find("ORDERS: ok (60 live records"), std::string::npos) << make.out;

  // Dump, load the dump into a fresh copy of each table, dump again.
  const std::string copy = dir_ + "/copy";
  fs::create_directory(copy);
  for (const char* t : {"customers", "orders"}) {
    SCOPED_TRACE(t);
    const std::string def = std::string(DFTOOL_SAMPLE_DIR) + "/" + t + ".def";
    const std::string table = std::string(t) == "orders" ? "ORDERS" : "CUSTOMER";
    ASSERT_EQ(Tool({"create", copy, def}).status, 0);
    Outcome first = Tool({"dump", dir_, table}, false);
    ASSERT_EQ(first.status, 0);
    const std::string csv = dir_ + "/" + t + ".csv";
    // The stream is a temporary that closes at the end of this statement, so the file is complete
    // before the import reads it.
    std::ofstream(csv, std::ios::binary) << first.out;
    Outcome imp = Tool({"import", copy, table, csv});
    ASSERT_EQ(imp.status, 0) << imp.out;
    Outcome second = Tool({"dump", copy, table}, false);
    EXPECT_EQ(second.out, first.out);
    for (const char* ix : {"1", "2"})
      EXPECT_EQ(Tool({"dump", copy, table, "--index", ix}, false).out,
                Tool({"dump", dir_, table, "--index", ix}, false).out);
  }
  // Quotes, commas and line breaks survived.
  const std::string customers = Tool({"dump", copy, "CUSTOMER"}, false).out;
  // CSV doubles a quote inside a quoted field, so the name Dunn "The Baker" appears in this form.
  EXPECT_NE(customers.find("\"Dunn \"\"The Baker\"\"\""), std::string::npos);
  // The line break inside the quoted field must come back as the same two bytes, CR and LF, and
  // must not end the row.
  EXPECT_NE(customers.find("\"Prefers e-mail,\r\nnever phone.\""), std::string::npos);
}

TEST_F(DftoolTest, ImportsAHundredThousandRowsThatPassTheCheck) {
  std::ofstream(dir_ + "/big.def") << "TABLE BIG\nMAXRECORDS 200000\n"
                                      "FIELD ID NUMERIC 8.0\nFIELD NAME ASCII 24\n"
                                      "FIELD DAY DATE\nFIELD AMOUNT NUMERIC 10.2\n"
                                      "FIELD NOTE TEXT 48\n"
                                      "INDEX 1 ID\nINDEX 2 NAME UPPER, ID\n"
                                      "INDEX 3 DAY DESC, AMOUNT, ID\n";
  {
    // The inner block closes the stream before dftool runs; otherwise the last rows could still be
    // in its buffer.
    std::ofstream csv(dir_ + "/big.csv", std::ios::binary);
    csv << "ID,NAME,DAY,AMOUNT,NOTE\n";
    char line[160];
    for (int i = 0; i < 100000; ++i) {
      // Scatters the IDs so that index 1 is not loaded in key order: i = 24 gives 972072 and i =
      // 25 gives 12572. They never repeat, because 1000003 is a prime larger than the number of
      // rows. The product passes four thousand million, too much for a 32-bit int, hence the cast.
      const long id = static_cast<long>(i) * 40503 % 1000003;
      // For i = 1 the line is 40503,Name 00007 b,1951-02-02,1.01,"n, 1". Days stop at 28 so that
      // every month is valid, every ninth amount is negative, and the note has a comma that needs
      // its quotes.
      std::snprintf(line, sizeof line, "%ld,Name %05d %c,%04d-%02d-%02d,%s%d.%02d,\"n, %d\"\n", id,
                    (i * 7) % 99991, 'a' + i % 26, 1950 + i % 80, i % 12 + 1, i % 28 + 1,
                    i % 9 ? "" : "-", i % 100000, i % 100, i);
      csv << line;
    }
  }
  ASSERT_EQ(Tool({"create", dir_, dir_ + "/big.def"}).status, 0);
  Outcome imp = Tool({"import", dir_, "BIG", dir_ + "/big.csv"});
  ASSERT_EQ(imp.status, 0) << imp.out;
  EXPECT_NE(imp.out.find("imported 100000 rows"), std::string::npos) << imp.out;
  Outcome c = Tool({"check", dir_, "BIG"});
  EXPECT_EQ(c.status, 0) << c.out;
  EXPECT_NE(c.out.find("BIG: ok (100000 live records"), std::string::npos) << c.out;
  Outcome d = Tool({"describe", dir_, "BIG"});
  EXPECT_NE(d.out.find("100000 entries"), std::string::npos) << d.out;
  // Progress of the long work goes to a terminal only: none above (a pipe),
  // and the check's passes on a terminal (script gives it one).
  for (const Outcome* piped : {&imp, &c}) EXPECT_EQ(piped->out.find('\r'), std::string::npos);
  // Two shells read this command. The inner quotes are for the one that script starts and the
  // outer ones for the one started here. With -e, script passes on the exit status of dftool, and
  // /dev/null takes its transcript.
  Outcome tty = Shell("script -qec " +
                      Quote(Quote(DFTOOL_PATH) + " check " + Quote(dir_) + " BIG") + " /dev/null");
  EXPECT_EQ(tty.status, 0) << tty.out;
  // The carriage return puts each report over the one before. The table must hold more than 65536
  // records for this report to appear at all.
  EXPECT_NE(tty.out.find("\rchecking records: 65536 of 100000"), std::string::npos) << tty.out;
  EXPECT_NE(tty.out.find("\rchecking index 3: 65536 of 100000"), std::string::npos) << tty.out;
}

// check --repair: an index that disagrees with the records is listed, and
// rebuilt only when --yes confirms it; the other index files stay as they
// were; faults of the records themselves are left alone.
TEST_F(DftoolTest, CheckRepairRebuildsWrongIndexesOnlyWhenConfirmed) {
  std::ofstream(dir_ + "/t.def") << "TABLE T\nFIELD ID NUMERIC 4.0\nFIELD NAME ASCII 8\n"
                                    "INDEX 1 ID\nINDEX 2 NAME, ID\n";
  {
    std::ofstream csv(dir_ + "/t.csv");
    csv << "ID,NAME\n";
    // 7919 and 1000 have no common factor, so the 300 names are all different: n919, n838, n757
    // and so on.
    for (int i = 1; i <= 300; ++i) csv << i << ",n" << (i * 7919) % 1000 << "\n";
  }
  ASSERT_EQ(Tool({"create", dir_, dir_ + "/t.def"}).status, 0);
  ASSERT_EQ(Tool({"import", dir_, "T", dir_ + "/t.csv"}).status, 0);
  const std::string k1 = ReadFile(dir_ + "/t.k1"), k2 = ReadFile(dir_ + "/t.k2");
  std::string bad = k2;
  // XOR with a value other than zero always changes the byte, whatever it was before.
  bad[0] ^= 0x5A;  // the root's free-space field
  std::ofstream(dir_ + "/t.k2", std::ios::binary) << bad;

  Outcome listed = Tool({"check", dir_, "T", "--repair"});
  EXPECT_EQ(listed.status, 1) << listed.out;
  EXPECT_NE(listed.out.find("index 2 would be rebuilt"), std::string::npos) << listed.out;
  // Without --yes the command only says what it would do, so the damaged file must still be there
  // unchanged.
  EXPECT_EQ(ReadFile(dir_ + "/t.k2"), bad);

  // No table is named here, so the repair covers the whole folder.
  Outcome repaired = Tool({"check", dir_, "--repair", "--yes"});
  EXPECT_EQ(repaired.status, 0) << repaired.out;
  EXPECT_NE(repaired.out.find("index 2 rebuilt"), std::string::npos) << repaired.out;
  EXPECT_EQ(ReadFile(dir_ + "/t.k1"), k1);
  // The rebuilt index must equal the one the import wrote, byte for byte, and not merely pass the
  // check.
  EXPECT_EQ(ReadFile(dir_ + "/t.k2"), k2);
  EXPECT_FALSE(fs::exists(dir_ + "/t.k2.jbk"));
  EXPECT_EQ(Tool({"check", dir_}).status, 0);

  // A control byte in a record: no index rebuild mends that.
  std::string dat = ReadFile(dir_ + "/t.dat");
  // Row 1 has the name n919, since 1 * 7919 % 1000 is 919, and no other row has it. The byte
  // changed below is therefore inside that record's NAME.
  const size_t at = dat.find("n919");  // record 1
  ASSERT_NE(at, std::string::npos);
  dat[at + 1] = '\x01';
  std::ofstream(dir_ + "/t.dat", std::ios::binary) << dat;
  Outcome records = Tool({"check", dir_, "T", "--repair", "--yes"});
  EXPECT_EQ(records.status, 1) << records.out;
  EXPECT_NE(records.out.find("not repaired: the records themselves"), std::string::npos)
      << records.out;
  // Even with --yes, the repair must leave the record data exactly as it found it.
  EXPECT_EQ(ReadFile(dir_ + "/t.dat"), dat);
}

// An import killed at any instant: the next command finds the table with
// exactly the old rows or exactly the new ones, passing the check, and no
// half-written index file left.
TEST_F(DftoolTest, KilledImportLeavesTheOldRowsOrTheNew) {
  std::ofstream(dir_ + "/k.def") << "TABLE K\nMAXRECORDS 100000\n"
                                    "FIELD ID NUMERIC 8.0\nFIELD NAME ASCII 24\n"
                                    "INDEX 1 ID\nINDEX 2 NAME UPPER, ID\n";
  // Writes `count` rows with consecutive IDs starting at `from`. The old file has 1 to 1000 and
  // the new one 1001 to 61000, so no keys clash and the table can only hold 1000 or 61000 records.
  auto rows = [&](const std::string& path, int from, int count) {
    std::ofstream csv(path, std::ios::binary);
    csv << "ID,NAME\n";
    for (int i = from; i < from + count; ++i) csv << i << ",name " << (i * 7919) % 100003 << "\n";
  };
  rows(dir_ + "/old.csv", 1, 1000);
  rows(dir_ + "/new.csv", 1001, 60000);
  ASSERT_EQ(Tool({"create", dir_, dir_ + "/k.def"}).status, 0);
  ASSERT_EQ(Tool({"import", dir_, "K", dir_ + "/old.csv"}).status, 0);
  // The table as it is with the old rows only. It is kept in a subfolder, out of reach of the
  // search for leftover files, which does not go into folders.
  const std::string pristine = dir_ + "/pristine";
  fs::create_directories(pristine);
  for (const char* name : {"k.dat", "k.k1", "k.k2"})
    fs::copy_file(dir_ + "/" + name, pristine + "/" + name);
  // A fixed seed gives the same delays on each run, though how far an import gets in that time
  // depends on the machine.
  unsigned seed = 5150;
  int kept = 0, undone = 0;
  for (int round = 0; round < 12; ++round) {
    // Forks and runs dftool directly, without a shell, so that the process killed below is the
    // import itself.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      const std::string tool = DFTOOL_PATH, csv = dir_ + "/new.csv";
      freopen("/dev/null", "w", stdout);
      execl(tool.c_str(), tool.c_str(), "import", dir_.c_str(), "K", csv.c_str(),
            static_cast<char*>(nullptr));
      // Reached only if execl fails. The child must end here, or it would go on with the test as a
      // second process in the same folder.
      _exit(127);
    }
    seed = seed * 1103515245u + 12345u;
    // Waits between 20 and just under 420 milliseconds, to hit the import at different stages.
    usleep(20000 + (seed >> 8) % 400000);
    kill(child, SIGKILL);
    int status = 0;
    // The killed process must be gone before the check opens its files. Until this call its number
    // cannot be given to another process, so the kill is harmless even when the import had already
    // finished.
    waitpid(child, &status, 0);
    Outcome c = Tool({"check", dir_, "K"});
    ASSERT_EQ(c.status, 0) << "round " << round << ": " << c.out;
    // The opening bracket is part of the pattern, so 1000 cannot match the end of 61000.
    const bool old = c.out.find("K: ok (1000 live records") != std::string::npos;
    const bool all = c.out.find("K: ok (61000 live records") != std::string::npos;
    ASSERT_TRUE(old || all) << "round " << round << ": " << c.out;
    for (const auto& e : fs::directory_iterator(dir_))
      ASSERT_NE(e.path().extension(), ".tmp") << e.path();
    if (all) {
      ++kept;
      // Back to the old rows for the next round.
      for (const char* name : {"k.dat", "k.k1", "k.k2"})
        fs::copy_file(pristine + "/" + name, dir_ + "/" + name,
                      fs::copy_options::overwrite_existing);
    } else {
      // Nothing to restore: the table already holds the old rows for the next round.
      ++undone;
    }
  }
  // If every import had finished before its kill, the test would have shown nothing about
  // interrupted ones. The opposite, no import finishing in time, is accepted.
  EXPECT_GT(undone, 0);
}

// Each bad file must be refused as a whole. In the first three cases row 3,c is valid and comes
// before the bad one, so an import that stored rows as it read them would be caught.
TEST_F(DftoolTest, FailedImportsChangeNothing) {
  std::ofstream(dir_ + "/t.def") << "TABLE T\nFIELD ID NUMERIC 4.0\nFIELD NAME ASCII 5\n"
                                    "INDEX 1 ID\n";
  ASSERT_EQ(Tool({"create", dir_, dir_ + "/t.def"}).status, 0);
  std::ofstream(dir_ + "/ok.csv") << "ID,NAME\n1,a\n2,b\n";
  ASSERT_EQ(Tool({"import", dir_, "T", dir_ + "/ok.csv"}).status, 0);
  const std::string dat = ReadFile(dir_ + "/t.dat"), k1 = ReadFile(dir_ + "/t.k1");
  const struct {
    const char* csv;
    const char* message;
  } cases[] = {
      {"ID,NAME\n3,c\n4,toolong\n", "line 3, field NAME"},
      {"ID,NAME\n3,c\nx,d\n", "line 3, field ID"},
      {"ID,NAME\n3,c\n1,dup\n", "the same key"},
      {"ID,COLOUR\n3,c\n", "'COLOUR' names no field"},
      {"ID,NAME\n3\n", "line 2: 1 values, 2 expected"},
      {"ID,NAME\n3,\"c\n", "quoted field not closed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.csv);
    std::ofstream(dir_ + "/bad.csv", std::ios::trunc) << c.csv;
    Outcome r = Tool({"import", dir_, "T", dir_ + "/bad.csv"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
    // Comparing the bytes of both files is stricter than counting records: a changed header or
    // index page would show too.
    EXPECT_EQ(ReadFile(dir_ + "/t.dat"), dat);
    EXPECT_EQ(ReadFile(dir_ + "/t.k1"), k1);
  }
}

// Indexes built with a collating table other than the one given are not
// rebuilt (their programs would see a new order) unless forced.
TEST_F(DftoolTest, KeepsIndexesOfAnotherCollatingOrder) {
  const fs::path sample = test_support::SamplePath("carrental-df19");
  if (sample.empty())
    GTEST_SKIP() << "no sample carrental-df19 (looked in " << test_support::SamplesLookedAt()
                 << ")";
  // The original sample is only read; all commands below work on this copy in the temporary
  // folder.
  test_support::CopyTree(sample, dir_);
  const std::string dat = ReadFile(dir_ + "/clients.dat"), k2 = ReadFile(dir_ + "/clients.k2");
  std::ofstream(dir_ + "/rows.csv") << "Client_ID\n99\n";
  // Both commands would write keys in the standard order into an index sorted in another one, so
  // both must refuse with the same message and leave the files alone.
  const std::vector<std::string> refused[] = {{"reindex", dir_, "Clients"},
                                              {"import", dir_, "Clients", dir_ + "/rows.csv"}};
  for (const auto& args : refused) {
    SCOPED_TRACE(args[0]);
    Outcome r = Tool(args);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.out.find("index 2 of Clients was built with another collating table"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(ReadFile(dir_ + "/clients.dat"), dat);
    EXPECT_EQ(ReadFile(dir_ + "/clients.k2"), k2);
  }
  // Forced, the rebuilt indexes agree with the standard order.
  ASSERT_EQ(Tool({"reindex", dir_, "Clients", "--force"}).status, 0);
  // The sample as delivered fails this check on indexes 2 and 3; after the forced rebuild it must
  // pass.
  Outcome c = Tool({"check", dir_, "Clients"});
  EXPECT_EQ(c.status, 0) << c.out;
}

// An existing table is never replaced without --force. With it the result must be the same bytes
// again, so the output depends on nothing left from the first run.
TEST_F(DftoolTest, CollateWritesTheStandardTableOnce) {
  Outcome r = Tool({"collate", dir_});
  ASSERT_EQ(r.status, 0) << r.out;
  const std::string written = ReadFile(fs::path(dir_) / "collate.cfg");
  EXPECT_NE(written.find("TEXT \"@AaBbCc"), std::string::npos) << written;
  r = Tool({"collate", dir_});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.out.find("collate.cfg exists (--force replaces it"), std::string::npos) << r.out;
  EXPECT_EQ(Tool({"collate", dir_, "--force"}).status, 0);
  EXPECT_EQ(ReadFile(fs::path(dir_) / "collate.cfg"), written);
}

// Each wrong call must exit with 2 and name its cause. Table T is never created, so the two dump
// cases also show that options are checked before the table is opened.
TEST_F(DftoolTest, RefusesBadUsage) {
  std::ofstream(dir_ + "/bad.def") << "TABLE T\nFIELD A ASCII 300\n";
  std::ofstream(dir_ + "/bad.cfg") << "/ two lines\nRANGE 0 300\n";
  // The messages are std::string here because some of them contain the path of the temporary
  // folder. none.cfg and none.def are deliberately never written.
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{}, "usage:"},
      {{"frobnicate", dir_}, "unknown command"},
      {{"describe", dir_}, "describe takes one table"},
      {{"dump", dir_, "T", "--index", "16"}, "--index takes 0-15"},
      {{"dump", dir_, "T", "--bogus"}, "unknown option"},
      {{"check", dir_, "--collate", dir_ + "/none.cfg"}, "cannot open collating table"},
      {{"check", dir_, "--collate", dir_ + "/bad.cfg"},
       "(30): " + dir_ + "/bad.cfg: collating table line 2: "},
      {{"list", dir_}, "Can't open"},  // no FILELIST.CFG (74)
      {{"create", dir_, dir_ + "/bad.def"}, "line 2: ASCII length must be 1-255"},
      {{"create", dir_, dir_ + "/none.def"}, "Can't open input file (33): " + dir_ + "/none.def"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    Outcome r = Tool(c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
  }
}

}  // namespace
