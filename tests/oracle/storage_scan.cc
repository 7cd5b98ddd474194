// Reads a table through the storage layer the way the engine will: an
// optional ordering, restrictions handed to ISAMRestrictValues, and every
// record the scan delivers tested again against the restrictions. Prints the
// qualifying records as CSV (header line of column names; text in the ANSI
// code page without trailing blanks, binary as hexadecimal, NULL as an
// empty field), so that the oracle can compare them with SQLite.
//
//   storage_scan <engine-dir> <database> <table> [--sort COLUMN[:desc]]...
//                [--where COLUMN OP VALUE]... [--index N]
// OP is one of = <> <= < >= >.
#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "setup/fake_env.h"
#include "storage/scan.h"
#include "storage/storage.h"

namespace {

// The restriction as given on the command line: an index into the table's columns, a number from
// Operator, and the value as text. The text is kept because the storage layer and Qualifies each
// convert it on their own.
struct Where {
  int column;
  int op;
  std::string text;
};

// The result is the place in the list plus 1, so "<=" gives 3, and 0 means no such operator. Holds
// and the restrictions given to the storage layer use the same numbers, so the order of the list
// must not change.
int Operator(const std::string& text) {
  const char* names[] = {"=", "<>", "<=", "<", ">=", ">"};
  for (int i = 0; i < 6; ++i)
    if (text == names[i]) return i + 1;
  return 0;
}

int ColumnOf(storage::IsamTable* table, const std::string& name) {
  for (int c = 0; c < table->columnCount; ++c)
    if (strcasecmp(table->columns[c].name, name.c_str()) == 0) return c;
  return -1;
}

// The column's text as the storage layer reads it; false for NULL.
bool Read(storage::IsamTable* table, int column, std::string* out) {
  // The buffer is shared by all calls and overwritten by the next one, so the value is copied to
  // *out before returning.
  static char buffer[65600];
  int64_t length = 0;
  storage::MessageId rc =
      storage::ISAMGetData(table, column, 0, 1, buffer, sizeof buffer, &length).id();
  // A result of 10002 is used like 0. Any other code ends the program with status 2, so that the
  // caller does not take a broken listing for a whole one.
  if (rc != 0 && rc != 10002) {
    fprintf(stderr, "ISAMGetData column %d: %u\n", column, rc);
    exit(2);
  }
  // A negative length means NULL. Length 0 is a value, the empty one, and returns true.
  if (length < 0) return false;
  // Binary data may contain 0 bytes, so its length decides how much is taken; text ends at its
  // NUL.
  if (table->columns[column].fieldType == DF_BINARY) {
    out->assign(buffer, static_cast<size_t>(length));
  } else {
    out->assign(buffer);
  }
  return true;
}

// `c` is the sign of value against restriction. The default branch serves operator 6, so `op` must
// already be known to be from 1 to 6.
bool Holds(int op, int c) {
  switch (op) {
    case 1:
      return c == 0;
    case 2:
      return c != 0;
    case 3:
      return c <= 0;
    case 4:
      return c < 0;
    case 5:
      return c >= 0;
    default:
      return c > 0;
  }
}

// The engine's test of one restriction: numbers as numbers, dates as ISO
// texts, text in the file's collating order (trailing blanks ignored).
bool Qualifies(storage::IsamTable* table, const Where& w) {
  std::string value;
  // NULL meets no restriction, not even "<>", as in SQL.
  if (!Read(table, w.column, &value)) return false;
  int type = table->columns[w.column].fieldType;
  int c;
  if (type == DF_NUMERIC) {
    double a = strtod(value.c_str(), nullptr), b = strtod(w.text.c_str(), nullptr);
    c = a < b ? -1 : a > b ? 1 : 0;
  } else if (type == DF_DATE) {
    // An empty date is treated like NULL. Without this it would compare below every date and pass
    // "<" and "<>".
    if (value.empty()) return false;
    c = value.compare(w.text);
    c = c < 0 ? -1 : c > 0 ? 1 : 0;
  } else {
    std::string a = value, b = w.text;
    // Read delivers ANSI text, but the file's collating order is defined on its own bytes, so both
    // sides are turned back into OEM before they are compared.
    if (table->session->oemTranslate) {
      if (!a.empty()) storage::AnsiToOem(&a[0], a.size());
      if (!b.empty()) storage::AnsiToOem(&b[0], b.size());
    }
    int r = table->session->api->dfStringCompare(table->fileNumber, a.c_str(), b.c_str(), 1);
    c = r == DF_CMP_LESS ? -1 : r == DF_CMP_GREATER ? 1 : 0;
  }
  return Holds(w.op, c);
}

void PrintField(const std::string& text, bool binary) {
  if (binary) {
    // The unsigned type matters: a plain char 0xE4 may be negative and would print as ffffffe4.
    for (unsigned char ch : text) printf("%02x", ch);
    return;
  }
  std::string t = text;
  while (!t.empty() && t.back() == ' ') t.pop_back();
  // A field is quoted only when it holds a comma, a quote or a line break, and quotes inside are
  // doubled: a"b becomes "a""b".
  bool quote = t.find_first_of(",\"\r\n") != std::string::npos;
  if (!quote) {
    fputs(t.c_str(), stdout);
    return;
  }
  putchar('"');
  for (char ch : t) {
    if (ch == '"') putchar('"');
    putchar(ch);
  }
  putchar('"');
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    fprintf(stderr,
            "usage: storage_scan <engine-dir> <database> <table> [--sort COLUMN[:desc]]... "
            "[--where COLUMN OP VALUE]... [--index N]\n");
    return 2;
  }
  setup::FakeEnv env;
  env.SetDriver("DataFlexAPIPath", argv[1]);
  // The program runs on the settings in `env`, so the caller's TMPDIR has to be handed on
  // explicitly.
  if (const char* tmp = getenv("TMPDIR")) env.SetVariable("TMPDIR", tmp);
  setup::ScopedEnv scope(env);
  storage::ConnectionSettings settings{};
  settings.displayRecnum = 1;
  settings.yearDigits = 1;
  storage::IsamSession* session = nullptr;
  const storage::Status opened =
      storage::ISAMOpen(argv[2], "ADMIN", "", ' ', &session, settings, {1, 0});
  if (!opened.ok()) {
    fprintf(stderr, "%.*s\n", static_cast<int>(opened.line().size()), opened.line().data());
    return 2;
  }
  storage::IsamTable* table = nullptr;
  if (!storage::ISAMOpenTable(session, argv[3], nullptr, true, &table).ok()) {
    char message[512];
    storage::ISAMGetErrorMessage(session, message);
    fprintf(stderr, "%s\n", message);
    return 2;
  }
  std::vector<int16_t> sortColumns;
  bool descending[16] = {};
  std::vector<Where> wheres;
  for (int i = 4; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--sort" && i + 1 < argc) {
      std::string spec = argv[++i];
      // The suffix counts only after at least one character of name: "NAME:desc" gives NAME
      // descending, while ":desc" alone is looked up as a column name.
      bool desc = spec.size() > 5 && spec.compare(spec.size() - 5, 5, ":desc") == 0;
      if (desc) spec.resize(spec.size() - 5);
      int column = ColumnOf(table, spec);
      // The limit is tested before descending[] is written, so a 17th column ends the program
      // instead of writing past the array.
      if (column < 0 || sortColumns.size() == 16) return 2;
      descending[sortColumns.size()] = desc;
      sortColumns.push_back(static_cast<int16_t>(column));
    } else if (arg == "--index" && i + 1 < argc) {
      // The index number is passed negated, which keeps it apart from column positions: --index 2
      // gives the single entry -2. It replaces any columns collected so far.
      sortColumns = {static_cast<int16_t>(-atoi(argv[++i]))};
    } else if (arg == "--where" && i + 3 < argc) {
      Where w{ColumnOf(table, argv[i + 1]), Operator(argv[i + 2]), argv[i + 3]};
      i += 3;
      if (w.column < 0 || w.op == 0) {
        fprintf(stderr, "bad restriction\n");
        return 2;
      }
      wheres.push_back(w);
    } else {
      fprintf(stderr, "unknown argument %s\n", arg.c_str());
      return 2;
    }
  }
  if (!sortColumns.empty()) {
    storage::MessageId rc = storage::ISAMSort(table, static_cast<int32_t>(sortColumns.size()),
                                              sortColumns.data(), descending)
                                .id();
    if (rc != 0) {
      fprintf(stderr, "ISAMSort: %u\n", rc);
      return 2;
    }
  }
  std::vector<storage::IsamRestriction> restrictions;
  for (const Where& w : wheres) {
    storage::IsamValue v{};
    int type = table->columns[w.column].fieldType;
    // Column 0 is handed over as a number whatever its field type says.
    if (w.column == 0 || type == DF_NUMERIC) {
      v.type = values::TYPE_NUMERIC;
    } else if (type == DF_DATE) {
      v.type = values::TYPE_DATE;
      if (values::CharToDate(w.text.c_str(), values::kNts, &v.date) != 0) return 2;
    } else {
      v.type = values::TYPE_CHAR;
    }
    // The restriction points into the string owned by `wheres`. That vector must not change from
    // here on, and the loop must take `w` by reference, or the pointer would dangle.
    v.text = w.text.c_str();
    v.length = static_cast<int32_t>(w.text.size());
    restrictions.push_back({static_cast<int16_t>(w.column), w.op, v});
  }
  // The status can be dropped because each record delivered is tested again below: restrictions
  // that are not applied cost time but add no rows.
  storage::ISAMRestrictValues(table, static_cast<int32_t>(restrictions.size()), restrictions.data())
      .IgnoreError();
  for (int c = 0; c < table->columnCount; ++c) {
    if (c > 0) putchar(',');
    PrintField(table->columns[c].name, false);
  }
  putchar('\n');
  storage::MessageId rc;
  while ((rc = storage::ISAMNextRecord(table).id()) == 0) {
    bool all = true;
    for (const Where& w : wheres) all = all && Qualifies(table, w);
    if (!all) continue;
    for (int c = 0; c < table->columnCount; ++c) {
      if (c > 0) putchar(',');
      std::string text;
      // NULL prints nothing, yet the comma is already out, so every row has as many fields as the
      // header.
      if (Read(table, c, &text)) PrintField(text, table->columns[c].fieldType == DF_BINARY);
    }
    putchar('\n');
  }
  // The scan also stops on an error, after rows may have been printed. Only 10001, the end of the
  // data, gives exit status 0, so the caller must look at the status before using the rows.
  int status = rc == 10001 ? 0 : 2;
  if (status != 0) fprintf(stderr, "ISAMNextRecord: %u\n", rc);
  storage::ISAMCloseTable(table).IgnoreError();
  storage::ISAMClose(session).IgnoreError();
  return status;
}
