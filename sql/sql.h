// The SQL front end's face: the parse tree of a prepared statement, checked
// by analysis, with the plan planning made of it beside it (StatementPlan),
// read by execution and the ODBC layer, and the trace dump of a tree. A run
// of the statement keeps its own state (engine::Execution): neither running
// nor running again changes the tree's structure or its plan; only the
// expression nodes' value cells and parameters' values change from row to
// row. How the tree is built (the lexer, the parser and the
// tree's allocation) is private to this module: sql/internal.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "resources/messages.h"
#include "resources/status.h"
#include "values/values.h"

namespace storage {
struct IsamSession;
}

namespace sql {

using resources::MessageId;
using resources::Status;

// A lexical element (name, string, word, number, escape clause) holds at most
// this many bytes of text.
inline constexpr size_t kMaxElement = 65536;

// ---------------------------------------------------------------------------
// Errors

// ---------------------------------------------------------------------------
// Parse tree

// Links between nodes are node indexes, strings and buffers are pool offsets;
// -1 means none. No raw address into the node array or the pool is kept
// across an allocation: both move when they grow.
using NodeIndex = int32_t;
using PoolOffset = int32_t;
inline constexpr NodeIndex kNoNode = -1;
inline constexpr PoolOffset kNoString = -1;

using NodeType = uint16_t;
inline constexpr NodeType NODE_TYPE_NONE = 0;
inline constexpr NodeType NODE_TYPE_ROOT = 1;
inline constexpr NodeType NODE_TYPE_CREATE = 2;
inline constexpr NodeType NODE_TYPE_DROP = 3;
inline constexpr NodeType NODE_TYPE_SELECT = 4;
inline constexpr NodeType NODE_TYPE_INSERT = 5;
inline constexpr NodeType NODE_TYPE_DELETE = 6;
inline constexpr NodeType NODE_TYPE_UPDATE = 7;
inline constexpr NodeType NODE_TYPE_PASSTHROUGH = 8;
inline constexpr NodeType NODE_TYPE_TABLES = 9;
inline constexpr NodeType NODE_TYPE_VALUES = 10;
inline constexpr NodeType NODE_TYPE_COLUMNS = 11;
inline constexpr NodeType NODE_TYPE_SORTCOLUMNS = 12;
inline constexpr NodeType NODE_TYPE_GROUPBYCOLUMNS = 13;
inline constexpr NodeType NODE_TYPE_UPDATEVALUES = 14;
inline constexpr NodeType NODE_TYPE_CREATECOLS = 15;
inline constexpr NodeType NODE_TYPE_BOOLEAN = 16;
inline constexpr NodeType NODE_TYPE_COMPARISON = 17;
inline constexpr NodeType NODE_TYPE_ALGEBRAIC = 18;
inline constexpr NodeType NODE_TYPE_AGGREGATE = 19;
inline constexpr NodeType NODE_TYPE_TABLE = 20;
inline constexpr NodeType NODE_TYPE_COLUMN = 21;
inline constexpr NodeType NODE_TYPE_STRING = 22;
inline constexpr NodeType NODE_TYPE_NUMERIC = 23;
inline constexpr NodeType NODE_TYPE_PARAMETER = 24;
inline constexpr NodeType NODE_TYPE_USER = 25;
inline constexpr NodeType NODE_TYPE_NULL = 26;
inline constexpr NodeType NODE_TYPE_DATE = 27;
inline constexpr NodeType NODE_TYPE_TIME = 28;
inline constexpr NodeType NODE_TYPE_TIMESTAMP = 29;
inline constexpr NodeType NODE_TYPE_CREATEINDEX = 30;
inline constexpr NodeType NODE_TYPE_DROPINDEX = 31;
inline constexpr NodeType NODE_TYPE_SCALAR = 32;
inline constexpr NodeType NODE_TYPE_REINDEX = 33;
inline constexpr NodeType NODE_TYPE_SP_USER = 34;
inline constexpr NodeType NODE_TYPE_GRANTREVOKE = 35;
inline constexpr NodeType NODE_TYPE_COMMANDS = 36;
inline constexpr NodeType NODE_TYPE_USERNAMES = 37;
inline constexpr NodeType NODE_TYPE_SP_PRIMARYKEYS = 38;
inline constexpr NodeType NODE_TYPE_SP_COLUMNS = 39;
inline constexpr NodeType NODE_TYPE_SP_TABLES = 40;
inline constexpr NodeType NODE_TYPE_SP_SPECIALCOLUMNS_ROWVER = 41;
inline constexpr NodeType NODE_TYPE_SP_SPECIALCOLUMNS_BEST_ROWID = 42;
inline constexpr NodeType kNodeTypeCount = 43;

// Operators (`op`); 0 stands for assignment (INSERT values, UPDATE SET).
using Operator = uint16_t;
inline constexpr Operator OP_ASSIGN = 0;
inline constexpr Operator OP_EQ = 1;
inline constexpr Operator OP_NE = 2;
inline constexpr Operator OP_LE = 3;
inline constexpr Operator OP_LT = 4;
inline constexpr Operator OP_GE = 5;
inline constexpr Operator OP_GT = 6;
inline constexpr Operator OP_BETWEEN = 7;
inline constexpr Operator OP_NOTBETWEEN = 8;
inline constexpr Operator OP_IN = 9;
inline constexpr Operator OP_NOTIN = 10;
inline constexpr Operator OP_LIKE = 11;
inline constexpr Operator OP_NOTLIKE = 12;
inline constexpr Operator OP_NEG = 13;
inline constexpr Operator OP_PLUS = 14;
inline constexpr Operator OP_MINUS = 15;
inline constexpr Operator OP_TIMES = 16;
inline constexpr Operator OP_DIVIDEDBY = 17;
inline constexpr Operator OP_NOT = 18;
inline constexpr Operator OP_AND = 19;
inline constexpr Operator OP_OR = 20;
inline constexpr Operator OP_EXISTS = 21;

// Aggregates (`aggregate`).
inline constexpr uint16_t AGG_AVG = 1;
inline constexpr uint16_t AGG_COUNT = 2;
inline constexpr uint16_t AGG_MAX = 3;
inline constexpr uint16_t AGG_MIN = 4;
inline constexpr uint16_t AGG_SUM = 5;

// Sub-query modes (`subqueryMode`).
inline constexpr uint16_t SELECT_NOTSELECT = 0;
inline constexpr uint16_t SELECT_ALL = 1;
inline constexpr uint16_t SELECT_ANY = 2;
inline constexpr uint16_t SELECT_ONE = 3;
inline constexpr uint16_t SELECT_EXISTS = 4;

// `userOp` of SP_USER and `grantOp` of GRANTREVOKE.
inline constexpr uint16_t USER_OP_ADD = 1;
inline constexpr uint16_t USER_OP_ALTER = 2;
inline constexpr uint16_t USER_OP_DROP = 3;
inline constexpr uint16_t GRANT_OP_GRANT = 1;
inline constexpr uint16_t GRANT_OP_REVOKE = 2;

// Names: "NODE_TYPE_SELECT", "OP_EQ", "AGG_AVG", "SELECT_ALL"; nullptr for a
// code without one.
const char* NodeTypeName(NodeType type);
const char* OperatorName(Operator op);
const char* AggregateName(uint16_t aggregate);
const char* SubqueryModeName(uint16_t mode);
// Texts shown in messages: "<assignment>", "=", "NOT BETWEEN", "-" ...;
// "AVG" ... "SUM". nullptr for an unknown code.
const char* OperatorDisplayName(Operator op);
const char* AggregateDisplayName(uint16_t aggregate);

// The current value of an expression node: a double (numbers, truth values
// 1.0 / 0.0) or a date, time or timestamp record. Text, numeric and binary
// values live in the node's pool buffer.
union Value {
  double number;
  values::Date date;
  values::Time time;
  values::Timestamp timestamp;
  unsigned char bytes[16];

  Value() : bytes{} {}  // all sixteen bytes zero
};
static_assert(sizeof(Value) == 16);

// Payloads, one per node shape. Each field starts at the value a node of that
// type has when it is allocated: links -1, counts and flags 0 unless noted.
struct EmptyNode {};  // NONE, PASSTHROUGH, USER, NULL, SP_TABLES

// Node 0. The node array and the pool themselves are held by ParseTree.
struct RootNode {
  void* isam = nullptr;  // storage-layer handle of the connection
  NodeIndex statement = kNoNode;
  NodeIndex firstParameter = kNoNode;  // chain along PARAMETER.nextParameter
  uint32_t ownsParameterChain = 0;     // parameters live outside the statement subtree
  PoolOffset sqlText = kNoString;      // pool copy of the statement text
};

struct CreateNode {
  PoolOffset tableName = kNoString;
  NodeIndex columns = kNoNode;  // CREATECOLS list
  // PRIMARY KEY (..) and UNIQUE (..) after the columns: a CREATECOLS list
  // whose elements carry `key` and `keyColumns` only.
  NodeIndex keys = kNoNode;
  uint16_t ifNotExists = 0;
};

struct DropNode {
  PoolOffset tableName = kNoString;
  uint16_t ifExists = 0;
};

// How a query joins the queries before it (SelectNode::setOp).
inline constexpr uint16_t SET_OP_UNION = 0;
inline constexpr uint16_t SET_OP_EXCEPT = 1;
inline constexpr uint16_t SET_OP_INTERSECT = 2;

// The query node.
struct SelectNode {
  uint32_t distinct = 0;
  uint32_t top = 0;  // 0 = no TOP
  // LIMIT / OFFSET .. FETCH: rows skipped before the first one delivered,
  // and a limit of no rows at all (LIMIT 0; a `top` of 0 means none).
  uint32_t offset = 0;
  uint32_t limitZero = 0;
  // LIMIT ? / OFFSET ? (FETCH FIRST ? ROWS): the PARAMETER whose value at
  // execution is the count, in place of `top` / `offset`.
  NodeIndex limitParameter = kNoNode;
  NodeIndex offsetParameter = kNoNode;
  NodeIndex selectList = kNoNode;  // -1 = "*"
  NodeIndex from = kNoNode;
  NodeIndex where = kNoNode;
  NodeIndex groupBy = kNoNode;
  NodeIndex having = kNoNode;
  NodeIndex orderBy = kNoNode;
  // Layout, written by analysis.
  PoolOffset sortSpec = kNoString;
  int32_t sortRecordLength = 0;
  int32_t rowIdOffset = 0;
  NodeIndex aggregates = kNoNode;
  int32_t sortKeyEnd = 0;
  PoolOffset distinctSpec = kNoString;
  int32_t distinctRecordLength = 0;
  uint32_t implicitGroup = 0;
  NodeIndex outer = kNoNode;
  // UNION [ALL]: the next query of the chain (on every query of it but the
  // last) and whether it is joined by UNION ALL (on that next query). The
  // first query holds what applies to the whole: the ORDER BY (ordinals or
  // the first query's result names), the row limit, and, written by
  // analysis, one node per result column typed for every query's values.
  NodeIndex unionNext = kNoNode;
  uint32_t unionAll = 0;
  // EXCEPT or INTERSECT instead of UNION (SET_OP_*), on that next query.
  uint16_t setOp = 0;
  NodeIndex unionOrder = kNoNode;  // SORTCOLUMNS list
  uint32_t unionTop = 0;
  uint32_t unionOffset = 0;
  uint32_t unionLimitZero = 0;
  NodeIndex unionColumns = kNoNode;  // VALUES list of ALGEBRAIC nodes
};

struct InsertNode {
  NodeIndex table = kNoNode;
  NodeIndex columns = kNoNode;  // COLUMNS list; -1 until analysis when none was written
  NodeIndex values = kNoNode;   // VALUES list or a SELECT node
};

struct DeleteNode {
  NodeIndex table = kNoNode;
  NodeIndex where = kNoNode;
};

struct UpdateNode {
  NodeIndex table = kNoNode;
  NodeIndex assignments = kNoNode;  // UPDATEVALUES list
  NodeIndex where = kNoNode;
};

struct TablesNode {
  NodeIndex tableRef = kNoNode;
  NodeIndex next = kNoNode;
};

struct ValuesNode {
  NodeIndex expr = kNoNode;
  PoolOffset alias = kNoString;  // alias, or the qualifier t of an item t.* (expr -1)
  NodeIndex next = kNoNode;
};

struct ColumnsNode {
  NodeIndex column = kNoNode;
  NodeIndex next = kNoNode;
};

struct SortColumnsNode {
  NodeIndex column = kNoNode;  // COLUMN, or a NUMERIC ordinal before analysis
  uint32_t descending = 0;
  NodeIndex next = kNoNode;
};

struct GroupByColumnsNode {
  NodeIndex column = kNoNode;
  NodeIndex next = kNoNode;
};

struct UpdateValuesNode {
  NodeIndex column = kNoNode;
  NodeIndex expr = kNoNode;  // expression or NULL node
  NodeIndex next = kNoNode;
};

struct CreateColsNode {
  PoolOffset columnName = kNoString;
  PoolOffset typeName = kNoString;
  uint16_t paramCount = 0;  // 0-2
  uint32_t param1 = 0;
  uint32_t param2 = 0;
  NodeIndex next = kNoNode;
  uint16_t typeIndex = 0xFFFF;       // set by analysis
  uint16_t nullability = 0;          // 0 not said, 1 NULL, 2 NOT NULL
  uint16_t key = 0;                  // 0 none, CREATE_KEY_PRIMARY, CREATE_KEY_UNIQUE
  NodeIndex defaultValue = kNoNode;  // the DEFAULT literal (a NULL, STRING or NUMERIC node)
  NodeIndex keyColumns = kNoNode;    // a table constraint's columns: CREATECOLS naming each
};
inline constexpr uint16_t CREATE_KEY_PRIMARY = 1;
inline constexpr uint16_t CREATE_KEY_UNIQUE = 2;

struct BooleanNode {
  Operator op = 0;  // OP_NOT, OP_AND, OP_OR
  NodeIndex left = kNoNode;
  NodeIndex right = kNoNode;  // -1 for NOT
};

struct ComparisonNode {
  Operator op = 0;
  uint16_t subqueryMode = SELECT_NOTSELECT;
  NodeIndex left = kNoNode;
  NodeIndex right = kNoNode;
  NodeIndex third = kNoNode;  // upper bound of BETWEEN
  // LIKE .. ESCAPE 'c': the escape character, 0 none.
  uint8_t likeEscape = 0;
};

struct AlgebraicNode {
  Operator op = 0;
  NodeIndex left = kNoNode;
  NodeIndex right = kNoNode;  // -1 for OP_NEG
  PoolOffset valueBuffer = kNoString;
  PoolOffset workBuffers[3] = {kNoString, kNoString, kNoString};
  int32_t distinctOffset = 0;
  int32_t distinctLength = 0;
  NodeIndex context = kNoNode;  // the SELECT the expression is evaluated for
};

struct AggregateNode {
  uint16_t aggregate = 0;       // AGG_*
  NodeIndex operand = kNoNode;  // -1 for COUNT(*)
  PoolOffset accumulator = kNoString;
  int32_t keyOffset = 0;
  int32_t keyLength = 0;
  int32_t distinctOffset = 0;
  int32_t distinctLength = 0;
  NodeIndex context = kNoNode;
  NodeIndex nextAggregate = kNoNode;
  // COUNT(DISTINCT x), SUM(DISTINCT x) ...: each value counted once in its
  // group. A COUNT keeps the operand's value beside its count, at
  // valueOffset (from 1) in the sort record, valueLength bytes and a marker.
  uint16_t distinct = 0;
  int32_t valueOffset = 0;
  int32_t valueLength = 0;
};

struct TableNode {
  PoolOffset tableName = kNoString;
  PoolOffset alias = kNoString;  // analysis sets it to tableName when none was written
  NodeIndex joinLeft = kNoNode;
  NodeIndex joinCondition = kNoNode;
  uint32_t innerJoin = 1;
  // The place of the table in the statement's text (1 the first, 0 a node
  // not parsed): the order of the columns of SELECT *, which a RIGHT JOIN,
  // read with its sides swapped, keeps as written.
  uint32_t written = 0;
  // The storage table analysis bound the name to (opened by CheckStatement,
  // closed when the tree is released); a run reads it through its own
  // state, never through this node.
  void* table = nullptr;
};

struct ColumnNode {
  PoolOffset qualifier = kNoString;
  PoolOffset columnName = kNoString;
  NodeIndex tableNode = kNoNode;
  int16_t columnNumber = 0;
  PoolOffset valueBuffer = kNoString;
  uint32_t isGroupColumn = 0;
  int32_t keyOffset = 0;
  int32_t keyLength = 0;
  int32_t distinctOffset = 0;
  int32_t distinctLength = 0;
  NodeIndex context = kNoNode;
  uint32_t permitted = 1;
};

struct StringNode {
  PoolOffset text = kNoString;
};

struct NumericNode {
  double number = 0.0;
  PoolOffset text = kNoString;  // slot one byte longer than the text
};

struct ParameterNode {
  uint16_t paramNumber = 0;  // from 1
  NodeIndex nextParameter = kNoNode;
  PoolOffset valueBuffer = kNoString;
  uint16_t dataAtExec = 0;  // value is supplied at execution
  // A value grown beyond 65,536 bytes moves out of the pool into this buffer.
  std::unique_ptr<char[]> dataBuffer;
  size_t dataCapacity = 0;
};

struct DateNode {
  values::Date date = {};
};

struct TimeNode {
  values::Time time = {};
};

struct TimestampNode {
  values::Timestamp timestamp = {};
};

struct CreateIndexNode {
  PoolOffset indexName = kNoString;
  NodeIndex tableRef = kNoNode;
  NodeIndex columns = kNoNode;  // SORTCOLUMNS list
  uint32_t unique = 0;
};

struct DropIndexNode {
  PoolOffset indexName = kNoString;
  PoolOffset tableName = kNoString;
};

struct ScalarNode {
  PoolOffset functionName = kNoString;
  NodeIndex args = kNoNode;  // VALUES list, -1 when none
  // Filled by the scalar-function lookup.
  uint16_t functionRow = 0;
  uint16_t intervalCode = 0;
  uint8_t fieldLetter = 0;
  // CASE with an operand (CASE x WHEN v THEN r ..): the first argument is x.
  uint8_t simpleCase = 0;
  // CAST(x AS type(length[, scale])): the length or precision written, 0 none.
  uint32_t castLength = 0;
  int16_t castScale = -1;
  PoolOffset valueBuffer = kNoString;
  int32_t distinctOffset = 0;
  int32_t distinctLength = 0;
  NodeIndex context = kNoNode;
};

struct ReindexNode {
  NodeIndex tables = kNoNode;  // TABLES list, -1 for all tables
  uint16_t indexNumber = 0;    // 0 all indexes, else 1-15
};

struct SpUserNode {
  uint16_t userOp = 0;  // USER_OP_*
  PoolOffset userName = kNoString;
  PoolOffset password = kNoString;  // -1 for drop; never traced
};

struct GrantRevokeNode {
  uint16_t grantOp = 0;          // GRANT_OP_*
  NodeIndex commands = kNoNode;  // COMMANDS list
  NodeIndex tables = kNoNode;    // TABLES list, -1 for ALL
  NodeIndex users = kNoNode;     // USERNAMES list
};

struct CommandsNode {
  PoolOffset command = kNoString;  // "ALL", "SELECT", "CREATE TABLE" ...
  NodeIndex next = kNoNode;
};

struct UserNamesNode {
  PoolOffset userName = kNoString;  // or "PUBLIC"
  NodeIndex next = kNoNode;
};

// SP_PRIMARYKEYS, SP_COLUMNS, SP_SPECIALCOLUMNS_ROWVER, SP_SPECIALCOLUMNS_BEST_ROWID.
struct TableRefNode {
  NodeIndex tableRef = kNoNode;
};

using Payload =
    std::variant<EmptyNode, RootNode, CreateNode, DropNode, SelectNode, InsertNode, DeleteNode,
                 UpdateNode, TablesNode, ValuesNode, ColumnsNode, SortColumnsNode,
                 GroupByColumnsNode, UpdateValuesNode, CreateColsNode, BooleanNode, ComparisonNode,
                 AlgebraicNode, AggregateNode, TableNode, ColumnNode, StringNode, NumericNode,
                 ParameterNode, DateNode, TimeNode, TimestampNode, CreateIndexNode, DropIndexNode,
                 ScalarNode, ReindexNode, SpUserNode, GrantRevokeNode, CommandsNode, UserNamesNode,
                 TableRefNode>;

// One node: the expression header every node carries, then its payload.
struct ParseNode {
  NodeType nodeType = NODE_TYPE_NONE;
  values::ValueType valueType = values::TYPE_UNKNOWN;
  int16_t sqlType = 0;
  uint32_t precision = 0;
  int16_t scale = -1;
  uint32_t isNull = 1;
  Value value = {};
  Payload payload;

  // The payload as P, or nullptr when the node has another shape.
  template <class P>
  P* As() {
    return std::get_if<P>(&payload);
  }
  template <class P>
  const P* As() const {
    return std::get_if<P>(&payload);
  }
};

// ---------------------------------------------------------------------------
// The plan of a checked statement
//
// Planning (PlanStatement, run once per preparation) reads the checked tree
// and writes nothing into it: what it decides is this plan, kept beside the
// tree, made of typed steps over the tree's nodes. A run of the statement
// (engine::Execution) follows the plan and keeps its own state; neither
// planning nor running changes a node of the tree, so a prepared statement
// runs again as it is.

// A comparison a scan is started with: "column op value" or "column BETWEEN
// a AND b" of the scan's table, as written (the column on either side).
struct IndexBound {
  NodeIndex comparison = kNoNode;
  // 9 the record number, 5 an index segment, 0 a column the storage layer
  // can only test (offered when no indexed comparison was found).
  uint16_t rank = 0;
};

// The scan of one table: its bounds, higher ranks first.
struct ScanStep {
  NodeIndex table = kNoNode;  // its TABLE node
  std::vector<IndexBound> bounds;
  // The table is read inside a LEFT OUTER JOIN, whose row of NULLs no
  // bound holds for: no bound of it proves a term of the WHERE clause.
  bool nullable = false;
  // The table's index order delivers the ORDER BY: the columns and their
  // directions asked of the storage layer (the query's first table only).
  std::vector<int16_t> orderColumns;
  std::vector<bool> orderDescending;
};

// The test of every row: the AND terms of the WHERE clause (or of a join's
// ON condition), left to right. A term that a nest tests before its rest is
// read, or that the bound of a scan proves for every record the storage
// layer delivers (a number or date range it seeks and checks), is left out
// of the test.
struct FilterStep {
  NodeIndex where = kNoNode;
  std::vector<NodeIndex> terms;
  // Per term: tested by a nest of the join (JoinStep::early).
  std::vector<bool> early;
  // Per term: the scan and bound that may prove it at run time, or -1.
  std::vector<int32_t> provingScan;
  std::vector<int32_t> provingBound;
  // Some term is tested early or may be proven: the test goes term by
  // term; otherwise the clause is evaluated as a whole.
  bool termwise = false;
};

// One element of a query's join: the scan of a table, the nesting of the
// rest of the list inside the first element, or a table joined by its ON
// condition (with the tables joined inside it, positions from .. to); kOne
// the single row of a query without FROM.
struct JoinStep {
  enum class Kind : uint8_t { kScan, kNest, kJoin, kOne };
  Kind kind = Kind::kScan;
  int32_t scan = -1;              // kScan: the ScanStep
  int32_t first = -1, rest = -1;  // kNest: outer and inner element
  int32_t inner = -1;             // kJoin: what the condition filters
  NodeIndex condition = kNoNode;  // kJoin: the ON condition
  bool outer = false;             // kJoin: LEFT OUTER JOIN
  int32_t from = 0, to = 0;       // kJoin: positions of its tables
  // kNest at the top of the list: the filter terms (FilterStep::terms
  // indexes) that the first element's tables settle, tested before the
  // rest is read.
  std::vector<int32_t> early;
  // kJoin: the ON condition as a test of each combination, the terms a
  // bound of the join's own tables proves marked (not a table of a join
  // nested in it that can give a row of NULLs).
  FilterStep on;
};

// The ordering of the rows: by an index (the first scan's order), or by a
// sort of the ORDER BY keys; none without ORDER BY.
struct SortStep {
  bool present = false;
  bool byIndex = false;
  NodeIndex keys = kNoNode;  // the SORTCOLUMNS list
};

// Grouping: GROUP BY, or the one group of a query with aggregates only.
struct GroupStep {
  bool present = false;
  bool implicit = false;
  NodeIndex columns = kNoNode;  // GROUPBYCOLUMNS
  NodeIndex having = kNoNode;
};

// The ten-branch key lookup: each branch of the OR read by its own bounds
// and the rows united in the order found.
struct UnionStep {
  std::vector<NodeIndex> branches;
  std::vector<std::vector<IndexBound>> bounds;  // per branch, of the one table
};

// The result columns and how many rows are delivered.
struct ProjectStep {
  std::vector<NodeIndex> columns;  // the select list's expressions
  bool distinct = false;
  uint32_t top = 0;  // 0 every row
};

// The plan of one query: a SELECT (the statement's or a sub-query), or the
// table of an UPDATE or DELETE.
struct QueryPlan {
  NodeIndex query = kNoNode;
  std::vector<ScanStep> scans;  // in the order they are read (nesting order)
  std::vector<JoinStep> joins;
  int32_t root = -1;  // the JoinStep that gives the rows
  FilterStep filter;
  SortStep sort;
  GroupStep group;
  UnionStep branches;
  ProjectStep project;
  // LIMIT / OFFSET: rows passed over before the first one delivered, and a
  // limit of no rows at all.
  uint32_t offset = 0;
  bool noRows = false;
  // Counts given by parameters (PARAMETER nodes, kNoNode when the count is
  // written in the statement), read when the statement executes.
  NodeIndex limitParameter = kNoNode;
  NodeIndex offsetParameter = kNoNode;
  // What in the FROM list keeps the query from running here, or nullptr:
  // an ON condition that names a table joined after its own join.
  const char* limitation = nullptr;

  // The place of TABLE node `table` among the scans, or -1.
  int32_t ScanOf(NodeIndex table) const {
    for (size_t i = 0; i < scans.size(); ++i)
      if (scans[i].table == table) return static_cast<int32_t>(i);
    return -1;
  }
};

struct StatementPlan {
  std::vector<QueryPlan> queries;

  const QueryPlan* Of(NodeIndex query) const {
    for (const QueryPlan& q : queries)
      if (q.query == query) return &q;
    return nullptr;
  }
};

// Resources that nodes hold on behalf of the layers above the front end: an
// open storage table in TABLE.table. The layer that stores such a resource
// in a tree sets the tree's `hooks` first; ReleaseTreeResources calls them.
struct ReleaseHooks {
  // Closes an open table (ISAMCloseTable) of the tree's session `isam`.
  void (*closeTable)(void* isam, void* table) = nullptr;
};

// A prepared statement: one growable array of nodes (node 0 the root) and one
// growable string pool. Create with NewParseTree, free with FreeParseTree.
// Destroying a tree releases its resources first (ReleaseTreeResources from
// node 0), so a tree dropped on any path closes what it holds.
struct ParseTree {
  // Both grow in whole steps (16 nodes, 128 bytes), by at least half each
  // time. pool.size() is the number of bytes in use.
  std::vector<ParseNode> nodes;
  std::vector<char> pool;
  const ReleaseHooks* hooks = nullptr;
  // What planning made of the checked tree; empty before planning.
  StatementPlan plan;

  ParseTree() = default;
  ParseTree(const ParseTree&) = delete;
  ParseTree& operator=(const ParseTree&) = delete;
  ~ParseTree();

  ParseNode& node(NodeIndex index) { return nodes[static_cast<size_t>(index)]; }
  const ParseNode& node(NodeIndex index) const { return nodes[static_cast<size_t>(index)]; }
  RootNode& root() { return std::get<RootNode>(nodes[0].payload); }
  const RootNode& root() const { return std::get<RootNode>(nodes[0].payload); }
  // The index of the last node allocated (0 for a tree holding only its
  // root) and the offset of the last pool byte in use (-1 for an empty pool).
  NodeIndex lastNode() const { return static_cast<NodeIndex>(nodes.size()) - 1; }
  PoolOffset poolLast() const { return static_cast<PoolOffset>(pool.size()) - 1; }
  // The payload of node `index` as P, or nullptr when it is out of range or
  // of another shape.
  template <class P>
  P* As(NodeIndex index) {
    return Valid(index) ? nodes[static_cast<size_t>(index)].As<P>() : nullptr;
  }
  template <class P>
  const P* As(NodeIndex index) const {
    return Valid(index) ? nodes[static_cast<size_t>(index)].As<P>() : nullptr;
  }
  bool Valid(NodeIndex index) const {
    return index >= 0 && static_cast<size_t>(index) < nodes.size();
  }
  // The zero-terminated pool string at `offset`, or nullptr for -1 or an
  // offset outside the pool. Valid until the pool next grows.
  const char* String(PoolOffset offset) const;
  // The pool bytes from `offset` on, or nullptr as for String. Valid until
  // the pool next grows.
  char* Bytes(PoolOffset offset);
};

// Releases everything reachable from `node`: closes open tables through the
// tree's hooks, frees parameters' separate
// buffers, and cuts every link it follows. Nodes stay allocated; releasing
// again has no effect.
void ReleaseTreeResources(ParseTree& tree, NodeIndex node);
// Releases from node 0 and frees the tree. Accepts an absent tree; the
// unique_ptr form leaves it empty.
void FreeParseTree(std::unique_ptr<ParseTree>& tree);
void FreeParseTree(ParseTree* tree);

// ---------------------------------------------------------------------------
// Parsing

// Turns the text of one statement (`length` bytes, or up to a zero byte) into
// a parse tree whose root holds `isam`, the statement node and a pool copy
// of the text. On success the caller owns *tree. On failure *tree is empty
// and the status holds the message id and its argument text: 10042 when the token buffer cannot be
// had, 11001 when memory runs out, the lexer's codes, 11017 for text after a complete statement,
// 11056 for a bad index choice of SP_REINDEX, and 11010 for nesting (parentheses, subqueries,
// chained operators) deeper than 256.
Status ParseStatement(void* isam, const char* text, size_t length,
                      std::unique_ptr<ParseTree>* tree);

// ---------------------------------------------------------------------------
// Scalar functions

// One id per function name, shared by a name's overloads: what the
// evaluator dispatches on. Values are stable; new functions go at the end.
enum class FunctionId : uint16_t {
  kAscii,
  kBitLength,
  kChar,
  kCharLength,
  kCharacterLength,
  kConcat,
  kDifference,
  kInsert,
  kLcase,
  kLeft,
  kLength,
  kLocate,
  kLtrim,
  kOctetLength,
  kPosition,
  kRepeat,
  kReplace,
  kRight,
  kRtrim,
  kSoundex,
  kSpace,
  kSubstring,
  kUcase,
  kAbs,
  kAcos,
  kAsin,
  kAtan,
  kAtan2,
  kCeiling,
  kCos,
  kCot,
  kDegrees,
  kExp,
  kFloor,
  kLog,
  kLog10,
  kMod,
  kPi,
  kPower,
  kRadians,
  kRand,
  kRound,
  kSign,
  kSin,
  kSqrt,
  kTan,
  kTruncate,
  kCurrentDate,
  kCurrentTime,
  kCurrentTimestamp,
  kCurdate,
  kCurtime,
  kDayname,
  kDayofmonth,
  kDayofweek,
  kDayofyear,
  kExtract,
  kHour,
  kMinute,
  kMonth,
  kMonthname,
  kNow,
  kQuarter,
  kSecond,
  kTimestampadd,
  kTimestampdiff,
  kWeek,
  kYear,
  kDatabase,
  kIfnull,
  kUser,
  kConvert,
  // CASE, COALESCE and NULLIF: their arguments are evaluated as needed and
  // the value chosen is the row's one argument.
  kCase,
  kCoalesce,
  kNullif,
  // TRIM(.. c FROM x): the text, the character, 1 leading, 2 trailing, 3 both.
  kTrim,
};
// How many ids there are (kTrim is the last).
inline constexpr size_t kFunctionIdCount = static_cast<size_t>(FunctionId::kTrim) + 1;

// One signature of the function table. Rows of one name are consecutive and
// tried in order. `result` TYPE_UNKNOWN means the value type of argument 1;
// `sqlType` 0 the SQL type of argument 1; `precision` 0 the precision and
// scale of argument 1. An argument type TYPE_UNKNOWN accepts any type. The
// counts are those left after the resolver has taken the interval of
// TIMESTAMPADD / TIMESTAMPDIFF, the field of EXTRACT and the target type of
// CONVERT out of the argument list. SQL types of date, time and timestamp
// results are the ODBC 2 codes (9, 10, 11); the resolver maps them to the
// application's version.
struct FunctionRow {
  const char* name;  // "" ends the table
  FunctionId id;
  values::ValueType result;
  int16_t sqlType;
  uint32_t precision;
  int16_t scale;
  uint8_t argCount;
  values::ValueType args[4];
};
inline constexpr uint16_t kFunctionRowCount = 116;
// The table: kFunctionRowCount rows, then a row whose name is empty. A
// SCALAR node's `functionRow` indexes it.
const FunctionRow* FunctionTable();

// `intervalCode` of TIMESTAMPADD and TIMESTAMPDIFF.
inline constexpr uint16_t INTERVAL_SECOND = 1;
inline constexpr uint16_t INTERVAL_MINUTE = 2;
inline constexpr uint16_t INTERVAL_HOUR = 3;
inline constexpr uint16_t INTERVAL_DAY = 4;
inline constexpr uint16_t INTERVAL_WEEK = 5;
inline constexpr uint16_t INTERVAL_MONTH = 6;
inline constexpr uint16_t INTERVAL_QUARTER = 7;
inline constexpr uint16_t INTERVAL_YEAR = 8;
// `fieldLetter` of EXTRACT: 'Y', 'M', 'D', 'H', 'N' (minute) or 'S'.
// CONVERT leaves its target in the node's own valueType and sqlType.

// ---------------------------------------------------------------------------
// Analysis

// What analysis needs to know about the statement and the application.
struct StatementOptions {
  // The statement's concurrency is read-only: queries open their tables
  // read-only. Statements that change data always open for writing.
  bool readOnlyQueries = false;
  // Date, time and timestamp SQL types in the application's ODBC version:
  // 91, 92, 93 for ODBC 3 applications, 9, 10, 11 for ODBC 2.
  bool odbc3 = true;
  // Where sort and result files go, ending in '/'; nullptr: the settings'
  // temporary directory ($TMPDIR, else /tmp/). It appears in the sort format texts of the tree.
  const char* tempDirectory = nullptr;
  // The statement's cursor is forward-only: only then may an index order
  // stand in for the sort of an ORDER BY.
  bool forwardOnly = true;
};

// Checks a parsed tree against the session's tables and rights: opens every
// table the statement names (closed again when the tree is released),
// resolves and types every name and expression, applies the statement rules
// and the permission tests, reserves every value buffer and lays out the
// sort, grouping and DISTINCT records of each query. Returns 0, or the first
// failure with its argument (for a failed table open, the storage layer's
// code with the line it gave). A failed check leaves the tree partly
// annotated: free it.
Status CheckStatement(storage::IsamSession* session, ParseTree& tree,
                      const StatementOptions& options);

// The bytes of the value buffer PrepareStatement reserves in the pool for a
// parameter (valueBuffer): 65,537 for text, 65,540 for binary (a 32-bit
// count and 65,536 bytes), precision + 3 for decimals; 0 for the types whose
// value lives in the node.
size_t ParameterBufferSize(const ParseNode& parameter);

// The front end's one entry point for statement preparation: parses the
// text, checks the tree and plans it. On success *tree holds the tree ready
// for execution; on failure *tree is empty and the status describes the
// failure. A parameter marker whose type nothing determines fails with
// 11054.
Status PrepareStatement(storage::IsamSession* session, const char* text, size_t length,
                        const StatementOptions& options, std::unique_ptr<ParseTree>* tree);

// ---------------------------------------------------------------------------
// Planning

// Offers the comparisons of `predicate` (only its top-level AND chain) to
// TABLE node `table` of the query `plan` (its scans in reading order) as
// index restrictions: "column op value" with op one of = <> <= < >= >,
// "column BETWEEN a AND b" and "column IN (list of literals and
// parameters)", the column one of the table's, indexed (the record number
// ranks 9, an index segment 5) and the value fixed while the table is read
// (a literal, a parameter, a column of a table read before it or of an
// enclosing query). Accepted comparisons are added to *bounds, higher ranks
// first, text order among equal ranks, at most 150. Returns 0 or
// ERR_INTERNAL for a malformed tree.
MessageId ChooseRestrictions(const ParseTree& tree, const QueryPlan& plan, NodeIndex table,
                             NodeIndex predicate, std::vector<IndexBound>* bounds);

// ---------------------------------------------------------------------------
// Trace dump

// Writes the subtree of `node` to the trace log (trace::TextLine and the
// value formatters), one line per item: the node's type name at `level`, its
// attributes and children one level deeper, the next element of a list one
// level deeper than the element before it. A password is never written.
// Writes nothing while tracing is off.
void TraceTree(const ParseTree& tree, NodeIndex node, int level);

}  // namespace sql