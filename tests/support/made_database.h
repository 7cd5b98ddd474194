// DataFlex databases made for a test with dftool, from table definitions
// and CSV rows.
#pragma once

#include <string>
#include <vector>

namespace test_support {

// One table: its definition in dftool's format (created when not empty) and
// CSV rows whose header line names the columns (imported when not empty)
// into the table `name`, or the one the definition's TABLE line names.
struct TableSource {
  std::string definition;
  std::string rows;
  std::string name;
};

// Makes the tables in the existing directory `dir` with the dftool at
// `dftool`, in order, then the collating table: `collate` written as
// collate.cfg, or dftool's standard one when it is empty. Returns "" when
// all went well, else the command that failed with its output.
std::string MakeTables(const std::string& dftool, const std::string& dir,
                       const std::vector<TableSource>& tables, const std::string& collate = "");

}  // namespace test_support
