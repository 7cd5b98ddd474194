// Comma-separated values as dftool reads and writes them: fields separated
// by commas, records by LF or CR LF; a field holding a comma, a quote or a
// line break is quoted, with quotes inside doubled.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace dftool {

class CsvReader {
 public:
  explicit CsvReader(std::FILE* in) : in_(in) {}
  // Reads the next record into *fields (the strings are reused). Returns
  // false at the end of input or on an error (error() tells which).
  bool Next(std::vector<std::string>* fields, size_t* count);
  // Line on which the last record started (from 1).
  long line() const { return recordLine_; }
  const std::string& error() const { return error_; }

 private:
  int Get();
  std::FILE* in_;
  long lineNo_ = 1, recordLine_ = 0;
  std::string error_;
  char buf_[1 << 16];
  size_t pos_ = 0, len_ = 0;
};

// Appends one field to `out`, quoted when needed.
void CsvField(std::string_view value, std::string* out);

}  // namespace dftool
