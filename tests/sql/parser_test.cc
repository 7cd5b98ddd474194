// The parser: a table of statements, each with the tree it builds (through
// the trace dump, see shape.h) or the message id and argument it fails with,
// then the links and limits the dump does not show.
#include <gtest/gtest.h>

#include <string>

#include "sql/internal.h"
#include "tests/sql/shape.h"
#include "values/values.h"

namespace sql {
namespace {

using testing::ParseShape;

// Checks what ParseStatement makes of a statement text. Two tables pair texts with the one-line
// shape that ParseShape returns, and two tests walk through them. The later tests need details the
// shape does not carry, such as join links, the parameter chain or literal attributes: they call
// Parse for a tree and follow its node indexes, often through Query and TableAt. References taken
// from a tree are valid only as long as that tree, which matters where a test assigns a new tree
// to the same variable.
struct Case {
  const char* text;
  // Either the nested tree on one line or, for a refused text, "ERR" with the message id and its
  // argument, if there is one.
  const char* shape;
};

// In a shape, ~ marks an absent part: COLUMN(~ a) is a plain a and COLUMN(t a) is t.a. Lists nest
// through their next links, so a, b reads VALUES(COLUMN(~ a) VALUES(COLUMN(~ b))). Several
// spellings share a tree: IS NULL becomes OP_EQ against NULL, IS NOT NULL becomes OP_NE, TRUE and
// FALSE become NUMERIC(1) and NUMERIC(0), and the KORAX qualifier disappears. Arithmetic nests to
// the left, so a * b / c - d + e has OP_PLUS on top, while chains of AND or OR nest to the right.
constexpr Case kStatements[] = {
    {"SELECT a FROM t", "SELECT(ALL VALUES(COLUMN(~ a)) TABLES(TABLE(t ~)) ~ ~ ~)"},
    {"SELECT a, b FROM t ORDER BY 2 DESC",
     "SELECT(ALL VALUES(COLUMN(~ a) VALUES(COLUMN(~ b))) TABLES(TABLE(t ~)) ~ ~ "
     "SORTCOLUMNS(NUMERIC(2) DESC))"},
    {"SELECT DISTINCT TOP 5 a FROM t", "ERR 11015 <identifier>"},
    {"SELECT TOP 5 DISTINCT a FROM t",
     "SELECT(DISTINCT VALUES(COLUMN(~ a)) TABLES(TABLE(t ~)) ~ ~ ~)"},
    {"INSERT INTO t VALUES (SELECT a FROM u)",
     "INSERT(TABLE(t ~) ~ SELECT(ALL VALUES(COLUMN(~ a)) TABLES(TABLE(u ~)) ~ ~ ~))"},
    {"INSERT INTO t SELECT a FROM u",
     "INSERT(TABLE(t ~) ~ SELECT(ALL VALUES(COLUMN(~ a)) TABLES(TABLE(u ~)) ~ ~ ~))"},
    {"SELECT a FROM t WHERE a + 1 IS NULL",
     "SELECT(ALL VALUES(COLUMN(~ a)) TABLES(TABLE(t ~)) COMPARISON(OP_EQ SELECT_NOTSELECT "
     "ALGEBRAIC(OP_PLUS COLUMN(~ a) NUMERIC(1)) NULL) ~ ~)"},
    {"SELECT a FROM t WHERE a IS NOT NULL",
     "SELECT(ALL VALUES(COLUMN(~ a)) TABLES(TABLE(t ~)) COMPARISON(OP_NE SELECT_NOTSELECT COLUMN(~ "
     "a) NULL) ~ ~)"},
    {"SELECT a FROM t WHERE (? + 1) > 2",
     "SELECT(ALL VALUES(COLUMN(~ a)) TABLES(TABLE(t ~)) COMPARISON(OP_GT SELECT_NOTSELECT "
     "ALGEBRAIC(OP_PLUS PARAMETER(Parameter Number: 1) NUMERIC(1)) NUMERIC(2)) ~ ~)"},
    {"SELECT {fn UCASE(name)} FROM t",
     "SELECT(ALL VALUES(SCALAR(UCASE VALUES(COLUMN(~ name)))) TABLES(TABLE(t ~)) ~ ~ ~)"},
    {"SELECT {xx UCASE(name)} FROM t",
     "SELECT(ALL VALUES(SCALAR(UCASE VALUES(COLUMN(~ name)))) TABLES(TABLE(t ~)) ~ ~ ~)"},
    {"SELECT a FROM t WHERE d = {d '2001-02-30'}", "ERR 11103 {d '2001-02-30'}"},
    {"SELECT --(*vendor(Microsoft),product(ODBC) fn UCASE(name)*)-- FROM t",
     "SELECT(ALL VALUES(SCALAR(UCASE VALUES(COLUMN(~ name)))) TABLES(TABLE(t ~)) ~ ~ ~)"},
    {"SELECT * FROM a LEFT OUTER JOIN b ON a.x = b.x, c",
     "SELECT(ALL ~ TABLES(TABLE(a ~) TABLES(TABLE(b ~) TABLES(TABLE(c ~)))) ~ ~ ~)"},
    {"GRANT SELECT, INSERT ON t TO u1, u2",
     "GRANTREVOKE(GRANT_TYPE COMMANDS(SELECT COMMANDS(INSERT)) TABLES(TABLE(t ~)) USERNAMES(u1 "
     "USERNAMES(u2)))"},
    {"GRANT ALL ON ALL TO PUBLIC", "GRANTREVOKE(GRANT_TYPE COMMANDS(ALL) ~ USERNAMES(PUBLIC))"},
    {"SP_REINDEX t INDEX3", "REINDEX(TABLES(TABLE(t ~)))"},
    {"SP_REINDEX t INDEX16", "ERR 11056 INDEX16"},
    {"SELECT -5, - -5, 1.50, .5, 1E3, 1234567890, 'it''s' FROM t",
     "SELECT(ALL VALUES(ALGEBRAIC(OP_NEG NUMERIC(5) ~) VALUES(ALGEBRAIC(OP_NEG NUMERIC(-5) ~) "
     "VALUES(NUMERIC(1.50) VALUES(NUMERIC(0.5) VALUES(NUMERIC(1E3) VALUES(NUMERIC(1234567890) "
     "VALUES(STRING(it's)))))))) TABLES(TABLE(t ~)) ~ ~ ~)"},
    {"SELECT t.*, a AS x, b y FROM KORAX.t",
     "SELECT(ALL VALUES(~ t VALUES(COLUMN(~ a) x VALUES(COLUMN(~ b) y))) TABLES(TABLE(t ~)) ~ ~ "
     "~)"},
    {"SELECT COUNT(*), SUM(a), AVG(b) FROM t GROUP BY c HAVING COUNT(*) > 1",
     "SELECT(ALL VALUES(AGGREGATE(AGG_COUNT ~) VALUES(AGGREGATE(AGG_SUM COLUMN(~ a)) "
     "VALUES(AGGREGATE(AGG_AVG COLUMN(~ b))))) TABLES(TABLE(t ~)) ~ GROUPBYCOLUMNS(COLUMN(~ c)) "
     "~)"},
    {"SELECT a FROM t WHERE EXISTS (SELECT b FROM u) AND NOT a LIKE 'x%' OR a IN (1, 2) AND b NOT "
     "BETWEEN 1 AND ?",
     "SELECT(ALL VALUES(COLUMN(~ a)) TABLES(TABLE(t ~)) BOOLEAN(OP_OR BOOLEAN(OP_AND "
     "COMPARISON(OP_EXISTS SELECT_EXISTS SELECT(ALL VALUES(COLUMN(~ b)) TABLES(TABLE(u ~)) ~ ~ ~) "
     "~) BOOLEAN(OP_NOT COMPARISON(OP_LIKE SELECT_NOTSELECT COLUMN(~ a) STRING(x%)) ~)) "
     "BOOLEAN(OP_AND COMPARISON(OP_IN SELECT_NOTSELECT COLUMN(~ a) VALUES(NUMERIC(1) "
     "VALUES(NUMERIC(2)))) COMPARISON(OP_NOTBETWEEN SELECT_NOTSELECT COLUMN(~ b) NUMERIC(1) "
     "PARAMETER(Parameter Number: 1)))) ~ ~)"},
    {"SELECT a FROM t WHERE a = ANY (SELECT b FROM u) AND a > ALL (SELECT b FROM u) AND a = "
     "(SELECT b FROM u)",
     "SELECT(ALL VALUES(COLUMN(~ a)) TABLES(TABLE(t ~)) BOOLEAN(OP_AND COMPARISON(OP_EQ SELECT_ANY "
     "COLUMN(~ a) SELECT(ALL VALUES(COLUMN(~ b)) TABLES(TABLE(u ~)) ~ ~ ~)) BOOLEAN(OP_AND "
     "COMPARISON(OP_GT SELECT_ALL COLUMN(~ a) SELECT(ALL VALUES(COLUMN(~ b)) TABLES(TABLE(u ~)) ~ "
     "~ ~)) COMPARISON(OP_EQ SELECT_ONE COLUMN(~ a) SELECT(ALL VALUES(COLUMN(~ b)) TABLES(TABLE(u "
     "~)) ~ ~ ~)))) ~ ~)"},
    {"SELECT a FROM t WHERE a IN (SELECT b FROM u)",
     "SELECT(ALL VALUES(COLUMN(~ a)) TABLES(TABLE(t ~)) COMPARISON(OP_IN SELECT_NOTSELECT COLUMN(~ "
     "a) SELECT(ALL VALUES(COLUMN(~ b)) TABLES(TABLE(u ~)) ~ ~ ~)) ~ ~)"},
    {"SELECT a FROM t WHERE a = ALL 5", "ERR 11017 5"},
    {"SELECT a FROM t WHERE a = ALL", "ERR 11013"},
    {"UPDATE t SET a = 1, b = NULL WHERE c = ?",
     "UPDATE(TABLE(t ~) UPDATEVALUES(COLUMN(~ a) NUMERIC(1) UPDATEVALUES(COLUMN(~ b) NULL)) "
     "COMPARISON(OP_EQ SELECT_NOTSELECT COLUMN(~ c) PARAMETER(Parameter Number: 1)))"},
    {"DELETE FROM KORAX.t WHERE a = 1",
     "DELETE(TABLE(t ~) COMPARISON(OP_EQ SELECT_NOTSELECT COLUMN(~ a) NUMERIC(1)))"},
    {"CREATE TABLE t (a CHAR(10), b NUMERIC(8,2), c DATE)",
     "CREATE(t CREATECOLS(a CHAR 1 10 0 CREATECOLS(b NUMERIC 2 8 2 CREATECOLS(c DATE 0 0 0))))"},
    {"CREATE UNIQUE INDEX i ON t (a DESC, b)",
     "CREATEINDEX(i TRUE TABLE(t ~) SORTCOLUMNS(COLUMN(~ a) DESC SORTCOLUMNS(COLUMN(~ b) ASC)))"},
    {"CREATE UNIQUE TABLE t", "ERR 11015 UNIQUE"},
    {"CREATE VIEW v", "ERR 11015 TABLE"},
    {"DROP TABLE t", "DROP(t)"},
    {"DROP INDEX t i", "DROPINDEX(i t)"},
    {"DROP VIEW v", "ERR 11015 TABLE"},
    {"SQL", "PASSTHROUGH"},
    {"SP_TABLES", "SP_TABLES"},
    {"SP_COLUMNS t", "SP_COLUMNS(TABLE(t ~))"},
    {"SP_PRIMARYKEYS t", "SP_PRIMARYKEYS(TABLE(t ~))"},
    {"SP_SPECIALCOLUMNS t ROWVER", "SP_SPECIALCOLUMNS_ROWVER(TABLE(t ~))"},
    {"SP_SPECIALCOLUMNS t", "SP_SPECIALCOLUMNS_BEST_ROWID(TABLE(t ~))"},
    {"SP_SPECIALCOLUMNS t X", "SP_SPECIALCOLUMNS_BEST_ROWID(TABLE(t X))"},
    {"SP_ADDUSER 'u' 'p'", "SP_USER(SP_ADDUSER_TYPE u)"},
    {"SP_ALTERUSER 'u' 'p'", "SP_USER(SP_ALTERUSER_TYPE u)"},
    {"SP_DROPUSER 'u'", "SP_USER(SP_DROPUSER_TYPE u)"},
    {"REVOKE DELETE ON t FROM u",
     "GRANTREVOKE(REVOKE_TYPE COMMANDS(DELETE) TABLES(TABLE(t ~)) USERNAMES(u))"},
    {"REVOKE DELETE ON t u", "ERR 11015 FROM"},
    {"GRANT DELETE ON t FROM u", "ERR 11015 TO"},
    {"GRANT CREATE TABLE, DROP INDEX, SP_CLEARLASTINSERTID ON ALL TO u",
     "GRANTREVOKE(GRANT_TYPE COMMANDS(CREATE TABLE COMMANDS(DROP INDEX "
     "COMMANDS(SP_CLEARLASTINSERTID))) ~ USERNAMES(u))"},
    {"GRANT FOO ON t TO u",
     "ERR 11015 CREATE TABLE, CREATE INDEX, DROP TABLE, DROP INDEX, SELECT, INSERT, UPDATE, "
     "DELETE, SP_REINDEX, SP_ADDUSER, SP_ALTERUSER, SP_DROPUSER, GRANT or REVOKE"},
    {"SELECT a FROM t x", "SELECT(ALL VALUES(COLUMN(~ a)) TABLES(TABLE(t x)) ~ ~ ~)"},
    {"SELECT a FROM t;", "SELECT(ALL VALUES(COLUMN(~ a)) TABLES(TABLE(t ~)) ~ ~ ~)"},
    {"BOGUS", "ERR 11015 <keyword>"},
    {"\"SELECT\" a", "ERR 11015 <keyword>"},
    {"ALTER TABLE t", "ERR 11015 <keyword>"},
    {"", "ERR 11013"},
    {"SELECT a FROM t WHERE a", "ERR 11013"},
    {"SELECT a FROM t WHERE a ! 1", "ERR 11015 =, <>, <, <=, >, or >="},
    {"SELECT a FROM t WHERE a NOT IS 1", "ERR 11015 BETWEEN"},
    {"SELECT a FROM t WHERE a FOO 1", "ERR 11015 =, <>, <, <=, >, or >="},
    {"SELECT a FROM (a INNER JOIN b ON a.x = b.x) LEFT OUTER JOIN c ON b.y = c.y",
     "SELECT(ALL VALUES(COLUMN(~ a)) TABLES(TABLE(a ~) TABLES(TABLE(b ~) TABLES(TABLE(c ~)))) ~ ~ "
     "~)"},
    {"SELECT a FROM {oj a LEFT OUTER JOIN b ON a.x = b.x}",
     "SELECT(ALL VALUES(COLUMN(~ a)) TABLES(TABLE(a ~) TABLES(TABLE(b ~))) ~ ~ ~)"},
    {"SELECT a FROM --(*vendor(Microsoft),product(ODBC) oj a LEFT OUTER JOIN b ON a.x = b.x*)--",
     "SELECT(ALL VALUES(COLUMN(~ a)) TABLES(TABLE(a ~) TABLES(TABLE(b ~))) ~ ~ ~)"},
    {"SELECT a FROM a RIGHT JOIN b ON a.x = b.x",
     "SELECT(ALL VALUES(COLUMN(~ a)) TABLES(TABLE(b ~) TABLES(TABLE(a ~))) ~ ~ ~)"},
    {"SELECT a FROM a AS x JOIN b AS y ON x.k = y.k LEFT JOIN c ON c.k = y.k CROSS JOIN d",
     "SELECT(ALL VALUES(COLUMN(~ a)) TABLES(TABLE(a x) TABLES(TABLE(b y) TABLES(TABLE(c ~) "
     "TABLES(TABLE(d ~))))) ~ ~ ~)"},
    {"SELECT a FROM a cross, b right, c using",
     "SELECT(ALL VALUES(COLUMN(~ a)) TABLES(TABLE(a cross) TABLES(TABLE(b right) "
     "TABLES(TABLE(c using)))) ~ ~ ~)"},
    {"SELECT a FROM a FULL OUTER JOIN b ON a.x = b.x", "ERR 11097 FULL OUTER JOIN"},
    {"SELECT a FROM a NATURAL JOIN b", "ERR 11097 NATURAL JOIN"},
    {"SELECT a FROM a JOIN b USING (x)", "ERR 11097 JOIN .. USING"},
    {"SELECT a FROM a JOIN b", "ERR 11013"},
    {"SELECT a FROM a LEFT JOIN b WHERE a.x = 1", "ERR 11015 ON"},
    {"SELECT {fn POSITION('a' IN b)}, {fn EXTRACT(YEAR FROM d)}, {fn NOW()} FROM t",
     "SELECT(ALL VALUES(SCALAR(POSITION VALUES(STRING(a) VALUES(COLUMN(~ b)))) "
     "VALUES(SCALAR(EXTRACT VALUES(COLUMN(~ YEAR) VALUES(COLUMN(~ d)))) VALUES(SCALAR(NOW)))) "
     "TABLES(TABLE(t ~)) ~ ~ ~)"},
    {"SELECT {ts '2001-01-31 10:11:12'}, {t '10:11:12'}, {d '2001-01-31'} FROM t",
     "SELECT(ALL VALUES(TIMESTAMP(2001-01-31 10:11:12.000) VALUES(TIME(10:11:12) "
     "VALUES(DATE(2001-01-31)))) TABLES(TABLE(t ~)) ~ ~ ~)"},
    {"SELECT a FROM t WHERE a LIKE USER AND b LIKE ? AND c LIKE 5", "ERR 11015 <string>"},
    {"SELECT MEDIAN(a) FROM t",
     "SELECT(ALL VALUES(SCALAR(MEDIAN VALUES(COLUMN(~ a)))) TABLES(TABLE(t ~)) ~ ~ ~)"},
    {"SELECT a * b / c - d + e FROM t",
     "SELECT(ALL VALUES(ALGEBRAIC(OP_PLUS ALGEBRAIC(OP_MINUS ALGEBRAIC(OP_DIVIDEDBY "
     "ALGEBRAIC(OP_TIMES COLUMN(~ a) COLUMN(~ b)) COLUMN(~ c)) COLUMN(~ d)) COLUMN(~ e))) "
     "TABLES(TABLE(t ~)) ~ ~ ~)"},
    {"SELECT 'abc FROM t", "ERR 11013"},
    {"SP_REINDEX ALL", "REINDEX"},
    {"SP_REINDEX t, u 0", "REINDEX(TABLES(TABLE(t ~) TABLES(TABLE(u ~))))"},
    {"SP_REINDEX t 16", "ERR 11056 16"},
    {"SP_REINDEX t INDEX", "ERR 11056 INDEX"},
    {"SP_REINDEX t SELECT", "ERR 11056 SELECT"},
    {"SELECT a FROM t ORDER BY t.a, b ASC",
     "SELECT(ALL VALUES(COLUMN(~ a)) TABLES(TABLE(t ~)) ~ ~ SORTCOLUMNS(COLUMN(t a) ASC "
     "SORTCOLUMNS(COLUMN(~ b) ASC)))"},
    {"SELECT a FROM t WHERE a = 1 OR NOT (b = 2 AND c <> 3) OR d <= 4",
     "SELECT(ALL VALUES(COLUMN(~ a)) TABLES(TABLE(t ~)) BOOLEAN(OP_OR COMPARISON(OP_EQ "
     "SELECT_NOTSELECT COLUMN(~ a) NUMERIC(1)) BOOLEAN(OP_OR BOOLEAN(OP_NOT BOOLEAN(OP_AND "
     "COMPARISON(OP_EQ SELECT_NOTSELECT COLUMN(~ b) NUMERIC(2)) COMPARISON(OP_NE SELECT_NOTSELECT "
     "COLUMN(~ c) NUMERIC(3))) ~) COMPARISON(OP_LE SELECT_NOTSELECT COLUMN(~ d) NUMERIC(4)))) ~ "
     "~)"},
    {"SELECT a FROM t WHERE a >= 1 AND b < 2",
     "SELECT(ALL VALUES(COLUMN(~ a)) TABLES(TABLE(t ~)) BOOLEAN(OP_AND COMPARISON(OP_GE "
     "SELECT_NOTSELECT COLUMN(~ a) NUMERIC(1)) COMPARISON(OP_LT SELECT_NOTSELECT COLUMN(~ b) "
     "NUMERIC(2))) ~ ~)"},
    {"SELECT a FROM t WHERE a IN (KORAX.NULL, 'x', ?)",
     "SELECT(ALL VALUES(COLUMN(~ a)) TABLES(TABLE(t ~)) COMPARISON(OP_IN SELECT_NOTSELECT COLUMN(~ "
     "a) VALUES(NULL VALUES(STRING(x) VALUES(PARAMETER(Parameter Number: 1))))) ~ ~)"},
    {"INSERT INTO KORAX.t (KORAX.a, b) VALUES (1, NULL, ?, USER, 'x', {d '2001-01-31'}, -2.5)",
     "INSERT(TABLE(t ~) COLUMNS(COLUMN(~ a) COLUMNS(COLUMN(~ b))) VALUES(NUMERIC(1) VALUES(NULL "
     "VALUES(PARAMETER(Parameter Number: 1) VALUES(USER VALUES(STRING(x) VALUES(DATE(2001-01-31) "
     "VALUES(ALGEBRAIC(OP_NEG NUMERIC(2.5) ~)))))))))"},
    {"SELECT TRUE, FALSE FROM t",
     "SELECT(ALL VALUES(NUMERIC(1) VALUES(NUMERIC(0))) TABLES(TABLE(t ~)) ~ ~ ~)"},
    {"SELECT 1.2.3 FROM t", "ERR 11016 1.2."},
    {"SELECT a FROM t WHERE a = {fn CONCAT('a', b)} AND b = {fn PI()}",
     "SELECT(ALL VALUES(COLUMN(~ a)) TABLES(TABLE(t ~)) BOOLEAN(OP_AND COMPARISON(OP_EQ "
     "SELECT_NOTSELECT COLUMN(~ a) SCALAR(CONCAT VALUES(STRING(a) VALUES(COLUMN(~ b))))) "
     "COMPARISON(OP_EQ SELECT_NOTSELECT COLUMN(~ b) SCALAR(PI))) ~ ~)"},
    {"SELECT TOP 1.5 a FROM t", "ERR 11016 1.5"},
    {"SELECT a FROM t GROUP BY a, t.b",
     "SELECT(ALL VALUES(COLUMN(~ a)) TABLES(TABLE(t ~)) ~ GROUPBYCOLUMNS(COLUMN(~ a) "
     "GROUPBYCOLUMNS(COLUMN(t b))) ~)"},
    {"SELECT 'x' FROM t ORDER BY x.", "ERR 11015 <identifier>"},
    {"SELECT a FROM t, a INNER JOIN b INNER JOIN c ON b.x = c.x ON a.x = b.x",
     "SELECT(ALL VALUES(COLUMN(~ a)) TABLES(TABLE(t ~) TABLES(TABLE(a ~) TABLES(TABLE(b ~) "
     "TABLES(TABLE(c ~))))) ~ ~ ~)"},
    {"SELECT COUNT(a), MIN(a), MAX(a) FROM t",
     "SELECT(ALL VALUES(AGGREGATE(AGG_COUNT COLUMN(~ a)) VALUES(AGGREGATE(AGG_MIN COLUMN(~ a)) "
     "VALUES(AGGREGATE(AGG_MAX COLUMN(~ a))))) TABLES(TABLE(t ~)) ~ ~ ~)"},
    {"SELECT a FROM t WHERE a = 1 2", "ERR 11017 2"},
    {"SELECT a FROM t WHERE a = (SELECT b FROM u ORDER BY b)", "ERR 11015 )"},
    {"SELECT (a + 1) * 2 FROM t",
     "SELECT(ALL VALUES(ALGEBRAIC(OP_TIMES ALGEBRAIC(OP_PLUS COLUMN(~ a) NUMERIC(1)) NUMERIC(2))) "
     "TABLES(TABLE(t ~)) ~ ~ ~)"},
    {"SELECT a FROM t WHERE ((a = 1))",
     "SELECT(ALL VALUES(COLUMN(~ a)) TABLES(TABLE(t ~)) COMPARISON(OP_EQ SELECT_NOTSELECT COLUMN(~ "
     "a) NUMERIC(1)) ~ ~)"},
    {"SELECT a FROM t WHERE a BETWEEN 1 2", "ERR 11015 AND"},
};

// The SQL-92 forms are built from the nodes the escapes build: CASE,
// COALESCE and NULLIF as SCALARs, CAST as CONVERT, || as CONCAT, TRIM as
// LTRIM / RTRIM, SUBSTRING's keywords as its arguments, typed literals as
// DATE, TIME and TIMESTAMP nodes; LIKE .. ESCAPE and row limits as fields.
const Case kSqlForms[] = {
    {"SELECT CASE WHEN a = 1 THEN 'x' ELSE NULL END FROM t",
     "SELECT(ALL VALUES(SCALAR(CASE VALUES(COMPARISON(OP_EQ SELECT_NOTSELECT COLUMN(~ a) "
     "NUMERIC(1)) VALUES(STRING(x) VALUES(NULL))))) TABLES(TABLE(t ~)) ~ ~ ~)"},
    {"SELECT CASE a WHEN 1 THEN 2 END FROM t",
     "SELECT(ALL VALUES(SCALAR(CASE VALUES(COLUMN(~ a) VALUES(NUMERIC(1) VALUES(NUMERIC(2)))))) "
     "TABLES(TABLE(t ~)) ~ ~ ~)"},
    {"SELECT CAST(a AS VARCHAR(5)) || b FROM t",
     "SELECT(ALL VALUES(SCALAR(CONCAT VALUES(SCALAR(CONVERT VALUES(COLUMN(~ a) VALUES(COLUMN(~ "
     "SQL_VARCHAR)))) VALUES(COLUMN(~ b))))) TABLES(TABLE(t ~)) ~ ~ ~)"},
    {"SELECT TRIM(LEADING FROM a), SUBSTRING(a FROM 2) FROM t",
     "SELECT(ALL VALUES(SCALAR(LTRIM VALUES(COLUMN(~ a))) VALUES(SCALAR(SUBSTRING VALUES(COLUMN(~ "
     "a) VALUES(NUMERIC(2) VALUES(NUMERIC(65536))))))) TABLES(TABLE(t ~)) ~ ~ ~)"},
    {"SELECT UPPER(a), CURRENT_DATE FROM t WHERE d > DATE '2020-01-02'",
     "SELECT(ALL VALUES(SCALAR(UCASE VALUES(COLUMN(~ a))) VALUES(SCALAR(CURRENT_DATE))) "
     "TABLES(TABLE(t ~)) COMPARISON(OP_GT SELECT_NOTSELECT COLUMN(~ d) DATE(2020-01-02)) ~ ~)"},
    {"SELECT 1", "SELECT(ALL VALUES(NUMERIC(1)) ~ ~ ~ ~)"},
    {"SELECT a FROM t WHERE a LIKE 'x' ESCAPE", "ERR 11015 <escape character>"},
    {"SELECT CASE WHEN a = 1 THEN 2 FROM t", "ERR 11015 END"},
    {"SELECT CAST(a AS MONEY) FROM t", "ERR 11015 <data type>"},
    {"SELECT TRIM(TRAILING 'x' FROM a) FROM t",
     "SELECT(ALL VALUES(SCALAR(TRIM VALUES(COLUMN(~ a) VALUES(STRING(x) VALUES(NUMERIC(2)))))) "
     "TABLES(TABLE(t ~)) ~ ~ ~)"},
    {"SELECT TRIM('xy' FROM a) FROM t", "ERR 11059 TRIM"},
    {"SELECT a FROM t LIMIT x", "ERR 11017 x"},
    {"SELECT a FROM t OFFSET 1 ROWS FETCH FIRST 2 ROWS", "ERR 11015 ONLY"},
    // Words of the forms stay names where they are no form.
    {"SELECT case, date, cast FROM t",
     "SELECT(ALL VALUES(COLUMN(~ case) VALUES(COLUMN(~ date) VALUES(COLUMN(~ cast)))) "
     "TABLES(TABLE(t ~)) ~ ~ ~)"},
    {"SELECT case when FROM t", "SELECT(ALL VALUES(COLUMN(~ case) when) TABLES(TABLE(t ~)) ~ ~ ~)"},
};

// UPPER(a), for example, must give SCALAR(UCASE ..) just as {fn UCASE(a)} does, so later stages
// need no separate handling for the newer spelling. SUBSTRING(a FROM 2) has no length and receives
// 65536 as its third argument. The rows for ESCAPE, LIMIT and FETCH are refusals.
TEST(Parser, SqlFormsBuildTheNodesOfTheEscapes) {
  for (const Case& c : kSqlForms) {
    EXPECT_EQ(ParseShape(c.text), c.shape) << c.text;
  }
}

// Besides the node types, the rows fix how operators bind. In "EXISTS (..) AND NOT a LIKE 'x%' OR
// a IN (1, 2) AND b NOT BETWEEN 1 AND ?" the top node is OP_OR with an OP_AND on both sides, NOT
// covers just the LIKE, and the AND inside BETWEEN separates the bounds instead of joining
// conditions. HAVING leaves no trace in a shape.
TEST(Parser, StatementTable) {
  for (const Case& c : kStatements) {
    // ParseShape returns a std::string, so this compares contents and not pointers. A failing row
    // is reported with its text and the loop goes on.
    EXPECT_EQ(ParseShape(c.text), c.shape) << c.text;
  }
}

// A text that does not parse is recorded as a test failure with the error in the message, but the
// function still returns. Callers use the result without a null check, so pass only statements
// that are expected to parse.
std::unique_ptr<ParseTree> Parse(const std::string& text) {
  ErrorContext error;
  std::unique_ptr<ParseTree> tree;
  EXPECT_EQ(ParseStatement(error, nullptr, text.data(), text.size(), &tree), 0)
      << text << ": " << testing::Failure(error);
  return tree;
}

// The statement must be a SELECT, as the node is dereferenced without a check.
const SelectNode& Query(const ParseTree& tree) {
  return *tree.As<SelectNode>(tree.root().statement);
}

// Follows the next link position times, so 0 is the first table. There is no check for the end of
// the list: position must be below the number of tables. The order is that of the list, which a
// RIGHT JOIN makes different from the order in the text.
const TableNode& TableAt(const ParseTree& tree, NodeIndex tables, int position) {
  for (int i = 0; i < position; ++i) tables = tree.As<TablesNode>(tables)->next;
  return *tree.As<TableNode>(tree.As<TablesNode>(tables)->tableRef);
}

TEST(Parser, JoinsLinkTheRightSideToTheLeft) {
  auto tree = Parse("SELECT * FROM a LEFT OUTER JOIN b ON a.x = b.x, c");
  const NodeIndex from = Query(*tree).from;
  // kNoNode marks a table that is not the right side of a join, here the first one and, further
  // down, the one after the comma.
  EXPECT_EQ(TableAt(*tree, from, 0).joinLeft, kNoNode);
  const TableNode& b = TableAt(*tree, from, 1);
  // The link holds the index of a node in the TABLES list, not of the TABLE node it refers to.
  EXPECT_EQ(b.joinLeft, from);
  // 0 stands for an outer join, so unmatched rows of the left side are to be kept; an INNER JOIN
  // or a plain JOIN sets 1.
  EXPECT_EQ(b.innerJoin, 0u);
  EXPECT_NE(tree->As<ComparisonNode>(b.joinCondition), nullptr);
  EXPECT_EQ(TableAt(*tree, from, 2).joinLeft, kNoNode);

  // A right side that is itself a join: its first table takes the link.
  tree = Parse("SELECT * FROM a INNER JOIN b INNER JOIN c ON b.x = c.x ON a.x = b.x");
  // Here c joins b first and the pair then joins a. The list stays a, b, c: c links to b's list
  // node, and b, as the first table of the right side, links to a's.
  const NodeIndex chain = Query(*tree).from;
  const NodeIndex second = tree->As<TablesNode>(chain)->next;
  EXPECT_EQ(TableAt(*tree, chain, 1).joinLeft, chain);
  EXPECT_EQ(TableAt(*tree, chain, 2).joinLeft, second);
  EXPECT_EQ(TableAt(*tree, chain, 1).innerJoin, 1u);

  // A chain without parentheses is read from the left: each join's left
  // side is the join before it.
  tree = Parse("SELECT * FROM a JOIN b ON a.x = b.x LEFT JOIN c ON b.y = c.y");
  const NodeIndex deep = Query(*tree).from;
  EXPECT_EQ(TableAt(*tree, deep, 1).joinLeft, deep);
  EXPECT_EQ(TableAt(*tree, deep, 1).innerJoin, 1u);
  // The link goes to the first list node of the left side. For c that side is "a JOIN b", so the
  // link leads to a, although the condition names b.
  EXPECT_EQ(TableAt(*tree, deep, 2).joinLeft, deep);
  EXPECT_EQ(TableAt(*tree, deep, 2).innerJoin, 0u);

  // A RIGHT JOIN is the LEFT JOIN of its sides swapped; the text order stays.
  tree = Parse("SELECT * FROM a RIGHT OUTER JOIN b ON a.x = b.x");
  // After the swap the list is b, a: position 1 is a and links to b, as in "b LEFT JOIN a".
  const NodeIndex mirrored = Query(*tree).from;
  EXPECT_EQ(TableAt(*tree, mirrored, 1).joinLeft, mirrored);
  EXPECT_EQ(TableAt(*tree, mirrored, 1).innerJoin, 0u);
  // b comes first in the list but second in the text, so its written value must be the larger one.
  EXPECT_GT(TableAt(*tree, mirrored, 0).written, TableAt(*tree, mirrored, 1).written);

  // A cross join is a comma join, unless read inside another join: then it
  // holds on a condition that is always true, linked inside that join.
  tree = Parse("SELECT * FROM a CROSS JOIN b LEFT JOIN (c CROSS JOIN d) ON a.x = c.x");
  const NodeIndex crossed = Query(*tree).from;
  // The list is a, b, c, d; two next links from its head lead to c, the first table inside the
  // parentheses.
  const NodeIndex third = tree->As<TablesNode>(tree->As<TablesNode>(crossed)->next)->next;
  // b stands outside any other join, so it carries no condition, like a table after a comma.
  EXPECT_EQ(TableAt(*tree, crossed, 1).joinCondition, kNoNode);
  // The left side of this join is "a CROSS JOIN b", so c links to the node of a.
  EXPECT_EQ(TableAt(*tree, crossed, 2).joinLeft, crossed);
  EXPECT_EQ(TableAt(*tree, crossed, 3).joinLeft, third);
  EXPECT_EQ(TableAt(*tree, crossed, 3).innerJoin, 1u);
  // The condition that holds for all rows is a plain NUMERIC node; a null result would mean that
  // another node type, or none, was stored.
  EXPECT_NE(tree->As<NumericNode>(TableAt(*tree, crossed, 3).joinCondition), nullptr);

  // Both escape forms carry the same links.
  for (const char* text :
       {"SELECT * FROM {oj a LEFT OUTER JOIN b ON a.x = b.x}",
        "SELECT * FROM --(*vendor(Microsoft),product(ODBC) oj a LEFT OUTER JOIN b ON a.x = "
        "b.x*)--"}) {
    tree = Parse(text);
    // Query runs on the tree just assigned; an index kept from an earlier tree would mean nothing
    // here.
    EXPECT_EQ(TableAt(*tree, Query(*tree).from, 1).joinLeft, Query(*tree).from) << text;
  }
}

// The parameter chain in order, as "1 2 3".
std::string Parameters(const ParseTree& tree) {
  // Follows the links from the root instead of walking the statement, so a marker left over from
  // an abandoned attempt shows up as an extra or shifted number. A statement without markers gives
  // an empty string.
  std::string out;
  for (NodeIndex p = tree.root().firstParameter; p != kNoNode;
       p = tree.As<ParameterNode>(p)->nextParameter) {
    if (!out.empty()) out += " ";
    out += std::to_string(tree.As<ParameterNode>(p)->paramNumber);
  }
  return out;
}

TEST(Parser, AbandonedAlternativesLeaveNoParameters) {
  // Each text makes the parser try a production that reads a marker and then
  // fails: "(? + 1)" is first tried as a condition, "t.x" as "t.*".
  const struct {
    const char* text;
    const char* chain;
  } cases[] = {
      {"SELECT a FROM t WHERE (? + 1) > 2", "1"},
      {"SELECT a FROM t WHERE ((? * ?) + 1) > ? AND ? = (?)", "1 2 3 4 5"},
      {"SELECT ?, a FROM t WHERE a IN (?, ?)", "1 2 3"},
      {"UPDATE t SET a = ? WHERE (b = ?)", "1 2"},
  };
  // An abandoned attempt has to give back both its number and its place in the chain. If the first
  // try at "(? + 1) > 2" kept either, the result could read "2" or "1 2" instead of "1". The
  // second row nests the parentheses, so markers are met more than once, and still expects 1 to 5
  // in text order.
  for (const auto& c : cases) {
    auto tree = Parse(c.text);
    EXPECT_EQ(Parameters(*tree), c.chain) << c.text;
  }
}

TEST(Parser, QueryFieldsTheDumpLeavesOut) {
  auto tree = Parse("SELECT TOP 25 a FROM t GROUP BY a HAVING COUNT(*) > 1");
  EXPECT_EQ(Query(*tree).top, 25u);
  EXPECT_NE(tree->As<ComparisonNode>(Query(*tree).having), nullptr);
  // The root keeps the statement text as it was written, in the tree's own string pool.
  EXPECT_STREQ(tree->String(tree->root().sqlText),
               "SELECT TOP 25 a FROM t GROUP BY a HAVING COUNT(*) > 1");

  // The index may be given as INDEX and a number, in either case and with a leading zero, or as
  // the bare number. ALL and no index at all both store 0. 15 is the highest number accepted in
  // these tests: the statement table refuses 16 in both spellings.
  const struct {
    const char* text;
    uint16_t index;
  } reindex[] = {{"SP_REINDEX t INDEX3", 3}, {"SP_REINDEX t index15", 15},
                 {"SP_REINDEX t 7", 7},      {"SP_REINDEX t ALL", 0},
                 {"SP_REINDEX t", 0},        {"SP_REINDEX t INDEX03", 3}};
  for (const auto& r : reindex) {
    tree = Parse(r.text);
    EXPECT_EQ(tree->As<ReindexNode>(tree->root().statement)->indexNumber, r.index) << r.text;
  }
  // INDEX0 is refused, although the statement table accepts a bare 0 after the table name.
  EXPECT_EQ(ParseShape("SP_REINDEX t INDEX0"), "ERR 11056 INDEX0");
  EXPECT_EQ(ParseShape("SP_REINDEX t INDEX123"), "ERR 11056 INDEX123");

  // Literal attributes: long integers become doubles, decimals keep their
  // digits and get their canonical text.
  tree = Parse("SELECT 123456789, 1234567890, 007.250 FROM t");
  NodeIndex item = Query(*tree).selectList;
  // Rows stand in the order of the select list, because the loop below moves along both together.
  // The precision 6 of 007.250 counts its leading zeros, with three digits before the point and
  // three after.
  const struct {
    values::ValueType type;
    int16_t sqlType;
    uint32_t precision;
    int16_t scale;
    double value;
  } literals[] = {{values::TYPE_INTEGER, 4, 10, 0, 123456789.0},
                  {values::TYPE_DOUBLE, 8, 15, -1, 1234567890.0},
                  {values::TYPE_NUMERIC, 3, 6, 3, 7.25}};
  for (const auto& l : literals) {
    const ValuesNode* v = tree->As<ValuesNode>(item);
    const ParseNode& n = tree->node(v->expr);
    EXPECT_EQ(n.valueType, l.type);
    EXPECT_EQ(n.sqlType, l.sqlType);
    EXPECT_EQ(n.precision, l.precision);
    EXPECT_EQ(n.scale, l.scale);
    EXPECT_DOUBLE_EQ(n.As<NumericNode>()->number, l.value);
    // Moves to the next select item; the table must not have more rows than the statement has
    // items.
    item = v->next;
  }
  // Two next links lead to the third item. Its stored text loses the leading zeros but keeps the
  // final one, since the scale is 3.
  EXPECT_STREQ(
      tree->String(tree->node(tree->As<ValuesNode>(
                                      tree->As<ValuesNode>(
                                              tree->As<ValuesNode>(Query(*tree).selectList)->next)
                                          ->next)
                                  ->expr)
                       .As<NumericNode>()
                       ->text),
      "7.250");
}

TEST(Parser, GrantListLimits) {
  std::string commands = "GRANT SELECT";
  // Fourteen more make 15 commands, the longest list accepted.
  for (int i = 1; i < 15; ++i) commands += ", SELECT";
  // "GRANTREVOKE" has 11 letters; comparing just the start avoids spelling out the long list.
  EXPECT_EQ(ParseShape(commands + " ON t TO u").substr(0, 11), "GRANTREVOKE");
  // After the fifteenth command the parser no longer takes a comma, so it reports that it expected
  // ON.
  EXPECT_EQ(ParseShape(commands + ", SELECT ON t TO u"), "ERR 11015 ON");

  std::string users = "GRANT SELECT ON t TO u1";
  // u1 and the 39 names added here make 40 users, again the longest list accepted.
  for (int i = 2; i <= 40; ++i) users += ", u" + std::to_string(i);
  EXPECT_EQ(ParseShape(users).substr(0, 11), "GRANTREVOKE");
  // The end of the user list is also the end of the statement, so the excess shows as unexpected
  // text and the argument is the name u41. A comma with nothing behind it, tested next, fails as
  // an unexpected end instead.
  EXPECT_EQ(ParseShape(users + ", u41"), "ERR 11017 u41");
  EXPECT_EQ(ParseShape(users + ","), "ERR 11013");
}

TEST(Parser, NestingIsBounded) {
  // Deep nesting is refused before it can exhaust the stack; long flat
  // chains of AND, OR and list values are not nesting.
  std::string deep =
      "SELECT a FROM t WHERE " + std::string(300, '(') + "a = 1" + std::string(300, ')');
  // 300 open parentheses are over the limit and 100, tested below, are within it. The message has
  // no argument.
  EXPECT_EQ(ParseShape(deep), "ERR 11010");
  std::string sum = "SELECT a";
  // The sum has no parentheses, but every added operand puts the tree one level deeper on the
  // left, so it counts as nesting.
  for (int i = 0; i < 300; ++i) sum += " + a";
  EXPECT_EQ(ParseShape(sum + " FROM t"), "ERR 11010");
  std::string shallow =
      "SELECT a FROM t WHERE " + std::string(100, '(') + "a = 1" + std::string(100, ')');
  EXPECT_EQ(ParseShape(shallow).substr(0, 6), "SELECT");

  std::string chain = "SELECT a FROM t WHERE a = 0";
  std::string list = "SELECT a FROM t WHERE a IN (0";
  // Builds 5,000 comparisons and 5,000 list values. Odd numbers add an OR and even ones an AND, so
  // the chain goes back and forth between the two precedence levels instead of staying in one
  // loop.
  for (int i = 1; i < 5000; ++i) {
    chain += (i % 2 != 0 ? " OR a = " : " AND a = ") + std::to_string(i);
    list += ", " + std::to_string(i);
  }
  // The first six characters are enough to tell a tree from an error, whose text starts with ERR.
  EXPECT_EQ(ParseShape(chain).substr(0, 6), "SELECT");
  EXPECT_EQ(ParseShape(list + ")").substr(0, 6), "SELECT");
}

TEST(Parser, CommaAsDecimalSeparator) {
  std::string spaced, tight;
  {
    // The scope ends before the results are compared; the strings are declared outside it so that
    // they survive.
    const values::SeparatorScope comma(',');
    // The blank in front of the first comma ends the number 1, so that comma separates two values.
    // The second one follows a digit directly and makes 2,5 a single number.
    spaced = ParseShape("SELECT a FROM t WHERE a IN (1 , 2,5)");
    // Without blanks 1,2 is read as one number, and the comma after it cannot belong to the same
    // number.
    tight = ParseShape("SELECT a FROM t WHERE a IN (1,2,3)");
  }
  EXPECT_EQ(spaced,
            "SELECT(ALL VALUES(COLUMN(~ a)) TABLES(TABLE(t ~)) COMPARISON(OP_IN SELECT_NOTSELECT "
            "COLUMN(~ a) VALUES(NUMERIC(1) VALUES(NUMERIC(2,5)))) ~ ~)");
  EXPECT_EQ(tight, "ERR 11016 1,2,");
}

TEST(Parser, FailureLeavesNoTree) {
  ErrorContext error;
  // Starts with a real tree, so the null check below proves that a failure clears the caller's
  // pointer instead of leaving it alone.
  std::unique_ptr<ParseTree> tree = NewParseTree(nullptr);
  const std::string text = "SELECT a FROM t WHERE";
  EXPECT_EQ(ParseStatement(error, nullptr, text.data(), text.size(), &tree),
            resources::ERR_EXPECTEDOTHER);
  EXPECT_EQ(tree, nullptr);
  // Here the text ends where a condition should start, and the error names an expected identifier.
  // "WHERE a" in the statement table, cut off after its operand, is reported as an unexpected end.
  EXPECT_EQ(error.argument, "<identifier>");
  // The length bounds the text; a zero byte ends it early.
  const char embedded[] = "SELECT a FROM t\0 garbage";
  // Minus 1 leaves out the literal's own terminator, but the length still covers the inner zero
  // byte and the words behind it. Parsing succeeds only if those words are ignored.
  EXPECT_EQ(ParseStatement(error, nullptr, embedded, sizeof embedded - 1, &tree), 0);
  // 15 is the length of "SELECT a FROM t", so the WHERE clause lies outside the text.
  EXPECT_EQ(ParseStatement(error, nullptr, "SELECT a FROM t WHERE x = 1", 15, &tree), 0);
}

}  // namespace
}  // namespace sql
