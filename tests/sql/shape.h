// Test helper: the outcome of parsing one statement as one line of text.
// A tree is shown through the trace dump with the type lines left out,
// "NODE_TYPE_" dropped, each node's deeper lines in parentheses and
// "<< NULL >>" as "~"; a failure as "ERR <id> <argument>".
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "sql/internal.h"
#include "sql/sql.h"
#include "trace/trace.h"

namespace sql::testing {

class Capture {
 public:
  Capture() { trace::SetTestSink(&Capture::Append, this); }
  ~Capture() { trace::SetTestSink(nullptr, nullptr); }
  const std::string& text() const { return text_; }

 private:
  static void Append(void* self, const char* text, size_t length) {
    static_cast<Capture*>(self)->text_.append(text, length);
  }
  std::string text_;
};

// The dump of a subtree folded into one line as described above.
inline std::string Fold(const std::string& dump) {
  struct Line {
    size_t indent;
    std::string text;
  };
  std::vector<Line> lines;
  size_t at = 0;
  while (at < dump.size()) {
    size_t end = dump.find('\n', at);
    if (end == std::string::npos) end = dump.size();
    std::string line = dump.substr(at, end - at);
    at = end + 1;
    size_t indent = line.find_first_not_of(' ');
    if (indent == std::string::npos) continue;
    std::string text = line.substr(indent);
    if (text.rfind("Data Type: ", 0) == 0 || text.rfind("SQL Type: ", 0) == 0 ||
        text.rfind("Precision: ", 0) == 0 || text.rfind("Scale: ", 0) == 0) {
      continue;
    }
    if (text.rfind("NODE_TYPE_", 0) == 0) text = text.substr(10);
    if (text == "<< NULL >>") text = "~";
    lines.push_back({indent, text});
  }
  std::string out;
  std::vector<size_t> open;
  for (size_t i = 0; i < lines.size(); ++i) {
    while (!open.empty() && lines[i].indent <= open.back()) {
      out += ")";
      open.pop_back();
    }
    if (!out.empty() && out.back() != '(') out += " ";
    out += lines[i].text;
    if (i + 1 < lines.size() && lines[i + 1].indent > lines[i].indent) {
      out += "(";
      open.push_back(lines[i].indent);
    }
  }
  while (!open.empty()) {
    out += ")";
    open.pop_back();
  }
  return out;
}

inline std::string TreeShape(const ParseTree& tree, NodeIndex node = 0) {
  Capture capture;
  TraceTree(tree, node, 0);
  return Fold(capture.text());
}

inline std::string Failure(const ErrorContext& error) {
  std::string out = "ERR " + std::to_string(error.id);
  if (!error.argument.empty()) out += " " + error.argument;
  return out;
}

// The statement's tree below the root, or its failure.
inline std::string ParseShape(const std::string& text) {
  ErrorContext error;
  std::unique_ptr<ParseTree> tree;
  if (ParseStatement(error, nullptr, text.data(), text.size(), &tree) != 0) return Failure(error);
  return TreeShape(*tree, tree->root().statement);
}

}  // namespace sql::testing
