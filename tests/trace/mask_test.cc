// Passwords are masked before connection strings and statement texts reach
// the trace.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "trace/trace.h"

namespace {

// Checks that passwords are replaced by four asterisks, whatever their length, while the text
// around them stays as it was. The first two tests call the masking functions directly and compare
// the returned strings; the last one sends texts through the trace functions into a sink to show
// that masking happens on that path too. A length of -3 means that the text ends at its
// terminating zero.
struct MaskCase {
  const char* input;
  const char* expected;
};

// The keyword must be whole and stand at the start of an entry, in upper or lower case, so PWDX,
// XPWD and the PWD in UID=PWD=p are left alone. A braced password ends at its closing brace, with
// }} counting as part of it, and without a closing brace the rest of the string is masked. A
// semicolon inside another value's braces still starts an entry: UID={;PWD=secret} loses its
// password and the brace.
TEST(TraceMask, ConnectionStrings) {
  const std::vector<MaskCase> cases = {
      {"DSN=sales;UID=admin;PWD=secret", "DSN=sales;UID=admin;PWD=****"},
      {"PWD=secret;DSN=sales", "PWD=****;DSN=sales"},
      {"dsn=x;pwd=secret;", "dsn=x;pwd=****;"},
      {"DSN=x; Password = s3;UID=u", "DSN=x; Password =****;UID=u"},
      {"DSN=x;PWD={a;b}}c};UID=u", "DSN=x;PWD=****;UID=u"},
      {"DSN=x;PWD={unterminated;UID=u", "DSN=x;PWD=****"},
      {"DSN=x;PWD=;UID=u", "DSN=x;PWD=****;UID=u"},
      {"DSN=x;PWDX=visible;XPWD=visible", "DSN=x;PWDX=visible;XPWD=visible"},
      {"DSN=x;DBQ={/data/a;b};PWD=p", "DSN=x;DBQ={/data/a;b};PWD=****"},
      {"UID={;PWD=secret}", "UID={;PWD=****"},
      {"DSN=x;garbage;PWD=p", "DSN=x;garbage;PWD=****"},
      {"DSN=x;UID=PWD=p", "DSN=x;UID=PWD=p"},
      {"", ""},
  };
  for (const MaskCase& c : cases) {
    EXPECT_EQ(trace::MaskConnectionString(c.input, -3), c.expected) << c.input;
  }
  // Ten characters cover just PWD=secret, so the DSN entry is not in the result.
  EXPECT_EQ(trace::MaskConnectionString("PWD=secret;DSN=x", 10), "PWD=****");
  EXPECT_EQ(trace::MaskConnectionString(nullptr, -3), "");
  EXPECT_EQ(trace::MaskConnectionString("PWD=x", -1), "");
}

// Where the user name cannot be told apart clearly, more is masked. In 'bob''pw' the doubled quote
// joins both parts into one literal, so all of it goes, and an opening parenthesis hides
// everything after it. Names inside quotes or within longer words do not count as the statement.
TEST(TraceMask, UserStatements) {
  // Everything after the user name is the password.
  const std::vector<MaskCase> cases = {
      {"SP_ADDUSER 'bob' 'secret'", "SP_ADDUSER 'bob' ****"},
      {"  sp_alteruser 'bob' 'new''pw'", "  sp_alteruser 'bob' ****"},
      {"SP_ADDUSER 'it''s me' 'pw'", "SP_ADDUSER 'it''s me' ****"},
      {"SP_ADDUSER 'bob' ''", "SP_ADDUSER 'bob' ****"},
      {"SP_ADDUSER 'bob', 'pw'", "SP_ADDUSER 'bob'****"},
      {"SP_ADDUSER('bob','pw')", "SP_ADDUSER(****"},
      {"SP_ADDUSER bob secret", "SP_ADDUSER bob ****"},
      {"SP_ADDUSER\t\"bob\"\n\"pw\"", "SP_ADDUSER\t\"bob\"\n****"},
      {"SP_ADDUSER 'bob' 'unterminated", "SP_ADDUSER 'bob' ****"},
      {"SP_ADDUSER 'bob pw", "SP_ADDUSER ****"},
      {"SP_ADDUSER'bob''pw'", "SP_ADDUSER****"},
      {"SP_ADDUSER'bob' 'pw'", "SP_ADDUSER'bob' ****"},
      {"SELECT 1; SP_ADDUSER 'bob' 'pw'", "SELECT 1; SP_ADDUSER 'bob' ****"},
      // Nothing to hide.
      {"SP_ADDUSER 'bob'", "SP_ADDUSER 'bob'"},
      {"SP_ADDUSER 'bob'  ", "SP_ADDUSER 'bob'  "},
      {"SP_DROPUSER 'bob'", "SP_DROPUSER 'bob'"},
      {"GRANT SP_ADDUSER, SP_ALTERUSER ON ALL TO PUBLIC",
       "GRANT SP_ADDUSER, SP_ALTERUSER ON ALL TO PUBLIC"},
      {"SELECT 'SP_ADDUSER a b' FROM t", "SELECT 'SP_ADDUSER a b' FROM t"},
      {"SELECT \"SP_ADDUSER\" FROM t", "SELECT \"SP_ADDUSER\" FROM t"},
      {"SELECT SP_ADDUSERX FROM t WHERE a = 'x'", "SELECT SP_ADDUSERX FROM t WHERE a = 'x'"},
      {"select * from t", "select * from t"},
      {"", ""},
  };
  for (const MaskCase& c : cases) {
    EXPECT_EQ(trace::MaskStatementText(c.input, -3), c.expected) << c.input;
  }
  // The first 14 characters end right after 'a', so no password is left to mask.
  EXPECT_EQ(trace::MaskStatementText("SP_ADDUSER 'a' 'b' and more", 14), "SP_ADDUSER 'a'");
  EXPECT_EQ(trace::MaskStatementText(nullptr, -3), "");
}

void Capture(void* context, const char* text, size_t length) {
  static_cast<std::string*>(context)->append(text, length);
}

TEST(TraceMask, TracedTextsAreMasked) {
  std::string out;
  // There is no fixture here, so the sink is set and cleared by hand. It points to a local string
  // and must be cleared before the test returns.
  trace::SetTestSink(&Capture, &out);
  trace::ConnectionStringText("DSN=x;PWD=topsecret", -3, 1);
  trace::StatementText("SP_ALTERUSER 'u' 'topsecret'", -3, 1);
  // The trace shows the null marker here, whereas MaskStatementText returns an empty string for
  // null.
  trace::StatementText(nullptr, -3, 1);
  trace::SetTestSink(nullptr, nullptr);
  EXPECT_EQ(out, "    DSN=x;PWD=****\n    SP_ALTERUSER 'u' ****\n    << NULL >>\n");
}

}  // namespace
