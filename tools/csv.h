// Comma-separated values as dftool reads and writes them: fields separated
// by commas, records by LF or CR LF; a field holding a comma, a quote or a
// line break is quoted, with quotes inside doubled.
#pragma once

#include <cstdio>
#include <cstring>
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

// Buffered CSV output: fields are copied, checked and quoted in one pass
// into a buffer that is written out in large pieces.
class CsvWriter {
 public:
  explicit CsvWriter(std::FILE* out) : out_(out) {}
  CsvWriter(const CsvWriter&) = delete;
  CsvWriter& operator=(const CsvWriter&) = delete;
  // A field that may need quoting.
  void Field(const char* p, size_t n);
  // Bytes that never need quoting (numbers, dates, separators).
  void Raw(const char* p, size_t n) {
    Room(n);
    if (n > sizeof buf_) {
      if (std::fwrite(p, 1, n, out_) != n) failed_ = true;
      return;
    }
    std::memcpy(buf_ + used_, p, n);
    used_ += n;
  }
  void Put(char c) {
    Room(1);
    buf_[used_++] = c;
  }
  // Writes what is buffered; false when the output cannot be written.
  bool Flush();
  bool failed() const { return failed_; }

 private:
  void Room(size_t n) {
    if (used_ + n > sizeof buf_) Spill(n);
  }
  void Spill(size_t n);
  std::FILE* out_;
  bool failed_ = false;
  size_t used_ = 0;
  char buf_[1 << 17];
};

}  // namespace dftool
