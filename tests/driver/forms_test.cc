// The SQL that tools and people write beside the driver's own dialect: each
// form as a statement with the rows it gives (columns joined by "|") or the
// SQLSTATE it is refused with, on the project's sample database.
#include "query_lab.h"

namespace {

struct Form {
  const char* statement;
  std::vector<std::string> rows;  // in delivery order
  const char* state = nullptr;    // refused with this SQLSTATE instead
};

class Forms : public QueryTest {
 protected:
  void Check(const std::vector<Form>& forms) {
    for (const Form& f : forms) {
      SCOPED_TRACE(f.statement);
      if (f.state == nullptr) {
        EXPECT_EQ(Query(f.statement), f.rows);
        continue;
      }
      EXPECT_EQ(SQLExecDirect(stmt_, (SQLCHAR*)f.statement, SQL_NTS), SQL_ERROR);
      EXPECT_EQ(Diag(SQL_HANDLE_STMT, stmt_).state, f.state) << State(SQL_HANDLE_STMT, stmt_);
      SQLFreeStmt(stmt_, SQL_CLOSE);
    }
  }
};

TEST_F(Forms, StatementEdges) {
  Check({
      {"SELECT CUSTOMER_ID FROM CUSTOMER WHERE CUSTOMER_ID = 100;", {"100"}},
      {"SELECT CUSTOMER_ID FROM CUSTOMER WHERE CUSTOMER_ID = 100 ; ", {"100"}},
      {"SELECT 1; SELECT 2", {}, "42000"},
      {"SELECT [NAME] FROM CUSTOMER", {}, "42000"},
      {"SELECT `NAME` FROM `CUSTOMER`", {}, "42000"},
      // Without FROM: one row of no table.
      {"SELECT 1", {"1"}},
      {"SELECT 1 + 2, 'x' AS y", {"3|x"}},
      {"SELECT COUNT(*)", {"1"}},
      {"SELECT 1 WHERE 1 = 0", {}},
      {"SELECT *", {}, "42000"},
      // LIMIT, OFFSET and FETCH beside TOP, streamed and sorted.
      {"SELECT CUSTOMER_ID FROM CUSTOMER LIMIT 2", {"100", "101"}},
      {"SELECT CUSTOMER_ID FROM CUSTOMER LIMIT 2 OFFSET 3", {"103", "104"}},
      {"SELECT CUSTOMER_ID FROM CUSTOMER ORDER BY CUSTOMER_ID DESC LIMIT 2 OFFSET 1",
       {"128", "127"}},
      {"SELECT CUSTOMER_ID FROM CUSTOMER ORDER BY CUSTOMER_ID DESC OFFSET 28 ROWS", {"101", "100"}},
      {"SELECT CUSTOMER_ID FROM CUSTOMER OFFSET 1 ROW FETCH NEXT 1 ROW ONLY", {"101"}},
      {"SELECT CUSTOMER_ID FROM CUSTOMER ORDER BY 1 FETCH FIRST 2 ROWS ONLY", {"100", "101"}},
      {"SELECT TOP 3 CUSTOMER_ID FROM CUSTOMER LIMIT 5", {"100", "101", "102"}},
      {"SELECT CUSTOMER_ID FROM CUSTOMER LIMIT 0", {}},
      {"SELECT COUNT(*) FROM CUSTOMER LIMIT 0", {}},
      {"SELECT CUSTOMER_ID FROM CUSTOMER OFFSET 40 ROWS", {}},
      {"SELECT DISTINCT COUNTRY FROM CUSTOMER ORDER BY COUNTRY LIMIT 2 OFFSET 1", {"DE", "DK"}},
      {"SELECT CUSTOMER_ID FROM CUSTOMER WHERE CUSTOMER_ID IN "
       "(SELECT CUSTOMER_ID FROM ORDERS LIMIT 1)",
       {"118"}},
      // A name before LIMIT is no alias of it; LIMIT without a count is one.
      {"SELECT CUSTOMER_ID FROM CUSTOMER limit WHERE limit.CUSTOMER_ID = 100", {"100"}},
      {"SELECT CUSTOMER_ID FROM CUSTOMER LIMIT -1", {}, "42000"},
  });
}

}  // namespace
