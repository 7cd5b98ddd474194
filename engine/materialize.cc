// Materialised query results (see materialize.h).
//
// Record contents, by value type of the expression: CHAR the text padded
// with spaces, NUMERIC the decimal text padded with spaces, INTEGER and
// DOUBLE the 8-byte double, DATE, TIME and TIMESTAMP their text forms,
// BINARY the bytes padded with zeros; each followed by a marker byte, " " for
// a value and "N" for NULL (whose value bytes are those of an empty or zero
// value). Record identities are the tables' 32-bit bookmarks, -1 for a null
// row. The sequence numbers of DISTINCT and OR-branch records are 5-byte
// big-endian counters, so that the order of first discovery survives any
// number of rows.
#include "engine/materialize.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "engine/sort.h"
#include "engine/state.h"
#include "setup/settings.h"
#include "storage/storage.h"

namespace engine {

using resources::ERR_CANCELLED;
using resources::ERR_DATATRUNCATED;
using resources::ERR_GROUPBY;
using resources::ERR_INTERNAL;
using resources::ERR_MEMALLOCFAIL;
using resources::ERR_NODATAFOUND;
using resources::ERR_SORT;
using sql::kNoNode;
using sql::NodeIndex;
using sql::ParseTree;
using sql::SelectNode;

namespace {

using resources::ERR_BOOKMARKVALUE;
using resources::ERR_FETCHTYPE;
using resources::ERR_KEYSETFAILED;
constexpr size_t kBufferBytes = size_t(256) << 10;
constexpr size_t kSequenceBytes = 5;
constexpr uint32_t kNullBookmark = 0xFFFFFFFFu;
// Values carried in sort records: a text of at most this many characters,
// at most this many bytes for a record's values, and the answer of a value
// that does not fit (the sort is made again without carrying).
constexpr uint32_t kMaxCarriedText = 1024;
constexpr int32_t kMaxCarriedRecord = 4096;
constexpr MessageId kCannotCarry = 0xFFFE;
// Records read ahead of a result read in order.
constexpr size_t kWindowBytes = size_t(256) << 10;

bool IsLiteral(sql::NodeType type);

bool Usable(MessageId rc) { return rc == 0 || rc == ERR_DATATRUNCATED; }

// A temporary file of this process without a name (CreateTempFile), closed
// when the object goes unless it was handed over to the query's result.
class TempFile {
 public:
  TempFile() = default;
  ~TempFile() { Remove(); }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  bool Create() {
    fd_ = CreateTempFile();
    return fd_ >= 0;
  }
  void Remove() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }
  // Gives the open file to the query's result, read through its
  // descriptor only.
  void HandOver(QueryResult& result) {
    result.file = fd_;
    fd_ = -1;
  }
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

class Writer {
 public:
  explicit Writer(int fd) : fd_(fd), buffer_(new char[kBufferBytes]) {}
  bool Put(const char* data, size_t size) {
    if (used_ + size > kBufferBytes) {
      if (!Flush()) return false;
      if (size > kBufferBytes) return WriteAll(data, size);
    }
    std::memcpy(buffer_.get() + used_, data, size);
    used_ += size;
    return true;
  }
  bool Flush() {
    const bool ok = WriteAll(buffer_.get(), used_);
    used_ = 0;
    return ok;
  }

 private:
  bool WriteAll(const char* data, size_t size) {
    while (size > 0) {
      const ssize_t n = write(fd_, data, size);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      data += n;
      size -= size_t(n);
    }
    return true;
  }
  int fd_;
  std::unique_ptr<char[]> buffer_;
  size_t used_ = 0;
};

// Sequential reading of whole records from the start of a file.
class Reader {
 public:
  Reader(int fd, size_t length)
      : fd_(fd),
        length_(length),
        capacity_(std::max(length, kBufferBytes / length * length)),
        buffer_(new char[capacity_]) {}
  // The next record, nullptr at the end; *failed on a read error.
  const char* Next(bool* failed) {
    if (at_ + length_ > filled_) {
      filled_ = 0;
      at_ = 0;
      for (;;) {
        const ssize_t n = pread(fd_, buffer_.get() + filled_, capacity_ - filled_, off_t(offset_));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
          *failed = true;
          return nullptr;
        }
        if (n == 0) break;
        filled_ += size_t(n);
        offset_ += uint64_t(n);
        if (filled_ == capacity_) break;
      }
      if (filled_ < length_) return nullptr;
    }
    const char* record = buffer_.get() + at_;
    at_ += length_;
    return record;
  }

 private:
  int fd_;
  size_t length_, capacity_;
  std::unique_ptr<char[]> buffer_;
  size_t filled_ = 0, at_ = 0;
  uint64_t offset_ = 0;
};

void PutSequence(char* at, uint64_t value) {
  for (size_t i = kSequenceBytes; i-- > 0;) {
    at[i] = static_cast<char>(value & 0xFF);
    value >>= 8;
  }
}

std::string SequenceSpec(size_t recordLength) {
  return "S(1," + std::to_string(kSequenceBytes) + ",C,A)F(FIX," + std::to_string(recordLength) +
         ")";
}

// The sort records of a grouped query folded by group as the rows come:
// each group's first record holds the group's aggregate states, and later
// records of the group are accumulated into it, so that the sort sees one
// record per group instead of one per row. Beyond its memory budget the
// groups so far go to the sort file and folding starts again; the merge
// after the sort accumulates such partial groups like any other records.
// Rows read before folding may give up, when nearly all of them were apart.
constexpr int64_t kFoldProbeRows = 4096;

class GroupFolder {
 public:
  // Records of `length` bytes whose bytes from `keyStart` to `keyEnd` are
  // their key (DISTINCT uses it too, for the rows seen so far).
  GroupFolder(size_t length, size_t keyStart, size_t keyEnd, size_t budget)
      : length_(length), keyStart_(keyStart), keyEnd_(keyEnd), budget_(budget) {}

  // The group record with the key of `record`, or nullptr for a new group.
  char* Find(const char* record) {
    if (slots_.empty()) return nullptr;
    for (size_t at = Hash(record) & (slots_.size() - 1);; at = (at + 1) & (slots_.size() - 1)) {
      if (slots_[at] == 0) return nullptr;
      char* group = records_.data() + size_t(slots_[at] - 1) * length_;
      if (std::memcmp(group + keyStart_, record + keyStart_, keyEnd_ - keyStart_) == 0) {
        return group;
      }
    }
  }
  // A new group, its record a copy of `record` (not found before).
  void Add(const char* record) {
    if ((groups_ + 1) * 2 > slots_.size()) Grow();
    size_t at = Hash(record) & (slots_.size() - 1);
    while (slots_[at] != 0) at = (at + 1) & (slots_.size() - 1);
    slots_[at] = static_cast<uint32_t>(++groups_);
    records_.insert(records_.end(), record, record + length_);
  }
  // The groups use up the memory budget.
  bool Full() const { return records_.size() + slots_.size() * sizeof(uint32_t) >= budget_; }
  const char* data() const { return records_.data(); }
  size_t groups() const { return groups_; }
  void Clear() {
    records_.clear();
    std::fill(slots_.begin(), slots_.end(), 0u);
    groups_ = 0;
  }

 private:
  size_t Hash(const char* record) const {
    return std::hash<std::string_view>{}(std::string_view(record + keyStart_, keyEnd_ - keyStart_));
  }
  void Grow() {
    slots_.assign(slots_.empty() ? 64 : slots_.size() * 2, 0u);
    for (size_t g = 0; g < groups_; ++g) {
      size_t at = Hash(records_.data() + g * length_) & (slots_.size() - 1);
      while (slots_[at] != 0) at = (at + 1) & (slots_.size() - 1);
      slots_[at] = static_cast<uint32_t>(g + 1);
    }
  }

  size_t length_;
  size_t keyStart_;
  size_t keyEnd_;
  size_t budget_;  // bytes of records and slots
  size_t groups_ = 0;
  std::vector<char> records_;
  std::vector<uint32_t> slots_;
};

class Materialiser {
 public:
  Materialiser(EvalContext& context, NodeIndex select, const RowSource& rows)
      : ctx_(context),
        tree_(*context.tree),
        result_(*context.state->ResultOf(select)),
        select_(select),
        rows_(rows) {}

  MessageId Run(bool scrollable);

 private:
  SelectNode& S() { return *tree_.As<SelectNode>(select_); }
  QueryResult& R() { return result_; }
  // The OR branches the plan reads one by one, or nullptr.
  const sql::UnionStep* Branches() const {
    const sql::QueryPlan* plan = tree_.plan.Of(select_);
    return plan == nullptr || plan->branches.branches.empty() ? nullptr : &plan->branches;
  }
  bool Grouped() { return S().groupBy != kNoNode || S().implicitGroup != 0; }

  MessageId SortSelect(bool carry);
  // The fields after the sort record's own that carry the select list's
  // values (see QueryResult::carried); false when one cannot be carried.
  bool CarriedLayout(int32_t start, std::vector<QueryResult::Carried>* layout, int32_t* end);
  // The ORDER BY column that reads the same column of the same table as
  // `expr` with the same type, not a text (evaluated for the row before the
  // carried values are put), or kNoNode.
  NodeIndex SameSortColumn(NodeIndex expr);
  MessageId PutCarried(const QueryResult::Carried& field, NodeIndex source, char* record);
  // Whether the rows' sort records can be folded by group before the sort
  // (every aggregate merges partial states; see GroupFolder).
  bool Foldable();
  MessageId GroupSelect();
  MessageId ImplicitGroup();
  void StartGroup(char* group, const char* record, size_t length);
  MessageId DistinctSelect();
  MessageId UnionOrBranches();
  // The last steps of both: the `count` records of `length` bytes written to
  // `first` through `out` are sorted by `format` (which drops the
  // duplicates) into a second file, then, when `inOrder`, back into the
  // order they were written in; the second file becomes the result.
  MessageId SortOutDuplicates(TempFile& first, Writer& out, uint64_t count, std::string_view format,
                              size_t length, bool inOrder, bool distinct, int32_t recordLength = -1,
                              int32_t rowIdOffset = -1);
  MessageId BuildKeyset();

  MessageId PutValue(NodeIndex expr, values::ValueType as, int32_t width, char* at);
  MessageId PutAggregateInput(NodeIndex aggregate, char* at, bool none);
  MessageId PutBookmarks(char* at);
  MessageId Accumulate(NodeIndex aggregate, char* group, const char* record);
  MessageId CloseGroup(char* group, bool* keep);
  // The sign of a - b for two values of type `type` as a sort record holds
  // them (`width` bytes): the order MIN, MAX and DISTINCT compare in.
  int CompareField(values::ValueType type, const char* a, const char* b, size_t width) const;
  // A DISTINCT aggregate's value in `record`: false when it is NULL or was
  // met before in the group, which it then joins.
  bool FirstInGroup(NodeIndex aggregate, const char* record);
  // The result is empty: no file, after the last row.
  void Empty() {
    CloseResult(R());
    R().rowCount = 0;
    R().row = kAfterLastRow;
    empty_ = true;
  }
  const StopRequest* Cancel() const { return ctx_.stop; }
  static MessageId SortFailure(MessageId rc) {
    return rc == ERR_CANCELLED || rc == resources::ERR_QUERYTIMEOUT ? rc : ERR_SORT;
  }
  void Adopt(TempFile& file, int64_t rows, bool distinct, int32_t recordLength = -1,
             int32_t rowIdOffset = -1) {
    CloseResult(R());
    file.HandOver(R());
    R().recordLength = recordLength < 0 ? S().sortRecordLength : recordLength;
    R().rowIdOffset = rowIdOffset < 0 ? S().rowIdOffset : rowIdOffset;
    R().rowCount = static_cast<int32_t>(rows);
    R().row = kBeforeFirstRow;
    R().distinct = distinct;
  }
  // The running count of an AVG's values in the group being accumulated.
  double& AvgCount(NodeIndex aggregate) {
    if (avgCounts_.size() < tree_.nodes.size()) avgCounts_.resize(tree_.nodes.size(), 0.0);
    return avgCounts_[static_cast<size_t>(aggregate)];
  }

  EvalContext& ctx_;
  ParseTree& tree_;
  QueryResult& result_;
  NodeIndex select_;
  const RowSource& rows_;
  bool empty_ = false;
  std::vector<double> avgCounts_;
  // The values each DISTINCT aggregate met in the group being accumulated.
  struct FieldLess {
    const Materialiser* self;
    values::ValueType type;
    size_t width;
    bool operator()(const std::string& a, const std::string& b) const {
      return self->CompareField(type, a.data(), b.data(), width) < 0;
    }
  };
  struct SeenValues {
    NodeIndex aggregate;
    std::set<std::string, FieldLess> values;
  };
  std::vector<SeenValues> seen_;
};

MessageId Materialiser::Run(bool scrollable) {
  CloseResult(R());
  R().row = kBeforeFirstRow;
  R().rowCount = -1;
  MessageId rc = 0;
  if (S().implicitGroup != 0 && S().groupBy == kNoNode) {
    // One group of every row: accumulated as the rows come.
    if ((rc = ImplicitGroup()) != 0) return rc;
  } else {
    if (S().orderBy != kNoNode && !R().indexOrdered) {
      // A result read forward only carries its values (fetching it reads
      // nothing again), unless one of them turns out not to fit.
      rc = SortSelect(!scrollable);
      if (rc == kCannotCarry && (rc = rows_.restart(rows_.self)) == 0) rc = SortSelect(false);
      if (rc != 0) return rc;
    }
    if (!empty_ && Grouped() && (rc = GroupSelect()) != 0) return rc;
  }
  if (!empty_ && S().distinct != 0 && (rc = DistinctSelect()) != 0) return rc;
  if (!empty_ && Branches() != nullptr && (rc = UnionOrBranches()) != 0) return rc;
  if (!empty_ && scrollable && R().file < 0 && (rc = BuildKeyset()) != 0) return rc;
  return 0;
}

MessageId Materialiser::PutValue(NodeIndex expr, values::ValueType as, int32_t width, char* at) {
  const MessageId rc = EvaluateExpression(ctx_, expr);
  if (!Usable(rc)) return rc;
  const sql::ParseNode& n = tree_.node(expr);
  const bool null = n.isNull != 0;
  const size_t w = static_cast<size_t>(width);
  at[w] = null ? 'N' : ' ';
  switch (as) {
    case values::TYPE_CHAR:
    case values::TYPE_NUMERIC:
    case values::TYPE_BINARY: {
      std::memset(at, as == values::TYPE_BINARY ? 0 : ' ', w);
      if (null) return 0;
      if (as == values::TYPE_NUMERIC && n.valueType != values::TYPE_NUMERIC) {
        char text[64];
        if (DoubleToDecimal(n.value.number, text, sizeof text) != 0) return ERR_SORT;
        std::memcpy(at, text, std::min(w, std::strlen(text)));
        return 0;
      }
      const std::string_view text = NodeText(ctx_, expr);
      std::memcpy(at, text.data(), std::min(w, text.size()));
      return 0;
    }
    case values::TYPE_INTEGER:
    case values::TYPE_DOUBLE: {
      double d = 0.0;
      if (!null) {
        if (n.valueType == values::TYPE_NUMERIC) {
          if (DecimalToDouble(NodeText(ctx_, expr), &d) != 0) return ERR_SORT;
        } else {
          d = n.value.number;
        }
      }
      if (w < 8) return ERR_INTERNAL;
      std::memcpy(at, &d, 8);
      std::memset(at + 8, 0, w - 8);
      return 0;
    }
    case values::TYPE_DATE:
    case values::TYPE_TIME:
    case values::TYPE_TIMESTAMP: {
      char text[values::kTimestampTextSize] = {};
      const sql::Value zero;
      const sql::Value& v = null ? zero : n.value;
      if (as == values::TYPE_DATE) {
        values::DateToChar(v.date, text, sizeof text);
      } else if (as == values::TYPE_TIME) {
        values::TimeToChar(v.time, text, sizeof text);
      } else {
        values::TimestampToChar(v.timestamp, text, sizeof text);
      }
      std::memset(at, ' ', w);
      std::memcpy(at, text, std::min(w, std::strlen(text)));
      return 0;
    }
    default:
      return ERR_INTERNAL;
  }
}

MessageId Materialiser::PutAggregateInput(NodeIndex aggregate, char* at, bool none) {
  const auto& a = *tree_.As<sql::AggregateNode>(aggregate);
  const sql::ParseNode& n = tree_.node(aggregate);
  char* field = at + a.keyOffset - 1;
  const size_t w = static_cast<size_t>(a.keyLength);
  if (a.aggregate == sql::AGG_COUNT) {
    double one = 1.0;
    if (none) {
      one = 0.0;
    } else if (a.valueLength > 0) {
      char* value = at + a.valueOffset - 1;
      const MessageId rc =
          PutValue(a.operand, tree_.node(a.operand).valueType, a.valueLength, value);
      if (!Usable(rc)) return rc;
      if (tree_.node(a.operand).isNull != 0) one = 0.0;
    } else if (a.operand != kNoNode) {
      const MessageId rc = EvaluateExpression(ctx_, a.operand);
      if (!Usable(rc)) return rc;
      if (tree_.node(a.operand).isNull != 0) one = 0.0;
    }
    if (none && a.valueLength > 0) {
      char* value = at + a.valueOffset - 1;
      std::memset(value, ' ', static_cast<size_t>(a.valueLength));
      value[a.valueLength] = 'N';
    }
    std::memcpy(field, &one, 8);
    field[w] = ' ';
    return 0;
  }
  if (none) {
    std::memset(field, n.valueType == values::TYPE_CHAR ? ' ' : 0, w);
    field[w] = 'N';
    return 0;
  }
  return PutValue(a.operand, n.valueType, a.keyLength, field);
}

MessageId Materialiser::PutBookmarks(char* at) {
  int i = 0;
  for (NodeIndex e = S().from; e != kNoNode; e = tree_.As<sql::TablesNode>(e)->next, ++i) {
    const TableUse* use = ctx_.state->TableOf(tree_.As<sql::TablesNode>(e)->tableRef);
    if (use == nullptr) return ERR_INTERNAL;
    uint32_t bookmark = kNullBookmark;
    if (!use->nullRow) {
      const MessageId rc = storage::ISAMGetBookmark(use->table, &bookmark).id();
      if (rc != 0) return rc;
      ctx_.transactionWork = true;
    }
    std::memcpy(at + 4 * i, &bookmark, 4);
  }
  return 0;
}

bool Materialiser::CarriedLayout(int32_t start, std::vector<QueryResult::Carried>* layout,
                                 int32_t* end) {
  layout->clear();
  int32_t at = start;
  for (NodeIndex item = S().selectList; item != kNoNode;
       item = tree_.As<sql::ValuesNode>(item)->next) {
    const NodeIndex expr = tree_.As<sql::ValuesNode>(item)->expr;
    const sql::ParseNode& n = tree_.node(expr);
    if (IsLiteral(n.nodeType)) continue;
    if (n.nodeType != sql::NODE_TYPE_COLUMN && n.nodeType != sql::NODE_TYPE_ALGEBRAIC &&
        n.nodeType != sql::NODE_TYPE_SCALAR)
      return false;
    int32_t length = 0;
    switch (n.valueType) {
      case values::TYPE_CHAR:
      case values::TYPE_NUMERIC:
        // The text and its length; a value longer than its type says is
        // found out when it is put (kCannotCarry).
        if (n.precision > kMaxCarriedText) return false;
        length = 2 + static_cast<int32_t>(n.valueType == values::TYPE_NUMERIC ? n.precision + 2
                                                                              : n.precision);
        break;
      case values::TYPE_INTEGER:
      case values::TYPE_DOUBLE:
        length = sizeof(double);
        break;
      case values::TYPE_DATE:
        length = sizeof(values::Date);
        break;
      case values::TYPE_TIME:
        length = sizeof(values::Time);
        break;
      case values::TYPE_TIMESTAMP:
        length = sizeof(values::Timestamp);
        break;
      default:
        return false;
    }
    layout->push_back({expr, at, length});
    at += 1 + length;
    if (at - start > kMaxCarriedRecord) return false;
  }
  *end = at;
  return true;
}

NodeIndex Materialiser::SameSortColumn(NodeIndex expr) {
  const auto* c = tree_.As<sql::ColumnNode>(expr);
  // (A text read may warn, and the sort key's warning is not kept.)
  if (c == nullptr || tree_.node(expr).valueType == values::TYPE_CHAR) return kNoNode;
  const sql::ParseNode& n = tree_.node(expr);
  for (NodeIndex o = S().orderBy; o != kNoNode; o = tree_.As<sql::SortColumnsNode>(o)->next) {
    const NodeIndex key = tree_.As<sql::SortColumnsNode>(o)->column;
    const auto* k = tree_.As<sql::ColumnNode>(key);
    const sql::ParseNode& kn = tree_.node(key);
    if (k != nullptr && k->tableNode == c->tableNode && k->columnNumber == c->columnNumber &&
        !k->isGroupColumn && kn.valueType == n.valueType && kn.precision == n.precision &&
        kn.scale == n.scale && kn.sqlType == n.sqlType)
      return key;
  }
  return kNoNode;
}

MessageId Materialiser::PutCarried(const QueryResult::Carried& field, NodeIndex source,
                                   char* record) {
  // A warning of the value's evaluation is the fetch's to give: such a
  // value is not carried. A column the sort keys read already is taken
  // from their evaluation.
  if (source == kNoNode) {
    const MessageId rc = EvaluateExpression(ctx_, field.node);
    if (rc != 0) return Usable(rc) ? kCannotCarry : rc;
    source = field.node;
  }
  const sql::ParseNode& n = tree_.node(source);
  char* at = record + field.offset - 1;
  const size_t w = static_cast<size_t>(field.length);
  at[0] = n.isNull != 0 ? 'N' : ' ';
  char* value = at + 1;
  std::memset(value, 0, w);
  if (n.isNull != 0) return 0;
  switch (n.valueType) {
    case values::TYPE_CHAR:
    case values::TYPE_NUMERIC: {
      const std::string_view text = NodeText(ctx_, source);
      if (text.size() + 2 > w) return kCannotCarry;
      const auto size = static_cast<uint16_t>(text.size());
      std::memcpy(value, &size, 2);
      std::memcpy(value + 2, text.data(), text.size());
      return 0;
    }
    case values::TYPE_INTEGER:
    case values::TYPE_DOUBLE:
      std::memcpy(value, &n.value.number, sizeof(double));
      return 0;
    case values::TYPE_DATE:
      std::memcpy(value, &n.value.date, sizeof(values::Date));
      return 0;
    case values::TYPE_TIME:
      std::memcpy(value, &n.value.time, sizeof(values::Time));
      return 0;
    case values::TYPE_TIMESTAMP:
      std::memcpy(value, &n.value.timestamp, sizeof(values::Timestamp));
      return 0;
    default:
      return kCannotCarry;
  }
}

MessageId Materialiser::SortSelect(bool carry) {
  SelectNode& s = S();
  const bool grouped = Grouped();
  size_t length = static_cast<size_t>(s.sortRecordLength);
  SortFormat format;
  const char* formatText = tree_.String(s.sortSpec);
  if (s.orderBy != kNoNode && (formatText == nullptr || !ParseSortFormat(formatText, &format))) {
    return ERR_SORT;
  }
  if (length == 0) return ERR_INTERNAL;
  std::string markedFormat;
  if (s.orderBy != kNoNode) {
    AddNullMarks(&format);
    markedFormat = SortFormatText(format);
    formatText = markedFormat.c_str();
  }
  // The values of the select list after the record's own fields, the sort
  // format lengthened to them.
  std::vector<QueryResult::Carried> carried;
  std::string carriedFormat;
  int32_t carriedEnd = 0;
  carry = carry && !grouped && s.distinct == 0 && Branches() == nullptr &&
          CarriedLayout(s.sortRecordLength + 1, &carried, &carriedEnd);
  std::vector<NodeIndex> sources;
  if (carry) {
    for (const QueryResult::Carried& field : carried) sources.push_back(SameSortColumn(field.node));
    length = static_cast<size_t>(carriedEnd - 1);
    format.recordLength = static_cast<uint32_t>(length);
    carriedFormat = SortFormatText(format);
    formatText = carriedFormat.c_str();
  }
  TempFile file;
  if (!file.Create()) return ERR_SORT;
  Writer out(file.fd());
  std::unique_ptr<char[]> record(new char[length]);
  int64_t count = 0;
  const size_t keyEnd = static_cast<size_t>(s.sortKeyEnd < 0 ? 0 : s.sortKeyEnd);
  std::unique_ptr<GroupFolder> folder;
  if (grouped && !carry && s.implicitGroup == 0 && keyEnd > 0 && keyEnd <= length && Foldable()) {
    // Within the sort's memory: the sort after it reads no more than that.
    folder = std::make_unique<GroupFolder>(length, 0, keyEnd, SortMemory());
  }
  auto flushGroups = [&]() {
    if (folder == nullptr || folder->groups() == 0) return true;
    if (!out.Put(folder->data(), folder->groups() * length)) return false;
    count += static_cast<int64_t>(folder->groups());
    folder->Clear();
    return true;
  };
  R().rowCount = 0;
  R().row = kBeforeFirstRow;
  for (;;) {
    MessageId rc = rows_.next(rows_.self, s.where);
    if (rc == ERR_NODATAFOUND) break;
    if (rc != 0) return rc;
    R().row = R().row < 0 ? 0 : R().row + 1;
    ++R().rowCount;
    std::memset(record.get(), ' ', length);
    if (s.groupBy != kNoNode && s.implicitGroup == 0) {
      for (NodeIndex g = s.groupBy; g != kNoNode; g = tree_.As<sql::GroupByColumnsNode>(g)->next) {
        const NodeIndex c = tree_.As<sql::GroupByColumnsNode>(g)->column;
        const auto& col = *tree_.As<sql::ColumnNode>(c);
        rc = PutValue(c, tree_.node(c).valueType, col.keyLength, record.get() + col.keyOffset - 1);
        if (rc != 0) return rc;
      }
    }
    if (s.orderBy != kNoNode && s.implicitGroup == 0) {
      int key = 0;
      for (NodeIndex o = s.orderBy; o != kNoNode; o = tree_.As<sql::SortColumnsNode>(o)->next) {
        const NodeIndex c = tree_.As<sql::SortColumnsNode>(o)->column;
        const SortKey& k = format.keys[key++];
        if (grouped && tree_.node(c).nodeType == sql::NODE_TYPE_COLUMN) continue;
        rc = PutValue(c, tree_.node(c).valueType, static_cast<int32_t>(k.length),
                      record.get() + k.position);
        if (rc != 0) return rc;
      }
    }
    if (grouped) {
      for (NodeIndex a = s.aggregates; a != kNoNode;
           a = tree_.As<sql::AggregateNode>(a)->nextAggregate) {
        if ((rc = PutAggregateInput(a, record.get(), false)) != 0) return rc;
      }
    } else if ((rc = PutBookmarks(record.get() + s.rowIdOffset - 1)) != 0) {
      return rc;
    }
    for (size_t i = 0; i < carried.size(); ++i) {
      if ((rc = PutCarried(carried[i], sources[i], record.get())) != 0) return rc;
    }
    if (folder != nullptr && R().rowCount == kFoldProbeRows &&
        folder->groups() * 4 > size_t(kFoldProbeRows) * 3) {
      // Nearly every row its own group: folding would only cost.
      if (!flushGroups()) return ERR_SORT;
      folder.reset();
    }
    if (folder != nullptr) {
      if (char* group = folder->Find(record.get())) {
        for (NodeIndex a = s.aggregates; a != kNoNode;
             a = tree_.As<sql::AggregateNode>(a)->nextAggregate) {
          if ((rc = Accumulate(a, group, record.get())) != 0) return rc;
        }
        continue;
      }
      if (folder->Full() && !flushGroups()) return ERR_SORT;
      folder->Add(record.get());
      continue;
    }
    if (!out.Put(record.get(), length)) return ERR_SORT;
    ++count;
  }
  if (!flushGroups()) return ERR_SORT;
  if (count == 0) {
    if (s.implicitGroup == 0) {
      Empty();
      return 0;
    }
    // No row: one group all the same, whose COUNTs are 0 and whose other
    // aggregates are NULL.
    std::memset(record.get(), ' ', length);
    for (NodeIndex a = s.aggregates; a != kNoNode;
         a = tree_.As<sql::AggregateNode>(a)->nextAggregate) {
      PutAggregateInput(a, record.get(), true);
    }
    if (!out.Put(record.get(), length)) return ERR_SORT;
    count = 1;
  }
  if (!out.Flush()) return ERR_SORT;
  uint64_t sorted = uint64_t(count);
  if (s.implicitGroup == 0) {
    const MessageId sortRc =
        ExternalSort(file.fd(), file.fd(), formatText, &sorted, Cancel(), ctx_.collation.weights);
    if (sortRc != 0) return SortFailure(sortRc);
  }
  Adopt(file, int64_t(sorted), false, static_cast<int32_t>(length));
  R().carries = carry;
  R().carried = std::move(carried);
  return 0;
}

bool Materialiser::Foldable() {
  for (NodeIndex a = S().aggregates; a != kNoNode;
       a = tree_.As<sql::AggregateNode>(a)->nextAggregate) {
    // An AVG keeps its count outside the record, and a DISTINCT aggregate
    // the values it met, for one group at a time.
    if (tree_.As<sql::AggregateNode>(a)->distinct != 0) return false;
    switch (tree_.As<sql::AggregateNode>(a)->aggregate) {
      case sql::AGG_COUNT:
      case sql::AGG_SUM:
      case sql::AGG_MIN:
      case sql::AGG_MAX:
        break;
      default:
        return false;
    }
  }
  return true;
}

int Materialiser::CompareField(values::ValueType type, const char* a, const char* b,
                               size_t width) const {
  if (type == values::TYPE_INTEGER || type == values::TYPE_DOUBLE) {
    double x = 0, y = 0;
    std::memcpy(&x, a, 8);
    std::memcpy(&y, b, 8);
    return (x > y) - (x < y);
  }
  if (type == values::TYPE_NUMERIC) {
    auto trim = [](const char* p, size_t len) {
      while (len > 0 && p[len - 1] == ' ') --len;
      return std::string_view(p, len);
    };
    return DecimalCompare(trim(a, width), trim(b, width));
  }
  if (type == values::TYPE_CHAR) return CompareText(ctx_.collation, a, width, b, width);
  return std::memcmp(a, b, width);
}

bool Materialiser::FirstInGroup(NodeIndex aggregate, const char* record) {
  const auto& a = *tree_.As<sql::AggregateNode>(aggregate);
  const bool count = a.aggregate == sql::AGG_COUNT;
  const size_t w = static_cast<size_t>(count ? a.valueLength : a.keyLength);
  const char* value = record + (count ? a.valueOffset : a.keyOffset) - 1;
  if (value[w] == 'N') return false;
  SeenValues* seen = nullptr;
  for (SeenValues& s : seen_) {
    if (s.aggregate == aggregate) seen = &s;
  }
  if (seen == nullptr) {
    const NodeIndex typed = count ? a.operand : aggregate;
    seen_.push_back({aggregate, std::set<std::string, FieldLess>(
                                    FieldLess{this, tree_.node(typed).valueType, w})});
    seen = &seen_.back();
  }
  return seen->values.emplace(value, w).second;
}

MessageId Materialiser::Accumulate(NodeIndex aggregate, char* group, const char* record) {
  auto& a = *tree_.As<sql::AggregateNode>(aggregate);
  const sql::ParseNode& n = tree_.node(aggregate);
  const size_t w = static_cast<size_t>(a.keyLength);
  const char* in = record + a.keyOffset - 1;
  char* acc = group + a.keyOffset - 1;
  if (in[w] == 'N') return 0;
  if (a.distinct != 0 && !FirstInGroup(aggregate, record)) return 0;
  if (in[w] != ' ' || (acc[w] != ' ' && acc[w] != 'N')) return ERR_GROUPBY;
  if (acc[w] == 'N') {
    std::memcpy(acc, in, w + 1);
    if (a.aggregate == sql::AGG_AVG) AvgCount(aggregate) = 1;
    return 0;
  }
  const bool number = n.valueType == values::TYPE_INTEGER || n.valueType == values::TYPE_DOUBLE;
  switch (a.aggregate) {
    case sql::AGG_COUNT:
    case sql::AGG_SUM:
    case sql::AGG_AVG: {
      if (a.aggregate == sql::AGG_AVG) {
        if (!number) return ERR_INTERNAL;
        AvgCount(aggregate) += 1;
      }
      if (number || a.aggregate == sql::AGG_COUNT) {
        double x = 0, y = 0;
        std::memcpy(&x, acc, 8);
        std::memcpy(&y, in, 8);
        x += y;
        std::memcpy(acc, &x, 8);
        return 0;
      }
      if (n.valueType != values::TYPE_NUMERIC) return ERR_INTERNAL;
      // Exact decimal addition, then padded to the field again.
      char sum[kMaxDecimalDigits + 8];
      size_t used = 0;
      for (size_t i = 0; i < w && used + 1 < sizeof sum; ++i) {
        if (acc[i] != ' ') sum[used++] = acc[i];
      }
      sum[used] = '\0';
      size_t valueLength = w;
      while (valueLength > 0 && in[valueLength - 1] == ' ') --valueLength;
      size_t start = 0;
      while (start < valueLength && in[start] == ' ') ++start;
      const MessageId rc =
          DecimalAccumulate(sum, sizeof sum, std::string_view(in + start, valueLength - start),
                            static_cast<int>(n.precision), n.scale < 0 ? 0 : n.scale);
      if (!Usable(rc)) return rc;
      const size_t len = std::strlen(sum);
      if (len > w) return resources::ERR_OUTOFRANGE;
      std::memset(acc, ' ', w);
      std::memcpy(acc, sum, len);
      return 0;
    }
    case sql::AGG_MAX:
    case sql::AGG_MIN: {
      const int c = CompareField(n.valueType, in, acc, w);
      if ((a.aggregate == sql::AGG_MAX && c > 0) || (a.aggregate == sql::AGG_MIN && c < 0)) {
        std::memcpy(acc, in, w);
      }
      return 0;
    }
    default:
      return ERR_INTERNAL;
  }
}

MessageId Materialiser::CloseGroup(char* group, bool* keep) {
  SelectNode& s = S();
  for (NodeIndex a = s.aggregates; a != kNoNode;
       a = tree_.As<sql::AggregateNode>(a)->nextAggregate) {
    auto& agg = *tree_.As<sql::AggregateNode>(a);
    char* acc = group + agg.keyOffset - 1;
    if (agg.aggregate != sql::AGG_AVG || acc[agg.keyLength] == 'N') continue;
    double x = 0;
    std::memcpy(&x, acc, 8);
    x /= AvgCount(a);
    std::memcpy(acc, &x, 8);
  }
  *keep = true;
  if (s.having == kNoNode) return 0;
  R().memoryRecord = group;
  const MessageId rc = EvaluateExpression(ctx_, s.having);
  R().memoryRecord = nullptr;
  if (!Usable(rc)) return rc;
  *keep = IsTrue(tree_.node(s.having));
  return 0;
}

void Materialiser::StartGroup(char* group, const char* record, size_t length) {
  std::memcpy(group, record, length);
  for (SeenValues& s : seen_) s.values.clear();
  for (NodeIndex a = S().aggregates; a != kNoNode;
       a = tree_.As<sql::AggregateNode>(a)->nextAggregate) {
    auto& agg = *tree_.As<sql::AggregateNode>(a);
    // The group's first value is met.
    if (agg.distinct != 0) FirstInGroup(a, record);
    if (agg.aggregate == sql::AGG_AVG) {
      AvgCount(a) = record[agg.keyOffset - 1 + agg.keyLength] == 'N' ? 0 : 1;
    }
  }
}

// The aggregates of a query without GROUP BY: every row is one group, whose
// record is kept in memory; no row still gives the group (COUNT 0, the
// others NULL), which HAVING may then drop.
MessageId Materialiser::ImplicitGroup() {
  SelectNode& s = S();
  const size_t length = static_cast<size_t>(s.sortRecordLength);
  if (length == 0) return ERR_INTERNAL;
  std::unique_ptr<char[]> group(new (std::nothrow) char[length]);
  std::unique_ptr<char[]> record(new (std::nothrow) char[length]);
  if (group == nullptr || record == nullptr) return ERR_MEMALLOCFAIL;
  bool started = false;
  MessageId rc = 0;
  R().row = kBeforeFirstRow;
  for (;;) {
    rc = rows_.next(rows_.self, s.where);
    if (rc == ERR_NODATAFOUND) break;
    if (rc != 0) return rc;
    std::memset(record.get(), ' ', length);
    for (NodeIndex a = s.aggregates; a != kNoNode;
         a = tree_.As<sql::AggregateNode>(a)->nextAggregate) {
      if ((rc = PutAggregateInput(a, record.get(), false)) != 0) return rc;
    }
    if (!started) {
      StartGroup(group.get(), record.get(), length);
      started = true;
      continue;
    }
    for (NodeIndex a = s.aggregates; a != kNoNode;
         a = tree_.As<sql::AggregateNode>(a)->nextAggregate) {
      if ((rc = Accumulate(a, group.get(), record.get())) != 0) return rc;
    }
  }
  if (!started) {
    std::memset(record.get(), ' ', length);
    for (NodeIndex a = s.aggregates; a != kNoNode;
         a = tree_.As<sql::AggregateNode>(a)->nextAggregate) {
      PutAggregateInput(a, record.get(), true);
    }
    StartGroup(group.get(), record.get(), length);
  }
  bool keep = false;
  if ((rc = CloseGroup(group.get(), &keep)) != 0) return rc;
  TempFile file;
  if (!file.Create()) return ERR_GROUPBY;
  Writer out(file.fd());
  if (keep && !out.Put(group.get(), length)) return ERR_GROUPBY;
  if (!out.Flush()) return ERR_GROUPBY;
  Adopt(file, keep ? 1 : 0, false);
  if (!keep) R().row = kAfterLastRow;
  return 0;
}

MessageId Materialiser::GroupSelect() {
  SelectNode& s = S();
  if (R().rowCount == 0 || R().file < 0) return 0;
  const size_t length = static_cast<size_t>(s.sortRecordLength);
  const size_t keyEnd = static_cast<size_t>(s.sortKeyEnd < 0 ? 0 : s.sortKeyEnd);
  std::unique_ptr<char[]> group(new (std::nothrow) char[length]);
  if (group == nullptr) return ERR_MEMALLOCFAIL;
  TempFile file;
  if (!file.Create()) return ERR_GROUPBY;
  Writer out(file.fd());
  Reader in(R().file, length);
  bool failed = false, started = false;
  int64_t groups = 0;
  MessageId rc = 0;
  auto finish = [&]() -> MessageId {
    bool keep = false;
    const MessageId r = CloseGroup(group.get(), &keep);
    if (r != 0) return r;
    if (keep) {
      if (!out.Put(group.get(), length)) return ERR_GROUPBY;
      ++groups;
    }
    return 0;
  };
  auto start = [&](const char* record) { StartGroup(group.get(), record, length); };
  while (const char* record = in.Next(&failed)) {
    if (started && std::memcmp(record, group.get(), keyEnd) == 0) {
      for (NodeIndex a = s.aggregates; a != kNoNode;
           a = tree_.As<sql::AggregateNode>(a)->nextAggregate) {
        if ((rc = Accumulate(a, group.get(), record)) != 0) return rc;
      }
      continue;
    }
    if (started && (rc = finish()) != 0) return rc;
    start(record);
    started = true;
  }
  if (failed) return ERR_GROUPBY;
  if (started && (rc = finish()) != 0) return rc;
  if (!out.Flush()) return ERR_GROUPBY;
  Adopt(file, groups, false);
  if (groups == 0) R().row = kAfterLastRow;
  return 0;
}

// The current row's record from the records read ahead (read again around
// it when it is not among them); nullptr when it cannot be read.
const char* WindowRecord(QueryResult& r, int32_t length) {
  const int64_t row = r.row;
  if (length <= 0 || r.file < 0 || row < 0 || row >= r.rowCount) return nullptr;
  if (row < r.windowFirst || row >= r.windowFirst + r.windowRows) {
    const int64_t fit = std::max<int64_t>(1, int64_t(kWindowBytes) / length);
    // Moving back, the rows before it.
    const int64_t first =
        r.windowRows > 0 && row < r.windowFirst ? std::max<int64_t>(0, row - fit + 1) : row;
    const int64_t rows = std::min<int64_t>(fit, r.rowCount - first);
    r.windowRows = 0;
    r.window.resize(size_t(rows) * size_t(length));
    size_t got = 0;
    while (got < r.window.size()) {
      const ssize_t n = pread(r.file, r.window.data() + got, r.window.size() - got,
                              off_t(first) * length + off_t(got));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return nullptr;
      got += size_t(n);
    }
    r.windowFirst = first;
    r.windowRows = static_cast<int32_t>(rows);
  }
  return r.window.data() + size_t(row - r.windowFirst) * size_t(length);
}

MessageId PositionTables(EvalContext& context, NodeIndex select) {
  ParseTree& tree = *context.tree;
  SelectNode& s = *tree.As<SelectNode>(select);
  QueryResult& r = *context.state->ResultOf(select);
  int tables = 0;
  for (NodeIndex e = s.from; e != kNoNode; e = tree.As<sql::TablesNode>(e)->next) ++tables;
  char ids[4 * 64];
  if (tables > 64) return ERR_INTERNAL;
  const size_t want = 4 * size_t(tables);
  if (r.rowIdOffset < 1 || r.rowIdOffset - 1 + int64_t(want) > r.recordLength) return ERR_SORT;
  const char* record = WindowRecord(r, r.recordLength);
  if (record == nullptr) return ERR_SORT;
  std::memcpy(ids, record + r.rowIdOffset - 1, want);
  int i = 0;
  for (NodeIndex e = s.from; e != kNoNode; e = tree.As<sql::TablesNode>(e)->next, ++i) {
    TableUse* use = context.state->TableOf(tree.As<sql::TablesNode>(e)->tableRef);
    if (use == nullptr) return ERR_INTERNAL;
    uint32_t bookmark = 0;
    std::memcpy(&bookmark, ids + 4 * i, 4);
    if (bookmark == kNullBookmark) {
      use->nullRow = true;
      continue;
    }
    use->nullRow = false;
    const MessageId rc = storage::ISAMPosition(use->table, bookmark).id();
    if (rc != 0) return rc;
    context.transactionWork = true;
  }
  return 0;
}

bool IsLiteral(sql::NodeType type) {
  switch (type) {
    case sql::NODE_TYPE_STRING:
    case sql::NODE_TYPE_NUMERIC:
    case sql::NODE_TYPE_PARAMETER:
    case sql::NODE_TYPE_USER:
    case sql::NODE_TYPE_NULL:
    case sql::NODE_TYPE_DATE:
    case sql::NODE_TYPE_TIME:
    case sql::NODE_TYPE_TIMESTAMP:
      return true;
    default:
      return false;
  }
}

bool DistinctPlace(ParseTree& tree, NodeIndex expr, int32_t* offset, int32_t* length) {
  sql::ParseNode& n = tree.node(expr);
  if (auto* c = n.As<sql::ColumnNode>()) {
    *offset = c->distinctOffset;
    *length = c->distinctLength;
  } else if (auto* a = n.As<sql::AlgebraicNode>()) {
    *offset = a->distinctOffset;
    *length = a->distinctLength;
  } else if (auto* g = n.As<sql::AggregateNode>()) {
    *offset = g->distinctOffset;
    *length = g->distinctLength;
  } else if (auto* f = n.As<sql::ScalarNode>()) {
    *offset = f->distinctOffset;
    *length = f->distinctLength;
  } else {
    return false;
  }
  return *offset >= 1;
}

MessageId Materialiser::DistinctSelect() {
  SelectNode& s = S();
  const size_t length = static_cast<size_t>(s.distinctRecordLength);
  const char* format = tree_.String(s.distinctSpec);
  SortFormat parsed;
  if (length <= kSequenceBytes || format == nullptr || !ParseSortFormat(format, &parsed))
    return ERR_INTERNAL;
  AddNullMarks(&parsed);
  const std::string marked = SortFormatText(parsed);
  const char* formatText = marked.c_str();
  TempFile first;
  if (!first.Create()) return ERR_SORT;
  Writer out(first.fd());
  std::unique_ptr<char[]> record(new char[length]);
  const bool fromFile = R().file >= 0;
  const int64_t available = fromFile ? R().rowCount : -1;
  // A row whose values are a row's seen before (within the sort memory) is
  // left out before the sort, which drops the rest of the duplicates.
  GroupFolder seen(length, kSequenceBytes, length, SortMemory());
  bool dedupe = true;
  uint64_t count = 0;
  MessageId rc = 0;
  for (int64_t row = 0;; ++row) {
    if (fromFile) {
      if (row >= available) break;
      R().row = static_cast<int32_t>(row);
      if (!Grouped() && (rc = PositionTables(ctx_, select_)) != 0) return rc;
    } else {
      rc = rows_.next(rows_.self, s.where);
      if (rc == ERR_NODATAFOUND) break;
      if (rc != 0) return rc;
    }
    std::memset(record.get(), ' ', length);
    PutSequence(record.get(), count);
    bool any = false;
    for (NodeIndex item = s.selectList; item != kNoNode;
         item = tree_.As<sql::ValuesNode>(item)->next) {
      const NodeIndex expr = tree_.As<sql::ValuesNode>(item)->expr;
      if (IsLiteral(tree_.node(expr).nodeType)) continue;
      int32_t offset = 0, width = 0;
      if (!DistinctPlace(tree_, expr, &offset, &width)) return ERR_INTERNAL;
      if ((rc = PutValue(expr, tree_.node(expr).valueType, width, record.get() + offset - 1)) !=
          0) {
        return rc;
      }
      any = true;
    }
    if (!any) {
      if (length < kSequenceBytes + 3) return ERR_INTERNAL;
      std::memcpy(record.get() + kSequenceBytes, "QVX", 3);
    }
    if (dedupe) {
      if (seen.Find(record.get()) != nullptr) continue;
      if (seen.Full()) seen.Clear();
      seen.Add(record.get());
      // Nearly every row distinct so far: the sort alone drops the few.
      if (row + 1 == kFoldProbeRows && seen.groups() * 4 > size_t(kFoldProbeRows) * 3) {
        dedupe = false;
      }
    }
    if (!out.Put(record.get(), length)) return ERR_SORT;
    ++count;
  }
  return SortOutDuplicates(first, out, count, formatText, length, s.orderBy != kNoNode, true);
}

MessageId Materialiser::UnionOrBranches() {
  const sql::UnionStep& branches = *Branches();
  const NodeIndex tableIndex = tree_.As<sql::TablesNode>(S().from)->tableRef;
  TableUse* use = ctx_.state->TableOf(tableIndex);
  if (use == nullptr) return ERR_INTERNAL;
  constexpr size_t kLength = kSequenceBytes + 4;
  TempFile first;
  if (!first.Create()) return ERR_SORT;
  Writer out(first.fd());
  char record[kLength];
  uint64_t count = 0;
  const std::vector<sql::IndexBound>* planned = use->bounds;
  for (size_t i = 0; i < branches.branches.size(); ++i) {
    const NodeIndex branch = branches.branches[i];
    // The branch's own bounds while it is read.
    use->bounds = &branches.bounds[i];
    MessageId rc = rows_.restart(rows_.self);
    use->bounds = planned;
    if (rc != 0) return rc;
    R().row = kBeforeFirstRow;
    for (;;) {
      rc = rows_.next(rows_.self, branch);
      if (rc == ERR_NODATAFOUND) break;
      if (rc != 0) return rc;
      PutSequence(record, count);
      if ((rc = PutBookmarks(record + kSequenceBytes)) != 0) return rc;
      if (!out.Put(record, kLength)) return ERR_SORT;
      ++count;
    }
  }
  // One record per row, the one found first; then back in discovery order.
  return SortOutDuplicates(first, out, count, "S(6,4,W,A)DUPO(B9,6,4)F(FIX,9)", kLength, true,
                           false, static_cast<int32_t>(kLength),
                           static_cast<int32_t>(kSequenceBytes + 1));
}

MessageId Materialiser::SortOutDuplicates(TempFile& first, Writer& out, uint64_t count,
                                          std::string_view format, size_t length, bool inOrder,
                                          bool distinct, int32_t recordLength,
                                          int32_t rowIdOffset) {
  if (count == 0) {
    Empty();
    return 0;
  }
  if (!out.Flush()) return ERR_SORT;
  TempFile second;
  if (!second.Create()) return ERR_SORT;
  uint64_t kept = 0;
  MessageId rc =
      ExternalSort(first.fd(), second.fd(), format, &kept, Cancel(), ctx_.collation.weights);
  if (rc != 0) return SortFailure(rc);
  first.Remove();
  if (inOrder &&
      (rc = ExternalSort(second.fd(), second.fd(), SequenceSpec(length), &kept, Cancel())) != 0) {
    return SortFailure(rc);
  }
  Adopt(second, int64_t(kept), distinct, recordLength, rowIdOffset);
  return 0;
}

MessageId Materialiser::BuildKeyset() {
  SelectNode& s = S();
  int tables = 0;
  for (NodeIndex e = s.from; e != kNoNode; e = tree_.As<sql::TablesNode>(e)->next) ++tables;
  // A query without FROM has one empty bookmark for its row.
  const size_t length = 4 * size_t(tables > 0 ? tables : 1);
  if (s.rowIdOffset != 1 || s.sortRecordLength != int32_t(length)) return ERR_INTERNAL;
  TempFile file;
  if (!file.Create()) return ERR_KEYSETFAILED;
  Writer out(file.fd());
  char record[4 * 64] = {};
  if (tables > 64) return ERR_INTERNAL;
  int64_t count = 0;
  for (;;) {
    MessageId rc = rows_.next(rows_.self, s.where);
    if (rc == ERR_NODATAFOUND) break;
    if (rc != 0) return rc;
    if ((rc = PutBookmarks(record)) != 0) return rc;
    if (!out.Put(record, length)) return ERR_KEYSETFAILED;
    ++count;
  }
  if (!out.Flush()) return ERR_KEYSETFAILED;
  Adopt(file, count, false);
  return 0;
}

}  // namespace

bool NeedsMaterialising(const EvalContext& context, NodeIndex select, bool scrollable) {
  const auto* s = context.tree->As<SelectNode>(select);
  const QueryResult* r = context.state != nullptr ? context.state->ResultOf(select) : nullptr;
  if (s == nullptr || r == nullptr) return false;
  const sql::QueryPlan* plan = context.tree->plan.Of(select);
  return scrollable || (s->orderBy != kNoNode && !r->indexOrdered) || s->groupBy != kNoNode ||
         s->implicitGroup != 0 || s->distinct != 0 ||
         (plan != nullptr && !plan->branches.branches.empty());
}

MessageId MaterialiseQuery(EvalContext& context, NodeIndex select, const RowSource& rows,
                           bool caseSensitive, bool scrollable) {
  if (context.tree == nullptr || context.tree->As<SelectNode>(select) == nullptr ||
      context.state == nullptr || context.state->ResultOf(select) == nullptr ||
      rows.next == nullptr) {
    return ERR_INTERNAL;
  }
  MessageId rc;
  try {
    (void)caseSensitive;  // the OR branches' bounds were chosen by planning
    Materialiser m(context, select, rows);
    rc = m.Run(scrollable);
  } catch (const std::bad_alloc&) {
    rc = ERR_MEMALLOCFAIL;
  }
  if (rc != 0) CloseResult(*context.state->ResultOf(select));
  return rc;
}

MessageId FetchMaterialised(EvalContext& context, NodeIndex select, int16_t orientation,
                            int64_t offset, uint64_t maxRows) {
  const SelectNode& s = *context.tree->As<SelectNode>(select);
  QueryResult* result = context.state != nullptr ? context.state->ResultOf(select) : nullptr;
  if (result == nullptr) return ERR_INTERNAL;
  // The rows of an OFFSET, LIMIT or TOP are a window of the result: row
  // positions below are counted from its first row.
  const int64_t base = result->offset;
  int64_t n = result->rowCount < 0 ? 0 : result->rowCount;
  n = n > base ? n - base : 0;
  if (result->noRows) n = 0;
  if (result->limit != 0 && n > int64_t{result->limit}) n = result->limit;
  const int64_t r = result->row >= 0 ? result->row - base : result->row;
  const bool onRow = r >= 0 && r < n;
  int64_t next = 0;
  auto absolute = [&](int64_t k) -> int64_t {
    if (k == 0) return kBeforeFirstRow;
    if (k > 0) return k > n ? kAfterLastRow : k - 1;
    return n + k < 0 ? kBeforeFirstRow : n + k;
  };
  switch (orientation) {
    case 1:  // NEXT
      next = r == kBeforeFirstRow ? 0 : (r == kAfterLastRow || r + 1 >= n ? kAfterLastRow : r + 1);
      if (next >= n) next = kAfterLastRow;
      break;
    case 2:  // FIRST
      next = n == 0 ? kAfterLastRow : 0;
      break;
    case 3:  // LAST
      next = n == 0 ? kBeforeFirstRow : n - 1;
      break;
    case 4:  // PRIOR
      if (r == kAfterLastRow) {
        next = n == 0 ? kBeforeFirstRow : n - 1;
      } else {
        next = r <= 0 ? kBeforeFirstRow : r - 1;
      }
      break;
    case 5:  // ABSOLUTE
      next = absolute(offset);
      break;
    case 6:  // RELATIVE
      if ((r == kBeforeFirstRow && offset > 0) || (r == kAfterLastRow && offset < 0)) {
        next = absolute(offset);
      } else if (offset == 0) {
        next = r;
      } else if (!onRow) {
        next = r;
      } else {
        next = r + offset;
        if (next >= n) next = kAfterLastRow;
        if (next < 0) next = kBeforeFirstRow;
      }
      break;
    case 8:  // BOOKMARK
      if (offset < 1 || offset > n) return ERR_BOOKMARKVALUE;
      next = offset - 1;
      break;
    default:
      return ERR_FETCHTYPE;
  }
  if (next < 0) {
    result->row = static_cast<int32_t>(next);
    return ERR_NODATAFOUND;
  }
  if ((maxRows != 0 && uint64_t(next) >= maxRows) || next >= n) {
    result->row = kAfterLastRow;
    return ERR_NODATAFOUND;
  }
  result->row = static_cast<int32_t>(next + base);
  if (s.groupBy != kNoNode || s.implicitGroup != 0 || result->distinct || result->carries) {
    // The values are read from the record (from the file when it cannot be
    // held).
    result->memoryRecord =
        WindowRecord(*result, result->distinct ? s.distinctRecordLength : result->recordLength);
    return 0;
  }
  return PositionTables(context, select);
}

MessageId ResultBookmark(const EvalContext& context, NodeIndex select, int64_t row,
                         uint32_t* bookmark) {
  const QueryResult* r = context.state != nullptr ? context.state->ResultOf(select) : nullptr;
  if (r == nullptr) return ERR_INTERNAL;
  if (row < 1 || row > r->rowCount) return ERR_BOOKMARKVALUE;
  if (r->file < 0 || r->rowIdOffset < 1) return ERR_SORT;
  const off_t at = off_t(row - 1) * r->recordLength + r->rowIdOffset - 1;
  if (pread(r->file, bookmark, 4, at) != 4) return ERR_SORT;
  return 0;
}

MessageId AppendResultRow(EvalContext& context, NodeIndex select, uint32_t bookmark, int64_t* row) {
  const SelectNode& s = *context.tree->As<SelectNode>(select);
  QueryResult* r = context.state != nullptr ? context.state->ResultOf(select) : nullptr;
  if (r == nullptr) return ERR_INTERNAL;
  if (r->file < 0) {
    // An empty result may have no file yet.
    if ((r->file = CreateTempFile()) < 0) return ERR_KEYSETFAILED;
    r->recordLength = s.sortRecordLength;
    r->rowIdOffset = s.rowIdOffset;
  }
  if (r->rowIdOffset < 1 || r->recordLength < r->rowIdOffset + 3) return ERR_INTERNAL;
  const int64_t count = r->rowCount < 0 ? 0 : r->rowCount;
  std::string entry(size_t(r->recordLength), '\0');
  std::memcpy(entry.data() + r->rowIdOffset - 1, &bookmark, 4);
  const off_t at = off_t(count) * r->recordLength;
  if (pwrite(r->file, entry.data(), entry.size(), at) != ssize_t(entry.size())) {
    return ERR_KEYSETFAILED;
  }
  r->rowCount = static_cast<int32_t>(count + 1);
  *row = count + 1;
  return 0;
}

}  // namespace engine
