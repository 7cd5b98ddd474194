/*
 * Feeds each table's definition and rows to dftool as numbered files in the database directory,
 * one shell command at a time. The first command that fails ends the work, and its text and output
 * become the result, so an empty string means success. The collating table comes last, after the
 * imports.
 */
#include "tests/support/made_database.h"

#include <cstdio>
#include <fstream>

namespace test_support {

namespace {

std::string Quote(const std::string& text) { return "'" + text + "'"; }

// Runs a shell command; "" when it succeeds, else the command and what it
// printed.
std::string Run(const std::string& command) {
  std::string out;
  FILE* p = popen((command + " 2>&1").c_str(), "r");
  if (p == nullptr) return "cannot run " + command;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
  return pclose(p) == 0 ? "" : command + ": " + out;
}

}  // namespace

std::string MakeTables(const std::string& dftool, const std::string& dir,
                       const std::vector<TableSource>& tables, const std::string& collate) {
  const std::string tool = Quote(dftool) + " ";
  int n = 0;
  for (const TableSource& t : tables) {
    const std::string base = dir + "/table" + std::to_string(n++);
    if (!t.definition.empty()) {
      // The unnamed stream closes at the end of this statement, so the file is complete before
      // dftool reads it.
      std::ofstream(base + ".def", std::ios::binary) << t.definition;
      if (std::string e = Run(tool + "create " + Quote(dir) + " " + Quote(base + ".def"));
          !e.empty())
        return e;
    }
    if (t.rows.empty()) continue;
    std::string name = t.name;
    // For "TABLE PARTS" and a newline, the newline is at 11, so 11 - 6 = 5 characters give PARTS.
    if (name.empty() && t.definition.rfind("TABLE ", 0) == 0)
      name = t.definition.substr(6, t.definition.find('\n') - 6);
    std::ofstream(base + ".csv", std::ios::binary) << t.rows;
    if (std::string e =
            Run(tool + "import " + Quote(dir) + " " + Quote(name) + " " + Quote(base + ".csv"));
        !e.empty())
      return e;
  }
  if (!collate.empty()) {
    std::ofstream(dir + "/collate.cfg", std::ios::binary) << collate;
    return "";
  }
  return Run(tool + "collate " + Quote(dir));
}

}  // namespace test_support
