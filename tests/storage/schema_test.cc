// Index changes through the storage layer on the real engine: CREATE INDEX,
// DROP INDEX and SP_REINDEX with their refusals, a rebuild stopped from
// outside, and a process killed in the middle of one.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "storage/dataflex/dac_api.h"
#include "tests/storage/real_engine.h"

namespace {

using storage::IsamTable;
using storage::MessageId;
using storage_test::ReadFile;
using storage_test::TempDir;

constexpr char kParts[] =
    "TABLE PARTS\nROOT parts\nNUMBER 1\n"
    "FIELD ID NUMERIC 4.0\nFIELD NAME ASCII 6\nFIELD PRICE NUMERIC 6.2\n"
    "INDEX 1 ID\nINDEX 2 NAME UPPER, ID\n";
constexpr char kBins[] =
    "TABLE BINS\nROOT bins\nNUMBER 2\nFIELD BIN NUMERIC 4.0\nFIELD ROW ASCII 2\nINDEX 1 BIN\n";

std::string Csv() {
  std::string csv = "ID,NAME,PRICE\n";
  const char* names[] = {"bolt", "nut", "gear", "axle", "cog"};
  for (int i = 1; i <= 60; ++i)
    csv += std::to_string(i) + "," + names[i % 5] + "," + std::to_string((i * 37) % 90) + ".5\n";
  return csv;
}

class SchemaTest : public storage_test::RealEngineTest {
 protected:
  void SetUp() override {
    storage_test::RealEngineTest::SetUp();
    if (IsSkipped()) return;
    storage_test::MakeDatabase(db, {kParts, kBins},
                               {{"PARTS", Csv()}, {"BINS", "BIN,ROW\n3,a\n1,b\n2,c\n"}});
    OpenSession(db.path());
  }
  // The table's files as they are now.
  std::map<std::string, std::string> Files(const std::string& root) {
    std::map<std::string, std::string> out;
    for (const char* ext : {".dat", ".k1", ".k2", ".k3", ".k4", ".jnl"}) {
      std::string text = ReadFile(db / (root + ext));
      if (!text.empty() || access((db / (root + ext)).c_str(), F_OK) == 0) out[root + ext] = text;
    }
    return out;
  }
  std::string Check() {
    int status = 0;
    std::string out = storage_test::Run(
        std::string(DFTOOL_PATH) + " check " + storage_test::Quote(db.path()) + " 2>&1", &status);
    return status == 0 ? "ok" : out;
  }
  // Column 3 (PRICE) of every record in the order of an index, read by dftool.
  std::vector<std::string> Prices(int index) {
    std::vector<std::string> out;
    for (const auto& r : storage_test::Dump(db.path(), "PARTS", index)) out.push_back(r[2]);
    return out;
  }
  long Attribute(IsamTable* t, int item, int sub, int attribute) {
    return session->api->dfAttributeGetNumeric(t->fileNumber, item, sub, attribute);
  }
  TempDir db;
};

TEST_F(SchemaTest, CreateAndDropLeaveTheOtherIndexFilesAsTheyWere) {
  IsamTable* t = OpenTable("PARTS");
  ASSERT_NE(t, nullptr);
  const auto before = Files("parts");
  // Columns: 0 RECORD_NUMBER, 1 ID, 2 NAME, 3 PRICE.
  const int16_t columns[] = {3, 2};
  const bool descending[] = {true, false};
  ASSERT_EQ(storage::ISAMCreateIndex(t, "index3", false, 2, columns, descending), 0);
  // Not unique: the record number is the last of three segments.
  EXPECT_EQ(Attribute(t, 3, 0, DF_ATTR_INDEX_SEGMENTS), 3);
  EXPECT_EQ(Attribute(t, 3, 1, DF_ATTR_SEGMENT_FIELD), 3);
  EXPECT_EQ(Attribute(t, 3, 1, DF_ATTR_SEGMENT_DESCENDING), 1);
  EXPECT_EQ(Attribute(t, 3, 2, DF_ATTR_SEGMENT_FIELD), 2);
  EXPECT_EQ(Attribute(t, 3, 3, DF_ATTR_SEGMENT_FIELD), 0);
  EXPECT_EQ(t->indexes[3].count, 3);
  EXPECT_EQ(t->indexes[3].directions[0], 'D');
  EXPECT_EQ(Check(), "ok");
  std::vector<std::string> prices = Prices(3);
  ASSERT_EQ(prices.size(), 60u);
  for (size_t i = 1; i < prices.size(); ++i)
    EXPECT_GE(std::stod(prices[i - 1]), std::stod(prices[i])) << i;
  // A unique index of two columns has two segments.
  const int16_t unique[] = {1, 2};
  ASSERT_EQ(storage::ISAMCreateIndex(t, "INDEX4", true, 2, unique, nullptr), 0);
  EXPECT_EQ(Attribute(t, 4, 0, DF_ATTR_INDEX_SEGMENTS), 2);
  EXPECT_EQ(Check(), "ok");

  ASSERT_EQ(storage::ISAMDeleteIndex(session, "PARTS", "INDEX3"), 0);
  ASSERT_EQ(storage::ISAMDeleteIndex(session, "PARTS", "Index4"), 0);
  EXPECT_EQ(Attribute(t, 3, 0, DF_ATTR_INDEX_SEGMENTS), 0);
  const auto after = Files("parts");
  for (const char* name : {"parts.dat", "parts.k1", "parts.k2"})
    EXPECT_TRUE(after.at(name) == before.at(name)) << name;
  EXPECT_EQ(after.count("parts.k3") + after.count("parts.k4"), 0u);
  EXPECT_EQ(Check(), "ok");
}

TEST_F(SchemaTest, Refusals) {
  IsamTable* t = OpenTable("PARTS");
  ASSERT_NE(t, nullptr);
  const int16_t columns[] = {3};
  struct Case {
    const char* name;
    MessageId create;
    MessageId drop;
  } cases[] = {
      {"INDEX16", 10015, 10015}, {"INDEX0", 10015, 10015}, {"KEY3", 10015, 10015},
      {"INDEX", 10015, 10015},   {"INDEX1", 10034, 0},     {"INDEX9", 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(storage::ISAMCreateIndex(t, c.name, true, 1, columns, nullptr), c.create) << c.name;
    EXPECT_EQ(storage::ISAMDeleteIndex(session, "PARTS", c.name), c.drop) << c.name;
  }
  EXPECT_EQ(storage::ISAMDeleteIndex(session, "PARTS", "INDEX1"), 10015);  // dropped above
  EXPECT_EQ(storage::ISAMDeleteIndex(session, "NOSUCH", "INDEX2"), 10025);
  // Duplicate keys: the engine's error, and nothing is left behind.
  const int16_t name[] = {2};
  EXPECT_EQ(storage::ISAMCreateIndex(t, "INDEX5", true, 1, name, nullptr), 28);
  EXPECT_EQ(Attribute(t, 5, 0, DF_ATTR_INDEX_SEGMENTS), 0);
  EXPECT_NE(access((db / "parts.k5").c_str(), F_OK), 0);
  EXPECT_EQ(storage::ISAMReindex(session, "PARTS", 7), 11089);
  EXPECT_EQ(storage::ISAMReindex(session, "PARTS", 16), 11089);
  EXPECT_EQ(Check(), "ok");
}

TEST_F(SchemaTest, ReadOnlyConnectionChangesNoIndex) {
  storage::ConnectionSettings settings = storage_test::DefaultSettings();
  settings.readOnly = 1;
  storage::IsamSession* reader = nullptr;
  std::string message;
  ASSERT_EQ(storage_test::Open(db.path(), &reader, &message, settings), 0) << message;
  IsamTable* t = nullptr;
  ASSERT_EQ(storage::ISAMOpenTable(reader, "PARTS", nullptr, true, &t), 0);
  const auto before = Files("parts");
  const int16_t columns[] = {3};
  EXPECT_EQ(storage::ISAMCreateIndex(t, "INDEX3", true, 1, columns, nullptr), 10021);
  EXPECT_EQ(storage::ISAMDeleteIndex(reader, "PARTS", "INDEX2"), 10021);
  EXPECT_EQ(storage::ISAMReindex(reader, nullptr, 0), 10021);
  storage::ISAMCloseTable(t).IgnoreError();
  storage::ISAMClose(reader).IgnoreError();
  EXPECT_TRUE(Files("parts") == before);
}

TEST_F(SchemaTest, ReindexOneTableAllTablesAndASkippedEntry) {
  // Index 2 of PARTS damaged: a reindex of every table mends it, passing
  // over a file-list entry whose file is missing.
  std::string k2 = ReadFile(db / "parts.k2");
  k2[0] ^= 0x5A;
  db.Write("parts.k2", k2);
  db.Write("ghost.dat", "");
  unlink((db / "ghost.dat").c_str());
  {
    // An entry 3 whose .DAT is missing.
    std::string list = ReadFile(db / "filelist.cfg");
    ASSERT_GE(list.size(), 4u * 128);
    std::string entry(128, '\0');
    std::memcpy(&entry[0], "ghost", 5);
    std::memcpy(&entry[41], "Ghost", 5);
    std::memcpy(&entry[74], "GHOST", 5);
    list.replace(3 * 128, 128, entry);
    db.Write("filelist.cfg", list);
  }
  EXPECT_NE(Check(), "ok");
  storage_test::TraceCapture trace;
  EXPECT_EQ(storage::ISAMReindex(session, nullptr, 0), 0);
  EXPECT_NE(trace.text.find("Rebuilding parts"), std::string::npos) << trace.text;
  EXPECT_NE(trace.text.find("Rebuilding bins"), std::string::npos);
  EXPECT_NE(trace.text.find("60 of 60"), std::string::npos);
  EXPECT_EQ(Check(), "ok");
  EXPECT_EQ(storage::ISAMReindex(session, "BINS", 1), 0);
  EXPECT_EQ(Check(), "ok");
  // A table that gets a changed record afterwards keeps its indexes in step.
  IsamTable* t = OpenTable("PARTS");
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(storage::ISAMInsertRecord(t), 0);
  ASSERT_EQ(storage::ISAMPutData(t, 1, 1, "61", -3), 0);
  ASSERT_EQ(storage::ISAMPutData(t, 2, 1, "pin", -3), 0);
  ASSERT_EQ(storage::ISAMUpdateRecord(t), 0);
  EXPECT_EQ(Check(), "ok");
}

TEST_F(SchemaTest, CancelledRebuildKeepsTheOldIndexes) {
  std::string k2 = ReadFile(db / "parts.k2");
  k2[0] ^= 0x5A;  // a rebuild would mend this: a cancelled one must not
  db.Write("parts.k2", k2);
  const auto before = Files("parts");
  struct Sink {
    static void Append(void* self, const char* text, size_t length) {
      auto* s = static_cast<Sink*>(self);
      s->text.append(text, length);
      if (s->text.find("index 2") != std::string::npos) storage::ISAMCancelReindex();
    }
    std::string text;
  } sink;
  trace::SetTestSink(&Sink::Append, &sink);
  const MessageId rc = storage::ISAMReindex(session, "PARTS", 0).id();
  trace::SetTestSink(nullptr, nullptr);
  EXPECT_EQ(rc, 4121);
  EXPECT_NE(sink.text.find("cancelled"), std::string::npos) << sink.text;
  auto after = Files("parts");
  after.erase("parts.jnl");
  auto expected = before;
  expected.erase("parts.jnl");
  EXPECT_TRUE(after == expected);
  // The flag is cleared by the next rebuild.
  EXPECT_EQ(storage::ISAMReindex(session, "PARTS", 0), 0);
  EXPECT_EQ(Check(), "ok");
}

// A process killed while it rebuilds, creates or drops an index: the next
// opener puts the table back as it was.
TEST_F(SchemaTest, KilledInTheMiddleLeavesTheOldIndexes) {
  // A fault in index 2 that a finished rebuild would mend: the files after
  // each kill must be these, byte for byte.
  std::string k2 = ReadFile(db / "parts.k2");
  k2[0] ^= 0x5A;
  db.Write("parts.k2", k2);
  const auto before = Files("parts");
  struct Step {
    const char* what;
    const char* killAt;  // trace text at which the child dies
  } steps[] = {{"reindex", "index 2"}, {"reindex", "of 60"}, {"reindex", "rebuilt"}};
  for (const Step& step : steps) {
    SCOPED_TRACE(std::string(step.what) + " killed at " + step.killAt);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      struct Sink {
        static void Append(void* self, const char* text, size_t length) {
          auto* s = static_cast<Sink*>(self);
          s->text.append(text, length);
          if (s->text.find(s->at) != std::string::npos) raise(SIGKILL);
        }
        std::string text;
        const char* at;
      } sink{{}, step.killAt};
      trace::SetTestSink(&Sink::Append, &sink);
      storage::ISAMReindex(session, "PARTS", 0).IgnoreError();
      _exit(3);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    // dftool's check opens the table as every opener does: the journal is
    // played back first.
    EXPECT_NE(Check().find("index 2: DISAGREES"), std::string::npos);
    auto after = Files("parts");
    after.erase("parts.jnl");
    auto expected = before;
    expected.erase("parts.jnl");
    EXPECT_TRUE(after == expected);
    EXPECT_NE(access((db / "parts.k1.jbk").c_str(), F_OK), 0);
  }
}

}  // namespace
