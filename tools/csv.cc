/*
 * Turns a stream into CSV records one byte at a time and writes fields back with quotes where they
 * need them. Reading goes through a buffer refilled on demand, and a line counter runs along for
 * error messages. Writing collects fields in a buffer that is spilled when the next piece might
 * not fit. A write error is remembered rather than returned at once, so a caller must end with
 * Flush to learn of it and to get the last bytes out.
 */
#include "tools/csv.h"

namespace dftool {

int CsvReader::Get() {
  if (pos_ == len_) {
    len_ = std::fread(buf_, 1, sizeof buf_, in_);
    pos_ = 0;
    if (len_ == 0) return EOF;
  }
  return static_cast<unsigned char>(buf_[pos_++]);
}

// The end of input and an error both return false; only the error text tells them apart. A last
// record without a line break is still returned, and an empty line is one empty field.
bool CsvReader::Next(std::vector<std::string>* fields, size_t* count) {
  *count = 0;
  int c = Get();
  if (c == EOF) return false;
  recordLine_ = lineNo_;
  // Strings of earlier records are cleared and reused, so *count, not the size of the vector, says
  // how many fields are valid.
  auto field = [&]() -> std::string& {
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
        // One byte is read ahead: a second quote stands for a literal one, as in "a""b" for a"b,
        // and anything else ends the quoted part.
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
      if (!cur->empty() && cur->back() == '\r' && !wasQuoted) cur->pop_back();
      return true;
    }
    if (c == '\r' && wasQuoted) continue;  // CR of a CR LF after a closing quote
    if (c == ',') {
      cur = &field();
      wasQuoted = false;
      continue;
    }
    // A quote opens a quoted field only as its first character; later in an unquoted field it is
    // plain text.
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

namespace {
// Bytes that make a field need quotes.
struct Specials {
  bool at[256] = {};
  constexpr Specials() { at[','] = at['"'] = at['\r'] = at['\n'] = true; }
};
constexpr Specials kSpecials;
}  // namespace

void CsvWriter::Field(const char* p, size_t n) {
  // Worst case: each byte is a quote and doubled, plus the two outer quotes. Three bytes a"b need
  // 6 of the 8 reserved.
  Room(2 * n + 2);
  if (2 * n + 2 > sizeof buf_) {  // larger than the buffer: quote it on the side
    std::string quoted;
    CsvField(std::string_view(p, n), &quoted);
    // Room has emptied the buffer by now, so writing directly keeps the order of the output.
    if (std::fwrite(quoted.data(), 1, quoted.size(), out_) != quoted.size()) failed_ = true;
    return;
  }
  char* const start = buf_ + used_;
  char* w = start;
  bool special = false;
  for (size_t i = 0; i < n; ++i) {
    const unsigned char c = static_cast<unsigned char>(p[i]);
    special |= kSpecials.at[c];
    *w++ = static_cast<char>(c);
    if (c == '"') *w++ = '"';  // only kept when the field is quoted
  }
  if (special) {
    std::memmove(start + 1, start, size_t(w - start));
    *start = '"';
    ++w;
    *w++ = '"';
  }
  used_ = size_t(w - buf_);
}

void CsvWriter::Spill(size_t n) {
  (void)n;
  if (used_ && std::fwrite(buf_, 1, used_, out_) != used_) failed_ = true;
  used_ = 0;
}

bool CsvWriter::Flush() {
  Spill(0);
  return std::fflush(out_) == 0 && !failed_;
}

}  // namespace dftool
