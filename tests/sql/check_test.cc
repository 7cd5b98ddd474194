// Semantic analysis, typing and record layouts on a small database made with
// dftool (fixture.h): statement rules and their failures, name resolution,
// the types and buffers of expressions, the sort and DISTINCT
// format texts, and the permission tests of the security file.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "sql/internal.h"
#include "tests/sql/fixture.h"
#include "tests/sql/shape.h"

namespace sql {
namespace {

using testing::Database;

// The tests share one database and one session. The helpers stop after PrepareStatement, so DROP
// TABLE Z and the like are analysed here but not run, and a statement in one row does not change
// the tables another row sees.
class Check : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    database_ = new Database;
    // A failed ASSERT returns from this function with session_ still null; SetUp then stops any
    // test that starts before it can use the session.
    ASSERT_TRUE(database_->ok()) << "dftool could not make the fixture database";
    session_ = database_->Open();
  }
  static void TearDownTestSuite() {
    if (session_ != nullptr) storage::ISAMClose(session_).IgnoreError();
    session_ = nullptr;
    delete database_;
    database_ = nullptr;
  }
  void SetUp() override { ASSERT_NE(session_, nullptr); }

  static StatementOptions Options() {
    StatementOptions options;
    // This directory comes back as W(/tmp/) at the end of the sort and DISTINCT texts that
    // RecordLayouts expects, so the two must change together.
    options.tempDirectory = "/tmp/";
    return options;
  }
  // "OK" or "ERR <id> <argument>".
  static std::string Outcome(const std::string& text, storage::IsamSession* session = nullptr) {
    // The tree and the error are new for each call, and the tree is freed on return, so one
    // statement's nodes do not reach the next. A null session means the shared one;
    // RightsFromTheSecurityFile passes that of another user.
    ErrorContext error;
    std::unique_ptr<ParseTree> tree;
    if (PrepareStatement(error, session != nullptr ? session : session_, text.data(), text.size(),
                         Options(), &tree) != 0) {
      return testing::Failure(error);
    }
    return "OK";
  }
  static std::unique_ptr<ParseTree> Prepare(const std::string& text) {
    ErrorContext error;
    std::unique_ptr<ParseTree> tree;
    // A failure is recorded without ending the test, since a function that returns a value cannot
    // use ASSERT. The tree is then null, which is why the loops that call this skip a null result.
    EXPECT_EQ(PrepareStatement(error, session_, text.data(), text.size(), Options(), &tree), 0)
        << text << ": " << testing::Failure(error);
    return tree;
  }
  static const SelectNode& Query(const ParseTree& tree) {
    return *tree.As<SelectNode>(tree.root().statement);
  }
  // The expression of select-list item `n` (from 0).
  static NodeIndex Item(const ParseTree& tree, int n) {
    // The select list is a chain of ValuesNode linked by next. The walk does not look for kNoNode,
    // so n must be less than the number of items; for SELECT A, B an n of 1 takes one step and
    // gives the expression B.
    NodeIndex at = Query(tree).selectList;
    for (int i = 0; i < n; ++i) at = tree.As<ValuesNode>(at)->next;
    return tree.As<ValuesNode>(at)->expr;
  }
  static std::string Attributes(const ParseNode& n) {
    return std::to_string(n.valueType) + " " + std::to_string(n.sqlType) + " " +
           std::to_string(n.precision) + " " + std::to_string(n.scale);
  }

  static Database* database_;
  static storage::IsamSession* session_;
};

Database* Check::database_ = nullptr;
storage::IsamSession* Check::session_ = nullptr;

struct Case {
  const char* text;
  const char* outcome;
};

TEST_F(Check, StatementRules) {
  // Some limits in numbers: ordinals count select-list items from 1, so with two items 0 and 3 are
  // refused. T has eight writable columns, so INSERT without a column list takes eight values, and
  // a ninth placed first for RECORD_NUMBER is refused. Sixteen columns are too many for an index.
  const Case cases[] = {
      {"SELECT * FROM T", "OK"},
      {"SELECT T.*, U.K FROM T, U WHERE T.A = U.A", "OK"},
      {"SELECT T.A, B FROM T LEFT OUTER JOIN U ON T.A = U.A", "OK"},
      {"SELECT t.a FROM t", "OK"},
      // Names.
      {"SELECT A FROM T, U", "ERR 11037 A"},
      {"SELECT T.A FROM T, U", "OK"},
      {"SELECT Q FROM T", "ERR 11021 Q"},
      {"SELECT V.A FROM T", "ERR 11021 A"},
      {"SELECT X.* FROM T", "ERR 11022 X"},
      {"SELECT * FROM T x, U x", "ERR 11032 x"},
      {"SELECT * FROM NOSUCH", "ERR 10025 NOSUCH"},
      {"SELECT A FROM T WHERE A IN (SELECT K FROM U WHERE U.K = T.A)", "OK"},
      {"SELECT A FROM T WHERE EXISTS (SELECT K FROM U WHERE K = A)", "OK"},
      {"DELETE FROM T WHERE EXISTS (SELECT K FROM U WHERE U.K = T.A)", "OK"},
      {"DELETE FROM T WHERE Q = 1", "ERR 11021 Q"},
      {"SELECT INDEX3, INDEX15 FROM T ORDER BY INDEX3", "OK"},
      {"SELECT INDEX16 FROM T", "ERR 11021 INDEX16"},
      // Grouping and aggregates.
      {"SELECT A, COUNT(*) FROM T", "ERR 11021 A"},
      {"SELECT A, COUNT(*) FROM T GROUP BY A", "OK"},
      {"SELECT COUNT(*) FROM T HAVING COUNT(*) > 1", "OK"},
      {"SELECT A FROM T HAVING A > 1", "ERR 11052"},
      {"SELECT A FROM T GROUP BY A HAVING B > 1", "ERR 11021 B"},
      {"SELECT * FROM T GROUP BY A", "ERR 11050"},
      {"SELECT A FROM T WHERE SUM(A) > 1", "ERR 11049 SUM"},
      {"SELECT SUM(MAX(A)) FROM T", "ERR 11049 MAX"},
      {"SELECT TXT FROM T GROUP BY TXT", "OK"},
      // Ordering.
      {"SELECT A, B FROM T ORDER BY 2 DESC", "OK"},
      {"SELECT A, B FROM T ORDER BY 3", "ERR 11026"},
      {"SELECT A, B FROM T ORDER BY 0", "ERR 11026"},
      {"SELECT A, A + 1 FROM T ORDER BY 2", "OK"},
      {"SELECT A, COUNT(*) FROM T GROUP BY A ORDER BY 2", "ERR 11028"},
      {"SELECT A, COUNT(*) FROM T GROUP BY 1 ORDER BY A + 1", "ERR 11028"},
      {"SELECT A AS k, COUNT(*) FROM T GROUP BY k ORDER BY 1", "OK"},
      {"SELECT A + 1, COUNT(*) FROM T GROUP BY 1", "ERR 11048 <expression>"},
      {"SELECT B FROM T ORDER BY A * 2, B", "OK"},
      // INSERT.
      {"INSERT INTO T VALUES (1, 'b', 'c', {d '2001-01-31'}, 1.5, 2.25, 'x', ?)", "OK"},
      // Without a column list the values are those of the writable columns.
      {"INSERT INTO T VALUES (?, 1, 'b', 'c', {d '2001-01-31'}, 1.5, 2.25, 'x', ?)",
       "ERR 11106 RECORD_NUMBER"},
      {"INSERT INTO T (RECORD_NUMBER, A) VALUES (1, 2)", "ERR 11106 RECORD_NUMBER"},
      {"UPDATE T SET RECORD_NUMBER = 2", "ERR 11106 RECORD_NUMBER"},
      {"INSERT INTO T (D, A) VALUES ('2001-01-31', {fn MOD(7, 2)} + 1)", "OK"},
      {"INSERT INTO T (D) VALUES ('2001-01-31 10:00:00')", "OK"},
      {"INSERT INTO T (A) VALUES (A)", "ERR 11030"},
      {"INSERT INTO T (A, B) VALUES (-1, NULL)", "OK"},
      {"INSERT INTO T (A, B) SELECT A, Y FROM U", "OK"},
      {"INSERT INTO T (A, B) VALUES (SELECT A, Y FROM U)", "OK"},
      {"INSERT INTO T (A, B) VALUES (SELECT A FROM U)", "ERR 11029"},
      {"INSERT INTO T (A, A) VALUES (1, 2)", "ERR 11033 A"},
      {"INSERT INTO T (A) VALUES (1, 2)", "ERR 11029"},
      {"INSERT INTO T (A, B) VALUES (1)", "ERR 11029"},
      {"INSERT INTO T (A) VALUES (B)", "ERR 11030"},
      {"INSERT INTO T (A) VALUES (A + 1)", "ERR 11030"},
      {"INSERT INTO T (D) VALUES ('x')", "ERR 11103 x"},
      {"INSERT INTO T (Q) VALUES (1)", "ERR 11021 Q"},
      // UPDATE, DELETE, DDL and the rest.
      {"UPDATE T SET B = ?, N = N + 1 WHERE A = ?", "OK"},
      {"UPDATE T SET B = 1", "ERR 11024 <assignment>"},
      {"UPDATE T SET D = 'x'", "ERR 11103 x"},
      {"DELETE FROM T WHERE A = 1", "OK"},
      {"CREATE INDEX I1 ON T (A, B DESC)", "OK"},
      {"CREATE INDEX I1 ON T (Q)", "ERR 11021 Q"},
      {"CREATE INDEX I1 ON T (A, B, C, D, N, M, A, B, C, D, N, M, A, B, C, D)", "ERR 11057"},
      {"DROP INDEX T I1", "OK"},
      {"SP_COLUMNS T", "OK"},
      {"SP_SPECIALCOLUMNS U ROWVER", "OK"},
      {"SP_REINDEX T, U INDEX1", "OK"},
      {"GRANT SELECT ON T TO PUBLIC", "OK"},
      {"GRANT SELECT ON NOSUCH TO PUBLIC", "ERR 10025 NOSUCH"},
      {"SP_ADDUSER 'x' 'y'", "OK"},
      {"SQL", "ERR 11015 CREATE, DROP, SELECT, INSERT, UPDATE, or DELETE"},
      {"CREATE TABLE Z (A CHAR(10), B INTEGER)", "OK"},
      {"CREATE TABLE Z (A BLOB, B DOUBLE PRECISION, C CHARACTER VARYING(4), D INT)", "OK"},
      {"CREATE TABLE Z (A BLOBBY)", "ERR 11035 BLOBBY"},
      {"CREATE TABLE Z (A VARCHAR)", "ERR 11036 VARCHAR"},
      {"CREATE TABLE Z (A DECIMAL(1,2,3))", "ERR 11015 )"},
      // Column names are kept to 63 characters.
      {"CREATE TABLE Z (CXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXX CHAR(1))",
       "ERR 11034 CXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXX"},
      {"DROP TABLE Z", "OK"},
      // Parameters must get a type.
      // A parameter of the statement's select list is text; one of a
      // sub-query's select list has no type.
      {"SELECT ? FROM T", "OK"},
      {"SELECT A FROM T WHERE EXISTS (SELECT ? FROM U)", "ERR 11054"},
      {"INSERT INTO T (A) SELECT ? FROM U", "OK"},
      {"SELECT A FROM T WHERE ? = ?", "ERR 11023"},
      {"SELECT A FROM T WHERE A = ?", "OK"},
  };
  for (const Case& c : cases) EXPECT_EQ(Outcome(c.text), c.outcome) << c.text;
}

// The digits of a numeric result follow from its operands. The rows fit N as 8 digits with 2
// decimals and M as 12 with 4: N + M needs 8 whole digits, 4 decimals and one for the carry, 13
// together; N * M adds both pairs, giving 20 and 6. M * M * M * M would need 48 and 16, and is
// held to 38 and 15.
TEST_F(Check, TypesOfExpressions) {
  // Select-list items: value type, SQL type, precision, scale.
  const Case cases[] = {
      {"B", "1 12 10 -1"},
      {"A", "2 3 6 0"},
      {"N + M", "2 3 13 4"},
      {"N * M", "2 3 20 6"},
      // Up to 38 digits; the scale as 15 digits leave it.
      {"N * M * N * M", "2 3 38 12"},
      {"M * M * M * M", "2 3 38 15"},
      {"M / N", "2 3 20 6"},
      {"N - A", "2 3 9 2"},
      {"B + C", "1 12 20 -1"},
      {"A + 1.5", "2 3 8 1"},
      {"A + 1E3", "8 8 15 -1"},
      {"D", "9 91 10 -1"},
      {"D + 1", "9 91 10 -1"},
      {"1 + D", "9 91 10 -1"},
      {"D - D", "4 4 10 0"},
      {"{d '2001-01-31'}", "9 91 10 -1"},
      {"{ts '2001-01-31 10:00:00'}", "11 93 23 3"},
      {"'abc'", "1 12 3 -1"},
      {"-5", "4 4 10 0"},
      {"COUNT(*)", "4 4 10 0"},
      {"AVG(A)", "8 8 15 -1"},
      {"MAX(B)", "1 12 10 -1"},
      {"SUM(N)", "2 3 17 2"},
      {"{fn UCASE(B)}", "1 12 10 -1"},
      {"{fn CONCAT(B, C)}", "1 12 20 -1"},
      {"{fn LENGTH(B)}", "4 5 5 0"},
      {"{fn ABS(N)}", "2 3 8 2"},
      {"{fn MOD(RECORD_NUMBER, 2)}", "4 4 10 0"},
      {"{fn LEFT(B, 2)}", "1 12 10 -1"},
      {"{fn NOW()}", "11 93 23 3"},
      {"{fn TIMESTAMPADD(SQL_TSI_DAY, 1, D)}", "11 93 23 3"},
      {"{fn EXTRACT(YEAR FROM D)}", "4 5 5 0"},
      {"{fn CONVERT(A, SQL_VARCHAR)}", "1 12 8 -1"},
      {"{fn CONVERT(B, SQL_INTEGER)}", "4 4 10 0"},
      {"{fn IFNULL(N, M)}", "2 3 12 4"},
      {"{fn IFNULL(B, 'xy')}", "1 12 10 -1"},
  };
  for (const Case& c : cases) {
    const std::string text = std::string("SELECT ") + c.text + " FROM T GROUP BY A, B, C, D, N, M";
    // An aggregate is taken to be a text with a parenthesis that does not open with a brace:
    // COUNT(*) is one, {fn UCASE(B)} is not. Those rows are prepared with the GROUP BY, the rest
    // over plain T. A new row such as (A + 1) would be treated as an aggregate.
    const bool aggregate = std::strchr(c.text, '(') != nullptr && c.text[0] != '{';
    auto tree = Prepare(aggregate ? text : std::string("SELECT ") + c.text + " FROM T");
    if (tree == nullptr) continue;
    EXPECT_EQ(Attributes(tree->node(Item(*tree, 0))), c.outcome) << c.text;
  }
  // Some rows here are accepted. B + TXT and CONVERT(D, SQL_INTEGER) prepare and mark the border
  // to B - C and CONVERT(D, SQL_BIGINT), which fail. Dates are one-sided too: 1 + D has a type in
  // the table above, 1 - D is an error.
  const Case refused[] = {
      {"1 - D", "ERR 11024 -"},
      {"B - C", "ERR 11024 -"},
      {"B + TXT", "OK"},
      {"-B", "ERR 11024 -"},
      {"AVG(B)", "ERR 11024 AVG"},
      {"{fn UCASE(A)}", "ERR 11059 UCASE"},
      {"{fn UCASE(?)}", "ERR 11023"},
      {"{fn UCASE(NULL)}", "ERR 11059 UCASE"},
      {"{fn LEFT(B)}", "ERR 11059 LEFT"},
      {"{fn FOO(B)}", "ERR 11058 FOO"},
      {"{fn TIMESTAMPADD(SQL_TSI_FRAC_SECOND, 1, D)}", "ERR 11003 TIMESTAMPADD"},
      {"{fn TIMESTAMPADD(SQL_TSI_EON, 1, D)}", "ERR 11059 TIMESTAMPADD"},
      {"{fn EXTRACT(WEEK FROM D)}", "ERR 11059 EXTRACT"},
      {"{fn DAYNAME(A)}", "ERR 11059 DAYNAME"},
      {"{fn CONVERT(A, SQL_LONGVARCHAR)}", "ERR 11003 CONVERT"},
      {"{fn CONVERT(A, SQL_WHATEVER)}", "ERR 11059 CONVERT"},
      {"{fn CONVERT(D, SQL_INTEGER)}", "OK"},
      {"{fn CONVERT(D, SQL_BIGINT)}", "ERR 11009 CONVERT"},
      {"{fn IFNULL(A, B)}", "ERR 11059 IFNULL"},
  };
  for (const Case& c : refused) {
    EXPECT_EQ(Outcome(std::string("SELECT ") + c.text + " FROM T"), c.outcome) << c.text;
  }
}

TEST_F(Check, ConditionsAndParameters) {
  // B = A sets text against a number and fails, as does LIKE on the number column A. An IN list
  // takes neither a column nor NULL, and the sub-query of an IN must give one column, so the pair
  // A, K is refused.
  const Case cases[] = {
      {"D + 1 > D", "OK"},
      {"D + ? > D", "OK"},
      {"B LIKE ?", "OK"},
      {"B LIKE 'x%'", "OK"},
      {"A LIKE 'x%'", "ERR 11024 LIKE"},
      {"A IN (1, A)", "ERR 11031"},
      {"A IN (1, NULL)", "ERR 11031"},
      {"A IN (SELECT A, K FROM U)", "ERR 11066"},
      {"A NOT IN (SELECT K FROM U)", "OK"},
      {"A = ANY (SELECT K FROM U) AND A <= (SELECT MAX(K) FROM U)", "OK"},
      {"B BETWEEN ? AND 'z'", "OK"},
      {"B = A", "ERR 11024 ="},
      {"A IS NULL OR B IS NOT NULL", "OK"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Outcome(std::string("SELECT A FROM T WHERE ") + c.text), c.outcome) << c.text;
  }

  // Parameters take the attributes of what they meet; compared with a number
  // column they keep eight fraction digits (124.5 is not 124).
  auto tree = Prepare("SELECT A FROM T WHERE A = ? AND D + ? > D AND B LIKE ? AND N > ?");
  // The chain of parameters runs in the order of the question marks. For the two number
  // comparisons the expected precision fits 15 minus the column's scale plus 8 decimals: 23 for A
  // with scale 0, 21 for N with scale 2. The one added to D gets the attributes of a whole number,
  // and the one after LIKE those of B.
  std::string types;
  for (NodeIndex p = tree->root().firstParameter; p != kNoNode;
       p = tree->As<ParameterNode>(p)->nextParameter) {
    types += "[" + Attributes(tree->node(p)) + "]";
  }
  EXPECT_EQ(types, "[2 3 23 8][4 4 10 0][1 12 10 -1][2 3 21 8]");

  // IN with a subquery becomes = ANY, NOT IN <> ALL.
  tree = Prepare("SELECT A FROM T WHERE A IN (SELECT K FROM U) AND A NOT IN (SELECT K FROM U)");
  const BooleanNode* both = tree->As<BooleanNode>(Query(*tree).where);
  const ComparisonNode* in = tree->As<ComparisonNode>(both->left);
  const ComparisonNode* notIn = tree->As<ComparisonNode>(both->right);
  // Operator and mode have to change together: the opposite of = ANY is <> ALL, while <> ANY would
  // be true as soon as one row differs.
  EXPECT_EQ(in->op, OP_EQ);
  EXPECT_EQ(in->subqueryMode, SELECT_ANY);
  EXPECT_EQ(notIn->op, OP_NE);
  EXPECT_EQ(notIn->subqueryMode, SELECT_ALL);
  EXPECT_EQ(Attributes(tree->node(Query(*tree).where)), "4 -7 1 0");
}

TEST_F(Check, ResolutionAndBuffers) {
  // * expands in FROM order, qualified by the aliases.
  auto tree = Prepare("SELECT * FROM T x, U");
  std::string names;
  for (NodeIndex at = Query(*tree).selectList; at != kNoNode; at = tree->As<ValuesNode>(at)->next) {
    const ColumnNode* c = tree->As<ColumnNode>(tree->As<ValuesNode>(at)->expr);
    names += std::string(tree->String(c->qualifier)) + "." + tree->String(c->columnName) + " ";
  }
  EXPECT_EQ(names,
            "x.RECORD_NUMBER x.A x.B x.C x.D x.N x.M x.INDEX3 x.TXT U.RECORD_NUMBER U.A U.K U.Y "
            "U.E ");

  // INDEX3 is the index pseudo-column even though T has a field of that
  // name; a correlated column resolves in the outer query's table.
  tree = Prepare("SELECT INDEX3, B FROM T WHERE EXISTS (SELECT K FROM U WHERE U.K = T.A)");
  const ColumnNode* pseudo = tree->As<ColumnNode>(Item(*tree, 0));
  // Negative numbers keep index pseudo-columns apart from fields: INDEX3 is -3, while B, the
  // second field after RECORD_NUMBER, is 2.
  EXPECT_EQ(pseudo->columnNumber, -3);
  EXPECT_EQ(tree->node(Item(*tree, 0)).valueType, values::TYPE_NUMERIC);
  const ColumnNode* b = tree->As<ColumnNode>(Item(*tree, 1));
  EXPECT_EQ(b->columnNumber, 2);
  EXPECT_STREQ(tree->String(b->qualifier), "T");
  ASSERT_NE(tree->Bytes(b->valueBuffer), nullptr);
  // valueBuffer is a position in the tree's pool, so what can be measured is the room from there
  // to the pool's last byte. This is a lower bound, as other data may follow the buffer.
  EXPECT_GE(tree->poolLast() - b->valueBuffer + 1, 11) << "CHAR(10) gets 11 bytes";
  const NodeIndex outerTable = b->tableNode;
  const ComparisonNode* exists = tree->As<ComparisonNode>(Query(*tree).where);
  const SelectNode* sub = tree->As<SelectNode>(exists->left);
  // outer links the sub-query to the statement around it. The check on corr below compares node
  // indexes, not names, which shows that T.A inside the sub-query shares the outer query's
  // TableNode instead of having one of its own.
  EXPECT_EQ(sub->outer, tree->root().statement);
  const ComparisonNode* corr = tree->As<ComparisonNode>(sub->where);
  EXPECT_EQ(tree->As<ColumnNode>(corr->right)->tableNode, outerTable);
  EXPECT_NE(tree->As<TableNode>(outerTable)->table, nullptr);

  // INSERT without a column list names every writable column in table
  // order: all but RECORD_NUMBER.
  tree = Prepare("INSERT INTO U VALUES (2, 3, 'y', {d '2001-01-31'})");
  int count = 0;
  for (NodeIndex at = tree->As<InsertNode>(tree->root().statement)->columns; at != kNoNode;
       at = tree->As<ColumnsNode>(at)->next) {
    EXPECT_EQ(tree->As<ColumnNode>(tree->As<ColumnsNode>(at)->column)->columnNumber, count + 1);
    ++count;
  }
  EXPECT_EQ(count, 4);

  // GROUP BY columns missing from ORDER BY are appended to it; ordinals are
  // replaced by their columns.
  tree = Prepare("SELECT B, A, COUNT(*) FROM T GROUP BY A, B ORDER BY 1");
  // ORDER BY 1 becomes B, the first item. A is grouped but not ordered, so it goes to the end;
  // sorting on both brings the rows of one group together. The plus marks a column flagged as
  // belonging to GROUP BY.
  std::string order;
  for (NodeIndex at = Query(*tree).orderBy; at != kNoNode;
       at = tree->As<SortColumnsNode>(at)->next) {
    const ColumnNode* c = tree->As<ColumnNode>(tree->As<SortColumnsNode>(at)->column);
    order += std::string(tree->String(c->columnName)) + (c->isGroupColumn != 0 ? "+ " : " ");
  }
  EXPECT_EQ(order, "B+ A+ ");

  // Folding: one literal with the sign flipped in its text.
  tree = Prepare("SELECT -5, - -5, -2.50, -0.0 FROM T");
  // Two minus signs cancel, trailing zeros stay, and a zero loses its sign: -0.0 becomes 0.0.
  const char* texts[] = {"-5", "5", "-2.50", "0.0"};
  for (int i = 0; i < 4; ++i) {
    const ParseNode& n = tree->node(Item(*tree, i));
    ASSERT_EQ(n.nodeType, NODE_TYPE_NUMERIC) << i;
    EXPECT_STREQ(tree->String(n.As<NumericNode>()->text), texts[i]);
  }
  EXPECT_DOUBLE_EQ(tree->node(Item(*tree, 0)).As<NumericNode>()->number, -5.0);
}

TEST_F(Check, RecordLayouts) {
  // A null text means that the statement has no such sort. EXPECT_STREQ takes two null pointers as
  // equal and a null against a text as a failure, so the null entries are checked too.
  struct Layout {
    const char* text;
    const char* sortSpec;
    int sortRecordLength;
    int rowIdOffset;
    const char* distinctSpec;
  };
  // Counting bytes from 1 in the first row, A fills 1 to 8, byte 9 lies between, B fills 10 to 19,
  // and the identity runs from 21 to 24, the record length. With T and U the two identities take
  // 10 to 17. A grouped row has no identity, so its offset is 0. In DISTINCT records the keys
  // start at 6: A is 6 to 13, B 15 to 24, length 25. A constant beside columns is left out of the
  // keys, as 'x' is in the last row.
  const Layout layouts[] = {
      // A NUMERIC(6,0) key is 8 bytes, CHAR(10) 10, one table's identity 4.
      {"SELECT A, B FROM T ORDER BY A, B DESC", "S(1,8,N,A,10,10,T,D)F(FIX,24)W(/tmp/)", 24, 21,
       nullptr},
      {"SELECT T.A FROM T, U ORDER BY T.A", "S(1,8,N,A)F(FIX,17)W(/tmp/)", 17, 10, nullptr},
      {"SELECT A, COUNT(*) FROM T GROUP BY A", "S(1,8,N,A)F(FIX,18)W(/tmp/)", 18, 0, nullptr},
      {"SELECT A, SUM(N) FROM T GROUP BY A, B ORDER BY B", "S(10,10,T,A,1,8,N,A)F(FIX,40)W(/tmp/)",
       40, 0, nullptr},
      {"SELECT COUNT(*), MAX(B) FROM T", nullptr, 20, 0, nullptr},
      {"SELECT T.A FROM T, U WHERE T.A = U.A", nullptr, 8, 1, nullptr},
      {"SELECT DISTINCT 1 FROM T", nullptr, 0, 0, "S(6,3,C,A)DUPO(B8,6,3)F(FIX,8)W(/tmp/)"},
      {"SELECT DISTINCT A, B FROM T", nullptr, 0, 0,
       "S(6,8,N,A,15,10,T,A)DUPO(B25,6,20)F(FIX,25)W(/tmp/)"},
      {"SELECT DISTINCT A, 'x', D FROM T ORDER BY A", "S(1,8,N,A)F(FIX,13)W(/tmp/)", 13, 10,
       "S(6,8,N,A,15,10,C,A)DUPO(B25,6,20)F(FIX,25)W(/tmp/)"},
  };
  for (const Layout& l : layouts) {
    auto tree = Prepare(l.text);
    if (tree == nullptr) continue;
    const SelectNode& q = Query(*tree);
    EXPECT_STREQ(tree->String(q.sortSpec), l.sortSpec) << l.text;
    EXPECT_EQ(q.sortRecordLength, l.sortRecordLength) << l.text;
    EXPECT_EQ(q.rowIdOffset, l.rowIdOffset) << l.text;
    EXPECT_STREQ(tree->String(q.distinctSpec), l.distinctSpec) << l.text;
  }

  // Limits: 21 keys, a text longer than a key can be.
  std::string order = "SELECT A FROM T ORDER BY A", group = "SELECT A FROM T GROUP BY A";
  // The first key and twenty more make 21, and repeats of B are counted like other keys. ORDER BY
  // and GROUP BY report the limit under different numbers, 11027 and 11047.
  for (int i = 0; i < 20; ++i) {
    order += ", B";
    group += ", B";
  }
  EXPECT_EQ(Outcome(order), "ERR 11027");
  EXPECT_EQ(Outcome(group), "ERR 11047");
  EXPECT_EQ(Outcome("SELECT A FROM T ORDER BY INDEX3"), "OK");
}

TEST_F(Check, RightsFromTheSecurityFile) {
  CPermissionMgr* security = session_->security;
  ASSERT_NE(security, nullptr);
  ASSERT_TRUE(security->AddUser("CLERK", "pw")) << security->GetLastErrorStr();
  const char* clerk[] = {"CLERK"};
  const char* select[] = {"SELECT"};
  const char* del[] = {"DELETE"};
  const char* update[] = {"UPDATE"};
  // A table with a column list narrows the change to those columns; one with an empty list stands
  // for the whole table. So CLERK loses SELECT on T.C alone and DELETE and UPDATE on T, while U is
  // untouched.
  const CPermissionMgr::STable columnC[] = {{"T", {"C"}}};
  const CPermissionMgr::STable tableT[] = {{"T", {}}};
  ASSERT_TRUE(security->Revoke(1, select, 1, columnC, 1, clerk)) << security->GetLastErrorStr();
  ASSERT_TRUE(security->Revoke(1, del, 1, tableT, 1, clerk));
  ASSERT_TRUE(security->Revoke(1, update, 1, tableT, 1, clerk));

  storage::IsamSession* session = database_->Open("CLERK", "pw");
  ASSERT_NE(session, nullptr);
  // A denied column in the select list is refused when nothing permitted stands beside it: C alone
  // fails, B, C passes. In WHERE, ORDER BY or GROUP BY it fails even when the select list is
  // permitted.
  const Case cases[] = {
      {"SELECT B FROM T", "OK"},
      {"SELECT B, C FROM T", "OK"},
      {"SELECT C FROM T", "ERR 11090"},
      {"SELECT * FROM T", "OK"},
      {"SELECT B FROM T WHERE C = 'x'", "ERR 11090"},
      {"SELECT B FROM T ORDER BY C", "ERR 11090"},
      {"SELECT B FROM T GROUP BY B, C", "ERR 11090"},
      {"DELETE FROM T WHERE A = 1", "ERR 11090"},
      {"UPDATE T SET B = 'x'", "ERR 11090"},
      {"DELETE FROM U", "OK"},
  };
  for (const Case& c : cases) EXPECT_EQ(Outcome(c.text, session), c.outcome) << c.text;

  // A mixed select list is accepted; the denied column is marked.
  ErrorContext error;
  std::unique_ptr<ParseTree> tree;
  const std::string text = "SELECT B, C FROM T";
  ASSERT_EQ(PrepareStatement(error, session, text.data(), text.size(), Options(), &tree), 0);
  // A zero return does not mean that each selected column may be read: the flag on the ColumnNode
  // has to be looked at as well.
  EXPECT_EQ(tree->As<ColumnNode>(Item(*tree, 0))->permitted, 1u);
  EXPECT_EQ(tree->As<ColumnNode>(Item(*tree, 1))->permitted, 0u);
  // The tree holds tables opened through this session, so it is freed before the session is
  // closed.
  tree.reset();
  storage::ISAMClose(session).IgnoreError();
}

TEST_F(Check, FailuresLeaveNoTableOpen) {
  // A failure after tables were opened frees the tree and closes them; a
  // table that does not open carries the storage layer's own message.
  for (int i = 0; i < 100; ++i) {
    // T and U are open by the time Q fails to resolve. A hundred rounds on the shared session
    // would let tables left open by a failure pile up.
    EXPECT_EQ(Outcome("SELECT Q FROM T, U"), "ERR 11021 Q");
  }
  ErrorContext error;
  std::unique_ptr<ParseTree> tree;
  const std::string text = "SELECT * FROM T, NOSUCH";
  // The return value is the error number itself, the same one that Outcome prints after ERR, and
  // the caller's tree pointer stays null.
  EXPECT_EQ(PrepareStatement(error, session_, text.data(), text.size(), Options(), &tree), 10025);
  EXPECT_EQ(tree, nullptr);
  EXPECT_NE(error.message.find("NOSUCH"), std::string::npos) << error.message;
}

}  // namespace
}  // namespace sql
