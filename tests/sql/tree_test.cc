// Parse tree: node and pool growth keep indexes and offsets valid, nodes
// start at their documented values, and releasing gives back every
// resource exactly once however often it runs.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "sql/internal.h"

namespace sql {
namespace {

// Drives the index-based parse tree through allocation, lookup, release and naming. Nodes are held
// by index and strings by pool offset, and As turns an index into a typed pointer again after each
// growth. Fixture builds a tree owning three table handles and a parameter buffer; the hooks in
// kHooks log what gets released through the global released pointer. A test using Fixture
// therefore has to set that pointer before its tree can release a table, and clear it only once
// the tree is gone.
TEST(ParseTree, NewTreeHasOnlyItsRoot) {
  int session = 0;
  auto tree = NewParseTree(&session);
  ASSERT_NE(tree, nullptr);
  // Both calls give the last index in use, not a count: the root alone gives 0 and an empty pool
  // gives -1.
  EXPECT_EQ(tree->lastNode(), 0);
  EXPECT_EQ(tree->poolLast(), -1);
  EXPECT_EQ(tree->node(0).nodeType, NODE_TYPE_ROOT);
  EXPECT_EQ(tree->root().isam, &session);
  // Unset links need their own marker, because index 0 is the root and offset 0 is the first pool
  // string.
  EXPECT_EQ(tree->root().statement, kNoNode);
  EXPECT_EQ(tree->root().firstParameter, kNoNode);
  EXPECT_EQ(tree->root().sqlText, kNoString);
}

TEST(ParseTree, NodesStartAtTheirCreationValues) {
  auto tree = NewParseTree(nullptr);
  NodeIndex table = AllocNode(*tree, NODE_TYPE_TABLE);
  NodeIndex column = AllocNode(*tree, NODE_TYPE_COLUMN);
  NodeIndex select = AllocNode(*tree, NODE_TYPE_SELECT);
  NodeIndex cols = AllocNode(*tree, NODE_TYPE_CREATECOLS);
  NodeIndex sp = AllocNode(*tree, NODE_TYPE_SP_COLUMNS);
  // Indexes count up from the root's 0, so five allocations end at 5.
  ASSERT_EQ(table, 1);
  ASSERT_EQ(sp, 5);

  // This reference points into node storage, so it is used up before the next AllocNode call,
  // which may grow that storage.
  const ParseNode& header = tree->node(column);
  EXPECT_EQ(header.nodeType, NODE_TYPE_COLUMN);
  EXPECT_EQ(header.valueType, values::TYPE_UNKNOWN);
  EXPECT_EQ(header.sqlType, 0);
  EXPECT_EQ(header.precision, 0u);
  EXPECT_EQ(header.scale, -1);
  EXPECT_EQ(header.isNull, 1u);
  const unsigned char zero[16] = {};
  EXPECT_EQ(std::memcmp(header.value.bytes, zero, sizeof zero), 0);

  const TableNode* t = tree->As<TableNode>(table);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->alias, kNoString);
  // The innerJoin and permitted flags start set, so whoever builds an outer join or refuses a
  // column has to clear them.
  EXPECT_EQ(t->innerJoin, 1u);
  EXPECT_EQ(t->table, nullptr);
  EXPECT_EQ(tree->As<ColumnNode>(column)->permitted, 1u);
  const SelectNode* s = tree->As<SelectNode>(select);
  EXPECT_EQ(s->selectList, kNoNode);
  EXPECT_EQ(tree->As<CreateColsNode>(cols)->typeIndex, 0xFFFF);
  // As goes by the shape behind a node type: an SP_COLUMNS node is read as a TableRefNode, while a
  // column asked for as a TableNode gives null.
  EXPECT_NE(tree->As<TableRefNode>(sp), nullptr);
  EXPECT_EQ(tree->As<TableNode>(column), nullptr);  // another shape
  EXPECT_EQ(tree->As<TableNode>(99), nullptr);      // out of range

  // kNodeTypeCount is the first value past the valid types, so this covers both ends of the range
  // and a far outlier.
  for (NodeType bad : {NODE_TYPE_NONE, kNodeTypeCount, NodeType{0xFFFF}}) {
    EXPECT_EQ(AllocNode(*tree, bad), kNoNode);
  }
}

TEST(ParseTree, GrowthKeepsIndexesAndOffsets) {
  auto tree = NewParseTree(nullptr);
  EXPECT_EQ(AddPoolString(*tree, "first"), 0);  // the first offset is 0, not -1
  std::map<NodeIndex, PoolOffset> names;
  NodeIndex previous = kNoNode;
  for (int round = 0; round < 500; ++round) {
    NodeIndex index = AllocNode(*tree, NODE_TYPE_COLUMNS);
    // Each round adds two nodes after the root: round 0 takes 1 and 2, round 499 takes 999 and
    // 1000.
    ASSERT_EQ(index, 2 * round + 1);
    NodeIndex column = AllocNode(*tree, NODE_TYPE_COLUMN);
    PoolOffset name = AddPoolString(*tree, "column_" + std::to_string(round));
    ASSERT_GE(name, 0);
    // The pointers are fetched after both allocations of the round, since one taken earlier could
    // be left behind by growth.
    tree->As<ColumnNode>(column)->columnName = name;
    tree->As<ColumnsNode>(index)->column = column;
    // The chain runs backwards: each element points to the one made before it, and the first holds
    // kNoNode, which ends the walk below.
    tree->As<ColumnsNode>(index)->next = previous;
    previous = index;
    names[index] = name;
  }
  // Capacity grows in whole steps of 16 nodes and 128 pool bytes; the 1001 nodes here need at
  // least 1008.
  EXPECT_EQ(tree->nodes.capacity() % 16, 0u);
  EXPECT_EQ(tree->pool.capacity() % 128, 0u);
  EXPECT_STREQ(tree->String(0), "first");
  // Walk the chain back from the last element: every link and name holds.
  int count = 0;
  for (NodeIndex at = previous; at != kNoNode; at = tree->As<ColumnsNode>(at)->next, ++count) {
    const ColumnsNode* element = tree->As<ColumnsNode>(at);
    ASSERT_NE(element, nullptr);
    const ColumnNode* column = tree->As<ColumnNode>(element->column);
    ASSERT_NE(column, nullptr);
    // The map was filled separately from the tree, so a link or offset damaged by growth shows up
    // as a mismatch.
    EXPECT_EQ(column->columnName, names[at]);
    EXPECT_EQ(std::string(tree->String(column->columnName)).rfind("column_", 0), 0u);
  }
  EXPECT_EQ(count, 500);
}

TEST(ParseTree, PoolBytes) {
  auto tree = NewParseTree(nullptr);
  PoolOffset a = AllocPoolBytes(*tree, 5);
  PoolOffset b = AllocPoolBytes(*tree, 65540);  // a parameter's binary buffer
  EXPECT_EQ(a, 0);
  // Pool bytes are packed without padding: the first block fills 0 to 4, the second starts at 5
  // and ends at 5 + 65540 - 1 = 65544.
  EXPECT_EQ(b, 5);
  EXPECT_EQ(tree->poolLast(), 65544);
  char* bytes = tree->Bytes(b);
  ASSERT_NE(bytes, nullptr);
  for (int i = 0; i < 65540; ++i) ASSERT_EQ(bytes[i], 0);  // reserved zeroed
  // Added to the 65545 bytes in use, this size would wrap round to a small number, so it must be
  // refused before the sum is trusted.
  EXPECT_EQ(AllocPoolBytes(*tree, SIZE_MAX), kNoString);
  EXPECT_EQ(AllocPoolBytes(*tree, size_t{1} << 31), kNoString);  // beyond any offset
  EXPECT_EQ(tree->poolLast(), 65544);                            // failures leave the pool
  EXPECT_EQ(tree->String(-1), nullptr);
  // The first offset past the last used byte, 65544, is already out of range.
  EXPECT_EQ(tree->String(65545), nullptr);
  // An empty string gets an offset of its own and reads back as "", not null; it also shows that
  // the pool still works after the refused requests.
  EXPECT_STREQ(tree->String(AddPoolString(*tree, "")), "");
}

// Records every release a tree asks for.
struct Released {
  // Counts per handle, so that a second release of the same table shows as 2 instead of going
  // unnoticed.
  std::map<void*, int> tables;
  void* isam = nullptr;
};
// The hook captures nothing and reaches the log through this pointer, which it does not check for
// null.
Released* released = nullptr;

const ReleaseHooks kHooks = {
    [](void* isam, void* table) {
      released->isam = isam;
      released->tables[table]++;
    },
};

// SELECT over two tables, one joined with a condition holding a sub-query
// over a third table; a parameter whose value grew
// into its own buffer.
struct Fixture {
  // The fixture's own address serves as the session handle, so a test can recognise it when the
  // hook receives it.
  std::unique_ptr<ParseTree> tree = NewParseTree(this);
  // Only the addresses matter, as three distinct table handles; the values are not read.
  int t1 = 0, t2 = 0, t3 = 0;
  NodeIndex select, inner, parameter;

  Fixture() {
    ParseTree& t = *tree;
    t.hooks = &kHooks;
    auto table = [&](int* handle) {
      NodeIndex n = AllocNode(t, NODE_TYPE_TABLE);
      t.As<TableNode>(n)->table = handle;
      return n;
    };
    // Makes one element of a table list; kNoNode as next ends the list.
    auto tables = [&](NodeIndex ref, NodeIndex next) {
      NodeIndex n = AllocNode(t, NODE_TYPE_TABLES);
      t.As<TablesNode>(n)->tableRef = ref;
      t.As<TablesNode>(n)->next = next;
      return n;
    };
    inner = AllocNode(t, NODE_TYPE_SELECT);
    // Since C++17 the right side of an assignment is evaluated first, so As runs after the
    // allocations inside tables() and its pointer is current.
    t.As<SelectNode>(inner)->from = tables(table(&t3), kNoNode);
    NodeIndex exists = AllocNode(t, NODE_TYPE_COMPARISON);
    t.As<ComparisonNode>(exists)->op = OP_EXISTS;
    t.As<ComparisonNode>(exists)->left = inner;
    NodeIndex second = table(&t2);
    // Reaching t3 from the outer select means following the table list, this join condition, the
    // EXISTS operand and then the inner select's own list.
    t.As<TableNode>(second)->joinCondition = exists;
    // The two arguments may be evaluated in either order, so nothing may rely on the node numbers
    // given out here.
    NodeIndex from = tables(table(&t1), tables(second, kNoNode));

    parameter = AllocNode(t, NODE_TYPE_PARAMETER);
    // This pointer is good only until the next AllocNode, so the parameter is filled in completely
    // first.
    ParameterNode* p = t.As<ParameterNode>(parameter);
    p->paramNumber = 1;
    p->dataBuffer = std::make_unique<char[]>(100000);
    p->dataCapacity = 100000;
    NodeIndex where = AllocNode(t, NODE_TYPE_COMPARISON);
    t.As<ComparisonNode>(where)->op = OP_EQ;
    t.As<ComparisonNode>(where)->left = AllocNode(t, NODE_TYPE_COLUMN);
    t.As<ComparisonNode>(where)->right = parameter;
    // The parameter is now reachable twice, from the WHERE condition and from the root's chain.
    // The chain is not marked as owned, so release gets to the buffer through the condition.
    t.root().firstParameter = parameter;

    select = AllocNode(t, NODE_TYPE_SELECT);
    SelectNode* s = t.As<SelectNode>(select);
    s->from = from;
    s->where = where;
    t.root().statement = select;
  }
};

TEST(ParseTree, ReleaseClosesEverythingOnceAndCutsLinks) {
  Released log;
  released = &log;
  Fixture f;
  ReleaseTreeResources(*f.tree, 0);
  // The second call finds the root's link cut, and the third starts at a select whose own links
  // are cut, so neither may raise a count above 1.
  ReleaseTreeResources(*f.tree, 0);
  ReleaseTreeResources(*f.tree, f.select);
  EXPECT_EQ(log.tables, (std::map<void*, int>{{&f.t1, 1}, {&f.t2, 1}, {&f.t3, 1}}));
  EXPECT_EQ(log.isam, &f);
  const ParameterNode* p = f.tree->As<ParameterNode>(f.parameter);
  EXPECT_EQ(p->dataBuffer, nullptr);
  EXPECT_EQ(p->dataCapacity, 0u);
  const SelectNode* s = f.tree->As<SelectNode>(f.select);
  EXPECT_EQ(s->from, kNoNode);
  EXPECT_EQ(s->where, kNoNode);
  EXPECT_EQ(f.tree->root().statement, kNoNode);
  // Nodes stay allocated; the parameter chain is not cut.
  EXPECT_EQ(f.tree->root().firstParameter, f.parameter);
  FreeParseTree(f.tree);
  // FreeParseTree takes the owning pointer by reference and leaves it null, which makes the
  // repeated call below harmless.
  EXPECT_EQ(f.tree, nullptr);
  EXPECT_EQ(log.tables.size(), 3u);
  FreeParseTree(f.tree);  // an absent tree
  FreeParseTree(static_cast<ParseTree*>(nullptr));
  // The fixture is still in scope, but its tree is gone, so no hook can run after this.
  released = nullptr;
}

TEST(ParseTree, ReleaseOfASubtreeLeavesTheRest) {
  // Declared before the fixture so that it outlives the tree that reports to it.
  Released log;
  released = &log;
  Fixture f;
  // Starting at the inner select reaches t3 alone; the handles of the outer list are not below it.
  ReleaseTreeResources(*f.tree, f.inner);
  EXPECT_EQ(log.tables, (std::map<void*, int>{{&f.t3, 1}}));
  f.tree.reset();  // dropping the tree releases the rest
  // t3 stays at 1 because the first release already cut it off from the inner select.
  EXPECT_EQ(log.tables, (std::map<void*, int>{{&f.t1, 1}, {&f.t2, 1}, {&f.t3, 1}}));
  released = nullptr;
}

TEST(ParseTree, OwnedParameterChainIsReleasedFromTheRoot) {
  auto tree = NewParseTree(nullptr);
  NodeIndex previous = kNoNode;
  std::vector<NodeIndex> parameters;
  for (int i = 0; i < 3; ++i) {
    NodeIndex n = AllocNode(*tree, NODE_TYPE_PARAMETER);
    ParameterNode* p = tree->As<ParameterNode>(n);
    p->dataBuffer = std::make_unique<char[]>(16);
    p->dataCapacity = 16;
    // The first parameter becomes the head in the root; each later one hangs on its predecessor.
    if (previous == kNoNode) {
      tree->root().firstParameter = n;
    } else {
      tree->As<ParameterNode>(previous)->nextParameter = n;
    }
    previous = n;
    parameters.push_back(n);
  }
  // The root has no statement here, so the chain is the only way to the parameters, and it is not
  // followed until the root owns it.
  ReleaseTreeResources(*tree, 0);
  EXPECT_NE(tree->As<ParameterNode>(parameters[0])->dataBuffer, nullptr);  // not owned: untouched
  tree->root().ownsParameterChain = 1;
  ReleaseTreeResources(*tree, 0);
  // All three are checked, which shows that the walk follows nextParameter beyond the head.
  for (NodeIndex n : parameters) {
    EXPECT_EQ(tree->As<ParameterNode>(n)->dataBuffer, nullptr);
    EXPECT_EQ(tree->As<ParameterNode>(n)->dataCapacity, 0u);
  }
}

TEST(ParseTree, DeepChainsAndCyclesAreReleased) {
  // A condition nested 200,000 deep, alternately on the left and on the
  // right, with a link back to the top: the walk needs no stack and ends.
  auto tree = NewParseTree(nullptr);
  NodeIndex top = kNoNode;
  for (int i = 0; i < 200000; ++i) {
    // Node n is made in round n - 1, so even indexes are BOOLEAN and odd ones ALGEBRAIC; the
    // checks on nodes 2, 3 and the top, 200000, rely on this.
    NodeIndex n = AllocNode(*tree, i % 2 ? NODE_TYPE_BOOLEAN : NODE_TYPE_ALGEBRAIC);
    ASSERT_NE(n, kNoNode);
    if (i % 2) {
      tree->As<BooleanNode>(n)->right = top;
    } else {
      tree->As<AlgebraicNode>(n)->left = top;
    }
    top = n;
  }
  // Node 2 already uses its right link for node 1, so the free left one closes the loop.
  tree->As<BooleanNode>(2)->left = top;  // a cycle
  tree->root().statement = top;
  ReleaseTreeResources(*tree, 0);
  EXPECT_EQ(tree->As<BooleanNode>(2)->left, kNoNode);
  EXPECT_EQ(tree->As<BooleanNode>(top)->right, kNoNode);
  EXPECT_EQ(tree->As<AlgebraicNode>(3)->left, kNoNode);
}

TEST(ParseTree, Names) {
  EXPECT_STREQ(NodeTypeName(NODE_TYPE_ROOT), "NODE_TYPE_ROOT");
  EXPECT_STREQ(NodeTypeName(NODE_TYPE_SP_SPECIALCOLUMNS_BEST_ROWID),
               "NODE_TYPE_SP_SPECIALCOLUMNS_BEST_ROWID");
  EXPECT_EQ(NodeTypeName(kNodeTypeCount), nullptr);
  struct Op {
    Operator op;
    const char* name;
    const char* display;
  };
  // OP_ASSIGN has a display text but no name, OP_NEG and OP_MINUS share the display text "-" under
  // different names, and 22 has neither.
  for (const Op& c : std::vector<Op>{{OP_ASSIGN, nullptr, "<assignment>"},
                                     {OP_NE, "OP_NE", "<>"},
                                     {OP_NOTBETWEEN, "OP_NOTBETWEEN", "NOT BETWEEN"},
                                     {OP_NEG, "OP_NEG", "-"},
                                     {OP_MINUS, "OP_MINUS", "-"},
                                     {OP_DIVIDEDBY, "OP_DIVIDEDBY", "/"},
                                     {OP_EXISTS, "OP_EXISTS", "EXISTS"},
                                     {22, nullptr, nullptr}}) {
    const char* name = OperatorName(c.op);
    const char* display = OperatorDisplayName(c.op);
    // A std::string cannot be built from a null pointer, so null is turned into the word "null" on
    // both sides before comparing.
    EXPECT_EQ(name == nullptr ? std::string("null") : name,
              c.name == nullptr ? std::string("null") : c.name);
    EXPECT_EQ(display == nullptr ? std::string("null") : display,
              c.display == nullptr ? std::string("null") : c.display);
  }
  EXPECT_STREQ(AggregateName(AGG_SUM), "AGG_SUM");
  EXPECT_STREQ(AggregateDisplayName(AGG_COUNT), "COUNT");
  EXPECT_EQ(AggregateName(0), nullptr);
  EXPECT_STREQ(SubqueryModeName(SELECT_EXISTS), "SELECT_EXISTS");
  EXPECT_EQ(SubqueryModeName(5), nullptr);
}

}  // namespace
}  // namespace sql
