/*
 * Reads CSV records from a stdio stream and quotes fields for output. Next runs a small state
 * machine over the characters that Get serves from a block buffer, filling the caller's strings in
 * place and keeping line numbers for error texts; CsvField is the writing counterpart.
 */
#include "tools/csv.h"

namespace dftool {

int CsvReader::Get() {
  if (pos_ == len_) {
    len_ = std::fread(buf_, 1, sizeof buf_, in_);
    pos_ = 0;
    if (len_ == 0) return EOF;
  }
  // The cast makes a 0xFF byte come back as 255, so it can't be mistaken for EOF.
  return static_cast<unsigned char>(buf_[pos_++]);
}

bool CsvReader::Next(std::vector<std::string>* fields, size_t* count) {
  *count = 0;
  int c = Get();
  if (c == EOF) return false;
  recordLine_ = lineNo_;
  auto field = [&]() -> std::string& {
    // Strings past *count are leftovers of earlier records, so callers must go by count, not
    // fields->size().
    if (*count == fields->size()) fields->emplace_back();
    std::string& f = (*fields)[(*count)++];
    f.clear();
    return f;
  };
  std::string* cur = &field();
  bool quoted = false, wasQuoted = false;
  for (;; c = Get()) {
    if (quoted) {
      if (c == EOF) {
        error_ = "line " + std::to_string(recordLine_) + ": quoted field not closed";
        return false;
      }
      if (c == '"') {
        int d = Get();
        if (d == '"') {
          cur->push_back('"');
          continue;
        }
        quoted = false;
        c = d;  // fall through to the unquoted handling of what follows
      } else {
        if (c == '\n') ++lineNo_;
        cur->push_back(static_cast<char>(c));
        continue;
      }
    }
    if (c == EOF || c == '\n') {
      if (c == '\n') ++lineNo_;
      // Drops the CR of a CR LF, but keeps one that was inside the quotes.
      if (!cur->empty() && cur->back() == '\r' && !wasQuoted) cur->pop_back();
      return true;
    }
    if (c == '\r' && wasQuoted) continue;  // CR of a CR LF after a closing quote
    if (c == ',') {
      cur = &field();
      wasQuoted = false;
      continue;
    }
    // A quote opens a quoted field only at its start; in ab"c it is plain text.
    if (c == '"' && cur->empty() && !wasQuoted) {
      quoted = wasQuoted = true;
      continue;
    }
    if (wasQuoted) {
      error_ = "line " + std::to_string(lineNo_) + ": text after a closing quote";
      return false;
    }
    cur->push_back(static_cast<char>(c));
  }
}

void CsvField(std::string_view value, std::string* out) {
  if (value.find_first_of(",\"\r\n") == std::string_view::npos) {
    out->append(value);
    return;
  }
  out->push_back('"');
  for (char c : value) {
    if (c == '"') out->push_back('"');
    out->push_back(c);
  }
  out->push_back('"');
}

}  // namespace dftool
