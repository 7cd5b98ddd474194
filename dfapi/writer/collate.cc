// Collating sequences for ASCII index keys: the standard DataFlex sequence
// and COLLATE.CFG files (RANGE a b / SINGLE n / TEXT "..." lines; the weight
// of a character is its position in the sequence).
#include <cctype>
#include <charconv>
#include <cstring>
#include <fstream>
#include <sstream>

#include "dfapi/writer/writer.h"

namespace dfwriter {

using namespace resources;

void StandardCollation(Collation* c) {
  int w = 0;
  auto range = [&](int a, int b) {
    for (int ch = a; ch <= b; ++ch) c->weight[ch] = static_cast<uint8_t>(w++);
  };
  range(0, 31);
  range(32, 47);
  range(58, 63);
  range(91, 96);
  range(123, 255);
  range(48, 57);
  for (const char* p = "@AaBbCcDdEeFfGgHhIiJjKkLlMmNnOoPpQqRrSsTtUuVvWwXxYyZz"; *p; ++p)
    c->weight[static_cast<unsigned char>(*p)] = static_cast<uint8_t>(w++);
}

MessageId ParseCollation(std::string_view text, Collation* c, std::string* detail) {
  bool seen[256] = {};
  int w = 0;
  int lineNo = 0;
  auto fail = [&](const std::string& what) {
    if (detail) *detail = "collating table line " + std::to_string(lineNo) + ": " + what;
    return DFERR_CANT_READ_CONFIG_FILE;
  };
  auto add = [&](int ch) -> bool {
    if (ch < 0 || ch > 255 || seen[ch] || w > 255) return false;
    seen[ch] = true;
    c->weight[ch] = static_cast<uint8_t>(w++);
    return true;
  };
  auto number = [](std::string_view* s, int* v) {
    while (!s->empty() && std::isspace(static_cast<unsigned char>(s->front()))) s->remove_prefix(1);
    auto r = std::from_chars(s->data(), s->data() + s->size(), *v);
    if (r.ec != std::errc()) return false;
    s->remove_prefix(static_cast<size_t>(r.ptr - s->data()));
    return true;
  };
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    ++lineNo;
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.front())))
      line.remove_prefix(1);
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back())))
      line.remove_suffix(1);
    if (line.empty() || line[0] == '/') continue;
    size_t sp = 0;
    while (sp < line.size() && std::isalpha(static_cast<unsigned char>(line[sp]))) ++sp;
    std::string kw(line.substr(0, sp));
    for (auto& ch : kw) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    std::string_view rest = line.substr(sp);
    if (kw == "RANGE") {
      int a = 0, b = 0;
      if (!number(&rest, &a) || !number(&rest, &b) || a > b) return fail("bad RANGE");
      for (int ch = a; ch <= b; ++ch)
        if (!add(ch)) return fail("character " + std::to_string(ch) + " repeated or out of range");
    } else if (kw == "SINGLE") {
      int a = 0;
      if (!number(&rest, &a) || !add(a)) return fail("bad SINGLE");
    } else if (!kw.empty() && kw[0] == 'T') {
      size_t q1 = rest.find('"'), q2 = rest.rfind('"');
      if (q1 == std::string_view::npos || q2 == q1) return fail("TEXT needs a quoted string");
      for (size_t i = q1 + 1; i < q2; ++i)
        if (!add(static_cast<unsigned char>(rest[i])))
          return fail("character " + std::to_string(static_cast<unsigned char>(rest[i])) +
                      " repeated");
    } else {
      return fail("unknown keyword");
    }
  }
  if (w != 256) {
    lineNo = 0;
    return fail("the sequence lists " + std::to_string(w) + " of 256 characters");
  }
  return 0;
}

MessageId LoadCollation(const std::string& dir, const std::string& path, Collation* c,
                        std::string* source, std::string* detail) {
  std::string file = path;
  if (file.empty()) {
    file = FindFileNoCase(dir, "collate.cfg");
    if (file.empty()) file = FindFileNoCase(dir, "df_collate.cfg");
  }
  if (file.empty()) {
    StandardCollation(c);
    if (source) *source = "standard collating sequence";
    return 0;
  }
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    if (detail) *detail = "cannot open collating table " + file;
    return DFERR_CANT_READ_CONFIG_FILE;
  }
  std::stringstream ss;
  ss << in.rdbuf();
  MessageId rc = ParseCollation(ss.str(), c, detail);
  if (rc && detail) *detail = file + ": " + *detail;
  if (!rc && source) *source = file;
  return rc;
}

}  // namespace dfwriter
