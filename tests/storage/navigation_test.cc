// Record navigation on the real record engine: orderings, restrictions
// turned into index seeks, rewinding, two tables on one file and
// bookmarks, on a table made with dftool and on the sample databases.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "storage/scan.h"
#include "tests/storage/real_engine.h"

namespace {

using storage::IsamRestriction;
using storage::IsamTable;
using storage::IsamValue;
using storage::MessageId;
using storage_test::TempDir;
using storage_test::Text;

constexpr int kEq = 1, kNe = 2, kLe = 3, kLt = 4, kGe = 5, kGt = 6;

// Columns of ITEMS (RECORD_NUMBER shown).
enum Column { kRecnum = 0, kId = 1, kName = 2, kAmount = 3, kDay = 4, kCode = 5, kNote = 6 };

constexpr char kItems[] =
    "TABLE ITEMS\nROOT items\nNUMBER 1\n"
    "FIELD ID NUMERIC 6.0\nFIELD NAME ASCII 8\nFIELD AMOUNT NUMERIC 8.2\n"
    "FIELD DAY DATE\nFIELD CODE ASCII 4\nFIELD NOTE TEXT 64\n"
    "INDEX 1 ID\n"
    "INDEX 2 NAME, ID\n"
    "INDEX 3 AMOUNT DESC, ID\n"
    "INDEX 4 CODE UPPER, DAY DESC, ID\n"
    "INDEX 5 DAY, AMOUNT, RECNUM\n"
    "INDEX 6 AMOUNT, NAME, ID\n"
    "INDEX 7 DAY DESC, CODE, ID\n";

struct Item {
  int recnum;
  int id;
  std::string name;
  int cents;
  int year, month, day;  // year 0: no date
  std::string code;
};

long DayNumber(int y, int m, int d) {
  if (y == 0) return 0;
  y -= m <= 2;
  long era = (y >= 0 ? y : y - 399) / 400;
  long yoe = y - era * 400;
  long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  return era * 146097 + yoe * 365 + yoe / 4 - yoe / 100 + doy + 1;
}

std::string DateText(int y, int m, int d) {
  if (y == 0) return "";
  char text[16];
  snprintf(text, sizeof text, "%04d-%02d-%02d", y, m, d);
  return text;
}

std::string Money(int cents) {
  char text[32];
  snprintf(text, sizeof text, "%s%d.%02d", cents < 0 ? "-" : "", std::abs(cents) / 100,
           std::abs(cents) % 100);
  return text;
}

std::vector<Item> MakeItems(int count) {
  std::mt19937 random(1414);
  const char* names[] = {"", "ALPHA", "BETA", "B", "BB", "C3", "DELTA", "gamma9", "Z", "zz{zz}"};
  const char* codes[] = {"ab", "AB", "Ab", "cd", "CD", "x", "", "Zz"};
  int cents[] = {-500000, -12345, -1234, -100, -1, 0, 1, 99, 100, 1234, 12345, 999999};
  std::vector<int> ids(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) ids[static_cast<size_t>(i)] = 3 * i + 7;
  std::shuffle(ids.begin(), ids.end(), random);
  std::vector<Item> items;
  for (int i = 0; i < count; ++i) {
    Item item;
    item.recnum = i + 1;
    item.id = ids[static_cast<size_t>(i)];
    item.name = names[random() % 10];
    item.cents = cents[random() % 12];
    if (random() % 7 == 0) {
      item.year = item.month = item.day = 0;
    } else {
      item.year = 2019 + static_cast<int>(random() % 6);
      item.month = 1 + static_cast<int>(random() % 12);
      item.day = 1 + static_cast<int>(random() % 28);
    }
    item.code = codes[random() % 8];
    items.push_back(item);
  }
  return items;
}

std::string ItemsCsv(const std::vector<Item>& items) {
  std::string csv = "ID,NAME,AMOUNT,DAY,CODE,NOTE\n";
  for (const Item& item : items)
    csv += std::to_string(item.id) + "," + item.name + "," + Money(item.cents) + "," +
           DateText(item.year, item.month, item.day) + "," + item.code + ",note " +
           std::to_string(item.id) + "\n";
  return csv;
}

// A restriction as the test knows it: the value in the test's terms and as
// the storage layer is given it.
struct Condition {
  int column;
  int op;
  long number;  // recnum, id, amount in thousandths, day number
  std::string text;
  IsamValue value;
};

bool Holds(int op, int c) {
  switch (op) {
    case kEq:
      return c == 0;
    case kNe:
      return c != 0;
    case kLe:
      return c <= 0;
    case kLt:
      return c < 0;
    case kGe:
      return c >= 0;
    default:
      return c > 0;
  }
}

template <typename T>
int Cmp(const T& a, const T& b) {
  return a < b ? -1 : b < a ? 1 : 0;
}

// Texts in the standard collating order (the database's collate.cfg), whose
// last byte is 'z', trailing blanks ignored.
int Collate(std::string a, std::string b) {
  static const std::vector<int> weights = [] {
    std::vector<int> order;
    auto range = [&](int from, int to) {
      for (int c = from; c <= to; ++c) order.push_back(c);
    };
    range(0, 31);
    range(32, 47);
    range(58, 63);
    range(91, 96);
    range(123, 255);
    range(48, 57);
    order.push_back('@');
    for (int i = 0; i < 26; ++i) {
      order.push_back('A' + i);
      order.push_back('a' + i);
    }
    std::vector<int> w(256);
    for (size_t i = 0; i < order.size(); ++i)
      w[static_cast<size_t>(order[i])] = static_cast<int>(i);
    return w;
  }();
  while (!a.empty() && a.back() == ' ') a.pop_back();
  while (!b.empty() && b.back() == ' ') b.pop_back();
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
    int x = weights[static_cast<unsigned char>(a[i])],
        y = weights[static_cast<unsigned char>(b[i])];
    if (x != y) return x < y ? -1 : 1;
  }
  return Cmp(a.size(), b.size());
}

bool Qualifies(const Item& item, const Condition& c) {
  switch (c.column) {
    case kRecnum:
      return Holds(c.op, Cmp<long>(item.recnum, c.number));
    case kId:
      return Holds(c.op, Cmp<long>(item.id, c.number));
    case kName:
      return Holds(c.op, Collate(item.name, c.text));
    case kAmount:
      return Holds(c.op, Cmp<long>(item.cents * 10L, c.number));
    case kDay:
      return Holds(c.op, Cmp(DayNumber(item.year, item.month, item.day), c.number));
    default:
      return Holds(c.op, Collate(item.code, c.text));
  }
}

class NavigationTest : public storage_test::RealEngineTest {
 protected:
  void SetUp() override {
    storage_test::RealEngineTest::SetUp();
    if (IsSkipped()) return;
    items = MakeItems(400);
    storage_test::MakeDatabase(db, {kItems}, {{"ITEMS", ItemsCsv(items)}});
    for (const Item& item : items) byId[item.id] = item;
    OpenSession(db.path());
  }

  // Positions of the IDs in the order of an index, from dftool.
  const std::map<int, int>& Order(int index) {
    auto it = orders.find(index);
    if (it != orders.end()) return it->second;
    std::map<int, int>& order = orders[index];
    int position = 0;
    for (const auto& row : storage_test::Dump(db.path(), "ITEMS", index))
      order[std::stoi(row[0])] = position++;
    return order;
  }

  // Scans to the end; the IDs delivered.
  std::vector<int> Scan(IsamTable* table) {
    std::vector<int> ids;
    MessageId rc;
    while ((rc = storage::ISAMNextRecord(table).id()) == 0) {
      ids.push_back(std::stoi(Text(table, kId)));
      if (ids.size() > items.size()) break;
    }
    EXPECT_EQ(rc, 10001);
    return ids;
  }

  TempDir db;
  std::vector<Item> items;
  std::map<int, Item> byId;
  std::map<int, std::map<int, int>> orders;
};

IsamValue NumberValue(const std::string& text) {
  IsamValue v{};
  v.type = values::TYPE_NUMERIC;
  v.text = text.c_str();
  v.length = static_cast<int32_t>(text.size());
  return v;
}

// Random restrictions and orderings, every delivered record checked: the
// records that qualify are exactly those of a brute-force filter, each
// delivered once, in the order of the index the scan chose.
TEST_F(NavigationTest, RandomRestrictionsDeliverEveryQualifyingRecordInIndexOrder) {
  IsamTable* table = OpenTable("ITEMS");
  ASSERT_NE(table, nullptr);
  std::mt19937 random(14);
  struct Sort {
    std::vector<int16_t> columns;
    std::vector<bool> descending;
  };
  const std::vector<Sort> sorts = {
      {},
      {{-1}, {false}},
      {{-2}, {true}},
      {{-3}, {false}},
      {{-4}, {false}},
      {{-5}, {true}},
      {{-6}, {false}},
      {{-7}, {true}},
      {{kAmount, kName}, {true, true}},
      {{kAmount}, {true}},
      {{kAmount}, {false}},
      {{kName}, {false}},
      {{kDay, kAmount}, {false, false}},
      {{kDay, kAmount}, {true, true}},
      {{kId, kName}, {true, false}},
  };
  const int columns[] = {kRecnum, kId, kName, kAmount, kDay, kCode};
  const char* nameValues[] = {"", "ALPHA", "b", "BB", "BETA", "C", "gamma9", "M", "Z", "zzzzzzzzz"};
  const char* codeValues[] = {"ab", "AB", "cd", "x", "", "y"};
  int uniqueRounds = 0;
  for (int round = 0; round < 300; ++round) {
    const Sort& sort = round % 3 == 0 ? sorts[0] : sorts[random() % sorts.size()];
    bool flags[16];
    for (size_t i = 0; i < sort.descending.size(); ++i) flags[i] = sort.descending[i];
    MessageId sorted = storage::ISAMSort(table, static_cast<int32_t>(sort.columns.size()),
                                         sort.columns.data(), flags)
                           .id();
    ASSERT_EQ(sorted, 0) << "round " << round;

    std::vector<Condition> conditions(1 + random() % 3);
    std::vector<IsamRestriction> restrictions;
    for (Condition& c : conditions) {
      c.column = columns[random() % 6];
      c.op = 1 + static_cast<int>(random() % 6);
      const Item& sample = items[random() % items.size()];
      c.value = IsamValue{};
      switch (c.column) {
        case kRecnum:
        case kId:
          c.number = c.column == kRecnum ? sample.recnum : sample.id;
          if (random() % 3 == 0) c.number += static_cast<long>(random() % 5) - 2;
          c.value.type = values::TYPE_INTEGER;
          c.value.number = static_cast<double>(c.number);
          break;
        case kName:
          c.text = random() % 2 ? sample.name : nameValues[random() % 10];
          if (c.text.size() > 8) c.text.resize(8);                  // the field keeps 8 characters
          if (random() % 4 == 0 && !c.text.empty()) c.text += "Q";  // longer than stored
          c.value.type = values::TYPE_CHAR;
          break;
        case kAmount: {
          long milli = sample.cents * 10L;
          if (random() % 3 == 0) milli += static_cast<long>(random() % 11) - 5;  // a third decimal
          c.number = milli;
          char text[32];
          snprintf(text, sizeof text, "%s%ld.%03ld", milli < 0 ? "-" : "", std::abs(milli) / 1000,
                   std::abs(milli) % 1000);
          c.text = text;
          c.value = NumberValue(c.text);
          break;
        }
        case kDay: {
          Item d = sample;
          if (d.year == 0) d = {0, 0, "", 0, 2021, 6, 15, ""};
          c.number = DayNumber(d.year, d.month, d.day);
          c.value.type = values::TYPE_DATE;
          c.value.date = {static_cast<int16_t>(d.year), static_cast<uint16_t>(d.month),
                          static_cast<uint16_t>(d.day)};
          break;
        }
        default:
          c.text = random() % 2 ? sample.code : codeValues[random() % 6];
          c.value.type = values::TYPE_CHAR;
          break;
      }
    }
    for (Condition& c : conditions) {
      if (c.value.type == values::TYPE_CHAR || c.value.type == values::TYPE_NUMERIC) {
        c.value.text = c.text.c_str();
        c.value.length = static_cast<int32_t>(c.text.size());
      }
      restrictions.push_back({static_cast<int16_t>(c.column), c.op, c.value});
    }
    ASSERT_EQ(storage::ISAMRestrictValues(table, static_cast<int32_t>(restrictions.size()),
                                          restrictions.data()),
              0);
    std::string what = "round " + std::to_string(round) + ", index " +
                       std::to_string(table->currentIndex) + (table->reverse ? " reversed" : "");
    for (const Condition& c : conditions)
      what += "; column " + std::to_string(c.column) + " op " + std::to_string(c.op) + " " +
              (c.text.empty() ? std::to_string(c.number) : "'" + c.text + "'");
    SCOPED_TRACE(what);

    std::vector<int> ids = Scan(table);
    std::set<int> got, expected;
    const std::map<int, int>& order = Order(table->currentIndex);
    int last = -1;
    for (int id : ids) {
      ASSERT_TRUE(got.insert(id).second) << "delivered twice: " << id;
      int position = table->reverse ? static_cast<int>(items.size()) - order.at(id) : order.at(id);
      ASSERT_GT(position, last) << "out of index order: " << id;
      last = position;
    }
    std::set<int> qualifying;
    for (int id : got) {
      bool all = true;
      for (const Condition& c : conditions) all = all && Qualifies(byId[id], c);
      if (all) qualifying.insert(id);
    }
    for (const Item& item : items) {
      bool all = true;
      for (const Condition& c : conditions) all = all && Qualifies(item, c);
      if (all) expected.insert(item.id);
    }
    ASSERT_EQ(qualifying, expected);
    // Without an ordering, equality on a unique key reads one record (a
    // restricted record number takes record-number order).
    bool unique = false, byNumber = false;
    for (const Condition& c : conditions) {
      byNumber = byNumber || (c.column == kRecnum && c.op != kNe);
      unique = unique || (c.column == kRecnum && c.op == kEq);
    }
    for (const Condition& c : conditions)
      unique = unique || (!byNumber && c.column == kId && c.op == kEq);
    if (sort.columns.empty() && unique) {
      EXPECT_LE(ids.size(), 1u);
      ++uniqueRounds;
    }
  }
  EXPECT_GT(uniqueRounds, 5);
}

TEST_F(NavigationTest, SortChoosesIndexesAndRefusesWhatNoIndexDelivers) {
  IsamTable* table = OpenTable("ITEMS");
  ASSERT_NE(table, nullptr);
  struct Case {
    std::vector<int16_t> columns;
    std::vector<bool> descending;
    MessageId result;
    int index;
    bool reverse;
  } cases[] = {
      {{-16}, {false}, 10015, 0, false},            // no index 16
      {{-8}, {false}, 10015, 0, false},             // index 8 not defined
      {{kNote}, {false}, 10016, 0, false},          // no index on NOTE
      {{kName}, {false}, 0, 2, false},              // text in a segment that keeps case
      {{kCode}, {false}, 10016, 0, false},          // index 4 ignores case: not the text order
      {{kDay, kCode}, {true, false}, 0, 7, false},  // index 7 keeps CODE's case
      {{kId, kName}, {false, false}, 0, 1, false},  // (ID) alone delivers (ID, NAME)
      {{kAmount}, {false}, 0, 3, true},             // the descending index read backwards
      {{kAmount, kId}, {true, false}, 0, 3, false},
      {{kAmount, kId}, {true, true}, 0, 0, false},  // directions that no index mixes
      {{kDay, kAmount, kRecnum}, {true, true, true}, 0, 5, true},
      {{kRecnum}, {true}, 0, 0, true},
      {{}, {}, 0, 0, false},
  };
  for (const Case& c : cases) {
    bool flags[16] = {};
    for (size_t i = 0; i < c.descending.size(); ++i) flags[i] = c.descending[i];
    SCOPED_TRACE("first column " + std::to_string(c.columns.empty() ? 99 : c.columns[0]));
    MessageId rc =
        storage::ISAMSort(table, static_cast<int32_t>(c.columns.size()), c.columns.data(), flags)
            .id();
    if (c.index == 0 && c.result == 0 && c.columns.size() == 2 && c.descending[1]) {
      EXPECT_EQ(rc, 10016);
      continue;
    }
    EXPECT_EQ(rc, c.result);
    EXPECT_EQ(table->currentIndex, c.index);
    EXPECT_EQ(table->reverse, c.reverse);
  }
}

// Equality on the first segment reads only the matching records and the one
// after them, not the rest of the file; a restriction on the record number
// reads by number.
TEST_F(NavigationTest, EqualityOnTheFirstSegmentStopsAtTheFirstDifferentRecord) {
  IsamTable* table = OpenTable("ITEMS");
  ASSERT_NE(table, nullptr);
  int matching = 0;
  for (const Item& item : items) matching += item.name == "BETA";
  ASSERT_GT(matching, 5);
  IsamValue beta{};
  beta.type = values::TYPE_CHAR;
  beta.text = "BETA";
  beta.length = 4;
  IsamRestriction r{kName, kEq, beta};
  ASSERT_EQ(storage::ISAMRestrictValues(table, 1, &r), 0);
  EXPECT_EQ(table->currentIndex, 2);
  EXPECT_EQ(static_cast<int>(Scan(table).size()), matching);
  EXPECT_EQ(table->scan->foundCount, matching + 1);

  IsamValue ten{};
  ten.type = values::TYPE_INTEGER;
  ten.number = 10;
  IsamRestriction between[] = {{kRecnum, kGe, ten}, {kRecnum, kLt, ten}};
  between[1].value.number = 13;
  ASSERT_EQ(storage::ISAMRestrictValues(table, 2, between), 0);
  EXPECT_EQ(table->currentIndex, 0);
  long found = table->scan->foundCount;
  std::vector<int> ids = Scan(table);
  ASSERT_EQ(ids.size(), 3u);
  EXPECT_EQ(ids[0], items[9].id);
  EXPECT_EQ(table->scan->foundCount - found, 4);

  // A NULL value: nothing qualifies, nothing is read.
  IsamValue null{};
  null.type = values::TYPE_CHAR;
  null.isNull = true;
  IsamRestriction none{kName, kGe, null};
  ASSERT_EQ(storage::ISAMRestrictValues(table, 1, &none), 0);
  EXPECT_TRUE(Scan(table).empty());
}

// Equality on every segment of an index of numbers and dates holds to one
// key: its record is read with one find and the scan ends there. Equality
// on part of an index, or a range of one value, reads on to the record
// after. A scan moved to a bookmark goes on from there.
TEST_F(NavigationTest, EqualityOnAWholeKeyReadsOneRecord) {
  IsamTable* table = OpenTable("ITEMS");
  ASSERT_NE(table, nullptr);
  const Item& item = items[7];
  IsamValue id{};
  id.type = values::TYPE_INTEGER;
  id.number = item.id;
  IsamValue missing = id;
  missing.number = item.id + 1;  // IDs step by three
  std::string money = Money(item.cents);
  IsamValue amount = NumberValue(money);
  struct Case {
    const char* what;
    std::vector<IsamRestriction> restrictions;
    int index;
    size_t delivered;
    long finds;
  } cases[] = {
      {"ID =", {{kId, kEq, id}}, 1, 1, 1},
      {"ID = (no such)", {{kId, kEq, missing}}, 1, 0, 1},
      {"AMOUNT =, ID =", {{kAmount, kEq, amount}, {kId, kEq, id}}, 3, 1, 1},
      {"RECORD_NUMBER =", {{kRecnum, kEq, id}}, 0, 1, 1},
      {"ID >=, ID <=", {{kId, kGe, id}, {kId, kLe, id}}, 1, 1, 2},
  };
  cases[3].restrictions[0].value.number = item.recnum;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(storage::ISAMRestrictValues(table, static_cast<int32_t>(c.restrictions.size()),
                                          c.restrictions.data()),
              0);
    EXPECT_EQ(table->currentIndex, c.index);
    long found = table->scan->foundCount;
    std::vector<int> ids = Scan(table);
    ASSERT_EQ(ids.size(), c.delivered);
    if (c.delivered == 1) {
      EXPECT_EQ(ids[0], item.id);
    }
    EXPECT_EQ(table->scan->foundCount - found, c.finds);
  }

  // A record before the key, reached by its bookmark: the scan goes on to
  // the key's record.
  const Item* before = nullptr;
  for (const Item& other : items)
    if (other.id < item.id) before = &other;
  ASSERT_NE(before, nullptr);
  IsamRestriction r{kId, kEq, id};
  ASSERT_EQ(storage::ISAMRestrictValues(table, 1, &r), 0);
  ASSERT_EQ(storage::ISAMNextRecord(table), 0);
  ASSERT_EQ(storage::ISAMPosition(table, static_cast<uint32_t>(before->recnum)), 0);
  ASSERT_EQ(storage::ISAMNextRecord(table), 0);
  EXPECT_EQ(std::stoi(Text(table, kId)), item.id);
  EXPECT_EQ(storage::ISAMNextRecord(table), 10001);
}

// The restrictions a scan holds for every record it delivers, as SQL
// compares: number and date ranges on the index's leading segments, not a
// text key (collating order), and not a range an empty field falls in when
// that field reads as NULL (dates always, numbers when the session reads
// empty fields as NULL) unless another restriction on the column excludes
// it. Known once the scan has started.
TEST_F(NavigationTest, HeldRestrictionsAreThoseEveryDeliveredRecordMeets) {
  IsamTable* table = OpenTable("ITEMS");
  ASSERT_NE(table, nullptr);
  auto number = [](double v) {
    IsamValue value{};
    value.type = values::TYPE_INTEGER;
    value.number = v;
    return value;
  };
  auto date = [](int y, int m, int d) {
    IsamValue value{};
    value.type = values::TYPE_DATE;
    value.date =
        values::Date{static_cast<int16_t>(y), static_cast<uint16_t>(m), static_cast<uint16_t>(d)};
    return value;
  };
  IsamValue beta{};
  beta.type = values::TYPE_CHAR;
  beta.text = "BETA";
  beta.length = 4;
  struct Case {
    std::vector<IsamRestriction> restrictions;
    bool emptyAsNull;
    uint32_t held;
  };
  const Case cases[] = {
      {{{kId, kGe, number(100)}, {kId, kLt, number(700)}}, false, 3},
      {{{kId, kGe, number(100)}}, true, 1},
      {{{kAmount, kLe, number(5)}}, false, 1},
      {{{kAmount, kLe, number(5)}}, true, 0},
      {{{kAmount, kLe, number(-5)}}, true, 1},
      {{{kDay, kLe, date(2021, 6, 1)}}, false, 0},
      {{{kDay, kGe, date(2021, 6, 1)}}, false, 1},
      {{{kDay, kLe, date(2022, 6, 1)}, {kDay, kGe, date(2021, 6, 1)}}, false, 3},
      {{{kName, kEq, beta}}, false, 0},
      // Not on the index the scan reads: tested by nothing.
      {{{kId, kEq, number(307)}, {kCode, kEq, beta}}, false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "case " << (&c - cases));
    session->emptyAsNull = c.emptyAsNull;
    ASSERT_EQ(storage::ISAMRestrictValues(table, static_cast<int32_t>(c.restrictions.size()),
                                          c.restrictions.data()),
              0);
    uint32_t held = 99;
    ASSERT_EQ(storage::ISAMHeldRestrictions(table, &held), 0);
    EXPECT_EQ(held, 0u);  // not started yet
    const MessageId rc = storage::ISAMNextRecord(table).id();
    ASSERT_TRUE(rc == 0 || rc == resources::ISAM_EOF) << rc;
    ASSERT_EQ(storage::ISAMHeldRestrictions(table, &held), 0);
    EXPECT_EQ(held, c.held);
  }
  session->emptyAsNull = false;
}

// Two tables open on one file share its record buffer: scanned in turn, each
// goes on from its own record; a rewind starts again; bookmarks return to a
// record.
TEST_F(NavigationTest, TwoTablesOnOneFileRewindAndBookmarks) {
  IsamTable* a = OpenTable("ITEMS");
  IsamTable* b = OpenTable("ITEMS");
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  int16_t byName = -2, byAmount = -3;
  bool up = false, down = true;  // each index in its own order
  ASSERT_EQ(storage::ISAMSort(a, 1, &byName, &up), 0);
  ASSERT_EQ(storage::ISAMSort(b, 1, &byAmount, &down), 0);
  ASSERT_EQ(storage::ISAMRewind(a), 0);
  ASSERT_EQ(storage::ISAMRewind(b), 0);
  std::vector<int> idsA, idsB;
  for (;;) {
    MessageId ra = storage::ISAMNextRecord(a).id();
    if (ra == 0) idsA.push_back(std::stoi(Text(a, kId)));
    MessageId rb = storage::ISAMNextRecord(b).id();
    if (rb == 0) idsB.push_back(std::stoi(Text(b, kId)));
    if (ra != 0 && rb != 0) break;
    ASSERT_TRUE(ra == 0 || ra == 10001);
    ASSERT_TRUE(rb == 0 || rb == 10001);
  }
  auto inOrder = [&](int index) {
    std::vector<int> ids;
    for (const auto& row : storage_test::Dump(db.path(), "ITEMS", index))
      ids.push_back(std::stoi(row[0]));
    return ids;
  };
  EXPECT_EQ(idsA, inOrder(2));
  EXPECT_EQ(idsB, inOrder(3));

  // Rewind and read three; remember the third; read on; return to it.
  ASSERT_EQ(storage::ISAMRewind(a), 0);
  uint32_t mark = 0;
  for (int i = 0; i < 3; ++i) ASSERT_EQ(storage::ISAMNextRecord(a), 0);
  ASSERT_EQ(storage::ISAMGetBookmark(a, &mark), 0);
  std::string third = Text(a, kId);
  EXPECT_EQ(std::stoi(third), idsA[2]);
  ASSERT_EQ(storage::ISAMNextRecord(a), 0);
  ASSERT_EQ(storage::ISAMNextRecord(b), 10001);  // b moved the buffer meanwhile
  ASSERT_EQ(storage::ISAMRewind(b), 0);
  ASSERT_EQ(storage::ISAMNextRecord(b), 0);
  uint32_t markA = 0;
  ASSERT_EQ(storage::ISAMGetBookmark(a, &markA), 0);  // a's own record, not b's
  EXPECT_EQ(markA, static_cast<uint32_t>(byId[idsA[3]].recnum));
  ASSERT_EQ(storage::ISAMPosition(a, mark), 0);
  EXPECT_EQ(Text(a, kId), third);
  EXPECT_EQ(storage::ISAMNextRecord(a), 0);  // the scan goes on after it
  EXPECT_EQ(std::stoi(Text(a, kId)), idsA[3]);
  // A record number that holds no record: the engine's not-found error.
  EXPECT_EQ(storage::ISAMPosition(a, 100000), 25);
  // No record in the buffer: no bookmark, and no error.
  ASSERT_EQ(storage::ISAMRewind(a), 0);
  uint32_t untouched = 77;
  EXPECT_EQ(storage::ISAMGetBookmark(a, &untouched), 0);
  EXPECT_EQ(untouched, 77u);
}

// Every index of every sample table, read forwards and backwards, gives the
// records in the order dftool dumps them.
TEST_F(NavigationTest, EveryIndexOfTheSamplesInBothDirections) {
  struct Sample {
    const char* database;
    const char* table;
  } samples[] = {
      {"carrental-df19", "clients"},           {"carrental-df19", "cars"},
      {"carrental-df19", "rentalcards"},       {"carrental-df19", "rentedcars"},
      {"cardealership-df20", "cars"},          {"cardealership-df20", "webappserverprops"},
      {"projectbilling-customer", "customer"}, {"ferroflex-devdata", "dev_data"}};
  storage::ISAMClose(session).IgnoreError();
  session = nullptr;
  std::string current;
  TempDir copy;
  for (const Sample& s : samples) {
    SCOPED_TRACE(std::string(s.database) + " " + s.table);
    if (current != s.database) {
      if (session != nullptr) {
        for (IsamTable* t : tables) storage::ISAMCloseTable(t).IgnoreError();
        tables.clear();
        storage::ISAMClose(session).IgnoreError();
        session = nullptr;
      }
      const std::string dir = copy / s.database;
      std::filesystem::remove_all(dir);
      test_support::CopyTree(test_support::SamplePath(s.database), dir);
      copy.Write(std::string(s.database) + "/collate.cfg", storage_test::StandardCollate());
      OpenSession(dir);
      current = s.database;
    }
    IsamTable* table = OpenTable(s.table);
    ASSERT_NE(table, nullptr);
    std::string dir = copy / s.database;
    for (int16_t index = 0; index < 16; ++index) {
      if (index > 0 && table->indexes[index].count == 0) continue;
      // The first column of the dump identifies a record only with its
      // whole line; records are compared as whole lines of text.
      std::vector<std::string> expected;
      for (const auto& row : storage_test::Dump(dir, s.table, index)) {
        std::string line;
        for (size_t f = 0; f < row.size() && f < 2; ++f) line += row[f] + "|";
        expected.push_back(line);
      }
      for (bool descending : {false, true}) {
        SCOPED_TRACE("index " + std::to_string(index) + (descending ? " backwards" : ""));
        int16_t column = static_cast<int16_t>(-index);
        if (index == 0) column = 0;
        bool wanted = descending != (index > 0 && table->indexes[index].directions[0] == 'D');
        ASSERT_EQ(storage::ISAMSort(table, 1, &column, &wanted), 0);
        ASSERT_EQ(storage::ISAMRewind(table), 0);
        std::vector<std::string> got;
        MessageId rc;
        while ((rc = storage::ISAMNextRecord(table).id()) == 0) {
          std::string line;
          for (int c = 1; c <= 2 && c < table->columnCount; ++c) {
            char buffer[300];
            int64_t length = 0;
            storage::ISAMGetData(table, c, 0, 1, buffer, sizeof buffer, &length).IgnoreError();
            std::string text = length < 0 ? "" : buffer;
            while (!text.empty() && text.back() == ' ') text.pop_back();
            line += text + "|";
          }
          got.push_back(line);
        }
        ASSERT_EQ(rc, 10001);
        std::vector<std::string> want = expected;
        if (descending) std::reverse(want.begin(), want.end());
        // The dump writes names in the OEM code page as stored, the storage
        // layer translates them; compare where both are plain ASCII.
        ASSERT_EQ(got.size(), want.size());
        for (size_t i = 0; i < got.size(); ++i) {
          bool ascii = true;
          for (unsigned char ch : want[i] + got[i]) ascii = ascii && ch < 0x80;
          if (ascii) {
            EXPECT_EQ(got[i], want[i]) << "record " << i;
          }
        }
      }
    }
  }
}

}  // namespace
