// The XML model of the security file: the writer's exact text, reading back
// what it writes, and the reading rules existing files depend on.
#include <gtest/gtest.h>

#include <string>

#include "security/security.h"

namespace {

using security::CXMLAttribute;
using security::CXMLElement;

CXMLElement* Element(const char* tag,
                     std::initializer_list<std::pair<const char*, const char*>> attributes) {
  auto* element = new CXMLElement();
  element->SetName(tag);
  for (const auto& [name, value] : attributes) element->SetAttribute(name, value);
  return element;
}

// Same tags, attributes in the same order, same ids, same children.
void ExpectSameTree(const CXMLElement& a, const CXMLElement& b, const std::string& where) {
  ASSERT_EQ(a.Name(), b.Name()) << where;
  EXPECT_EQ(a.GetId(), b.GetId()) << where;
  ASSERT_EQ(a.AttributeCount(), b.AttributeCount()) << where;
  for (int i = 0; i < a.AttributeCount(); ++i) {
    EXPECT_EQ(a.AttributeAt(i)->Name(), b.AttributeAt(i)->Name()) << where;
    EXPECT_EQ(a.AttributeAt(i)->Value(), b.AttributeAt(i)->Value()) << where;
  }
  ASSERT_EQ(a.ChildCount(), b.ChildCount()) << where;
  for (int i = 0; i < a.ChildCount(); ++i) {
    ExpectSameTree(*a.ChildAt(i), *b.ChildAt(i), where + "/" + std::string(a.ChildAt(i)->Name()));
  }
}

TEST(XmlWrite, ElementWithoutChildrenClosesItselfAndIsFollowedByABlank) {
  CXMLElement* user = Element("User", {{"Name", "ADMIN"}, {"Password", "X"}});
  EXPECT_EQ(user->ToString(), "<User Name=\"ADMIN\" Password=\"X\"/> ");
  CXMLAttribute attribute;
  attribute.SetName("Name");
  attribute.SetValue("a b");
  EXPECT_EQ(attribute.ToString(), "Name=\"a b\"");

  CXMLElement root;
  root.SetName("Velmora");
  root.SetAttribute("EncryptionType", "0");
  root.AddChild(user);
  CXMLElement* action = Element("Action", {{"Type", "GRANT"}});
  action->AddChild(Element("Right", {{"Name", "SELECT"}}));
  user->AddChild(action);
  CXMLElement bare;
  bare.SetName("Table");
  EXPECT_EQ(bare.ToString(), "<Table /> ") << "readable again without attributes";
  EXPECT_EQ(root.ToString(),
            "<Velmora EncryptionType=\"0\"><User Name=\"ADMIN\" Password=\"X\"><Action "
            "Type=\"GRANT\"><Right Name=\"SELECT\"/> </Action> </User> </Velmora> ");
}

TEST(XmlWrite, DocumentReadsBackToTheSameTree) {
  // Enough children to grow the child array past its first and second sizes.
  CXMLElement root;
  root.SetName("Velmora");
  root.SetAttribute("EncryptionType", "0");
  root.SetAttribute("DataFormat", "1");
  for (int i = 0; i < 60; ++i) {
    std::string name = "U" + std::to_string(i);
    CXMLElement* user = Element("User", {{"Name", name.c_str()}, {"Password", ""}});
    if (i % 7 == 0) {
      CXMLElement* action = Element("Action", {{"Type", "REVOKE"}, {"When", "1700000000"}});
      action->AddChild(Element("Right", {{"Name", "SELECT"}}));
      CXMLElement* table = Element("Table", {{"Name", "ORDERS"}});
      table->AddChild(Element("Column", {{"Name", "A"}}));
      table->AddChild(Element("Column", {{"Name", "B"}}));
      action->AddChild(table);
      user->AddChild(action);
    }
    root.AddChild(user);
  }
  // Elements without attributes, with and without children.
  CXMLElement* bare = Element("Bare", {});
  bare->AddChild(Element("Empty", {}));
  root.AddChild(bare);
  const std::string text = root.ToString();

  CXMLElement read;
  EXPECT_EQ(read.Parse(text, 0), static_cast<int>(text.size()) - 1);  // before the final blank
  ExpectSameTree(root, read, "Velmora");
  for (int i = 0; i < read.ChildCount(); ++i) EXPECT_EQ(read.ChildAt(i)->GetId(), i + 1);
  EXPECT_EQ(read.ToString(), text);

  CXMLElement copy(read);
  ExpectSameTree(read, copy, "copy");
  copy.RemoveChild(1);
  EXPECT_EQ(read.ChildCount(), 61);  // deep: the original keeps its children
}

TEST(XmlModel, RemovedChildLeavesOtherIdsAndIsNeverReused) {
  CXMLElement root;
  root.SetName("R");
  for (int i = 0; i < 3; ++i) EXPECT_EQ(root.AddChild(Element("C", {})), i + 1);
  EXPECT_TRUE(root.RemoveChild(2));
  EXPECT_FALSE(root.RemoveChild(2));
  ASSERT_EQ(root.ChildCount(), 2);
  EXPECT_EQ(root.ChildAt(0)->GetId(), 1);
  EXPECT_EQ(root.ChildAt(1)->GetId(), 3);
  EXPECT_EQ(root.AddChild(Element("C", {})), 4);
}

TEST(XmlModel, LookupsUseExactNames) {
  CXMLElement root;
  std::string text = "<R a=\"1\" A=\"2\"><User n=\"1\"/> <user n=\"2\"/> <User n=\"3\"/> </R>";
  ASSERT_GT(root.Parse(text, 0), 0);
  EXPECT_STREQ(root.GetAttribute("A")->GetValue(), "2");
  EXPECT_EQ(root.GetAttribute("b"), nullptr);
  EXPECT_EQ(root.CountChildren("User"), 2);
  auto users = root.GetChildren("User");
  ASSERT_EQ(users.size(), 2u);
  EXPECT_STREQ(users[1]->GetAttribute("n")->GetValue(), "3");
  // Reading again replaces what was read before.
  root.SetId(7);
  ASSERT_GT(root.Parse("<S b=\"1\"><User n=\"4\"/> </S>", 0), 0);
  EXPECT_EQ(root.Name(), "S");
  EXPECT_EQ(root.AttributeCount(), 1);
  EXPECT_EQ(root.CountChildren("User"), 1);
  EXPECT_EQ(root.ChildAt(0)->GetId(), 1);
  EXPECT_EQ(root.GetId(), 7);
  CXMLAttribute empty;
  EXPECT_STREQ(empty.GetName(), "");
  EXPECT_STREQ(empty.GetValue(), "");
}

TEST(XmlRead, AcceptedForms) {
  struct Case {
    const char* text;
    int end;  // position after the element
    const char* firstAttributeName;
    int children;
  };
  const Case cases[] = {
      {"<T a=\"1\"/>", 10, "a", 0},
      {"<T a=\"1\" />", 11, "a", 0},     // blank before "/>"
      {"<T a=\"1\" ></T>", 14, "a", 0},  // blank before ">"
      {"<T a =\"1\"/>", 11, "a ", 0},    // a blank before "=" stays in the name
      {"<T  a=\"1\"/>", 11, " a", 0},    // so does a second blank after the tag
      {"<T a=\"x>y/\"/>", 13, "a", 0},   // ">" and "/" inside a value
      {"<T a=\"1\"> junk <C b=\"2\"/> text </T> ", 35, "a", 1},
      {"<T a=\"1\"><C b=\"2\"><D c=\"3\"/> </C> </T>", 38, "a", 1},
      {"<T a=\"1\"/>trailing", 10, "a", 0},
  };
  for (const Case& c : cases) {
    CXMLElement element;
    EXPECT_EQ(element.Parse(c.text, 0), c.end) << c.text;
    ASSERT_GE(element.AttributeCount(), 1) << c.text;
    EXPECT_EQ(element.AttributeAt(0)->Name(), c.firstAttributeName) << c.text;
    EXPECT_EQ(element.ChildCount(), c.children) << c.text;
  }
}

TEST(XmlRead, ScanResumesOneCharacterAfterAChild) {
  // The writer puts a blank after every element; without it, the "<" of the
  // next sibling is stepped over and that sibling's text is skipped.
  CXMLElement element;
  ASSERT_GT(element.Parse("<T a=\"1\"><C b=\"1\"/><C b=\"2\"/> <C b=\"3\"/> </T>", 0), 0);
  ASSERT_EQ(element.ChildCount(), 2);
  EXPECT_STREQ(element.ChildAt(1)->GetAttribute("b")->GetValue(), "3");
}

TEST(XmlRead, MalformedInputFailsWithMinusOne) {
  // Nesting is bounded, so a deep document fails instead of exhausting the
  // stack.
  std::string deep;
  for (int i = 0; i < 100000; ++i) deep += "<E a=\"1\">";
  for (int i = 0; i < 100000; ++i) deep += "</E>";
  const std::string cases[] = {
      "",
      "T a=\"1\"/>",
      "<",
      "<T>",  // a name is only taken at a blank
      "<T/>",
      "<T a=\"1\"",                // no end of the start tag
      "<T a=\"1/>",                // no closing quote
      "<T a=1/>",                  // no quote after "="
      "<T a=\"1\">",               // no end tag
      "<T a=\"1\"><C b=\"2\"/> ",  // no end tag after a child
      "<T a=\"1\"></X>",           // another element's end tag starts a child that never ends
      "<T a=\"1\"><C b=\"2></T>",  // a child that fails fails the element
      "<T a=\"1\"></T",
      deep,
  };
  for (const std::string& text : cases) {
    CXMLElement element;
    EXPECT_EQ(element.Parse(text, 0), -1) << text;
  }
  CXMLElement element;
  EXPECT_EQ(element.Parse("<T a=\"1\"/>", -1), -1);
  EXPECT_EQ(element.Parse("<T a=\"1\"/>", 99), -1);
  CXMLAttribute attribute;
  EXPECT_EQ(attribute.Parse("a=\"1\"", 6), -1);
  EXPECT_EQ(attribute.Parse("a=\"1\"", 0), 5);
}

}  // namespace
