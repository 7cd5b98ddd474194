// Semantic analysis: one pass over a parsed tree that opens the statement's
// tables, resolves every column reference in its scope, types every
// expression, applies the statement rules and the permission tests of the
// session's security manager, reserves the value buffers evaluation will
// compute into, and lays out the records that sorting, grouping and DISTINCT
// write. Nothing here keeps a reference to a node or a pool byte across an
// allocation: both blocks move when they grow.
#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "setup/settings.h"
#include "sql/internal.h"
#include "storage/storage.h"

namespace sql {

using namespace resources;

namespace {

// The largest text or binary length, in bytes, handled at full size. KeyLength, CAST and binary
// comparison accept 65536 and refuse 65537, while ColumnBuffer and CONCAT cap at it instead of
// failing.
constexpr uint32_t kLongText = 65536;
// The text a parameter of the select list is described as.
constexpr uint32_t kParameterText = 255;
// The widest decimal CAST describes.
constexpr uint32_t kMaxCastPrecision = 38;
using resources::ERR_BADSCALARARG;
using resources::ERR_FUNCTIONNOTFOUND;
using resources::ERR_INVALIDINDEXNAME;
using resources::ERR_NOSUCHTABLE;
using resources::ERR_NOTSUPPORTED;
using resources::ERR_PERMISSIONSREQUIRED;
using resources::ERR_SUBQUERYCOLUMNS;
using resources::ERR_TOOMANYKEYCOLUMNS;
// Twenty keys pass and the twenty-first is refused, counted separately for GROUP BY, ORDER BY and
// DISTINCT. Sort keys that reuse a grouping column's place are not counted again by SortLayout.
constexpr int kMaxSortKeys = 20;

// Matches the signature of a release hook. The session argument is not needed, and a failing close
// has no one to report to, so its result is dropped.
void CloseTable(void* isam, void* table) {
  storage::ISAMCloseTable(static_cast<storage::IsamTable*>(table)).IgnoreError();
}
// CheckStatement installs these hooks in a tree that has none, so that table handles stored in its
// nodes are closed through CloseTable.
constexpr ReleaseHooks kTableHooks = {&CloseTable};

// Adding up 10^9 values can lengthen a number by nine digits, so the sum of a NUMERIC(10,2) column
// is described as NUMERIC(19,2), up to the limit below.
constexpr uint32_t kSumExtraDigits = 9;
constexpr uint32_t kMaxSumPrecision = 38;

// "%lu," formatted into a string without a stream.
void AppendNumber(std::string& out, unsigned long value) {
  // A 64-bit value prints as at most 20 digits, so 24 bytes hold it with its terminator.
  char digits[24];
  std::snprintf(digits, sizeof digits, "%lu", value);
  out += digits;
}

// Walks one tree for one statement. Methods return 0 for success or a message id already recorded
// through Fail, with KeyLength as the exception: it returns a bare 1 and leaves the choice of
// message to its caller. Results are not returned but written into the nodes: bindings, types,
// buffer offsets and record positions.
class Checker {
 public:
  Checker(ErrorContext& error, storage::IsamSession* session, ParseTree& tree,
          const StatementOptions& options)
      : error_(error), session_(session), tree_(tree), options_(options) {
    // The session's rule for comparing names is read once and then decides every SameName test on
    // aliases and columns.
    caseSensitive_ = storage::ISAMCaseSensitive(session) != 0;
    const char* dir = options.tempDirectory;
    // An absent or empty option falls back to the configured directory. The slash is added just
    // when missing, so "/tmp" and "/tmp/" both give "/tmp/" in the W(...) part of the sort
    // specifications.
    tempDirectory_ = dir != nullptr && dir[0] != '\0' ? dir : setup::TempDirectory();
    if (tempDirectory_.back() != '/') tempDirectory_ += '/';
  }

  MessageId Check(NodeIndex node, bool grouping, NodeIndex joinLeft, NodeIndex context);

 private:
  // ---- helpers
  ParseNode& N(NodeIndex index) { return tree_.node(index); }
  template <class P>
  P& At(NodeIndex index) {
    // Dereferences what As returns without a test, so the caller must already know the node's
    // kind, from TypeOf or from the chain it is walking. Where the kind is open, the code calls
    // tree_.As and tests the pointer.
    return *tree_.As<P>(index);
  }
  NodeType TypeOf(NodeIndex index) const {
    // An index that names no node yields NODE_TYPE_NONE rather than an error, so a type can be
    // tested before it is known whether the operand exists.
    return tree_.Valid(index) ? tree_.node(index).nodeType : NODE_TYPE_NONE;
  }
  std::string Str(PoolOffset offset) const {
    // A missing string reads as empty, so absence and emptiness look the same here. Where the
    // difference matters, as for an unqualified column, the offset itself is compared with
    // kNoString.
    const char* s = tree_.String(offset);
    return s != nullptr ? s : "";
  }
  bool SameName(const std::string& a, const std::string& b) const {
    return caseSensitive_ ? a == b : strcasecmp(a.c_str(), b.c_str()) == 0;
  }
  MessageId Fail(MessageId code, std::string_view argument = {}) {
    return error_.Fail(code, argument, 0);
  }
  MessageId NoMemory() { return Fail(ERR_MEMALLOCFAIL); }
  MessageId Internal() { return Fail(ERR_INTERNAL); }
  MessageId New(NodeType type, NodeIndex* index) {
    *index = AllocNode(tree_, type);
    // A negative index means that the node block could not grow. The caller's index then holds
    // that negative value and must not be used.
    return *index < 0 ? NoMemory() : 0;
  }
  // Reserves a zeroed buffer of `size` bytes in the pool.
  MessageId Buffer(size_t size, PoolOffset* offset) {
    // The offset is written on success only, so a caller's kNoString survives a failed
    // reservation.
    PoolOffset at = AllocPoolBytes(tree_, size);
    if (at < 0) return NoMemory();
    *offset = at;
    return 0;
  }
  int16_t DateCode(int16_t odbc2) const {
    // The two ODBC numberings of the date types differ by 82: 9, 10 and 11 become 91, 92 and 93
    // when the application speaks ODBC 3.
    return options_.odbc3 ? static_cast<int16_t>(odbc2 + 82) : odbc2;
  }
  void SetTruth(NodeIndex node) {
    ParseNode& n = N(node);
    // A condition has the type of a one-digit BIT held as an integer, which lets its parent treat
    // it like a typed operand.
    n.valueType = TYPE_INTEGER;
    n.sqlType = SQLT_BIT;
    n.precision = 1;
    n.scale = 0;
  }
  void SetAttributes(NodeIndex node, const TypeAttributes& a) {
    ParseNode& n = N(node);
    n.valueType = a.type;
    n.sqlType = a.sqlType;
    n.precision = a.precision;
    n.scale = a.scale;
  }
  TypeAttributes AttributesOf(NodeIndex node) {
    const ParseNode& n = N(node);
    return {n.valueType, n.sqlType, n.precision, n.scale};
  }
  // The two flags cover the columns resolved since the last clear, so a clause is judged by
  // clearing them, checking its expressions and then reading them.
  void ClearFlags() { anyPermitted_ = anyDenied_ = false; }
  storage::IsamTable* Table(NodeIndex tableNode) {
    return static_cast<storage::IsamTable*>(At<TableNode>(tableNode).table);
  }
  // The permission test; no security manager allows everything.
  // Asked for every table and column a statement names: it copies nothing.
  bool Allowed(const char* command, PoolOffset table, const std::string* column) {
    // A null column asks about the table as a whole: the manager then gets a count of 0 and no
    // array. The pointers handed over lead into the pool and into the caller's string, and are
    // meant for the duration of the call.
    CPermissionMgr* security = session_->security;
    if (security == nullptr) return true;
    const char* tableName = tree_.String(table);
    const char* columns[1] = {column != nullptr ? column->c_str() : nullptr};
    return security->Allowed(command, tableName != nullptr ? tableName : "",
                             column != nullptr ? 1 : 0, column != nullptr ? columns : nullptr);
  }
  void Mark(NodeIndex column, bool permitted) {
    // The verdict is kept twice. The node remembers it for this one column, and the flags gather
    // it for the clause, because clauses differ: a denied column refuses GROUP BY or ORDER BY,
    // while a select list is refused when it has denied columns and no permitted one.
    At<ColumnNode>(column).permitted = permitted ? 1 : 0;
    (permitted ? anyPermitted_ : anyDenied_) = true;
  }

  // ---- statements
  MessageId CheckCreate(NodeIndex node);
  MessageId CheckInsert(NodeIndex node);
  MessageId CheckUpdate(NodeIndex node);
  MessageId CheckDelete(NodeIndex node);
  MessageId CheckCreateIndex(NodeIndex node);
  MessageId CheckTableName(const std::string& name);
  MessageId OpenTable(NodeIndex tableNode, NodeIndex context);
  MessageId CheckTables(NodeIndex chain, NodeIndex context);

  // ---- queries
  MessageId CheckSelect(NodeIndex query, NodeIndex context);
  MessageId ExpandSelectList(NodeIndex query);
  NodeIndex OutputAlias(NodeIndex query, NodeIndex column);
  MessageId GroupByItems(NodeIndex query);
  MessageId CheckOrderBy(NodeIndex query, bool grouping);
  MessageId CheckUnion(NodeIndex first);
  MessageId AppendGroupColumns(NodeIndex query, bool grouping);
  bool ContainsAggregate(NodeIndex list);
  // Whether the select list is written out, without * or t.*.
  bool HasNamedItems(NodeIndex query) {
    NodeIndex at = At<SelectNode>(query).selectList;
    if (at == kNoNode) return false;
    for (; at != kNoNode; at = At<ValuesNode>(at).next) {
      if (At<ValuesNode>(at).expr == kNoNode) return false;
    }
    return true;
  }
  bool HasAggregate(NodeIndex expr, int depth);

  // ---- expressions
  MessageId CheckList(NodeIndex head, bool grouping, NodeIndex joinLeft, NodeIndex context);
  MessageId CheckBoolean(NodeIndex node, bool grouping, NodeIndex joinLeft, NodeIndex context);
  MessageId CheckComparison(NodeIndex node, bool grouping, NodeIndex joinLeft, NodeIndex context);
  MessageId CheckAlgebraic(NodeIndex node, bool grouping, NodeIndex joinLeft, NodeIndex context);
  MessageId CheckAggregate(NodeIndex node, bool grouping, NodeIndex joinLeft, NodeIndex context);
  MessageId CheckScalar(NodeIndex node, bool grouping, NodeIndex joinLeft, NodeIndex context);
  MessageId CheckChoice(NodeIndex node, FunctionId id, bool grouping, NodeIndex joinLeft,
                        NodeIndex context, TypeAttributes* result);
  MessageId ScalarBuffer(NodeIndex node, const TypeAttributes& result);
  MessageId CheckLeaf(NodeIndex node);
  // RECORD_NUMBER takes no value: the record engine numbers the records.
  MessageId Writable(NodeIndex tableNode, NodeIndex column) {
    const int16_t number = At<ColumnNode>(column).columnNumber;
    storage::IsamTable* open = Table(tableNode);
    // A column whose fieldNumber is 0 is the record number. Pseudo-columns have negative numbers
    // and no entry in the column array, hence the range test before the array is read.
    if (open == nullptr || number < 0 || number >= open->columnCount) return 0;
    if (open->columns[number].fieldNumber != 0) return 0;
    return Fail(ERR_READONLYCOLUMN, open->columns[number].name);
  }
  MessageId DateText(NodeIndex temporal, NodeIndex other);
  bool IsConstant(NodeIndex expr, int depth);
  MessageId ResolveColumn(NodeIndex column, bool grouping, NodeIndex context);
  // The column number of `name` in the table (qualifier checked), -n for
  // the pseudo-column INDEXn, or kNotFound.
  static constexpr int kNotFound = -1000;
  // The value -1000 cannot be mistaken for a result: columns are numbered from 0 up and
  // pseudo-columns run from -1 to -15.
  int Lookup(NodeIndex tableNode, const std::string& qualifier, const std::string& name);
  MessageId ApplyColumn(NodeIndex column, NodeIndex tableNode, int number, bool qualified);
  MessageId ColumnBuffer(NodeIndex column);
  MessageId FoldNegation(NodeIndex node, NodeIndex literal);

  // ---- layouts
  MessageId KeyLength(NodeIndex expr, uint32_t* length, char* letter);
  MessageId GroupingLayout(NodeIndex query, int32_t* offset);
  MessageId SortLayout(NodeIndex query, int32_t offset);
  MessageId DistinctLayout(NodeIndex query);
  MessageId AggregateLayout(NodeIndex query, int32_t* offset);
  int TableCount(NodeIndex query);

  ErrorContext& error_;
  storage::IsamSession* session_;
  ParseTree& tree_;
  const StatementOptions& options_;
  bool caseSensitive_ = false;
  // Set by Mark, reset by ClearFlags. Both can be true at once, when a clause names some columns
  // the user may use and others the user may not.
  bool anyPermitted_ = false;
  bool anyDenied_ = false;
  std::string tempDirectory_;
};

// ---------------------------------------------------------------------------
// Dispatch

MessageId Checker::Check(NodeIndex node, bool grouping, NodeIndex joinLeft, NodeIndex context) {
  // An absent node is no error, so callers pass optional parts such as WHERE, HAVING or a second
  // operand without testing them. `context` is the statement or query in whose scope names are
  // looked up. `grouping` is true for parts evaluated on finished groups, where aggregates are
  // allowed and a plain column must be a GROUP BY key.
  if (node == kNoNode) return 0;
  if (!tree_.Valid(node)) return Internal();
  switch (N(node).nodeType) {
    case NODE_TYPE_ROOT:
      return Check(tree_.root().statement, false, kNoNode, kNoNode);
    case NODE_TYPE_CREATE:
      return CheckCreate(node);
    case NODE_TYPE_DROP:
      return CheckTableName(Str(At<DropNode>(node).tableName));
    case NODE_TYPE_SELECT: {
      const MessageId rc = CheckSelect(node, context);
      // The chain of UNION is handled from the statement's own query. CheckUnion calls CheckSelect
      // directly for the queries after it, so this branch is not entered a second time for them.
      if (rc != 0 || node != tree_.root().statement || At<SelectNode>(node).unionNext == kNoNode)
        return rc;
      return CheckUnion(node);
    }
    case NODE_TYPE_INSERT:
      return CheckInsert(node);
    case NODE_TYPE_UPDATE:
      return CheckUpdate(node);
    case NODE_TYPE_DELETE:
      return CheckDelete(node);
    case NODE_TYPE_PASSTHROUGH:
      return Fail(ERR_EXPECTEDOTHER, "CREATE, DROP, SELECT, INSERT, UPDATE, or DELETE");
    case NODE_TYPE_CREATEINDEX:
      return CheckCreateIndex(node);
    case NODE_TYPE_DROPINDEX: {
      std::string name = Str(At<DropIndexNode>(node).indexName);
      // An index name may have up to 63 characters, the same limit CheckCreateIndex applies.
      return name.size() >= 64 ? Fail(ERR_INVALIDINDEXNAME, name) : 0;
    }
    case NODE_TYPE_REINDEX:
      // The statement's own node is the context, which tells OpenTable how to open the tables and
      // keeps CheckTables from asking for the SELECT right, as it does for queries.
      return CheckTables(At<ReindexNode>(node).tables, node);
    case NODE_TYPE_GRANTREVOKE:
      return CheckTables(At<GrantRevokeNode>(node).tables, node);
    case NODE_TYPE_SP_PRIMARYKEYS:
    case NODE_TYPE_SP_COLUMNS:
    case NODE_TYPE_SP_SPECIALCOLUMNS_ROWVER:
    case NODE_TYPE_SP_SPECIALCOLUMNS_BEST_ROWID:
      // The catalogue requests open their table read-only, which OpenTable decides from the type
      // of this node.
      return OpenTable(At<TableRefNode>(node).tableRef, node);
    case NODE_TYPE_SP_USER:
    case NODE_TYPE_SP_TABLES:
    case NODE_TYPE_COMMANDS:
    case NODE_TYPE_USERNAMES:
      return 0;
    case NODE_TYPE_TABLES:
      return CheckTables(node, context);
    case NODE_TYPE_TABLE:
      return OpenTable(node, context);
    case NODE_TYPE_VALUES:
    case NODE_TYPE_COLUMNS:
    case NODE_TYPE_SORTCOLUMNS:
    case NODE_TYPE_GROUPBYCOLUMNS:
      return CheckList(node, grouping, joinLeft, context);
    case NODE_TYPE_BOOLEAN:
      return CheckBoolean(node, grouping, joinLeft, context);
    case NODE_TYPE_COMPARISON:
      return CheckComparison(node, grouping, joinLeft, context);
    case NODE_TYPE_ALGEBRAIC:
      return CheckAlgebraic(node, grouping, joinLeft, context);
    case NODE_TYPE_AGGREGATE:
      return CheckAggregate(node, grouping, joinLeft, context);
    case NODE_TYPE_SCALAR:
      return CheckScalar(node, grouping, joinLeft, context);
    case NODE_TYPE_COLUMN:
      return ResolveColumn(node, grouping, context);
    case NODE_TYPE_STRING:
    case NODE_TYPE_USER:
    case NODE_TYPE_NUMERIC:
    case NODE_TYPE_DATE:
    case NODE_TYPE_TIME:
    case NODE_TYPE_TIMESTAMP:
      return CheckLeaf(node);
    case NODE_TYPE_PARAMETER:
    case NODE_TYPE_NULL:
      return 0;  // typed by the operand they meet
    default:
      return Internal();
  }
}

// The list is walked in a loop, so a long select list or IN list does not deepen the recursion;
// just the elements recurse. The first failing element ends the walk. A link may be of any of the
// four list kinds, and a node of another kind in the chain is an internal error.
MessageId Checker::CheckList(NodeIndex head, bool grouping, NodeIndex joinLeft, NodeIndex context) {
  for (NodeIndex at = head; at != kNoNode;) {
    NodeIndex element = kNoNode, next = kNoNode;
    switch (TypeOf(at)) {
      case NODE_TYPE_VALUES:
        element = At<ValuesNode>(at).expr;
        next = At<ValuesNode>(at).next;
        break;
      case NODE_TYPE_COLUMNS:
        element = At<ColumnsNode>(at).column;
        next = At<ColumnsNode>(at).next;
        break;
      case NODE_TYPE_SORTCOLUMNS:
        element = At<SortColumnsNode>(at).column;
        next = At<SortColumnsNode>(at).next;
        break;
      case NODE_TYPE_GROUPBYCOLUMNS:
        element = At<GroupByColumnsNode>(at).column;
        next = At<GroupByColumnsNode>(at).next;
        break;
      default:
        return Internal();
    }
    MessageId rc = Check(element, grouping, joinLeft, context);
    if (rc != 0) return rc;
    at = next;
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Statements

MessageId Checker::CheckTableName(const std::string& name) {
  // The size is compared as a signed 64-bit number against the session's limit. A name exactly as
  // long as the limit passes.
  if (static_cast<int64_t>(name.size()) > storage::ISAMMaxTableNameLength(session_)) {
    return Fail(ERR_INVALIDTABLENAME, name);
  }
  return 0;
}

namespace {

// The type names CREATE TABLE takes: those of the type table and the
// synonyms clients send, each with the type-table entry it is and the
// number of size parameters it takes.
struct CreateType {
  const char* name;
  const char* entry;
  uint16_t minParams, maxParams;
};
constexpr CreateType kCreateTypes[] = {
    {"BIT", "BIT", 0, 0},
    {"BOOLEAN", "BIT", 0, 0},
    {"BOOL", "BIT", 0, 0},
    {"TINYINT", "TINYINT", 0, 0},
    {"SMALLINT", "SMALLINT", 0, 0},
    {"INTEGER", "INTEGER", 0, 0},
    {"INT", "INTEGER", 0, 0},
    {"BIGINT", "BIGINT", 0, 0},
    {"NUMERIC", "NUMERIC", 0, 2},
    {"DECIMAL", "DECIMAL", 0, 2},
    {"DEC", "DECIMAL", 0, 2},
    {"REAL", "REAL", 0, 0},
    {"FLOAT", "FLOAT", 0, 1},
    {"DOUBLE", "DOUBLE", 0, 0},
    {"CHAR", "CHAR", 0, 1},
    {"CHARACTER", "CHAR", 0, 1},
    {"VARCHAR", "VARCHAR", 1, 1},
    {"LONGVARCHAR", "LONGVARCHAR", 0, 1},
    {"TEXT", "LONGVARCHAR", 0, 1},
    {"CLOB", "LONGVARCHAR", 0, 1},
    {"BINARY", "BINARY", 0, 1},
    {"VARBINARY", "VARBINARY", 1, 1},
    {"LONGVARBINARY", "LONGVARBINARY", 0, 1},
    {"BLOB", "LONGVARBINARY", 0, 1},
    {"DATE", "DATE", 0, 0},
    {"TIME", "TIME", 0, 1},
    {"TIMESTAMP", "TIMESTAMP", 0, 1},
    {"DATETIME", "TIMESTAMP", 0, 1},
};

// The search ignores case whatever the session's rule for names is. The result points into the
// constant table, so it stays valid, and it is null for an unknown type.
const CreateType* FindCreateType(const std::string& name) {
  for (const CreateType& t : kCreateTypes)
    if (strcasecmp(t.name, name.c_str()) == 0) return &t;
  return nullptr;
}

}  // namespace

// A type name is resolved in two steps: first to an entry name by the table above, then to an
// index in the session's own type table. INT, for example, becomes INTEGER, and the position of
// INTEGER in that table is stored as typeIndex.
MessageId Checker::CheckCreate(NodeIndex node) {
  MessageId rc = CheckTableName(Str(At<CreateNode>(node).tableName));
  if (rc != 0) return rc;
  const int32_t maxColumn = storage::ISAMMaxColumnNameLength(session_);
  for (NodeIndex at = At<CreateNode>(node).columns; at != kNoNode;
       at = At<CreateColsNode>(at).next) {
    CreateColsNode& column = At<CreateColsNode>(at);
    std::string name = Str(column.columnName), type = Str(column.typeName);
    if (static_cast<int64_t>(name.size()) > maxColumn) return Fail(ERR_INVALIDCOLNAME, name);
    const CreateType* known = FindCreateType(type);
    int match = -1;
    // An unknown name skips the loop and leaves match at -1, as does a known name the session's
    // table lacks; both end in ERR_NOSUCHTYPE. Past that test `known` cannot be null, which the
    // parameter check relies on.
    for (int i = 0; known != nullptr && i < session_->typeCount && match < 0; ++i) {
      const storage::TypeInfo& info = session_->typeTable[i];
      if (info.typeName != nullptr && strcasecmp(info.typeName, known->entry) == 0) match = i;
    }
    if (match < 0) return Fail(ERR_NOSUCHTYPE, type);
    column.typeIndex = static_cast<uint16_t>(match);
    // VARCHAR needs exactly one parameter, NUMERIC takes none to two, and INTEGER(4) is refused.
    if (column.paramCount < known->minParams || column.paramCount > known->maxParams) {
      return Fail(ERR_BADPARAMCOUNT, type);
    }
  }
  return 0;
}

// Opens the table for the kind of statement in `context` and leaves the handle and an alias in the
// node. Everything that later resolves a column through Table() needs this to have run.
MessageId Checker::OpenTable(NodeIndex tableNode, NodeIndex context) {
  if (TypeOf(tableNode) != NODE_TYPE_TABLE) return Internal();
  const std::string name = Str(At<TableNode>(tableNode).tableName);
  MessageId rc = CheckTableName(name);
  if (rc != 0) return rc;
  bool readOnly = false;
  switch (TypeOf(context)) {
    case NODE_TYPE_SELECT:
      // Queries follow the option, changing statements open for writing and catalogue requests
      // open read-only. A context not listed here is an internal error, so a new statement type
      // has to be added to the switch.
      readOnly = options_.readOnlyQueries;
      break;
    case NODE_TYPE_INSERT:
    case NODE_TYPE_UPDATE:
    case NODE_TYPE_DELETE:
    case NODE_TYPE_CREATEINDEX:
    case NODE_TYPE_DROPINDEX:
    case NODE_TYPE_REINDEX:
    case NODE_TYPE_SP_USER:
    case NODE_TYPE_GRANTREVOKE:
      readOnly = false;
      break;
    case NODE_TYPE_SP_PRIMARYKEYS:
    case NODE_TYPE_SP_COLUMNS:
    case NODE_TYPE_SP_SPECIALCOLUMNS_ROWVER:
    case NODE_TYPE_SP_SPECIALCOLUMNS_BEST_ROWID:
      readOnly = true;
      break;
    default:
      return Internal();
  }
  // A node that already has a handle is not opened again. The new handle goes into the node at
  // once, so that the tree's release hook can reach it even if a later check fails.
  if (At<TableNode>(tableNode).table == nullptr) {
    const std::string alias = Str(At<TableNode>(tableNode).alias);
    storage::IsamTable* table = nullptr;
    const Status opened =
        storage::ISAMOpenTable(session_, name.c_str(), alias.c_str(), readOnly, &table);
    rc = opened.id();
    if (rc != 0) {
      Fail(rc, name);
      // Set after Fail, so that the line reported by the storage layer is the one that remains.
      error_.message = opened.line();  // the file the open tried, when it names one
      return rc;
    }
    At<TableNode>(tableNode).table = table;
  }
  // Without a written alias the table's name becomes its alias. From here on qualifiers and
  // duplicates are compared with the alias alone.
  if (At<TableNode>(tableNode).alias == kNoString) {
    PoolOffset alias = AddPoolString(tree_, name);
    if (alias < 0) return NoMemory();
    At<TableNode>(tableNode).alias = alias;
  }
  return 0;
}

MessageId Checker::CheckTables(NodeIndex chain, NodeIndex context) {
  // The chain is collected first and then used twice: forward to open the tables, backward to
  // check them. A chain with more links than the tree has nodes must run in a circle and is
  // refused.
  std::vector<NodeIndex> tables;
  for (NodeIndex at = chain; at != kNoNode; at = At<TablesNode>(at).next) {
    if (TypeOf(at) != NODE_TYPE_TABLES || tables.size() > tree_.nodes.size()) return Internal();
    tables.push_back(At<TablesNode>(at).tableRef);
  }
  for (NodeIndex table : tables) {
    MessageId rc = OpenTable(table, context);
    if (rc != 0) return rc;
    // Reading a table at all needs the right to read it, whatever the
    // select list names: COUNT(*), a constant or EXISTS tell of its rows.
    if (TypeOf(context) == NODE_TYPE_SELECT &&
        !Allowed("SELECT", At<TableNode>(table).tableName, nullptr)) {
      return Fail(ERR_PERMISSIONSREQUIRED);
    }
  }
  // Back from the last table: its alias against those after it, then its
  // join condition, with every table of the clause open.
  for (size_t i = tables.size(); i-- > 0;) {
    const std::string alias = Str(At<TableNode>(tables[i]).alias);
    // Since OpenTable has filled in missing aliases, FROM t, t fails here just as FROM a x, b x
    // does. Later code counts on aliases being distinct within a FROM.
    for (size_t j = i + 1; j < tables.size(); ++j) {
      if (SameName(alias, Str(At<TableNode>(tables[j]).alias))) {
        return Fail(ERR_ALIASINUSE, alias);
      }
    }
    // Join conditions are evaluated on rows, before groups exist, so `grouping` is false and an
    // aggregate in one is refused.
    MessageId rc = Check(At<TableNode>(tables[i]).joinCondition, false,
                         At<TableNode>(tables[i]).joinLeft, context);
    if (rc != 0) return rc;
  }
  return 0;
}

// The order matters: the target columns are fixed first, then the values are analysed, and then
// the two lists are paired. Pairing needs the types of both sides, and for INSERT ... SELECT the
// expanded select list.
MessageId Checker::CheckInsert(NodeIndex node) {
  const NodeIndex table = At<InsertNode>(node).table;
  MessageId rc = OpenTable(table, node);
  if (rc != 0) return rc;
  const char* recordNumber = nullptr;  // left out of the implicit column list
  if (At<InsertNode>(node).columns == kNoNode) {
    // Without a column list the values go to the columns that can take
    // one: RECORD_NUMBER, when shown, is the engine's to give.
    storage::IsamTable* open = Table(table);
    NodeIndex tail = kNoNode;
    for (int32_t c = 0; c < open->columnCount; ++c) {
      if (open->columns[c].fieldNumber == 0) {
        recordNumber = open->columns[c].name;
        continue;
      }
      NodeIndex column = kNoNode, element = kNoNode;
      if ((rc = New(NODE_TYPE_COLUMN, &column)) != 0) return rc;
      if ((rc = New(NODE_TYPE_COLUMNS, &element)) != 0) return rc;
      PoolOffset name = AddPoolString(tree_, open->columns[c].name);
      if (name < 0) return NoMemory();
      // The reference is taken after the last allocation of this round. The table and column
      // number stored here make ResolveColumn use the binding directly instead of looking the name
      // up.
      ColumnNode& col = At<ColumnNode>(column);
      col.qualifier = At<TableNode>(table).alias;
      col.columnName = name;
      col.tableNode = table;
      col.columnNumber = static_cast<int16_t>(c);
      At<ColumnsNode>(element).column = column;
      // The first element hangs from the INSERT node and later ones from their predecessor, which
      // keeps the values in the table's column order.
      if (tail == kNoNode) {
        At<InsertNode>(node).columns = element;
      } else {
        At<ColumnsNode>(tail).next = element;
      }
      tail = element;
    }
  }
  ClearFlags();
  std::vector<NodeIndex> columns;
  for (NodeIndex at = At<InsertNode>(node).columns; at != kNoNode; at = At<ColumnsNode>(at).next) {
    const NodeIndex column = At<ColumnsNode>(at).column;
    if ((rc = Check(column, false, kNoNode, node)) != 0) return rc;
    if ((rc = Writable(table, column)) != 0) return rc;
    const std::string name = Str(At<ColumnNode>(column).columnName);
    // Names are compared by the session's rule, so (a, A) counts as a duplicate when case is
    // ignored.
    for (NodeIndex earlier : columns) {
      if (SameName(name, Str(At<ColumnNode>(earlier).columnName))) {
        return Fail(ERR_COLUMNONLIST, name);
      }
    }
    columns.push_back(column);
  }
  // One permitted target column is enough to go on; the refused ones carry permitted = 0 in their
  // nodes. The values below are judged more strictly, as one denied column there refuses the
  // statement.
  if (!anyPermitted_) return Fail(ERR_PERMISSIONSREQUIRED);
  ClearFlags();
  const NodeIndex values = At<InsertNode>(node).values;
  if ((rc = Check(values, false, kNoNode, node)) != 0) return rc;
  if (anyDenied_) return Fail(ERR_PERMISSIONSREQUIRED);

  const bool subquery = TypeOf(values) == NODE_TYPE_SELECT;
  // Read after the values were checked, because analysis may have replaced the select list of a
  // sub-query by its expansion.
  NodeIndex item = subquery ? At<SelectNode>(values).selectList : values;
  if (recordNumber != nullptr) {
    // One value more than the implicit list: written for RECORD_NUMBER.
    size_t count = 0;
    for (NodeIndex at = item; at != kNoNode && count <= columns.size();
         at = At<ValuesNode>(at).next) {
      ++count;
    }
    if (count == columns.size() + 1) return Fail(ERR_READONLYCOLUMN, recordNumber);
  }
  for (NodeIndex column : columns) {
    // Too few values are noticed here, while columns remain. Too many are noticed after the loop,
    // when an item is left over.
    if (item == kNoNode) return Fail(ERR_UNEQUALINSCOLS);
    const NodeIndex value = At<ValuesNode>(item).expr;
    // A value is a literal or an expression of constants ({fn CURDATE()},
    // 'a' || 'b', 2 * 3): it names no column and reads no table.
    if (!subquery && !IsLiteral(TypeOf(value)) && !IsConstant(value, 0)) {
      return Fail(ERR_INVALIDINSVAL);
    }
    // Must come before the type check: a text literal for a date column first becomes a date
    // literal, and the pair is then typed as date with date. The null result pointer says that the
    // combined type is not needed, just the verdict and the typing of a parameter.
    if ((rc = DateText(column, value)) != 0) return rc;
    if ((rc = DeriveOperandTypes(error_, tree_, column, value, OP_ASSIGN, nullptr)) != 0) {
      return rc;
    }
    item = At<ValuesNode>(item).next;
  }
  if (item != kNoNode) return Fail(ERR_UNEQUALINSCOLS);
  return 0;
}

// In each assignment the target is resolved first, so that its type is known when the value meets
// it. A value's text literal is converted for a temporal column before the types are compared, as
// in CheckInsert.
MessageId Checker::CheckUpdate(NodeIndex node) {
  MessageId rc = OpenTable(At<UpdateNode>(node).table, node);
  if (rc != 0) return rc;
  ClearFlags();
  for (NodeIndex at = At<UpdateNode>(node).assignments; at != kNoNode;
       at = At<UpdateValuesNode>(at).next) {
    const NodeIndex column = At<UpdateValuesNode>(at).column;
    const NodeIndex value = At<UpdateValuesNode>(at).expr;
    if ((rc = Check(column, false, kNoNode, node)) != 0) return rc;
    if ((rc = Writable(At<UpdateNode>(node).table, column)) != 0) return rc;
    if ((rc = Check(value, false, kNoNode, node)) != 0) return rc;
    if ((rc = DateText(column, value)) != 0) return rc;
    if ((rc = DeriveOperandTypes(error_, tree_, column, value, OP_ASSIGN, nullptr)) != 0) {
      return rc;
    }
  }
  if (!anyPermitted_) return Fail(ERR_PERMISSIONSREQUIRED);
  // The flags start afresh, so the condition is judged by its own columns and not by those of the
  // assignments.
  ClearFlags();
  if ((rc = Check(At<UpdateNode>(node).where, false, kNoNode, node)) != 0) return rc;
  return anyDenied_ ? Fail(ERR_PERMISSIONSREQUIRED) : 0;
}

MessageId Checker::CheckDelete(NodeIndex node) {
  const NodeIndex table = At<DeleteNode>(node).table;
  MessageId rc = OpenTable(table, node);
  if (rc != 0) return rc;
  ClearFlags();
  if ((rc = Check(At<DeleteNode>(node).where, false, kNoNode, node)) != 0) return rc;
  if (anyDenied_) return Fail(ERR_PERMISSIONSREQUIRED);
  // Besides the columns in the condition, the right to delete from the table itself is asked for,
  // so a DELETE without WHERE is tested too.
  if (!Allowed("DELETE", At<TableNode>(table).tableName, nullptr)) {
    return Fail(ERR_PERMISSIONSREQUIRED);
  }
  return 0;
}

MessageId Checker::CheckCreateIndex(NodeIndex node) {
  const std::string name = Str(At<CreateIndexNode>(node).indexName);
  if (name.size() >= 64) return Fail(ERR_INVALIDINDEXNAME, name);
  MessageId rc = OpenTable(At<CreateIndexNode>(node).tableRef, node);
  if (rc != 0) return rc;
  int count = 0;
  for (NodeIndex at = At<CreateIndexNode>(node).columns; at != kNoNode;
       at = At<SortColumnsNode>(at).next) {
    if ((rc = Check(At<SortColumnsNode>(at).column, false, kNoNode, node)) != 0) return rc;
    ++count;
  }
  // Fifteen key columns pass and sixteen are refused. The count is tested after the columns were
  // resolved, so an unknown column is reported first.
  return count >= 16 ? Fail(ERR_TOOMANYKEYCOLUMNS) : 0;
}

// ---------------------------------------------------------------------------
// Queries

bool Checker::HasAggregate(NodeIndex expr, int depth) {
  // Runs on the select list before it is analysed and decides whether a query without GROUP BY
  // forms one group. The depth limit stops the recursion on extremely nested expressions, which
  // then count as having no aggregate.
  if (depth > 1000) return false;
  switch (TypeOf(expr)) {
    case NODE_TYPE_AGGREGATE:
      return true;
    case NODE_TYPE_ALGEBRAIC:
      return HasAggregate(At<AlgebraicNode>(expr).left, depth + 1) ||
             HasAggregate(At<AlgebraicNode>(expr).right, depth + 1);
    case NODE_TYPE_SCALAR:
      for (NodeIndex at = At<ScalarNode>(expr).args; at != kNoNode; at = At<ValuesNode>(at).next) {
        if (HasAggregate(At<ValuesNode>(at).expr, depth + 1)) return true;
      }
      return false;
    // The conditions of a CASE.
    case NODE_TYPE_COMPARISON:
      return TypeOf(At<ComparisonNode>(expr).right) != NODE_TYPE_SELECT &&
             (HasAggregate(At<ComparisonNode>(expr).left, depth + 1) ||
              HasAggregate(At<ComparisonNode>(expr).right, depth + 1) ||
              HasAggregate(At<ComparisonNode>(expr).third, depth + 1));
    case NODE_TYPE_BOOLEAN:
      return HasAggregate(At<BooleanNode>(expr).left, depth + 1) ||
             HasAggregate(At<BooleanNode>(expr).right, depth + 1);
    default:
      return false;
  }
}

bool Checker::ContainsAggregate(NodeIndex list) {
  // An item that stands for * has no expression; its type reads as NODE_TYPE_NONE and so counts as
  // no aggregate. The end of the list stops the loop the same way.
  for (NodeIndex at = list; TypeOf(at) == NODE_TYPE_VALUES; at = At<ValuesNode>(at).next) {
    if (HasAggregate(At<ValuesNode>(at).expr, 0)) return true;
  }
  return false;
}

int Checker::TableCount(NodeIndex query) {
  // The layouts reserve four bytes per table for row ids, so this count determines part of a
  // record's length.
  int count = 0;
  for (NodeIndex at = At<SelectNode>(query).from; at != kNoNode; at = At<TablesNode>(at).next) {
    ++count;
  }
  return count;
}

// Replaces * and t.* by one item per column. An item without expression is a star, with the
// table's alias in its own alias field. The tables must be open, since the columns come from their
// handles. It must follow the test that refuses GROUP BY with a bare *, because afterwards the
// list is no longer empty.
MessageId Checker::ExpandSelectList(NodeIndex query) {
  std::vector<NodeIndex> items;
  auto expandTable = [&](NodeIndex table) -> MessageId {
    // The handle belongs to the storage layer, not to the tree, so it stays usable while nodes and
    // strings are added in the loop.
    storage::IsamTable* open = Table(table);
    for (int32_t c = 0; c < open->columnCount; ++c) {
      NodeIndex column = kNoNode, item = kNoNode;
      MessageId rc;
      if ((rc = New(NODE_TYPE_COLUMN, &column)) != 0) return rc;
      if ((rc = New(NODE_TYPE_VALUES, &item)) != 0) return rc;
      PoolOffset name = AddPoolString(tree_, open->columns[c].name);
      if (name < 0) return NoMemory();
      At<ColumnNode>(column).qualifier = At<TableNode>(table).alias;
      At<ColumnNode>(column).columnName = name;
      // Binding the column here keeps ResolveColumn from searching for it, so a name that two
      // joined tables share is not ambiguous when it comes from *.
      At<ColumnNode>(column).tableNode = table;
      At<ColumnNode>(column).columnNumber = static_cast<int16_t>(c);
      At<ValuesNode>(item).expr = column;
      items.push_back(item);
    }
    return 0;
  };
  const NodeIndex list = At<SelectNode>(query).selectList;
  if (list == kNoNode) {
    std::vector<NodeIndex> tables;
    for (NodeIndex at = At<SelectNode>(query).from; at != kNoNode; at = At<TablesNode>(at).next) {
      tables.push_back(At<TablesNode>(at).tableRef);
    }
    // In the order written, whatever order the join reads them in.
    std::stable_sort(tables.begin(), tables.end(), [&](NodeIndex a, NodeIndex b) {
      return At<TableNode>(a).written < At<TableNode>(b).written;
    });
    for (NodeIndex table : tables) {
      MessageId rc = expandTable(table);
      if (rc != 0) return rc;
    }
  } else {
    bool star = false;
    for (NodeIndex at = list; at != kNoNode; at = At<ValuesNode>(at).next) {
      star = star || At<ValuesNode>(at).expr == kNoNode;
    }
    // A list without stars stays as written, and no node is added or relinked.
    if (!star) return 0;
    for (NodeIndex at = list; at != kNoNode; at = At<ValuesNode>(at).next) {
      if (At<ValuesNode>(at).expr != kNoNode) {
        items.push_back(at);
        continue;
      }
      const std::string qualifier = Str(At<ValuesNode>(at).alias);
      NodeIndex match = kNoNode;
      // The first table with this alias is taken; CheckTables has made sure that there is no
      // second.
      for (NodeIndex t = At<SelectNode>(query).from; t != kNoNode && match == kNoNode;
           t = At<TablesNode>(t).next) {
        NodeIndex table = At<TablesNode>(t).tableRef;
        if (SameName(qualifier, Str(At<TableNode>(table).alias))) match = table;
      }
      if (match == kNoNode) return Fail(ERR_NOSUCHTABLE, qualifier);
      MessageId rc = expandTable(match);
      if (rc != 0) return rc;
    }
  }
  // Links are rewritten after the walk, because the walk still follows the old ones. For SELECT
  // t.*, x with two columns in t the list becomes two new items followed by the existing item of
  // x.
  for (size_t i = 0; i < items.size(); ++i) {
    At<ValuesNode>(items[i]).next = i + 1 < items.size() ? items[i + 1] : kNoNode;
  }
  At<SelectNode>(query).selectList = items.empty() ? kNoNode : items[0];
  return 0;
}

// The queries chained to `first` by UNION: each checked as a statement's
// own query, the same number of columns in each, and one type per column
// that every query's value of it takes without loss (numbers of any kind
// together, texts together, dates, times, timestamps each with their own;
// NULL with any). Each result column gets a node of that type with room for
// the widest value; the ORDER BY of the whole becomes ordinals.
MessageId Checker::CheckUnion(NodeIndex first) {
  // A result column's name: its alias, else a plain column's own name.
  auto ItemName = [&](NodeIndex item) -> std::string {
    if (At<ValuesNode>(item).alias != kNoString) return Str(At<ValuesNode>(item).alias);
    if (const auto* c = tree_.As<ColumnNode>(At<ValuesNode>(item).expr)) return Str(c->columnName);
    return "";
  };
  // Collects the item indices of a query. Indices rather than references are kept because checking
  // the next query adds nodes.
  auto items = [&](NodeIndex query) {
    std::vector<NodeIndex> list;
    for (NodeIndex at = At<SelectNode>(query).selectList; at != kNoNode;
         at = At<ValuesNode>(at).next)
      list.push_back(at);
    return list;
  };
  // The first query has been checked by the caller, so its list is already expanded and its length
  // is the number of result columns.
  const std::vector<NodeIndex> head = items(first);
  std::vector<TypeAttributes> types(head.size());
  std::vector<bool> typed(head.size(), false);
  std::vector<int32_t> whole(head.size(), 0);  // integer digits of numbers
  MessageId rc;
  for (NodeIndex query = first; query != kNoNode; query = At<SelectNode>(query).unionNext) {
    // Each further query gets no enclosing scope, so its columns cannot refer to tables of the
    // first query.
    if (query != first && (rc = CheckSelect(query, kNoNode)) != 0) return rc;
    const std::vector<NodeIndex> list = items(query);
    if (list.size() != head.size()) return Fail(ERR_UNIONCOLUMNS);
    for (size_t i = 0; i < list.size(); ++i) {
      const NodeIndex expr = At<ValuesNode>(list[i]).expr;
      const ParseNode& n = N(expr);
      // NULL and untyped values fit any column and do not decide its type; that waits for a query
      // which gives the column a typed value.
      if (n.nodeType == NODE_TYPE_NULL || n.valueType == TYPE_UNKNOWN) continue;
      const bool number =
          n.valueType == TYPE_INTEGER || n.valueType == TYPE_DOUBLE || n.valueType == TYPE_NUMERIC;
      // A negative scale, used for types without decimals, counts as 0. What remains of the
      // precision is the number of digits before the decimal point.
      const int32_t scale = n.scale < 0 ? 0 : n.scale;
      const int32_t digits = static_cast<int32_t>(n.precision) - scale;
      TypeAttributes& t = types[i];
      if (!typed[i]) {
        t = {n.valueType, n.sqlType, n.precision, n.scale};
        whole[i] = digits;
        typed[i] = true;
        continue;
      }
      const bool tNumber =
          t.type == TYPE_INTEGER || t.type == TYPE_DOUBLE || t.type == TYPE_NUMERIC;
      if (number && tNumber) {
        // Integer digits and decimals are widened separately, so neither side loses any.
        // NUMERIC(6,2) with an INTEGER of precision 10 has max(4, 10) = 10 integer digits and
        // max(2, 0) = 2 decimals, which gives NUMERIC(12,2). Once a DOUBLE takes part, the column
        // is DOUBLE.
        whole[i] = std::max(whole[i], digits);
        if (t.type == TYPE_DOUBLE || n.valueType == TYPE_DOUBLE) {
          t = {TYPE_DOUBLE, SQLT_DOUBLE, 15, -1};
        } else if (t.type != n.valueType || t.scale != n.scale || t.precision != n.precision) {
          const int32_t s2 = std::max<int32_t>(t.scale < 0 ? 0 : t.scale, scale);
          const bool integer = t.type == TYPE_INTEGER && n.valueType == TYPE_INTEGER;
          t = {integer ? TYPE_INTEGER : TYPE_NUMERIC,
               integer ? std::max(t.sqlType, n.sqlType) : SQLT_NUMERIC,
               static_cast<uint32_t>(whole[i] + s2), static_cast<int16_t>(integer ? 0 : s2)};
          if (integer)
            t.sqlType =
                (t.sqlType == SQLT_BIGINT || n.sqlType == SQLT_BIGINT) ? SQLT_BIGINT : SQLT_INTEGER;
        }
      } else if (n.valueType == t.type) {
        // Values of the same kind take the larger precision. Texts of different SQL types meet as
        // VARCHAR, or as LONGVARCHAR if one of them is that, so CHAR(5) with VARCHAR(20) gives
        // VARCHAR(20).
        if (n.precision > t.precision) t.precision = n.precision;
        if (n.sqlType != t.sqlType && t.type == TYPE_CHAR) {
          t.sqlType = (n.sqlType == SQLT_LONGVARCHAR || t.sqlType == SQLT_LONGVARCHAR)
                          ? SQLT_LONGVARCHAR
                          : SQLT_VARCHAR;
        }
      } else {
        // The message names the column as the first query does, or by its position, such as 2,
        // when it has no name.
        const std::string name = ItemName(head[i]);
        return Fail(ERR_UNIONTYPES, name.empty() ? std::to_string(i + 1) : name);
      }
    }
  }
  // The result columns.
  NodeIndex list = kNoNode, tail = kNoNode;
  for (size_t i = 0; i < head.size(); ++i) {
    // A column that is NULL or untyped in every query is described as a one-character VARCHAR, so
    // that it has a type at all.
    if (!typed[i]) types[i] = {TYPE_CHAR, SQLT_VARCHAR, 1, -1};
    NodeIndex value = kNoNode, item = kNoNode;
    // The algebraic node serves as a holder: it has a type and a value buffer but is given no
    // operands here.
    if ((rc = New(NODE_TYPE_ALGEBRAIC, &value)) != 0 || (rc = New(NODE_TYPE_VALUES, &item)) != 0)
      return rc;
    SetAttributes(value, types[i]);
    const TypeAttributes& t = types[i];
    // The extra bytes per type are those of ScalarBuffer: a VARCHAR(20) gets 21 bytes, a
    // NUMERIC(12,2) gets 15. Types that need no buffer elsewhere get one here too.
    const size_t room = t.type == TYPE_NUMERIC  ? size_t{t.precision} + 3
                        : t.type == TYPE_BINARY ? size_t{t.precision} + 4
                                                : size_t{t.precision} + 1;
    PoolOffset buffer = kNoString;
    if ((rc = Buffer(room, &buffer)) != 0) return rc;
    At<AlgebraicNode>(value).valueBuffer = buffer;
    At<ValuesNode>(item).expr = value;
    if (tail == kNoNode) {
      list = item;
    } else {
      At<ValuesNode>(tail).next = item;
    }
    tail = item;
  }
  At<SelectNode>(first).unionColumns = list;
  // ORDER BY of the whole: an ordinal, or a result column's name.
  for (NodeIndex at = At<SelectNode>(first).unionOrder; at != kNoNode;
       at = At<SortColumnsNode>(at).next) {
    const NodeIndex column = At<SortColumnsNode>(at).column;
    double ordinal = 0;
    // Both spellings end as a number. With result columns a and b, ORDER BY b becomes the ordinal
    // 2, and ORDER BY 3 is refused. Names are those of the first query, the first match wins, and
    // a qualified name is not accepted because a result column belongs to no table.
    if (TypeOf(column) == NODE_TYPE_NUMERIC) {
      ordinal = At<NumericNode>(column).number;
      if (ordinal < 1 || ordinal > static_cast<double>(head.size()))
        return Fail(ERR_ORDINALTOOLARGE);
    } else {
      const auto* c = tree_.As<ColumnNode>(column);
      const std::string name = c != nullptr ? Str(c->columnName) : "";
      for (size_t i = 0; i < head.size() && ordinal == 0; ++i)
        if (c != nullptr && c->qualifier == kNoString && SameName(name, ItemName(head[i])))
          ordinal = static_cast<double>(i + 1);
      if (ordinal == 0) return Fail(ERR_COLUMNNOTFOUND, name);
      NodeIndex number = kNoNode;
      if ((rc = New(NODE_TYPE_NUMERIC, &number)) != 0) return rc;
      At<NumericNode>(number).number = ordinal;
      At<SortColumnsNode>(at).column = number;
    }
  }
  return 0;
}

// Needs the expanded select list, so that ORDER BY 3 after SELECT * means the third column of the
// result. Keys that stand for a select expression are not checked here but with the list, which
// CheckSelect does before the sort layout asks for their types.
MessageId Checker::CheckOrderBy(NodeIndex query, bool grouping) {
  for (NodeIndex at = At<SelectNode>(query).orderBy; at != kNoNode;
       at = At<SortColumnsNode>(at).next) {
    NodeIndex column = At<SortColumnsNode>(at).column;
    NodeIndex item = kNoNode;
    if (TypeOf(column) == NODE_TYPE_NUMERIC) {
      const double ordinal = At<NumericNode>(column).number;
      item = At<SelectNode>(query).selectList;
      // Takes ordinal - 1 steps from the first item, so 1 stays on it. Running off the end leaves
      // no item and is reported as an ordinal out of range.
      for (double n = 1; item != kNoNode && n < ordinal; ++n) item = At<ValuesNode>(item).next;
      if (ordinal < 1 || item == kNoNode) return Fail(ERR_ORDINALTOOLARGE);
    } else {
      item = OutputAlias(query, column);
    }
    if (item == kNoNode && TypeOf(column) != NODE_TYPE_COLUMN && grouping) {
      // A grouped query is sorted before its groups are summed up.
      return Fail(ERR_ORDERBYCOLUMNONLY);
    }
    if (item != kNoNode) {
      const NodeIndex target = At<ValuesNode>(item).expr;
      if (TypeOf(target) != NODE_TYPE_COLUMN) {
        if (grouping) return Fail(ERR_ORDERBYCOLUMNONLY);
        // The item's own expression is the key, checked with the select list.
        At<SortColumnsNode>(at).column = target;
        continue;
      }
      // The key gets its own node, copied from the item, because analysis writes scope and
      // positions into a column. An item that came from * brings its table and column number
      // along; a written one is still unbound, and the copy is resolved by name in the Check
      // below.
      MessageId rc = New(NODE_TYPE_COLUMN, &column);
      if (rc != 0) return rc;
      At<ColumnNode>(column).qualifier = At<ColumnNode>(target).qualifier;
      At<ColumnNode>(column).columnName = At<ColumnNode>(target).columnName;
      At<ColumnNode>(column).tableNode = At<ColumnNode>(target).tableNode;
      At<ColumnNode>(column).columnNumber = At<ColumnNode>(target).columnNumber;
      At<SortColumnsNode>(at).column = column;
    }
    MessageId rc = Check(column, grouping, kNoNode, query);
    if (rc != 0) return rc;
  }
  return 0;
}

// The select item an ORDER BY name stands for: an unqualified name that is
// the alias of an item and no column of the query's tables (a column of
// that name keeps its meaning); kNoNode otherwise.
NodeIndex Checker::OutputAlias(NodeIndex query, NodeIndex column) {
  const auto* c = tree_.As<ColumnNode>(column);
  // A qualified name refers to a table, never to an alias of the select list.
  if (c == nullptr || c->qualifier != kNoString) return kNoNode;
  const std::string name = Str(c->columnName);
  NodeIndex found = kNoNode;
  for (NodeIndex at = At<SelectNode>(query).selectList; at != kNoNode && found == kNoNode;
       at = At<ValuesNode>(at).next) {
    // Items for t.* are passed over: they have no expression, and their alias field holds the
    // table's alias rather than an output name.
    if (At<ValuesNode>(at).expr != kNoNode && At<ValuesNode>(at).alias != kNoString &&
        SameName(name, Str(At<ValuesNode>(at).alias)))
      found = at;
  }
  if (found == kNoNode) return kNoNode;
  for (NodeIndex t = At<SelectNode>(query).from; t != kNoNode; t = At<TablesNode>(t).next) {
    const storage::IsamTable* open = Table(At<TablesNode>(t).tableRef);
    for (int32_t i = 0; open != nullptr && i < open->columnCount; ++i) {
      // In SELECT a AS b FROM t ORDER BY b, where t has a column b of its own, this return makes
      // the sort use t.b and not the item.
      if (SameName(name, open->columns[i].name)) return kNoNode;
    }
  }
  return found;
}

// GROUP BY the ordinal of a select item, or the alias of one (where no
// column of the tables has that name): the item's column. An item that is
// no column cannot be grouped by.
MessageId Checker::GroupByItems(NodeIndex query) {
  // Runs before the select list is expanded, so an ordinal counts the items as written. A key that
  // is neither ordinal nor alias is left alone for ResolveColumn to look up.
  for (NodeIndex g = At<SelectNode>(query).groupBy; g != kNoNode;
       g = At<GroupByColumnsNode>(g).next) {
    const NodeIndex key = At<GroupByColumnsNode>(g).column;
    NodeIndex item = kNoNode;
    if (TypeOf(key) == NODE_TYPE_NUMERIC) {
      const double ordinal = At<NumericNode>(key).number;
      item = At<SelectNode>(query).selectList;
      for (double n = 1; item != kNoNode && n < ordinal; ++n) item = At<ValuesNode>(item).next;
      if (ordinal < 1 || item == kNoNode) {
        return Fail(ERR_CANTGROUPBYONTHIS, Str(At<NumericNode>(key).text));
      }
    } else {
      item = OutputAlias(query, key);
    }
    if (item == kNoNode) continue;
    const NodeIndex target = At<ValuesNode>(item).expr;
    // This also refuses an ordinal that points at t.*, because such an item has no expression yet.
    if (TypeOf(target) != NODE_TYPE_COLUMN) return Fail(ERR_CANTGROUPBYONTHIS, "<expression>");
    NodeIndex column = kNoNode;
    if (MessageId rc = New(NODE_TYPE_COLUMN, &column)) return rc;
    // Just the names are copied. The select list has not been resolved at this point, so there is
    // no binding to take over; the check of the GROUP BY list that follows finds the table.
    At<ColumnNode>(column).qualifier = At<ColumnNode>(target).qualifier;
    At<ColumnNode>(column).columnName = At<ColumnNode>(target).columnName;
    At<GroupByColumnsNode>(g).column = column;
  }
  return 0;
}

// Makes each grouping column a sort key, since rows of one group have to come out of the sort next
// to each other. GROUP BY a, b ORDER BY b sorts by b, then a: the requested order leads and the
// missing columns follow.
MessageId Checker::AppendGroupColumns(NodeIndex query, bool grouping) {
  NodeIndex tail = kNoNode;
  for (NodeIndex at = At<SelectNode>(query).orderBy; at != kNoNode;
       at = At<SortColumnsNode>(at).next) {
    tail = at;
  }
  for (NodeIndex g = At<SelectNode>(query).groupBy; g != kNoNode;
       g = At<GroupByColumnsNode>(g).next) {
    const NodeIndex group = At<GroupByColumnsNode>(g).column;
    const std::string qualifier = Str(At<ColumnNode>(group).qualifier);
    const std::string name = Str(At<ColumnNode>(group).columnName);
    bool ordered = false;
    for (NodeIndex at = At<SelectNode>(query).orderBy; at != kNoNode && !ordered;
         at = At<SortColumnsNode>(at).next) {
      const NodeIndex c = At<SortColumnsNode>(at).column;
      // Comparing names is enough because both columns have been resolved, and resolving fills in
      // the alias of an unqualified one. Thus a and t.a are recognised as the same column.
      ordered = TypeOf(c) == NODE_TYPE_COLUMN &&
                SameName(qualifier, Str(At<ColumnNode>(c).qualifier)) &&
                SameName(name, Str(At<ColumnNode>(c).columnName));
    }
    if (ordered) continue;
    NodeIndex column = kNoNode, item = kNoNode;
    MessageId rc;
    if ((rc = New(NODE_TYPE_COLUMN, &column)) != 0) return rc;
    if ((rc = New(NODE_TYPE_SORTCOLUMNS, &item)) != 0) return rc;
    At<ColumnNode>(column).qualifier = At<ColumnNode>(group).qualifier;
    At<ColumnNode>(column).columnName = At<ColumnNode>(group).columnName;
    At<ColumnNode>(column).tableNode = At<ColumnNode>(group).tableNode;
    At<ColumnNode>(column).columnNumber = At<ColumnNode>(group).columnNumber;
    At<SortColumnsNode>(item).column = column;
    if (tail == kNoNode) {
      At<SelectNode>(query).orderBy = item;
    } else {
      At<SortColumnsNode>(tail).next = item;
    }
    tail = item;
    // This check copies the key's position and length from the GROUP BY column into the new node,
    // where SortLayout reads them.
    if ((rc = Check(column, grouping, kNoNode, query)) != 0) return rc;
  }
  return 0;
}

MessageId Checker::CheckSelect(NodeIndex query, NodeIndex context) {
  MessageId rc;
  // The link to the enclosing node is what lets ResolveColumn go outward, so that a sub-query can
  // name columns of the statement around it.
  At<SelectNode>(query).outer = context;
  // SELECT 1 works without tables, but a star has nothing to expand then and is answered with
  // "expected FROM".
  if (At<SelectNode>(query).from == kNoNode && !HasNamedItems(query)) {
    return Fail(ERR_EXPECTEDOTHER, "FROM");
  }
  if ((rc = CheckTables(At<SelectNode>(query).from, query)) != 0) return rc;

  ClearFlags();
  // Ordinals and aliases have to become columns before the list is checked, because GroupingLayout
  // afterwards treats each key as a column node.
  if ((rc = GroupByItems(query)) != 0) return rc;
  if ((rc = Check(At<SelectNode>(query).groupBy, false, kNoNode, query)) != 0) return rc;
  if (anyDenied_) return Fail(ERR_PERMISSIONSREQUIRED);

  bool grouping = false;
  // Positions in sort records count from 1. After GroupingLayout this is the first byte behind the
  // grouping keys.
  int32_t offset = 1;
  // Three cases are told apart. SELECT COUNT(*) FROM t has an aggregate and no GROUP BY, so all
  // rows form one implicit group. HAVING without either is refused. With GROUP BY the keys are
  // laid out now, because each grouped column resolved from here on copies its key's position.
  if (At<SelectNode>(query).groupBy == kNoNode) {
    if (ContainsAggregate(At<SelectNode>(query).selectList)) {
      At<SelectNode>(query).implicitGroup = 1;
      grouping = true;
    } else if (At<SelectNode>(query).having != kNoNode) {
      return Fail(ERR_NOGROUPBY);
    }
  } else {
    if (At<SelectNode>(query).selectList == kNoNode) return Fail(ERR_NOSELECTSTAR);
    if ((rc = GroupingLayout(query, &offset)) != 0) return rc;
    grouping = true;
  }

  if ((rc = ExpandSelectList(query)) != 0) return rc;

  ClearFlags();
  if ((rc = CheckOrderBy(query, grouping)) != 0) return rc;
  if (anyDenied_) return Fail(ERR_PERMISSIONSREQUIRED);
  if (At<SelectNode>(query).groupBy != kNoNode && (rc = AppendGroupColumns(query, grouping)) != 0) {
    return rc;
  }

  ClearFlags();
  if ((rc = Check(At<SelectNode>(query).selectList, grouping, kNoNode, query)) != 0) return rc;
  // The list is refused when it names columns and none of them is permitted. A list without
  // columns, such as COUNT(*), sets neither flag and passes.
  if (!anyPermitted_ && anyDenied_) return Fail(ERR_PERMISSIONSREQUIRED);
  // A parameter that is a whole item of the statement's own select list
  // (SELECT ?, as pools send to test a connection) is given back as text.
  if (context == kNoNode) {
    for (NodeIndex at = At<SelectNode>(query).selectList; at != kNoNode;
         at = At<ValuesNode>(at).next) {
      const NodeIndex expr = At<ValuesNode>(at).expr;
      // A parameter that found its type inside an expression keeps it; this covers just the ones
      // standing alone.
      if (TypeOf(expr) == NODE_TYPE_PARAMETER && N(expr).valueType == TYPE_UNKNOWN) {
        SetAttributes(expr, {TYPE_CHAR, SQLT_VARCHAR, kParameterText, -1});
      }
    }
  }

  // The counts of LIMIT ? and OFFSET ? are whole numbers.
  for (NodeIndex p :
       {At<SelectNode>(query).limitParameter, At<SelectNode>(query).offsetParameter}) {
    if (p != kNoNode) SetAttributes(p, {TYPE_INTEGER, SQLT_INTEGER, 10, 0});
  }

  ClearFlags();
  // The condition selects rows before they are grouped, so columns outside GROUP BY are allowed in
  // it and aggregates are not.
  if ((rc = Check(At<SelectNode>(query).where, false, kNoNode, query)) != 0) return rc;
  if (anyDenied_) return Fail(ERR_PERMISSIONSREQUIRED);

  ClearFlags();
  if ((rc = Check(At<SelectNode>(query).having, grouping, kNoNode, query)) != 0) return rc;
  if (anyDenied_) return Fail(ERR_PERMISSIONSREQUIRED);

  // Record layouts.
  const bool grouped =
      At<SelectNode>(query).groupBy != kNoNode || At<SelectNode>(query).implicitGroup != 0;
  if (At<SelectNode>(query).orderBy != kNoNode) {
    if ((rc = SortLayout(query, offset)) != 0) return rc;
  } else if (grouped) {
    // Reached by an implicit group without ORDER BY, as a written GROUP BY always leaves sort keys
    // behind. The record then holds the aggregates alone, and its length is the next free position
    // minus one.
    int32_t at = 1;
    if ((rc = AggregateLayout(query, &at)) != 0) return rc;
    At<SelectNode>(query).sortRecordLength = at - 1;
  }
  if (At<SelectNode>(query).distinct != 0 && (rc = DistinctLayout(query)) != 0) return rc;
  if (!grouped && At<SelectNode>(query).orderBy == kNoNode && At<SelectNode>(query).distinct == 0) {
    // With no sorting, grouping or DISTINCT the record is nothing but row ids, four bytes per
    // table: a join of three tables keeps 12.
    At<SelectNode>(query).rowIdOffset = 1;
    // A query without FROM keeps one empty bookmark for its one row.
    At<SelectNode>(query).sortRecordLength = 4 * std::max(1, TableCount(query));
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Layouts

MessageId Checker::KeyLength(NodeIndex expr, uint32_t* length, char* letter) {
  const ParseNode& n = N(expr);
  switch (n.valueType) {
    case TYPE_CHAR:
    case TYPE_BINARY:
      if (n.precision > kLongText) return 1;
      *length = n.precision;
      // Text sorts in the collating order, binary data by its bytes.
      *letter = n.valueType == TYPE_CHAR ? 'T' : 'C';
      return 0;
    case TYPE_NUMERIC:
      *length = n.precision + 2;
      *letter = 'N';
      return 0;
    case TYPE_INTEGER:
    case TYPE_DOUBLE:
      *length = 8;
      *letter = 'E';
      return 0;
    case TYPE_DATE:
      *length = 10;
      *letter = 'C';
      return 0;
    case TYPE_TIME:
      *length = 8;
      *letter = 'C';
      return 0;
    case TYPE_TIMESTAMP:
      *length = 23;
      *letter = 'C';
      return 0;
    default:
      return 1;
  }
}

// Places the grouping keys at the front of the record. For a CHAR(10) and an INTEGER key the first
// starts at 1 with length 10, the second at 12 with length 8, and the next free position is 21:
// each field takes one byte beyond its length.
MessageId Checker::GroupingLayout(NodeIndex query, int32_t* offset) {
  int count = 0;
  for (NodeIndex g = At<SelectNode>(query).groupBy; g != kNoNode;
       g = At<GroupByColumnsNode>(g).next) {
    if (++count > kMaxSortKeys) return Fail(ERR_GROUPBYTOOLARGE);
    const NodeIndex column = At<GroupByColumnsNode>(g).column;
    uint32_t length = 0;
    char letter = 0;
    // KeyLength would accept binary data, so grouping by it is refused separately.
    if (N(column).valueType == TYPE_BINARY || KeyLength(column, &length, &letter) != 0) {
      return Fail(ERR_CANTGROUPBYONTHIS, Str(At<ColumnNode>(column).columnName));
    }
    At<ColumnNode>(column).keyOffset = *offset;
    At<ColumnNode>(column).keyLength = static_cast<int32_t>(length);
    *offset += static_cast<int32_t>(length) + 1;
  }
  return 0;
}

MessageId Checker::AggregateLayout(NodeIndex query, int32_t* offset) {
  for (NodeIndex a = At<SelectNode>(query).aggregates; a != kNoNode;
       a = At<AggregateNode>(a).nextAggregate) {
    // Appends one field per aggregate, and a second one for the values of a COUNT(DISTINCT).
    // Starting at 21, a COUNT(DISTINCT c) over CHAR(5) has its result at 21 with length 8, its
    // value at 30 with length 5, and the next field at 36.
    At<AggregateNode>(a).keyOffset = *offset;
    *offset += At<AggregateNode>(a).keyLength + 1;
    if (At<AggregateNode>(a).valueLength > 0) {
      At<AggregateNode>(a).valueOffset = *offset;
      *offset += At<AggregateNode>(a).valueLength + 1;
    }
  }
  return 0;
}

// Builds the sort specification: position, length, letter and direction per key, then the record
// length and the work directory. Ordering one table by a CHAR(10) descending and an INTEGER gives
// S(1,10,T,D,12,8,E,A)F(FIX,24)W(...): the keys end at byte 20 and one row id fills 21 to 24.
MessageId Checker::SortLayout(NodeIndex query, int32_t offset) {
  const bool grouped =
      At<SelectNode>(query).groupBy != kNoNode || At<SelectNode>(query).implicitGroup != 0;
  std::string format = "S(";
  int counted = 0;
  bool first = true;
  for (NodeIndex at = At<SelectNode>(query).orderBy; at != kNoNode;
       at = At<SortColumnsNode>(at).next) {
    const NodeIndex column = At<SortColumnsNode>(at).column;
    uint32_t length = 0;
    char letter = 0;
    int32_t keyOffset = 0;
    const bool isColumn = TypeOf(column) == NODE_TYPE_COLUMN;
    if (KeyLength(column, &length, &letter) != 0) {
      return Fail(ERR_CANTORDERBYONTHIS,
                  isColumn ? Str(At<ColumnNode>(column).columnName) : "<expression>");
    }
    if (grouped && isColumn) {
      // A grouped column already has its field in the front part of the record, so the key points
      // there and takes no further room. `offset` was handed in as the position behind those
      // fields.
      keyOffset = At<ColumnNode>(column).keyOffset;
      length = static_cast<uint32_t>(At<ColumnNode>(column).keyLength);
    } else {
      if (++counted > kMaxSortKeys) return Fail(ERR_ORDERBYTOOLARGE);
      keyOffset = offset;
      offset += static_cast<int32_t>(length) + 1;
    }
    if (!first) format += ",";
    first = false;
    AppendNumber(format, static_cast<unsigned long>(keyOffset));
    format += ",";
    AppendNumber(format, length);
    format += ",";
    format += letter;
    format += ",";
    format += At<SortColumnsNode>(at).descending != 0 ? 'D' : 'A';
  }
  // The last byte of the key area. What follows is payload: aggregate fields for a grouped query,
  // row ids otherwise.
  At<SelectNode>(query).sortKeyEnd = offset - 1;
  if (grouped) {
    AggregateLayout(query, &offset);
  } else {
    At<SelectNode>(query).rowIdOffset = offset;
    offset += 4 * TableCount(query);
  }
  const int32_t n = offset - 1;
  format += ")F(FIX,";
  AppendNumber(format, static_cast<unsigned long>(n));
  format += ")W(" + tempDirectory_ + ")";
  PoolOffset text = AddPoolString(tree_, format);
  if (text < 0) return NoMemory();
  At<SelectNode>(query).sortSpec = text;
  At<SelectNode>(query).sortRecordLength = n;
  return 0;
}

// Gives each output value that can vary a field in a separate record for removing duplicates. The
// first field starts at byte 6, behind the sequence number. SELECT DISTINCT of a CHAR(10) and an
// INTEGER uses bytes 6 and 17, a record length of 25, and the specification
// S(6,10,T,A,17,8,E,A)DUPO(B25,6,20)F(FIX,25)W(...).
MessageId Checker::DistinctLayout(NodeIndex query) {
  std::string format = "S(";
  int32_t offset = 6;
  int counted = 0;
  for (NodeIndex at = At<SelectNode>(query).selectList; at != kNoNode;
       at = At<ValuesNode>(at).next) {
    const NodeIndex expr = At<ValuesNode>(at).expr;
    const NodeType type = TypeOf(expr);
    // A literal is the same in each row and cannot make two rows differ, so it gets no field.
    if (IsLiteral(type)) continue;
    if (type != NODE_TYPE_ALGEBRAIC && type != NODE_TYPE_AGGREGATE && type != NODE_TYPE_COLUMN &&
        type != NODE_TYPE_SCALAR) {
      return Internal();
    }
    if (++counted > kMaxSortKeys) return Fail(ERR_ORDERBYTOOLARGE);
    uint32_t length = 0;
    char letter = 0;
    if (KeyLength(expr, &length, &letter) != 0) {
      return Fail(ERR_CANTORDERBYONTHIS,
                  type == NODE_TYPE_COLUMN ? Str(At<ColumnNode>(expr).columnName) : "<expression>");
    }
    int32_t* distinctOffset = nullptr;
    int32_t* distinctLength = nullptr;
    ParseNode& node = N(expr);
    // The type test above admits just the four node kinds that have these two fields, so one of
    // the branches applies and the pointers are set before they are written through.
    if (auto* c = node.As<ColumnNode>()) {
      distinctOffset = &c->distinctOffset;
      distinctLength = &c->distinctLength;
    } else if (auto* a = node.As<AlgebraicNode>()) {
      distinctOffset = &a->distinctOffset;
      distinctLength = &a->distinctLength;
    } else if (auto* g = node.As<AggregateNode>()) {
      distinctOffset = &g->distinctOffset;
      distinctLength = &g->distinctLength;
    } else if (auto* s = node.As<ScalarNode>()) {
      distinctOffset = &s->distinctOffset;
      distinctLength = &s->distinctLength;
    }
    *distinctOffset = offset;
    *distinctLength = static_cast<int32_t>(length);
    if (counted > 1) format += ",";
    AppendNumber(format, static_cast<unsigned long>(offset));
    format += ",";
    AppendNumber(format, length);
    format += ",";
    format += letter;
    format += ",A";
    offset += static_cast<int32_t>(length) + 1;
  }
  int32_t m = offset - 1;
  if (counted == 0) {
    // Only literals: three fixed bytes after the sequence number form the
    // one key, so that every row compares equal.
    format += "6,3,C,A";
    m = 8;
  }
  format += ")DUPO(B";
  AppendNumber(format, static_cast<unsigned long>(m));
  format += ",6,";
  // The compared range starts at byte 6, so its length is the record length without the five bytes
  // before it: 25 - 5 = 20, or 8 - 5 = 3 when the list holds literals only.
  AppendNumber(format, static_cast<unsigned long>(m - 5));
  format += ")F(FIX,";
  AppendNumber(format, static_cast<unsigned long>(m));
  format += ")W(" + tempDirectory_ + ")";
  PoolOffset text = AddPoolString(tree_, format);
  if (text < 0) return NoMemory();
  At<SelectNode>(query).distinctSpec = text;
  At<SelectNode>(query).distinctRecordLength = m;
  return 0;
}

// ---------------------------------------------------------------------------
// Columns

int Checker::Lookup(NodeIndex tableNode, const std::string& qualifier, const std::string& name) {
  // An empty qualifier fits every table. Ambiguity between tables is for the caller to notice, by
  // asking each of them.
  if (!qualifier.empty() && !SameName(qualifier, Str(At<TableNode>(tableNode).alias))) {
    return kNotFound;
  }
  // INDEX7 gives -7. INDEX0, INDEX16 and INDEXED are no pseudo-columns and are looked up as
  // ordinary names. The prefix is matched without regard to case, even in a session that respects
  // it for columns.
  if (name.size() > 5 && strncasecmp(name.c_str(), "INDEX", 5) == 0) {
    int n = 0;
    bool digits = true;
    for (size_t i = 5; i < name.size(); ++i) {
      if (name[i] < '0' || name[i] > '9') {
        digits = false;
        break;
      }
      // Capping at 100 keeps a long run of digits from overflowing the int while leaving the
      // number outside 1 to 15.
      n = std::min(n * 10 + (name[i] - '0'), 100);
    }
    if (digits && n >= 1 && n <= 15) return -n;
  }
  storage::IsamTable* table = Table(tableNode);
  for (int32_t c = 0; c < table->columnCount; ++c) {
    if (SameName(name, table->columns[c].name)) return c;
  }
  return kNotFound;
}

// Binds the column to its table and types it. An unqualified column gets the table's alias as
// qualifier, which later comparisons of grouping and sort columns depend on. `number` may be
// negative for a pseudo-column, which has no entry in the table's column array.
MessageId Checker::ApplyColumn(NodeIndex column, NodeIndex tableNode, int number, bool qualified) {
  At<ColumnNode>(column).tableNode = tableNode;
  At<ColumnNode>(column).columnNumber = static_cast<int16_t>(number);
  if (!qualified) At<ColumnNode>(column).qualifier = At<TableNode>(tableNode).alias;
  ParseNode& n = N(column);
  if (number < 0) {
    // An index pseudo-column: the key of index n.
    n.valueType = TYPE_NUMERIC;
    n.sqlType = SQLT_NUMERIC;
    n.precision = 15;
    n.scale = 0;
    return 0;
  }
  const storage::IsamColumn& c = Table(tableNode)->columns[number];
  // A length of zero or below is read as 0 before it becomes an unsigned precision.
  const uint32_t length = c.length > 0 ? static_cast<uint32_t>(c.length) : 0;
  n.sqlType = c.sqlType;
  switch (c.sqlType) {
    case SQLT_BIT:
      SetAttributes(column, {TYPE_INTEGER, c.sqlType, 1, 0});
      break;
    case SQLT_TINYINT:
      SetAttributes(column, {TYPE_INTEGER, c.sqlType, 3, 0});
      break;
    case SQLT_BIGINT:
      // A BIGINT is computed as a decimal without fraction but keeps its own SQL type.
      // CheckAggregate tells it from other decimals by that type when it sizes the key.
      SetAttributes(column, {TYPE_NUMERIC, c.sqlType, length, 0});
      break;
    case SQLT_LONGVARBINARY:
    case SQLT_VARBINARY:
    case SQLT_BINARY:
      SetAttributes(column, {TYPE_BINARY, c.sqlType, length, -1});
      break;
    case SQLT_LONGVARCHAR:
    case SQLT_CHAR:
    case SQLT_VARCHAR:
      SetAttributes(column, {TYPE_CHAR, c.sqlType, length, -1});
      break;
    case SQLT_NUMERIC:
    case SQLT_DECIMAL:
      SetAttributes(column, {TYPE_NUMERIC, c.sqlType, length, c.scale});
      break;
    case SQLT_INTEGER:
      SetAttributes(column, {TYPE_INTEGER, c.sqlType, 10, 0});
      break;
    case SQLT_SMALLINT:
      SetAttributes(column, {TYPE_INTEGER, c.sqlType, 5, 0});
      break;
    case SQLT_FLOAT:
    case SQLT_DOUBLE:
      SetAttributes(column, {TYPE_DOUBLE, c.sqlType, 15, -1});
      break;
    case SQLT_REAL:
      SetAttributes(column, {TYPE_DOUBLE, c.sqlType, 7, -1});
      break;
    // A table may report its date types in either ODBC numbering. Both are accepted, and the
    // column is described in the one the application uses.
    case 9:
    case 91:
      SetAttributes(column, {TYPE_DATE, DateCode(9), 10, -1});
      break;
    case 10:
    case 92:
      SetAttributes(column, {TYPE_TIME, DateCode(10), 8, -1});
      break;
    case 11:
    case 93:
      SetAttributes(column, {TYPE_TIMESTAMP, DateCode(11), 23, 3});
      break;
    default:
      // An unsupported column type fails when the column is used, not when the table is opened, so
      // statements that leave the column out still work.
      return Fail(ERR_NOTSUPPORTED);
  }
  return 0;
}

MessageId Checker::ColumnBuffer(NodeIndex column) {
  const ParseNode& n = N(column);
  size_t size = 0;
  // A column wider than kLongText gets a buffer for 65536 bytes and the type's extra bytes, not
  // for its full width. Integers, doubles and the temporal types need none, because their values
  // live in the node.
  const size_t capped = n.precision < kLongText ? n.precision : kLongText;
  if (n.valueType == TYPE_BINARY) {
    size = capped + 4;
  } else if (n.valueType == TYPE_CHAR) {
    size = capped + 1;
  } else if (n.valueType == TYPE_NUMERIC) {
    size = size_t{n.precision} + 3;
  } else {
    return 0;
  }
  PoolOffset buffer = kNoString;
  MessageId rc = Buffer(size, &buffer);
  if (rc != 0) return rc;
  At<ColumnNode>(column).valueBuffer = buffer;
  return 0;
}

// Finds the column by going outward from `context` through the enclosing queries and statements,
// then types it, records the permission, ties it to its GROUP BY key if groups are in play, and
// reserves its buffer. The nearest scope that knows the name wins, so a sub-query's own column
// hides one of the same name outside.
MessageId Checker::ResolveColumn(NodeIndex column, bool grouping, NodeIndex context) {
  At<ColumnNode>(column).context = context;
  const std::string name = Str(At<ColumnNode>(column).columnName);
  const std::string qualifier = Str(At<ColumnNode>(column).qualifier);
  const bool qualified = At<ColumnNode>(column).qualifier != kNoString;
  bool found = false;
  MessageId rc;
  // Columns that analysis generated (a default INSERT column list, an
  // expanded *) are bound to their table and column already: a real column
  // named INDEXn stays that column.
  const NodeIndex bound = At<ColumnNode>(column).tableNode;
  if (bound != kNoNode) {
    const NodeType type = TypeOf(context);
    const char* command = type == NODE_TYPE_SELECT   ? "SELECT"
                          : type == NODE_TYPE_INSERT ? "INSERT"
                                                     : nullptr;
    // Bound columns are expected in queries and INSERT statements; another context here is an
    // internal error.
    if (command == nullptr || TypeOf(bound) != NODE_TYPE_TABLE) return Internal();
    if ((rc = ApplyColumn(column, bound, At<ColumnNode>(column).columnNumber, true)) != 0) {
      return rc;
    }
    Mark(column, Allowed(command, At<TableNode>(bound).tableName, &name));
    found = true;
  }
  for (NodeIndex scope = context; scope != kNoNode && !found;) {
    const NodeType type = TypeOf(scope);
    if (type == NODE_TYPE_SELECT) {
      NodeIndex matchTable = kNoNode;
      int matchNumber = kNotFound;
      for (NodeIndex at = At<SelectNode>(scope).from; at != kNoNode; at = At<TablesNode>(at).next) {
        const NodeIndex table = At<TablesNode>(at).tableRef;
        const int number = Lookup(table, qualifier, name);
        if (number == kNotFound) continue;
        // An unqualified name found in two tables of the same FROM is ambiguous. For a qualified
        // name the search stops at the first hit, since aliases are distinct.
        if (matchTable != kNoNode) return Fail(ERR_COLUMNFOUND, name);
        matchTable = table;
        matchNumber = number;
        if (qualified) break;
      }
      if (matchTable == kNoNode) {
        // Nothing in this query has the name, so the search continues in the node around it. In a
        // statement's own query there is none, and the loop ends with the column not found.
        scope = At<SelectNode>(scope).outer;
        continue;
      }
      if ((rc = ApplyColumn(column, matchTable, matchNumber, qualified)) != 0) return rc;
      Mark(column, Allowed("SELECT", At<TableNode>(matchTable).tableName, &name));
      found = true;
    } else if ((type == NODE_TYPE_INSERT && scope == context) || type == NODE_TYPE_UPDATE ||
               type == NODE_TYPE_DELETE || type == NODE_TYPE_CREATEINDEX) {
      NodeIndex table = kNoNode;
      const char* command = nullptr;
      if (type == NODE_TYPE_INSERT) {
        table = At<InsertNode>(scope).table;
        command = "INSERT";
      } else if (type == NODE_TYPE_UPDATE) {
        table = At<UpdateNode>(scope).table;
        command = "UPDATE";
      } else if (type == NODE_TYPE_DELETE) {
        table = At<DeleteNode>(scope).table;
        command = "DELETE";
      } else {
        table = At<CreateIndexNode>(scope).tableRef;
        command = "CREATE INDEX";
      }
      Mark(column, Allowed(command, At<TableNode>(table).tableName, &name));
      const int number = Lookup(table, qualifier, name);
      if (number != kNotFound) {
        if ((rc = ApplyColumn(column, table, number, qualified)) != 0) return rc;
        found = true;
      }
      break;
    } else {
      break;
    }
  }
  if (!found) return Fail(ERR_COLUMNNOTFOUND, name);

  // On finished groups just the grouping columns still have a value. With GROUP BY a, selecting a
  // copies the position of its key and selecting b is refused. With an implicit group there are no
  // keys, so a plain column is refused at once.
  if (grouping) {
    if (TypeOf(context) != NODE_TYPE_SELECT) return Internal();
    if (At<SelectNode>(context).implicitGroup != 0) return Fail(ERR_COLUMNNOTFOUND, name);
    const std::string resolved = Str(At<ColumnNode>(column).qualifier);
    bool grouped = false;
    for (NodeIndex g = At<SelectNode>(context).groupBy; g != kNoNode && !grouped;
         g = At<GroupByColumnsNode>(g).next) {
      const NodeIndex group = At<GroupByColumnsNode>(g).column;
      if (SameName(resolved, Str(At<ColumnNode>(group).qualifier)) &&
          SameName(name, Str(At<ColumnNode>(group).columnName))) {
        const ColumnNode key = At<ColumnNode>(group);
        ColumnNode& c = At<ColumnNode>(column);
        c.isGroupColumn = 1;
        c.keyOffset = key.keyOffset;
        c.keyLength = key.keyLength;
        c.distinctOffset = key.distinctOffset;
        c.distinctLength = key.distinctLength;
        grouped = true;
      }
    }
    if (!grouped) return Fail(ERR_COLUMNNOTFOUND, name);
  }
  // Last, as the column's type has to be known to size the buffer.
  return ColumnBuffer(column);
}

// ---------------------------------------------------------------------------
// Expressions

MessageId Checker::CheckLeaf(NodeIndex node) {
  ParseNode& n = N(node);
  switch (n.nodeType) {
    case NODE_TYPE_STRING: {
      const char* text = tree_.String(n.As<StringNode>()->text);
      // The precision of a text is its length in bytes, 0 for an empty or missing one. It sizes
      // the buffers of expressions built on it.
      SetAttributes(node, {TYPE_CHAR, SQLT_VARCHAR,
                           static_cast<uint32_t>(text != nullptr ? std::strlen(text) : 0), -1});
      return 0;
    }
    case NODE_TYPE_USER: {
      const char* user = storage::ISAMUser(session_);
      SetAttributes(node, {TYPE_CHAR, SQLT_VARCHAR,
                           static_cast<uint32_t>(user != nullptr ? std::strlen(user) : 0), -1});
      return 0;
    }
    case NODE_TYPE_NUMERIC:
      // A type that the literal already has is kept; an untyped number is taken as a double.
      if (n.valueType == TYPE_UNKNOWN) SetAttributes(node, {TYPE_DOUBLE, SQLT_DOUBLE, 15, -1});
      return 0;
    case NODE_TYPE_DATE:
      n.valueType = TYPE_DATE;
      // An sqlType of 0 means that the literal has not been described yet. DateText resets it to 0
      // on a node it has converted, to get the new description from here.
      if (n.sqlType == 0) SetAttributes(node, {TYPE_DATE, DateCode(9), 10, -1});
      n.value.date = n.As<DateNode>()->date;
      n.isNull = 0;
      return 0;
    case NODE_TYPE_TIME:
      n.valueType = TYPE_TIME;
      if (n.sqlType == 0) SetAttributes(node, {TYPE_TIME, DateCode(10), 8, -1});
      n.value.time = n.As<TimeNode>()->time;
      n.isNull = 0;
      return 0;
    case NODE_TYPE_TIMESTAMP:
      n.valueType = TYPE_TIMESTAMP;
      if (n.sqlType == 0) SetAttributes(node, {TYPE_TIMESTAMP, DateCode(11), 23, 3});
      n.value.timestamp = n.As<TimestampNode>()->timestamp;
      n.isNull = 0;
      return 0;
    default:
      return Internal();
  }
}

// A text literal that meets a date, time or timestamp (compared with it,
// or assigned to a column of that type) is read here, once, in the forms of
// the ODBC literals, and becomes a literal of that type; a text that is no
// such value is refused naming it. A timestamp literal that meets a date
// becomes its date: the two compare by date.
MessageId Checker::DateText(NodeIndex temporal, NodeIndex other) {
  if (temporal == kNoNode || other == kNoNode) return 0;
  const values::ValueType kind = N(temporal).valueType;
  // Works in one direction: the type of `temporal` decides what `other` is read as.
  // CheckComparison therefore calls it with the operands both ways round, so that a literal on the
  // left is converted too.
  if (kind != TYPE_DATE && kind != TYPE_TIME && kind != TYPE_TIMESTAMP) return 0;
  const NodeType type = TypeOf(other);
  values::Date date{};
  values::Time time{};
  values::Timestamp stamp{};
  if (type == NODE_TYPE_TIMESTAMP && kind == TYPE_DATE) {
    stamp = At<TimestampNode>(other).timestamp;
    date = {stamp.year, stamp.month, stamp.day};
  } else if (type == NODE_TYPE_STRING) {
    const std::string text = Str(At<StringNode>(other).text);
    const auto length = static_cast<ptrdiff_t>(text.size());
    // Tried before the kind is looked at, because dates and timestamps both use the result. A text
    // with date and time that meets a date gives its date part, and a date text that meets a
    // timestamp stands for midnight of that day.
    const bool asStamp = values::CharToTimestamp(text.c_str(), length, &stamp) == 0;
    bool ok = false;
    if (kind == TYPE_DATE) {
      ok = values::CharToDate(text.c_str(), length, &date) == 0;
      if (!ok && asStamp) {
        date = {stamp.year, stamp.month, stamp.day};
        ok = true;
      }
    } else if (kind == TYPE_TIME) {
      ok = values::CharToTime(text.c_str(), length, &time) == 0;
    } else {
      ok = asStamp;
      if (!ok && values::CharToDate(text.c_str(), length, &date) == 0) {
        stamp = values::Timestamp{date.year, date.month, date.day, 0, 0, 0, 0};
        ok = true;
      }
    }
    if (!ok) return Fail(ERR_INVALIDDATETIME, text);
  } else {
    // Columns, parameters and expressions are left alone; DeriveOperandTypes decides whether they
    // go with the temporal operand.
    return 0;
  }
  ParseNode& n = N(other);
  // The node is changed in place, so the parent's index still leads to it. Its payload has to be
  // replaced together with its type, because CheckLeaf reads the payload that belongs to the new
  // type.
  n.sqlType = 0;
  if (kind == TYPE_DATE) {
    n.nodeType = NODE_TYPE_DATE;
    n.payload = DateNode{date};
  } else if (kind == TYPE_TIME) {
    n.nodeType = NODE_TYPE_TIME;
    n.payload = TimeNode{time};
  } else {
    n.nodeType = NODE_TYPE_TIMESTAMP;
    n.payload = TimestampNode{stamp};
  }
  return CheckLeaf(other);
}

// An expression of literals and parameters only: it names no column and
// holds no aggregate or sub-query.
bool Checker::IsConstant(NodeIndex expr, int depth) {
  // A missing operand counts as constant, which lets one-operand expressions through. A function
  // without arguments is constant too. Beyond a depth of 256 the answer is no, so an INSERT value
  // nested that deep is refused.
  if (expr == kNoNode) return true;
  if (depth > 256 || !tree_.Valid(expr)) return false;
  const ParseNode& n = N(expr);
  if (IsLiteral(n.nodeType)) return true;
  if (const auto* a = n.As<AlgebraicNode>()) {
    return IsConstant(a->left, depth + 1) && IsConstant(a->right, depth + 1);
  }
  if (const auto* f = n.As<ScalarNode>()) {
    for (NodeIndex at = f->args; at != kNoNode; at = At<ValuesNode>(at).next) {
      if (!IsConstant(At<ValuesNode>(at).expr, depth + 1)) return false;
    }
    return true;
  }
  return false;
}

MessageId Checker::CheckBoolean(NodeIndex node, bool grouping, NodeIndex joinLeft,
                                NodeIndex context) {
  // A right-nested chain of AND / OR nodes is walked in a loop.
  std::vector<NodeIndex> chain;
  NodeIndex at = node;
  // For a AND b AND c the loop checks a and b as left operands and goes right; c, being no boolean
  // node, is checked after the loop. The depth of recursion thus does not grow with the length of
  // the condition.
  while (TypeOf(at) == NODE_TYPE_BOOLEAN) {
    chain.push_back(at);
    MessageId rc = Check(At<BooleanNode>(at).left, grouping, joinLeft, context);
    if (rc != 0) return rc;
    // NOT has just a left operand. Stopping here leaves `at` on the NOT itself, which the test
    // after the loop recognises as already handled.
    if (At<BooleanNode>(at).op == OP_NOT) break;
    at = At<BooleanNode>(at).right;
    if (chain.size() > tree_.nodes.size()) return Internal();
  }
  if (TypeOf(at) != NODE_TYPE_BOOLEAN) {
    MessageId rc = Check(at, grouping, joinLeft, context);
    if (rc != 0) return rc;
  }
  for (NodeIndex b : chain) SetTruth(b);
  return 0;
}

// Checks the operands, converts text that meets a temporal value, and then derives a common type.
// The order matters, since the conversion needs the operands' types and the derivation needs the
// converted literals.
MessageId Checker::CheckComparison(NodeIndex node, bool grouping, NodeIndex joinLeft,
                                   NodeIndex context) {
  MessageId rc;
  ComparisonNode* c = &At<ComparisonNode>(node);
  const NodeIndex left = c->left, right = c->right, third = c->third;
  if (c->op == OP_EXISTS) {
    // EXISTS has its query in the left operand and compares no value, so there are no types to
    // match and no limit on the number of columns.
    if ((rc = Check(left, grouping, joinLeft, context)) != 0) return rc;
    SetTruth(node);
    return 0;
  }
  if ((rc = Check(left, grouping, joinLeft, context)) != 0) return rc;
  if ((rc = Check(right, grouping, joinLeft, context)) != 0) return rc;
  if ((rc = Check(third, grouping, joinLeft, context)) != 0) return rc;
  // Fetched again, because checking the operands may have moved the nodes that the earlier pointer
  // led to.
  c = &At<ComparisonNode>(node);
  const bool subquery = TypeOf(right) == NODE_TYPE_SELECT;
  // IN lists are converted value by value further down. LIKE is left out because its right side is
  // a pattern and must stay text.
  if (!subquery && c->op != OP_IN && c->op != OP_NOTIN && c->op != OP_LIKE && c->op != OP_NOTLIKE) {
    if ((rc = DateText(left, right)) != 0 || (rc = DateText(right, left)) != 0 ||
        (rc = DateText(left, third)) != 0) {
      return rc;
    }
    c = &At<ComparisonNode>(node);
  }
  if ((c->op == OP_IN || c->op == OP_NOTIN) && subquery) {
    // Membership in a sub-query is turned into a quantified comparison: IN becomes = ANY and NOT
    // IN becomes <> ALL, so the evaluator meets neither IN nor NOT IN with a sub-query.
    c->subqueryMode = c->op == OP_IN ? SELECT_ANY : SELECT_ALL;
    c->op = c->op == OP_IN ? OP_EQ : OP_NE;
  }
  const Operator op = c->op;
  if (op == OP_IN || op == OP_NOTIN) {
    for (NodeIndex at = right; at != kNoNode; at = At<ValuesNode>(at).next) {
      const NodeIndex value = At<ValuesNode>(at).expr;
      if ((rc = DateText(left, value)) != 0) return rc;
      const NodeType type = TypeOf(value);
      // Tested after the conversion, which leaves a literal a literal. Columns, expressions and
      // NULL are refused as members of a list.
      if (!IsLiteral(type) || type == NODE_TYPE_NULL) return Fail(ERR_INVALIDINVAL);
      if ((rc = DeriveOperandTypes(error_, tree_, left, value, op, nullptr)) != 0) return rc;
    }
    SetTruth(node);
    return 0;
  }
  TypeAttributes pair;
  if (subquery) {
    const NodeIndex item = At<SelectNode>(right).selectList;
    // A sub-query used as a value must have one column. Its list is expanded by now, so SELECT *
    // from a table with a single column passes.
    if (item == kNoNode || At<ValuesNode>(item).next != kNoNode) return Fail(ERR_SUBQUERYCOLUMNS);
    const TypeAttributes a = AttributesOf(At<ValuesNode>(item).expr);
    if (a.sqlType == SQLT_LONGVARCHAR || a.sqlType == SQLT_LONGVARBINARY) {
      return Fail(ERR_INVALIDOPERAND, OperatorDisplayName(op));
    }
    // The query node takes over the type of its one item, so that it can be matched like any other
    // operand.
    SetAttributes(right, a);
  }
  if ((rc = DeriveOperandTypes(error_, tree_, left, right, op, &pair)) != 0) return rc;
  if (third != kNoNode && (rc = DeriveOperandTypes(error_, tree_, left, third, op, nullptr)) != 0) {
    return rc;
  }
  if ((op == OP_LIKE || op == OP_NOTLIKE) && pair.type != TYPE_CHAR) {
    return Fail(ERR_INVALIDOPERAND, OperatorDisplayName(op));
  }
  // Binary values can be tested for equality but not ordered, and just up to kLongText bytes.
  if (pair.type == TYPE_BINARY && ((op != OP_EQ && op != OP_NE) || pair.precision > kLongText)) {
    return Fail(ERR_INVALIDOPERAND, OperatorDisplayName(op));
  }
  SetTruth(node);
  return 0;
}

// Turns the negation of a number into a number literal, in the node of the negation. The literal's
// text is edited in place in the pool and shared by the new payload. In -(-5) the inner part has
// already become "-5", and the outer one takes the sign off again.
MessageId Checker::FoldNegation(NodeIndex node, NodeIndex literal) {
  const ParseNode source = [&] {
    ParseNode copy;
    const ParseNode& from = N(literal);
    copy.valueType = from.valueType;
    copy.sqlType = from.sqlType;
    copy.precision = from.precision;
    copy.scale = from.scale;
    return copy;
  }();
  NumericNode number = *N(literal).As<NumericNode>();
  number.number = -number.number;
  if (char* text = tree_.Bytes(number.text)) {
    size_t length = std::strlen(text);
    if (text[0] == '-') {
      std::memmove(text, text + 1, length);
    } else {
      // The literal's slot keeps a spare byte for this sign.
      std::memmove(text + 1, text, length + 1);
      text[0] = '-';
      bool zero = true;
      // A zero gets no sign: "0.00" becomes "-0.00", no digit from 1 to 9 is found, and the text
      // is shifted back to "0.00".
      for (size_t i = 1; i <= length; ++i) zero = zero && !(text[i] >= '1' && text[i] <= '9');
      if (zero) std::memmove(text, text + 1, length + 1);
    }
  }
  ParseNode& n = N(node);
  // The payload of the algebraic node is replaced, so its operator and operands are gone after
  // this and the node is read as a plain number.
  n.nodeType = NODE_TYPE_NUMERIC;
  n.valueType = source.valueType;
  n.sqlType = source.sqlType;
  n.precision = source.precision;
  n.scale = source.scale;
  n.isNull = 0;
  n.value.number = number.number;
  n.payload = number;
  return 0;
}

MessageId Checker::CheckAlgebraic(NodeIndex node, bool grouping, NodeIndex joinLeft,
                                  NodeIndex context) {
  MessageId rc;
  At<AlgebraicNode>(node).context = context;
  const NodeIndex left = At<AlgebraicNode>(node).left, right = At<AlgebraicNode>(node).right;
  const Operator op = At<AlgebraicNode>(node).op;
  if ((rc = Check(left, grouping, joinLeft, context)) != 0) return rc;
  if ((rc = Check(right, grouping, joinLeft, context)) != 0) return rc;
  TypeAttributes result;
  if ((rc = DeriveOperandTypes(error_, tree_, left, right, op, &result)) != 0) return rc;
  // Dates may result from an operator, but binary data, times and timestamps may not, even where
  // the operand types match.
  if (result.type == TYPE_BINARY || result.type == TYPE_TIME || result.type == TYPE_TIMESTAMP) {
    return Fail(ERR_INVALIDOPERAND, OperatorDisplayName(op));
  }
  SetAttributes(node, result);
  // Done after both operands were checked, so the literal has its type. The folded node is a plain
  // number and needs none of the buffers below.
  if (op == OP_NEG && TypeOf(left) == NODE_TYPE_NUMERIC) return FoldNegation(node, left);
  PoolOffset buffer = kNoString;
  if (result.type == TYPE_NUMERIC) {
    const size_t size = size_t{result.precision} + 3;
    if ((rc = Buffer(size, &buffer)) != 0) return rc;
    At<AlgebraicNode>(node).valueBuffer = buffer;
    // Multiplication needs one scratch buffer and division three, each as large as the result. A
    // product typed NUMERIC(12,2) therefore reserves two blocks of 15 bytes: its value and one
    // work buffer.
    const int work = op == OP_TIMES ? 1 : op == OP_DIVIDEDBY ? 3 : 0;
    for (int i = 0; i < work; ++i) {
      if ((rc = Buffer(size, &buffer)) != 0) return rc;
      At<AlgebraicNode>(node).workBuffers[i] = buffer;
    }
  } else if (result.type == TYPE_CHAR) {
    if ((rc = Buffer(size_t{result.precision} + 1, &buffer)) != 0) return rc;
    At<AlgebraicNode>(node).valueBuffer = buffer;
  }
  return 0;
}

// Allowed where groups are evaluated: select list, HAVING and what belongs to them. The aggregate
// joins its query's list, from which AggregateLayout later assigns record positions, and gets its
// result type, key length and accumulator here.
MessageId Checker::CheckAggregate(NodeIndex node, bool grouping, NodeIndex joinLeft,
                                  NodeIndex context) {
  const uint16_t aggregate = At<AggregateNode>(node).aggregate;
  const char* name = AggregateDisplayName(aggregate);
  if (name == nullptr) return Internal();
  if (!grouping) return Fail(ERR_AGGNOTALLOWED, name);
  const NodeIndex operand = At<AggregateNode>(node).operand;
  // The operand is evaluated per row, so it is checked without grouping: SUM(b) may use a column
  // outside GROUP BY, and SUM(MAX(b)) is refused because the inner aggregate is not allowed there.
  MessageId rc = Check(operand, false, joinLeft, context);
  if (rc != 0) return rc;
  if (TypeOf(context) != NODE_TYPE_SELECT) return Internal();
  At<AggregateNode>(node).context = context;
  // The aggregate is appended at the end of the chain, so aggregates lie in the record in the
  // order they were met. Finding the node already there is an internal error, as linking it twice
  // would close the chain into a ring. The pointer leads into the nodes and is used up before the
  // next allocation.
  NodeIndex* link = &At<SelectNode>(context).aggregates;
  for (size_t steps = 0; *link != kNoNode && steps <= tree_.nodes.size(); ++steps) {
    if (*link == node) return Internal();
    link = &At<AggregateNode>(*link).nextAggregate;
  }
  *link = node;

  // COUNT keeps this type whatever it counts; for other aggregates the type is derived below.
  TypeAttributes result{TYPE_INTEGER, SQLT_INTEGER, 10, 0};
  if (aggregate == AGG_COUNT && At<AggregateNode>(node).distinct != 0) {
    // The values counted are kept as a sort key of theirs is.
    uint32_t length = 0;
    char letter = 0;
    if (AttributesOf(operand).type == TYPE_UNKNOWN) return Fail(ERR_UNKNOWNTYPE);
    if (KeyLength(operand, &length, &letter) != 0) return Fail(ERR_INVALIDOPERAND, name);
    At<AggregateNode>(node).valueLength = static_cast<int32_t>(length);
  }
  if (aggregate != AGG_COUNT) {
    const TypeAttributes t = AttributesOf(operand);
    const bool number = t.type == TYPE_INTEGER || t.type == TYPE_NUMERIC || t.type == TYPE_DOUBLE;
    // An operand without type, such as a bare parameter or NULL, gives nothing to derive the
    // result from.
    if (t.type == TYPE_UNKNOWN) return Fail(ERR_UNKNOWNTYPE);
    if (aggregate == AGG_AVG) {
      if (!number) return Fail(ERR_INVALIDOPERAND, name);
      result = {TYPE_DOUBLE, SQLT_DOUBLE, 15, -1};
    } else if (aggregate == AGG_SUM) {
      if (!number) return Fail(ERR_INVALIDOPERAND, name);
      result = t;
      // A sum of decimals has room for the carries of a billion rows, so
      // that adding up a column does not overflow its own width.
      if (t.type == TYPE_NUMERIC && (t.sqlType == SQLT_NUMERIC || t.sqlType == SQLT_DECIMAL)) {
        // Near the limit there is less headroom: NUMERIC(35,2) becomes NUMERIC(38,2) instead of 44
        // digits.
        result.precision = std::min<uint32_t>(t.precision + kSumExtraDigits, kMaxSumPrecision);
      }
    } else {
      if (t.type == TYPE_BINARY) return Fail(ERR_INVALIDOPERAND, name);
      // The remaining aggregates return one of the operand's own values, so the type passes
      // through unchanged. Binary data is refused.
      result = t;
    }
  }
  SetAttributes(node, result);
  int32_t length = 0;
  size_t accumulator = 0;
  switch (result.type) {
    case TYPE_CHAR:
      length = static_cast<int32_t>(result.precision);
      accumulator = size_t{result.precision} + 1;
      break;
    case TYPE_NUMERIC:
      // The field is as wide as the printed form kept in it: a BIGINT takes its precision plus 1,
      // other decimals plus 2, as in KeyLength. NUMERIC(19,2) gives a field of 21 bytes and an
      // accumulator of 22.
      if (result.sqlType == SQLT_BIGINT) {
        length = static_cast<int32_t>(result.precision) + 1;
      } else if (result.sqlType == SQLT_NUMERIC || result.sqlType == SQLT_DECIMAL) {
        length = static_cast<int32_t>(result.precision) + 2;
      } else {
        return Internal();
      }
      accumulator = static_cast<size_t>(length) + 1;
      break;
    case TYPE_INTEGER:
    case TYPE_DOUBLE:
    case TYPE_TIME:
      length = 8;
      break;
    case TYPE_DATE:
      length = 10;
      break;
    case TYPE_TIMESTAMP:
      length = 23;
      break;
    default:
      return Internal();
  }
  At<AggregateNode>(node).keyLength = length;
  // Numbers held in eight bytes and the temporal types need no accumulator in the pool.
  if (accumulator != 0) {
    PoolOffset buffer = kNoString;
    if ((rc = Buffer(accumulator, &buffer)) != 0) return rc;
    At<AggregateNode>(node).accumulator = buffer;
  }
  return 0;
}

// Resolves a function in steps: find its name, take keywords out of the arguments, check what is
// left, choose the table row that fits the argument types, and derive the result from that row.
// The rows of one function stand next to each other, and `first` is the start of that run.
MessageId Checker::CheckScalar(NodeIndex node, bool grouping, NodeIndex joinLeft,
                               NodeIndex context) {
  MessageId rc;
  At<ScalarNode>(node).context = context;
  const std::string name = Str(At<ScalarNode>(node).functionName);
  const int first = FindFunction(name);
  if (first < 0) return Fail(ERR_FUNCTIONNOTFOUND, name);
  const FunctionRow* rows = FunctionTable();
  const FunctionId id = rows[first].id;
  // These three take varying arguments and derive their type from them, so CheckChoice replaces
  // the matching against table rows.
  if (id == FunctionId::kCase || id == FunctionId::kCoalesce || id == FunctionId::kNullif) {
    TypeAttributes result;
    if ((rc = CheckChoice(node, id, grouping, joinLeft, context, &result)) != 0) return rc;
    At<ScalarNode>(node).functionRow = static_cast<uint16_t>(first);
    return ScalarBuffer(node, result);
  }
  // Keywords such as an interval name arrive as unqualified column names. They must be recognised
  // and removed before the arguments are checked, or ResolveColumn would look for a column of that
  // name.
  auto bareName = [&](NodeIndex item, std::string* out) {
    if (item == kNoNode) return false;
    const NodeIndex expr = At<ValuesNode>(item).expr;
    if (TypeOf(expr) != NODE_TYPE_COLUMN || At<ColumnNode>(expr).qualifier != kNoString) {
      return false;
    }
    *out = Str(At<ColumnNode>(expr).columnName);
    return true;
  };

  // Keywords among the arguments: taken out of the list before analysis.
  std::string keyword;
  std::string convertTarget;
  NodeIndex& args = At<ScalarNode>(node).args;
  if (id == FunctionId::kTimestampadd || id == FunctionId::kTimestampdiff) {
    if (!bareName(args, &keyword)) return Fail(ERR_BADSCALARARG, name);
    const int code = IntervalCode(keyword);
    // A negative code is an interval that is known but not supported, zero is a word that is no
    // interval.
    if (code < 0) return Fail(ERR_NOTSUPPORTED, name);
    if (code == 0) return Fail(ERR_BADSCALARARG, name);
    At<ScalarNode>(node).intervalCode = static_cast<uint16_t>(code);
    // The list now starts at the second argument: TIMESTAMPADD(SQL_TSI_DAY, 3, d) is left with 3
    // and d, which is why the test further down looks at argv[1] for the date.
    args = At<ValuesNode>(args).next;
  } else if (id == FunctionId::kExtract) {
    char letter = 0;
    if (!bareName(args, &keyword) || (letter = ExtractField(keyword)) == 0) {
      return Fail(ERR_BADSCALARARG, name);
    }
    At<ScalarNode>(node).fieldLetter = static_cast<uint8_t>(letter);
    args = At<ValuesNode>(args).next;
  } else if (id == FunctionId::kConvert) {
    const NodeIndex second = args != kNoNode ? At<ValuesNode>(args).next : kNoNode;
    if (!bareName(second, &convertTarget)) return Fail(ERR_BADSCALARARG, name);
    // The target type is the second argument. It is unlinked, and the value to convert stays alone
    // in the list.
    At<ValuesNode>(args).next = At<ValuesNode>(second).next;
  }

  std::vector<NodeIndex> argv;
  // Read from the node again, since `args` refers into a node and checking the arguments may move
  // it.
  for (NodeIndex at = At<ScalarNode>(node).args; at != kNoNode; at = At<ValuesNode>(at).next) {
    const NodeIndex expr = At<ValuesNode>(at).expr;
    if ((rc = Check(expr, grouping, joinLeft, context)) != 0) return rc;
    argv.push_back(expr);
  }
  for (NodeIndex expr : argv) {
    // The choice of a row depends on the argument types, and a parameter has none to offer. NULL
    // and long values are refused for every function that gets here.
    if (TypeOf(expr) == NODE_TYPE_PARAMETER) return Fail(ERR_UNKNOWNTYPE);
    const ParseNode& a = N(expr);
    if (a.nodeType == NODE_TYPE_NULL || a.sqlType == SQLT_LONGVARCHAR ||
        a.sqlType == SQLT_LONGVARBINARY) {
      return Fail(ERR_BADSCALARARG, name);
    }
  }
  int match = -1;
  // The first row with the right number of arguments and fitting types wins, so the order of rows
  // matters where several would fit. TYPE_UNKNOWN in a row accepts any type.
  for (int row = first; row < kFunctionRowCount && rows[row].id == id && match < 0; ++row) {
    if (rows[row].argCount != argv.size()) continue;
    bool fits = true;
    for (size_t i = 0; i < argv.size(); ++i) {
      const values::ValueType want = rows[row].args[i];
      const ParseNode& a = N(argv[i]);
      // A whole number in decimal form (a DataFlex numeric field of no
      // decimals) is an integer argument.
      const bool whole = want == TYPE_INTEGER && a.valueType == TYPE_NUMERIC && a.scale <= 0;
      fits = fits && (want == TYPE_UNKNOWN || want == a.valueType || whole);
    }
    if (fits) match = row;
  }
  if (match < 0) return Fail(ERR_BADSCALARARG, name);
  At<ScalarNode>(node).functionRow = static_cast<uint16_t>(match);
  const FunctionRow& row = rows[match];

  // Arguments that must be a date or time in some form.
  auto temporal = [&](NodeIndex expr, bool time) {
    // Text passes here, because whether it holds a date is known only when it is evaluated. A TIME
    // is accepted where the caller says so: EXTRACT takes one, DAYNAME does not.
    const values::ValueType t = N(expr).valueType;
    return t == TYPE_CHAR || t == TYPE_DATE || t == TYPE_TIMESTAMP || (time && t == TYPE_TIME);
  };
  switch (id) {
    case FunctionId::kDayname:
    case FunctionId::kDayofweek:
    case FunctionId::kDayofyear:
    case FunctionId::kWeek:
      if (!temporal(argv[0], false)) return Fail(ERR_BADSCALARARG, name);
      break;
    case FunctionId::kExtract:
      if (!temporal(argv[0], true)) return Fail(ERR_BADSCALARARG, name);
      break;
    case FunctionId::kTimestampadd:
      if (!temporal(argv[1], true)) return Fail(ERR_BADSCALARARG, name);
      break;
    case FunctionId::kTimestampdiff:
      if (!temporal(argv[0], true) || !temporal(argv[1], true)) {
        return Fail(ERR_BADSCALARARG, name);
      }
      break;
    default:
      break;
  }

  TypeAttributes result;
  if (id == FunctionId::kConvert) {
    rc = ConvertTarget(convertTarget, AttributesOf(argv[0]), options_.odbc3, &result);
    if (rc != 0) return Fail(rc, name);
    // CAST's length, or precision and scale.
    const uint32_t length = At<ScalarNode>(node).castLength;
    // Zero means that no length was written, and the type keeps what ConvertTarget gave it. CAST
    // to CHAR(20) sets the precision to 20, DECIMAL(5,7) is refused as the scale exceeds the
    // precision, and for the other types the length has no effect.
    if (length != 0) {
      if (result.type == TYPE_CHAR || result.type == TYPE_BINARY) {
        if (length > kLongText) return Fail(ERR_BADSCALARARG, "CAST");
        result.precision = length;
      } else if (result.sqlType == SQLT_NUMERIC || result.sqlType == SQLT_DECIMAL) {
        const int16_t scale =
            At<ScalarNode>(node).castScale < 0 ? 0 : At<ScalarNode>(node).castScale;
        if (length > kMaxCastPrecision || uint32_t(scale) > length) {
          return Fail(ERR_BADSCALARARG, "CAST");
        }
        result.precision = length;
        result.scale = scale;
      }
    }
  } else if (id == FunctionId::kIfnull) {
    rc = CombineTypes(AttributesOf(argv[0]), AttributesOf(argv[1]), &result);
    if (rc != 0) return Fail(rc, name);
  } else {
    const TypeAttributes a = argv.empty() ? TypeAttributes{} : AttributesOf(argv[0]);
    // A zero or unknown entry in the row means "like the first argument". Without arguments that
    // falls back to an empty description.
    result.type = row.result != TYPE_UNKNOWN ? row.result : a.type;
    result.sqlType = row.sqlType != 0 ? row.sqlType : a.sqlType;
    if (row.precision != 0) {
      result.precision = row.precision;
      result.scale = row.scale;
    } else {
      result.precision = a.precision;
      result.scale = a.scale;
    }
    if (row.sqlType == 9 || row.sqlType == 10 || row.sqlType == 11) {
      result.sqlType = DateCode(row.sqlType);
    }
    if (id == FunctionId::kConcat) {
      // Added in 64 bits, so two large precisions cannot wrap around. Two texts of 40000 bytes are
      // described as 65536.
      const uint64_t sum = uint64_t{N(argv[0]).precision} + N(argv[1]).precision;
      result.precision = static_cast<uint32_t>(sum > kLongText ? kLongText : sum);
    }
    // An integer result typed after a whole decimal argument (MOD of a
    // numeric field) is an INTEGER.
    if (result.type == TYPE_INTEGER && row.sqlType == 0 && !argv.empty() &&
        N(argv[0]).valueType == TYPE_NUMERIC) {
      result = {TYPE_INTEGER, SQLT_INTEGER, 10, 0};
    }
  }
  return ScalarBuffer(node, result);
}

// Types the node and reserves room for its value: a CHAR(20) result gets 21 bytes, a NUMERIC(12,2)
// 15, a binary one its length plus 4. Other types keep their value in the node and get no buffer.
MessageId Checker::ScalarBuffer(NodeIndex node, const TypeAttributes& result) {
  MessageId rc;
  SetAttributes(node, result);

  size_t size = 0;
  if (result.type == TYPE_NUMERIC) {
    size = size_t{result.precision} + 3;
  } else if (result.type == TYPE_BINARY) {
    size = size_t{result.precision} + 4;
  } else if (result.type == TYPE_CHAR) {
    size = size_t{result.precision} + 1;
  }
  if (size != 0) {
    PoolOffset buffer = kNoString;
    if ((rc = Buffer(size, &buffer)) != 0) return rc;
    At<ScalarNode>(node).valueBuffer = buffer;
  }
  return 0;
}

// CASE, COALESCE and NULLIF: every argument analysed; the results (THEN
// and ELSE values, COALESCE's arguments, NULLIF's first) combined into one
// type as IFNULL combines its two, parameters among them given it; the
// conditions of a searched CASE are truth values, the WHEN values of a
// simple one are compared with its operand.
MessageId Checker::CheckChoice(NodeIndex node, FunctionId id, bool grouping, NodeIndex joinLeft,
                               NodeIndex context, TypeAttributes* result) {
  const char* name = id == FunctionId::kCase       ? "CASE"
                     : id == FunctionId::kCoalesce ? "COALESCE"
                                                   : "NULLIF";
  std::vector<NodeIndex> argv;
  for (NodeIndex at = At<ScalarNode>(node).args; at != kNoNode; at = At<ValuesNode>(at).next) {
    // More arguments than the tree has nodes means that the list runs in a circle.
    if (TypeOf(at) != NODE_TYPE_VALUES || argv.size() > tree_.nodes.size()) return Internal();
    argv.push_back(At<ValuesNode>(at).expr);
  }
  MessageId rc;
  for (NodeIndex expr : argv) {
    if (TypeOf(expr) == NODE_TYPE_SELECT) return Fail(ERR_BADSCALARARG, name);
    if ((rc = Check(expr, grouping, joinLeft, context)) != 0) return rc;
  }
  std::vector<NodeIndex> results;
  if (id == FunctionId::kCase) {
    const bool simple = At<ScalarNode>(node).simpleCase != 0;
    const size_t first = simple ? 1 : 0;
    // The arguments are an optional operand, pairs of WHEN and THEN, and an optional ELSE. CASE x
    // WHEN 1 THEN 'a' ELSE 'b' END arrives as x, 1, 'a', 'b': first is 1, three arguments remain,
    // the odd one is the ELSE, and end is 3. At least one full pair is required.
    if (argv.size() < first + 2) return Fail(ERR_BADSCALARARG, name);
    const bool otherwise = (argv.size() - first) % 2 == 1;
    const size_t end = argv.size() - (otherwise ? 1 : 0);
    for (size_t i = first; i < end; i += 2) {
      const NodeType type = TypeOf(argv[i]);
      if (simple) {
        if (type == NODE_TYPE_COMPARISON || type == NODE_TYPE_BOOLEAN) {
          return Fail(ERR_BADSCALARARG, name);
        }
        if ((rc = DeriveOperandTypes(error_, tree_, argv[0], argv[i], OP_EQ, nullptr)) != 0) {
          return rc;
        }
      } else if (type != NODE_TYPE_COMPARISON && type != NODE_TYPE_BOOLEAN) {
        return Fail(ERR_BADSCALARARG, name);
      }
      results.push_back(argv[i + 1]);
    }
    if (otherwise) results.push_back(argv.back());
  } else if (id == FunctionId::kCoalesce) {
    if (argv.empty()) return Fail(ERR_BADSCALARARG, name);
    results = argv;
  } else {
    if (argv.size() != 2) return Fail(ERR_BADSCALARARG, name);
    if ((rc = DeriveOperandTypes(error_, tree_, argv[0], argv[1], OP_EQ, nullptr)) != 0) {
      return rc;
    }
    results.push_back(argv[0]);
  }
  bool typed = false;
  NodeIndex model = kNoNode;
  for (NodeIndex r : results) {
    const ParseNode& n = N(r);
    // A condition yields a truth value for WHEN but cannot itself be a result.
    if (n.nodeType == NODE_TYPE_COMPARISON || n.nodeType == NODE_TYPE_BOOLEAN) {
      return Fail(ERR_BADSCALARARG, name);
    }
    // NULL and untyped parameters do not take part in finding the type. The first typed result
    // becomes the model, and the later ones are merged into it one at a time.
    if (n.valueType == TYPE_UNKNOWN) continue;
    if (n.sqlType == SQLT_LONGVARCHAR || n.sqlType == SQLT_LONGVARBINARY) {
      return Fail(ERR_BADSCALARARG, name);
    }
    if (!typed) {
      *result = AttributesOf(r);
      typed = true;
      model = r;
    } else if ((rc = CombineTypes(*result, AttributesOf(r), result)) != 0) {
      return Fail(rc, name);
    }
  }
  // CASE or COALESCE with nothing but NULL and parameters has no type to give.
  if (!typed) return Fail(ERR_UNKNOWNTYPE);
  // A second pass, because the typed result may come after the parameter: in COALESCE(?, x) the
  // parameter gets its type from x.
  for (NodeIndex r : results) {
    if (TypeOf(r) != NODE_TYPE_PARAMETER || N(r).valueType != TYPE_UNKNOWN) continue;
    if ((rc = DeriveOperandTypes(error_, tree_, model, r, OP_ASSIGN, nullptr)) != 0) return rc;
  }
  return 0;
}

}  // namespace

MessageId CheckStatement(ErrorContext& error, storage::IsamSession* session, ParseTree& tree,
                         const StatementOptions& options) {
  // The context may still hold the message of an earlier statement, so it is cleared before
  // anything can fail.
  error.Clear();
  if (session == nullptr || tree.nodes.empty()) return error.Fail(ERR_INTERNAL, {}, 0);
  // Set before the first table is opened, so that the handles can be released even when the
  // analysis fails halfway. Hooks the tree already has are kept.
  if (tree.hooks == nullptr) tree.hooks = &kTableHooks;
  Checker checker(error, session, tree, options);
  // Node 0 is the root, from which the walk starts without grouping and without an enclosing
  // scope.
  return checker.Check(0, false, kNoNode, kNoNode);
}

// The room for a parameter's value. The length of a text or binary value is known only at
// execution, so the full 65536 bytes are reserved plus the type's extra bytes, 1 or 4 as in
// ColumnBuffer. Zero means that no buffer is needed or that the type is not supported;
// PrepareStatement tells the two apart.
size_t ParameterBufferSize(const ParseNode& n) {
  switch (n.valueType) {
    case TYPE_CHAR:
      return 65537;
    case TYPE_BINARY:
      return 65540;
    case TYPE_NUMERIC:
      return size_t{n.precision} + 3;
    default:
      return 0;
  }
}

MessageId PrepareStatement(ErrorContext& error, storage::IsamSession* session, const char* text,
                           size_t length, const StatementOptions& options,
                           std::unique_ptr<ParseTree>* out) {
  // The caller's pointer is emptied first and filled at the very end, so after a failure it holds
  // no half-prepared tree. Until then the tree belongs to the local pointer and goes away with it
  // on an early return.
  out->reset();
  std::unique_ptr<ParseTree> tree;
  MessageId rc = ParseStatement(error, session, text, length, &tree);
  if (rc != 0) return rc;
  if ((rc = CheckStatement(error, session, *tree, options)) != 0) return rc;
  rc = PlanStatement(error, *tree, options);
  if (rc != 0) return rc;
  size_t steps = 0;
  // Runs after the analysis, since that is what gives parameters their types. The step count ends
  // the walk if the chain should run in a circle.
  for (NodeIndex p = tree->root().firstParameter; p != kNoNode && steps <= tree->nodes.size();
       p = tree->As<ParameterNode>(p)->nextParameter, ++steps) {
    const ParseNode& n = tree->node(p);
    // A parameter that met no typed operand cannot be described or given a buffer, so the
    // statement is refused here rather than at execution.
    if (n.valueType == TYPE_UNKNOWN) return error.Fail(ERR_PARAMINSELECT, {}, 0);
    // Text, binary and decimal values get their buffer in the pool now, so
    // that reading them at execution allocates nothing; the other types live
    // in the node itself.
    const size_t size = ParameterBufferSize(n);
    if (size == 0) {
      if (n.valueType == TYPE_INTEGER || n.valueType == TYPE_DOUBLE || n.valueType == TYPE_DATE ||
          n.valueType == TYPE_TIME || n.valueType == TYPE_TIMESTAMP) {
        continue;
      }
      return error.Fail(ERR_NOTSUPPORTED, {}, 0);
    }
    const PoolOffset at = AllocPoolBytes(*tree, size);
    if (at < 0) return error.Fail(ERR_MEMALLOCFAIL, {}, 0);
    // Looked up again through the tree, because reserving the buffer may have moved the nodes and
    // `n` with them.
    tree->As<ParameterNode>(p)->valueBuffer = at;
  }
  *out = std::move(tree);
  return 0;
}

namespace {

// The faces' error context: one per thread, its argument's room reserved
// once, so that preparing a statement does not allocate it every time.
ErrorContext& FaceContext() {
  thread_local ErrorContext context;
  return context;
}

}  // namespace

// These overloads need no ErrorContext from the caller: they work in the thread's own one and hand
// the outcome back as a Status.
Status ParseStatement(void* isam, const char* text, size_t length,
                      std::unique_ptr<ParseTree>* tree) {
  ErrorContext& error = FaceContext();
  return error.StatusOf(ParseStatement(error, isam, text, length, tree));
}

Status CheckStatement(storage::IsamSession* session, ParseTree& tree,
                      const StatementOptions& options) {
  ErrorContext& error = FaceContext();
  return error.StatusOf(CheckStatement(error, session, tree, options));
}

Status PrepareStatement(storage::IsamSession* session, const char* text, size_t length,
                        const StatementOptions& options, std::unique_ptr<ParseTree>* tree) {
  ErrorContext& error = FaceContext();
  return error.StatusOf(PrepareStatement(error, session, text, length, options, tree));
}

}  // namespace sql
