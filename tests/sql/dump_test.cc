// Trace dump of parse trees, captured through the trace log's test sink.
#include <gtest/gtest.h>

#include <string>

#include "sql/internal.h"
#include "trace/trace.h"

namespace sql {
namespace {

// Checks the indented text that TraceTree writes for a parse tree. The trees are put together by
// hand from AllocNode and AddPoolString, so no statement text is parsed here. A test builds its
// tree, creates a Capture, calls TraceTree with a start node and a depth, and then examines the
// collected text. The sink registration is shared and holds a bare pointer to the Capture, so
// captures must not overlap and must stay alive while tracing goes on.
class Capture {
 public:
  Capture() { trace::SetTestSink(&Capture::Append, this); }
  // Unregisters before text_ is destroyed; otherwise a later trace would append to a dead string.
  ~Capture() { trace::SetTestSink(nullptr, nullptr); }
  const std::string& text() const { return text_; }

 private:
  // The sink takes a plain function, so the object comes back through the context pointer given at
  // registration. Successive pieces are joined, and the explicit length means a piece needs no
  // terminator.
  static void Append(void* self, const char* text, size_t length) {
    static_cast<Capture*>(self)->text_.append(text, length);
  }
  std::string text_;
};

// SELECT DISTINCT a x, 1.5 FROM t WHERE a = 'v' AND NOT a BETWEEN ? AND
// {d '2001-01-31'} ORDER BY a DESC, built by hand as the parser would.
std::unique_ptr<ParseTree> SmallSelect() {
  auto tree = NewParseTree(nullptr);
  ParseTree& t = *tree;
  // Allocates a new node per call, so the four uses of "a" are four separate nodes. The attributes
  // set below belong to the first one alone; the others dump as untyped.
  auto column = [&](const char* name) {
    NodeIndex n = AllocNode(t, NODE_TYPE_COLUMN);
    t.As<ColumnNode>(n)->columnName = AddPoolString(t, name);
    return n;
  };
  NodeIndex a = column("a");
  t.node(a).valueType = values::TYPE_CHAR;
  t.node(a).sqlType = 1;
  t.node(a).precision = 10;

  NodeIndex number = AllocNode(t, NODE_TYPE_NUMERIC);
  t.As<NumericNode>(number)->text = AddPoolString(t, "1.5");
  t.node(number).valueType = values::TYPE_NUMERIC;
  t.node(number).sqlType = 3;
  t.node(number).precision = 2;
  t.node(number).scale = 1;
  // The second list item is made first so that its index is ready for the first item's next link.
  NodeIndex second = AllocNode(t, NODE_TYPE_VALUES);
  t.As<ValuesNode>(second)->expr = number;
  NodeIndex first = AllocNode(t, NODE_TYPE_VALUES);
  t.As<ValuesNode>(first)->expr = a;
  t.As<ValuesNode>(first)->alias = AddPoolString(t, "x");
  t.As<ValuesNode>(first)->next = second;

  NodeIndex table = AllocNode(t, NODE_TYPE_TABLE);
  t.As<TableNode>(table)->tableName = AddPoolString(t, "t");
  NodeIndex from = AllocNode(t, NODE_TYPE_TABLES);
  t.As<TablesNode>(from)->tableRef = table;

  NodeIndex text = AllocNode(t, NODE_TYPE_STRING);
  t.As<StringNode>(text)->text = AddPoolString(t, "v");
  NodeIndex equal = AllocNode(t, NODE_TYPE_COMPARISON);
  t.As<ComparisonNode>(equal)->op = OP_EQ;
  t.As<ComparisonNode>(equal)->left = column("a");
  t.As<ComparisonNode>(equal)->right = text;

  // The number is set by hand and the root's parameter chain is left alone; the dump needs just
  // the node.
  NodeIndex parameter = AllocNode(t, NODE_TYPE_PARAMETER);
  t.As<ParameterNode>(parameter)->paramNumber = 1;
  NodeIndex date = AllocNode(t, NODE_TYPE_DATE);
  t.As<DateNode>(date)->date = {2001, 1, 31};
  NodeIndex between = AllocNode(t, NODE_TYPE_COMPARISON);
  ComparisonNode* b = t.As<ComparisonNode>(between);
  // BETWEEN uses three operands: left is the tested value, right the lower bound and third the
  // upper bound.
  b->op = OP_BETWEEN;
  b->left = column("a");
  b->right = parameter;
  b->third = date;
  NodeIndex negation = AllocNode(t, NODE_TYPE_BOOLEAN);
  // NOT has a left operand only; the unset right one must show as << NULL >>.
  t.As<BooleanNode>(negation)->op = OP_NOT;
  t.As<BooleanNode>(negation)->left = between;
  NodeIndex both = AllocNode(t, NODE_TYPE_BOOLEAN);
  t.As<BooleanNode>(both)->op = OP_AND;
  t.As<BooleanNode>(both)->left = equal;
  t.As<BooleanNode>(both)->right = negation;

  NodeIndex sort = AllocNode(t, NODE_TYPE_SORTCOLUMNS);
  t.As<SortColumnsNode>(sort)->column = column("a");
  t.As<SortColumnsNode>(sort)->descending = 1;

  NodeIndex select = AllocNode(t, NODE_TYPE_SELECT);
  SelectNode* s = t.As<SelectNode>(select);
  s->distinct = 1;
  s->selectList = first;
  s->from = from;
  s->where = both;
  s->orderBy = sort;
  // Node 0 is the root, so this link is what lets a dump started at index 0 reach the query.
  t.root().statement = select;
  return tree;
}

// The unchanging part of an untyped expression node.
std::string Untyped(const std::string& indent) {
  return indent + "Data Type: TYPE_UNKNOWN\n" + indent + "SQL Type: SQL_UNKNOWN_TYPE\n" + indent +
         "Precision: 0\n" + indent + "Scale: NO_SCALE\n";
}

TEST(TreeDump, SmallSelect) {
  auto tree = SmallSelect();
  Capture capture;
  TraceTree(*tree, 0, 0);
  // Four blanks per level: l3 is 12 blanks deep and l6 is 24.
  const std::string l3 = "            ", l4 = l3 + "    ", l5 = l4 + "    ", l6 = l5 + "    ";
  // A node's attributes come before its fields. An unset table qualifier, table alias or GROUP BY
  // prints << NULL >>, while a VALUES item without an alias or a next item prints nothing for
  // them.
  const std::string want =
      "NODE_TYPE_ROOT\n"
      "    NODE_TYPE_SELECT\n"
      "        DISTINCT\n"
      "        NODE_TYPE_VALUES\n"
      "            NODE_TYPE_COLUMN\n"
      "                Data Type: TYPE_CHAR\n"
      "                SQL Type: SQL_CHAR\n"
      "                Precision: 10\n"
      "                Scale: NO_SCALE\n"
      "                << NULL >>\n"
      "                a\n"
      "            x\n"
      "            NODE_TYPE_VALUES\n"
      "                NODE_TYPE_NUMERIC\n"
      "                    Data Type: TYPE_NUMERIC\n"
      "                    SQL Type: SQL_DECIMAL\n"
      "                    Precision: 2\n"
      "                    Scale: 1\n"
      "                    1.5\n"
      "        NODE_TYPE_TABLES\n"
      "            NODE_TYPE_TABLE\n"
      "                t\n"
      "                << NULL >>\n"
      "        NODE_TYPE_BOOLEAN\n" +
      Untyped(l3) + l3 + "OP_AND\n" + l3 + "NODE_TYPE_COMPARISON\n" + Untyped(l4) + l4 + "OP_EQ\n" +
      l4 + "SELECT_NOTSELECT\n" + l4 + "NODE_TYPE_COLUMN\n" + Untyped(l5) + l5 + "<< NULL >>\n" +
      l5 + "a\n" + l4 + "NODE_TYPE_STRING\n" + Untyped(l5) + l5 + "v\n" + l3 +
      "NODE_TYPE_BOOLEAN\n" + Untyped(l4) + l4 + "OP_NOT\n" + l4 + "NODE_TYPE_COMPARISON\n" +
      Untyped(l5) + l5 + "OP_BETWEEN\n" + l5 + "SELECT_NOTSELECT\n" + l5 + "NODE_TYPE_COLUMN\n" +
      Untyped(l6) + l6 + "<< NULL >>\n" + l6 + "a\n" + l5 + "NODE_TYPE_PARAMETER\n" + Untyped(l6) +
      l6 + "Parameter Number: 1\n" + l5 + "NODE_TYPE_DATE\n" + Untyped(l6) + l6 + "2001-01-31\n" +
      l4 + "<< NULL >>\n" +
      "        << NULL >>\n"  // GROUP BY
      "        NODE_TYPE_SORTCOLUMNS\n" +
      l3 + "NODE_TYPE_COLUMN\n" + Untyped(l4) + l4 + "<< NULL >>\n" + l4 + "a\n" + l3 + "DESC\n";
  EXPECT_EQ(capture.text(), want);
}

TEST(TreeDump, SecurityStatementsShowNoPassword) {
  auto tree = NewParseTree(nullptr);
  ParseTree& t = *tree;
  NodeIndex user = AllocNode(t, NODE_TYPE_SP_USER);
  t.As<SpUserNode>(user)->userOp = USER_OP_ADD;
  t.As<SpUserNode>(user)->userName = AddPoolString(t, "alice");
  t.As<SpUserNode>(user)->password = AddPoolString(t, "s3cret");
  NodeIndex command = AllocNode(t, NODE_TYPE_COMMANDS);
  t.As<CommandsNode>(command)->command = AddPoolString(t, "CREATE TABLE");
  NodeIndex who = AllocNode(t, NODE_TYPE_USERNAMES);
  t.As<UserNamesNode>(who)->userName = AddPoolString(t, "PUBLIC");
  NodeIndex grant = AllocNode(t, NODE_TYPE_GRANTREVOKE);
  t.As<GrantRevokeNode>(grant)->grantOp = GRANT_OP_GRANT;
  t.As<GrantRevokeNode>(grant)->commands = command;
  t.As<GrantRevokeNode>(grant)->users = who;

  Capture capture;
  // Neither statement is linked to the root, so the dump starts at the node itself. Depth 1 shifts
  // the whole output by four blanks.
  TraceTree(t, user, 1);
  TraceTree(t, grant, 0);
  // No node has index 99 in this small tree; the dump must answer with a << NULL >> line instead
  // of reading past the nodes.
  TraceTree(t, 99, 0);
  EXPECT_EQ(capture.text(),
            "    NODE_TYPE_SP_USER\n"
            "        SP_ADDUSER_TYPE\n"
            "        alice\n"
            "NODE_TYPE_GRANTREVOKE\n"
            "    GRANT_TYPE\n"
            "    NODE_TYPE_COMMANDS\n"
            "        CREATE TABLE\n"
            "    << NULL >>\n"
            "    NODE_TYPE_USERNAMES\n"
            "        PUBLIC\n"
            "<< NULL >>\n");
  // The exact comparison above implies this already, but the search keeps the rule in force if the
  // expected layout is edited.
  EXPECT_EQ(capture.text().find("s3cret"), std::string::npos);
}

TEST(TreeDump, DeepAndCyclicTreesEnd) {
  // A left-nested sum 100,000 deep is cut off at a depth; a list whose last
  // element links back to the first stops once every node has been shown.
  auto tree = NewParseTree(nullptr);
  ParseTree& t = *tree;
  NodeIndex sum = AllocNode(t, NODE_TYPE_NULL);
  // Each round makes the sum so far the left operand of a new node, so sum ends as the top of the
  // chain.
  for (int i = 0; i < 100000; ++i) {
    NodeIndex n = AllocNode(t, NODE_TYPE_ALGEBRAIC);
    t.As<AlgebraicNode>(n)->op = OP_PLUS;
    t.As<AlgebraicNode>(n)->left = sum;
    sum = n;
  }
  Capture capture;
  TraceTree(t, sum, 0);
  EXPECT_NE(capture.text().find("<< TOO DEEP >>"), std::string::npos);

  auto small = NewParseTree(nullptr);
  NodeIndex head = AllocNode(*small, NODE_TYPE_COMMANDS);
  NodeIndex tail = AllocNode(*small, NODE_TYPE_COMMANDS);
  small->As<CommandsNode>(head)->next = tail;
  small->As<CommandsNode>(tail)->next = head;
  // Returning at all is the result checked here; the text is not compared.
  TraceTree(*small, head, 0);  // ends
}

}  // namespace
}  // namespace sql
