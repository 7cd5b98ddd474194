// The external sort against a model: random records with text, decimal and
// double keys (ascending and descending, many duplicates), sorted in one run,
// in runs merged at once and in runs merged over several passes; equal
// records must keep their input order (so DUPO keeps the first record of each
// equal range), and no temporary file may outlive a sort.
#include "engine/sort.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "setup/fake_env.h"

namespace {

using resources::ERR_SORT;

// Record: text key (3 bytes) | decimal key (8) | double key (8) | sequence (6).
constexpr size_t kLength = 25;
// The keys take 3 + 8 + 8 = 19 bytes, so the sequence starts at offset 19. The DUPO cases compare
// bytes 1 to 19 and leave the sequence out, so it tells which of several equal records was kept.
constexpr size_t kSequence = 19;

// The input and output lie in dir_ and the temporary files in the separate tmp_, so whatever
// TempFilesLeft counts there comes from the sort.
class SortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X's in place, so this must be a writable array, and dir_ can be set
    // only after the call.
    char pattern[] = "/tmp/sorttestXXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    tmp_ = dir_ + "/tmp";
    ASSERT_EQ(mkdir(tmp_.c_str(), 0700), 0);
    // TempFilesLeft looks only into tmp_, so a format without W(...) is covered by that check only
    // through this variable.
    env_.SetVariable("TMPDIR", tmp_);
    scope_ = std::make_unique<setup::ScopedEnv>(env_);
  }
  void TearDown() override {
    // The budget belongs to the process and not to the fixture. Putting back 0, the default, keeps
    // a small budget of one test out of the next; MemoryBudgetFromTheDriverKey depends on that.
    engine::SetSortMemory(0);
    scope_.reset();
    std::string cmd = "rm -rf '" + dir_ + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }

  std::string Path(const char* name) const { return dir_ + "/" + name; }

  // Names that begin with a dot are left out, which drops "." and "..", so an empty directory
  // gives 0.
  size_t TempFilesLeft() const {
    size_t n = 0;
    DIR* d = opendir(tmp_.c_str());
    while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
    closedir(d);
    return n;
  }

  static void Write(const std::string& path, const std::string& bytes) {
    // The unnamed stream is destroyed at the end of the statement. That flushes and closes the
    // file before a sort opens it.
    std::ofstream(path, std::ios::binary) << bytes;
  }
  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  setup::FakeEnv env_;
  std::unique_ptr<setup::ScopedEnv> scope_;
  std::string dir_, tmp_;
};

// The keys come from small sets so that ties occur: 6 texts * 4001 decimals * 9 doubles are
// 216,054 combinations, which gives roughly 20 equal pairs among 3000 records and many thousands
// among 100000.
std::string Record(std::mt19937& rng, size_t sequence) {
  static const char* const kTexts[] = {"abc", "abd", "ab ", "ZZZ", "\xe4xy", "   "};
  std::string r(kLength, ' ');
  std::memcpy(&r[0], kTexts[rng() % 6], 3);
  // Decimals with two fraction digits, as the record writer leaves them.
  const int cents = int(rng() % 4001) - 2000;
  char raw[32], formatted[32];
  // The sign is printed apart from the digits because -5 / 100 is 0 and would lose it: -5 cents
  // must give "-0.05".
  std::snprintf(raw, sizeof raw, "%s%d.%02d", cents < 0 ? "-" : "", std::abs(cents) / 100,
                std::abs(cents) % 100);
  engine::FormatDecimal(raw, std::strlen(raw), formatted, sizeof formatted, 6, 2);
  // The text goes in without its NUL, and the blanks the record was filled with pad the rest of
  // the 8 bytes.
  std::memcpy(&r[3], formatted, std::strlen(formatted));
  static const double kDoubles[] = {-1e300,
                                    -2.5,
                                    -1e-300,
                                    0.0,
                                    1.0 / 3,
                                    7,
                                    1e-300,
                                    std::numeric_limits<double>::infinity(),
                                    std::numeric_limits<double>::quiet_NaN()};
  const double d = kDoubles[rng() % 9];
  // Offset 11 need not be aligned for a double, so the bytes are copied instead of stored through
  // a pointer. ModelCompare reads them back the same way.
  std::memcpy(&r[11], &d, 8);
  char number[24];
  std::snprintf(number, sizeof number, "%06zu", sequence % 1000000);
  std::memcpy(&r[kSequence], number, 6);
  return r;
}

// The model's order: the same keys read as numbers, independently.
int ModelCompare(const std::string& a, const std::string& b, bool textDescending) {
  // memcmp compares unsigned bytes, so the text starting with 0xE4 comes after "abd". Its result
  // has only a meaningful sign, so it is reduced to -1, 0 or 1 before it is negated.
  int c = std::memcmp(a.data(), b.data(), 3);
  c = (c > 0) - (c < 0);
  if (textDescending) c = -c;
  if (c != 0) return c;
  // The double's raw bytes follow the decimal directly, so the 8 bytes are cut out into a
  // terminated string first. strtod skips leading blanks and stops at trailing ones.
  const double x = std::strtod(a.substr(3, 8).c_str(), nullptr);
  const double y = std::strtod(b.substr(3, 8).c_str(), nullptr);
  if (x != y) return x > y ? -1 : 1;  // descending
  double p = 0, q = 0;
  std::memcpy(&p, &a[11], 8);
  std::memcpy(&q, &b[11], 8);
  // NaN is unequal to itself and would break the ordering std::stable_sort needs. Here it comes
  // after every number, infinity included, and two NaNs tie: a NaN against 7 gives 1, NaN against
  // NaN gives 0.
  if (std::isnan(p) || std::isnan(q)) return int(std::isnan(p)) - int(std::isnan(q));
  return (p > q) - (p < q);
}

struct ModelCase {
  const char* name;
  size_t records;
  size_t memory;  // 0: the default budget (one run)
  bool textDescending;
  bool dupo;
};

TEST_F(SortTest, MatchesTheModelInOrderTiesAndDuplicates) {
  // By size, 100000 records are 2,500,000 bytes against a budget of 1,048,576, so more than two
  // budgets' worth. 3000 records are 75,000 bytes against 600, which is 125 budgets' worth.
  const ModelCase cases[] = {
      {"one run", 5000, 0, false, false},
      {"one run, DUPO", 5000, 0, true, true},
      {"runs merged at once", 100000, 1 << 20, false, false},
      {"runs merged at once, DUPO", 100000, 1 << 20, true, true},
      {"runs merged over passes", 3000, 600, true, false},
      {"runs merged over passes, DUPO", 3000, 600, false, true},
  };
  for (const ModelCase& c : cases) {
    SCOPED_TRACE(c.name);
    engine::SetSortMemory(c.memory);
    // The seed follows from the case, so a failure repeats. Both cases of a pair, with and without
    // DUPO, have the same seed and so sort the same records.
    std::mt19937 rng(unsigned(c.records + c.memory));
    std::vector<std::string> input;
    std::string bytes;
    for (size_t i = 0; i < c.records; ++i) {
      input.push_back(Record(rng, i));
      bytes += input.back();
    }
    Write(Path("in"), bytes);
    // Positions in the format count from 1: the decimal at offset 3 is "4,8" and the double at
    // offset 11 is "12,8". The decimal key is descending in every case, as in ModelCompare.
    const std::string format = std::string("S(1,3,C,") + (c.textDescending ? "D" : "A") +
                               ",4,8,N,D,12,8,E,A)" + (c.dupo ? "DUPO(B25,1,19)" : "") +
                               "F(FIX,25)W(" + tmp_ + "/)";
    uint64_t count = 0;
    ASSERT_EQ(engine::ExternalSort(Path("in"), Path("out"), format, &count), 0);
    EXPECT_EQ(TempFilesLeft(), 0u);

    // The model: a stable sort on the keys.
    std::vector<std::string> model = input;
    std::stable_sort(model.begin(), model.end(), [&](const std::string& a, const std::string& b) {
      return ModelCompare(a, b, c.textDescending) < 0;
    });
    if (c.dupo) {
      // std::unique keeps the first of neighbouring equal records. Comparing bytes finds the same
      // groups as comparing keys, since these records have one NaN pattern, no -0 and one way to
      // write a decimal.
      model.erase(std::unique(model.begin(), model.end(),
                              [](const std::string& a, const std::string& b) {
                                return a.compare(0, 19, b, 0, 19) == 0;
                              }),
                  model.end());
    }
    const std::string out = Read(Path("out"));
    // The size is checked first, so that the loop below cannot cut a record from beyond the end of
    // the output.
    ASSERT_EQ(out.size(), model.size() * kLength);
    EXPECT_EQ(count, model.size());
    for (size_t i = 0; i < model.size(); ++i) {
      ASSERT_EQ(out.substr(i * kLength, kLength), model[i]) << "record " << i;
    }
  }
}

// The output replaces its own input. The five records hold cc2 before cc5, so DUPO drops cc5, and
// the 12 bytes written must not leave the last 3 of the 15 old ones behind.
TEST_F(SortTest, SortsAFileInPlace) {
  for (size_t memory : {size_t(0), size_t(200)}) {
    engine::SetSortMemory(memory);
    Write(Path("f"), "dd1cc2bb3aa4cc5");
    uint64_t count = 0;
    ASSERT_EQ(engine::ExternalSort(Path("f"), Path("f"), "S(1,2,C,A)DUPO(B3,1,2)F(FIX,3)", &count),
              0);
    EXPECT_EQ(Read(Path("f")), "aa4bb3cc2dd1");
    EXPECT_EQ(count, 4u);
    EXPECT_EQ(TempFilesLeft(), 0u);
  }
}

// -0 equals 0 and NaN equals NaN (after every number): the next key
// decides between them, ascending or descending.
TEST_F(SortTest, EqualDoublesLeaveTheOrderToTheNextKey) {
  auto record = [](double d, char c) {
    std::string r(9, '\0');
    std::memcpy(r.data(), &d, 8);
    r[8] = c;
    return r;
  };
  const double nan = std::nan("");
  // Within each tie 'b' stands before 'a' in the input, so a stable sort that skipped the second
  // key would leave them in the wrong order.
  const std::string input = record(-0.0, 'b') + record(nan, 'b') + record(-1.5, 'z') +
                            record(0.0, 'a') + record(nan, 'a');
  // "D" turns only the first key round: the NaNs move to the front, but within a tie 'a' still
  // comes before 'b'.
  for (const char* order : {"A", "D"}) {
    SCOPED_TRACE(order);
    Write(Path("d"), input);
    uint64_t count = 0;
    ASSERT_EQ(engine::ExternalSort(Path("d"), Path("o"),
                                   std::string("S(1,8,E,") + order + ",9,1,C,A)F(FIX,9)", &count),
              0);
    const std::string ascending = record(-1.5, 'z') + record(0.0, 'a') + record(-0.0, 'b') +
                                  record(nan, 'a') + record(nan, 'b');
    const std::string descending = record(nan, 'a') + record(nan, 'b') + record(0.0, 'a') +
                                   record(-0.0, 'b') + record(-1.5, 'z');
    EXPECT_EQ(Read(Path("o")), order[0] == 'A' ? ascending : descending);
  }
}

TEST_F(SortTest, NumericTextsOrderBySignThenMagnitude) {
  // Padded decimal texts, shuffled; the sort must give numeric order.
  const char* const sorted[] = {"-120.5", "-12.25", "-12.2 ", "-3    ", "-.5   ", ".00   ",
                                "0.25  ", "3     ", "12    ", "12.5  ", "120   "};
  std::string bytes;
  // The list names each index from 0 to 10 once, so the input holds the same 11 records as the
  // expected text. A plain byte comparison would put "12" before "3", and "-12.2" before "-12.25".
  for (int i : {4, 8, 0, 10, 2, 6, 9, 1, 5, 3, 7}) bytes += sorted[i];
  Write(Path("n"), bytes);
  uint64_t count = 0;
  ASSERT_EQ(engine::ExternalSort(Path("n"), Path("o"), "S(1,6,N,A)F(FIX,6)", &count), 0);
  std::string expected;
  for (const char* s : sorted) expected += s;
  EXPECT_EQ(Read(Path("o")), expected);
}

TEST_F(SortTest, TextKeysSortInTheGivenCollatingOrder) {
  // Letters interleaved by case, the blank before them: "A" < "a" < "B",
  // and a shorter text (blank-padded) first. In one run and merged.
  unsigned char w[256];
  for (int c = 0; c < 256; ++c) w[c] = static_cast<unsigned char>(c);
  for (int c = 'A'; c <= 'Z'; ++c) {
    // The identity table comes first and the letters then overwrite their entries: 'A' gets 100,
    // 'a' 101, 'B' 102 and 'z' 151, while the blank keeps 32.
    w[c] = static_cast<unsigned char>(100 + 2 * (c - 'A'));
    w[c + 32] = static_cast<unsigned char>(101 + 2 * (c - 'A'));
  }
  for (size_t memory : {size_t(0), size_t(40)}) {
    engine::SetSortMemory(memory);
    // "aB" comes before "ab" because 'B' weighs 102 and 'b' 103. Both come before "B ", as 'a'
    // weighs 101.
    Write(Path("t"), "ba1Ab2B 3aB4A 5ab6");
    // One descriptor serves as input and output, so it is opened for reading and writing, and the
    // test closes it itself.
    const int fd = open(Path("t").c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    uint64_t count = 0;
    ASSERT_EQ(engine::ExternalSort(fd, fd, "S(1,2,T,A)F(FIX,3)", &count, nullptr, w), 0);
    close(fd);
    EXPECT_EQ(Read(Path("t")), "A 5Ab2aB4ab6B 3ba1") << memory;
    EXPECT_EQ(TempFilesLeft(), 0u);
  }
}

TEST_F(SortTest, EveryFailureIs11046AndLeavesNoTemporaryFile) {
  engine::SetSortMemory(64);
  // 320 bytes are a multiple of the record lengths 8 and 40 but not of 7, so the size is wrong
  // only in the case that tests it. They are also five times the budget of 64.
  Write(Path("in"), std::string(40 * 8, 'x'));
  std::string keys21 = "S(";
  // Positions 1 to 21 all lie inside the 40-byte record, which leaves the number of keys as the
  // thing to refuse.
  for (int i = 1; i <= 21; ++i) keys21 += std::to_string(i) + ",1,C,A" + (i < 21 ? "," : ")");
  struct Case {
    const char* name;
    std::string input, output, format;
  };
  const Case cases[] = {
      {"21 keys", Path("in"), Path("out"), keys21 + "F(FIX,40)"},
      {"no record length", Path("in"), Path("out"), "S(1,2,C,A)"},
      {"no keys", Path("in"), Path("out"), "F(FIX,8)"},
      {"key past the record", Path("in"), Path("out"), "S(5,5,C,A)F(FIX,8)"},
      {"double key of 4 bytes", Path("in"), Path("out"), "S(1,4,E,A)F(FIX,8)"},
      {"unknown key type", Path("in"), Path("out"), "S(1,4,X,A)F(FIX,8)"},
      {"DUPO past the record", Path("in"), Path("out"), "S(1,4,C,A)DUPO(B8,6,4)F(FIX,8)"},
      {"size not a multiple", Path("in"), Path("out"), "S(1,3,C,A)F(FIX,7)"},
      {"missing input", Path("none"), Path("out"), "S(1,2,C,A)F(FIX,8)"},
      {"input a directory", dir_, Path("out"), "S(1,2,C,A)F(FIX,8)"},
      // The runs are written before the output cannot be opened.
      {"output in a missing directory", Path("in"), Path("no/out"), "S(1,2,C,A)F(FIX,8)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starting from 99 shows that a failure sets the count to 0 and does not just leave it alone.
    uint64_t count = 99;
    EXPECT_EQ(engine::ExternalSort(c.input, c.output, c.format, &count), ERR_SORT);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(TempFilesLeft(), 0u);
  }
  // 20 keys are allowed.
  std::string keys20 = "S(";
  for (int i = 1; i <= 20; ++i) keys20 += std::to_string(i) + ",1,C,A" + (i < 20 ? "," : ")");
  uint64_t count = 0;
  EXPECT_EQ(engine::ExternalSort(Path("in"), Path("out"), keys20 + "F(FIX,40)", &count), 0);
  EXPECT_EQ(count, 8u);
}

TEST_F(SortTest, MemoryBudgetFromTheDriverKey) {
  EXPECT_EQ(engine::SortMemory(), size_t(64) << 20);
  // The key counts in units of 1 << 20 bytes, and a value that is no number gives the default. The
  // changes are made after the scope began, so the setting has to be read at each call.
  env_.SetDriver("SortMemory", "3");
  EXPECT_EQ(engine::SortMemory(), size_t(3) << 20);
  env_.SetDriver("SortMemory", "lots");
  EXPECT_EQ(engine::SortMemory(), size_t(64) << 20);
}

}  // namespace
