// dftool: looks after DataFlex databases from the command line. It lists the
// file list, describes and dumps tables, checks their files, creates tables
// from definition files, imports CSV and rebuilds indexes; and it adds,
// changes and removes the driver's data sources and switches its trace
// (tools/dsn.h).
//
// Exit status: 0 done, 1 check or dump found faults (a dump's rows are still
// right: a damaged index is passed over), 2 error or bad usage.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "dfapi/dfapi.h"
#include "dfapi/format.h"
#include "dfapi/writer/writer.h"
#include "resources/messages.h"
#include "tools/csv.h"
#include "tools/dsn.h"

namespace dftool {
namespace {

using dfapi::writer::MessageId;

constexpr int kOk = 0, kFaults = 1, kError = 2;

const char kUsage[] =
    "usage: dftool <command> <database-dir> [arguments] [options]\n"
    "  list     <dir>                         tables of the file list\n"
    "  describe <dir> <table>                 fields, indexes and counts\n"
    "  dump     <dir> <table> [--index N]     records as CSV (N = 0: record order)\n"
    "  check    <dir> [<table>...]            check tables (all listed tables without one)\n"
    "           [--repair [--yes]]            rebuild the indexes the check finds wrong\n"
    "                                         (--repair alone lists them; --yes rebuilds)\n"
    "  create   <dir> <definition-file>       create a table and enter it in FILELIST.CFG\n"
    "  import   <dir> <table> <csv-file|->    append CSV rows, then rebuild the indexes\n"
    "  reindex  <dir> <table> [--index N]     rebuild one or every index\n"
    "  collate  <dir>                         write the standard collating table into\n"
    "                                         <dir>/collate.cfg (--force replaces one)\n"
    "options: --collate FILE  collating table (default: the database's collate.cfg, else\n"
    "                         the standard order)\n"
    "         --no-header     dump: no header line; import: columns in field order\n"
    "         --sort-memory MB  import, reindex: memory the keys of an index are sorted\n"
    "                         in (default 64, or DFAPI_SORT_MB); more keys are sorted in\n"
    "                         runs on temporary files in $TMPDIR and merged\n"
    "         --bad-values    dump: report each value that cannot be decoded, write it\n"
    "                         as empty and go on (exit 1); without it the dump stops\n"
    "                         at the first (exit 2)\n"
    "         --force         import, reindex, check --repair: rebuild indexes even when\n"
    "                         they were built with another collating table\n"
    "Progress of long work goes to standard error when it is a terminal.\n"
    "A table is a file-list number, logical name or root name.\n";

// What the command line asks for, filled once by Main and then only read. Options are accepted
// with any command; a command ignores those it does not use.
struct Options {
  std::string command, dir, collate;
  std::vector<std::string> args;
  // -1 means not given. Dump then takes record order and reindex every index, both of which they
  // express as 0.
  int index = -1;
  bool header = true;
  bool force = false;
  bool badValues = false;
  bool repair = false;
  bool yes = false;
};

// The catalogue text of a message id, without its SQLSTATEs and prefixes.
std::string MessageText(MessageId id) {
  const char* line = resources::CatalogueLine(id);
  if (!line) return "error " + std::to_string(id);
  // The first 12 characters of a catalogue line are not message text; a line no longer than that
  // gives an empty text. The loop below then takes off leading groups in brackets, so "[A][B] Not
  // found" under id 25 ends as "Not found (25)". A bracket that is not closed stops the loop and
  // stays in the text.
  std::string text = std::strlen(line) > 12 ? line + 12 : "";
  while (!text.empty() && text[0] == '[') {
    size_t close = text.find(']');
    if (close == std::string::npos) break;
    text.erase(0, close + 1);
  }
  while (!text.empty() && text[0] == ' ') text.erase(0, 1);
  return text + " (" + std::to_string(id) + ")";
}

// Returns the exit status for errors, so a command can print and leave in one statement. The
// detail is added after a colon, and an empty one leaves no colon behind.
int Fail(MessageId id, const std::string& detail) {
  std::fprintf(stderr, "dftool: %s%s%s\n", MessageText(id).c_str(), detail.empty() ? "" : ": ",
               detail.c_str());
  return kError;
}

// The usage goes to standard error, so it does not mix with output that is being piped. An empty
// reason prints the usage alone.
int Usage(const std::string& why) {
  if (!why.empty()) std::fprintf(stderr, "dftool: %s\n", why.c_str());
  std::fputs(kUsage, stderr);
  return kError;
}

// Progress on a terminal: one line rewritten in place.
class ProgressLine {
 public:
  // When standard error is redirected nothing is shown at all, which keeps carriage returns out of
  // log files.
  ProgressLine() : on_(isatty(STDERR_FILENO)) {}
  ~ProgressLine() { End(); }
  void Show(const char* phase, uint64_t done, uint64_t total) {
    if (!on_) return;
    // A total of 0 means that the end is not known, and only the count is shown; this also avoids
    // dividing by zero. Otherwise 50 of 200 shows 25%. The blanks at the end cover up to three
    // characters left over from a longer line before.
    if (total)
      std::fprintf(stderr, "\r%s: %llu of %llu (%llu%%)   ", phase,
                   static_cast<unsigned long long>(done), static_cast<unsigned long long>(total),
                   static_cast<unsigned long long>(done * 100 / total));
    else
      std::fprintf(stderr, "\r%s: %llu   ", phase, static_cast<unsigned long long>(done));
    shown_ = true;
  }
  // Ends the rewritten line so that the next message starts on a line of its own. Clearing shown_
  // makes a second call harmless, such as the one from the destructor after an explicit End.
  void End() {
    if (shown_) std::fputc('\n', stderr);
    shown_ = false;
  }

 private:
  bool on_;
  bool shown_ = false;
};

// Loads the table that indexes are sorted by, from --collate or from the database directory. Where
// it was found is not passed on to the caller.
MessageId Collation(const Options& o, dfapi::writer::Collation* c, std::string* detail) {
  std::string source;
  return dfapi::writer::LoadCollation(o.dir, o.collate, c, &source, detail);
}

// Resolves a table argument to its file-list entry; a root name whose .DAT
// exists but is not listed is accepted as well.
// The table's file-list entry; a change a killed process left in the table
// is undone before anything reads it.
MessageId Resolve(const Options& o, const std::string& table, dfapi::writer::FileListEntry* e,
                  std::string* detail) {
  MessageId rc = dfapi::writer::ResolveTable(o.dir, table, e, detail);
  // The argument is tried as a root name only after the file list has failed. The entry then
  // starts from its defaults, and the name as typed serves as both root and logical name.
  if (rc && !dfapi::writer::FindFileNoCase(o.dir, table + ".dat").empty()) {
    *e = dfapi::writer::FileListEntry();
    e->root = e->logical = table;
    rc = 0;
  }
  // Runs for listed and unlisted tables alike, and before the caller opens any file of the table.
  // A recovery that fails therefore fails the command instead of letting it read a half-changed
  // table.
  if (rc == 0) rc = static_cast<MessageId>(dfapi::RecoverTable(o.dir, e->root, 10000, detail));
  return rc;
}

const char* TypeName(dfapi::writer::FieldType t) {
  switch (t) {
    case dfapi::writer::kAscii:
      return "ASCII";
    case dfapi::writer::kNumeric:
      return "NUMERIC";
    case dfapi::writer::kDate:
      return "DATE";
    case dfapi::writer::kOverlap:
      return "OVERLAP";
    case dfapi::writer::kText:
      return "TEXT";
    case dfapi::writer::kBinary:
      return "BINARY";
  }
  return "?";
}

// Numerics hold two digits in a byte, so the digits before the point are twice the length less the
// decimals: 3 bytes with 2 decimals show as 4.2. Other types show their length in bytes.
std::string SizeText(const dfapi::writer::FieldDefinition& f) {
  if (f.type == dfapi::writer::kNumeric)
    return std::to_string(2 * f.length - f.decimals) + "." + std::to_string(f.decimals);
  return std::to_string(f.length);
}

std::string SegmentsText(const dfapi::writer::TableDefinition& s,
                         const dfapi::writer::IndexDefinition& ix) {
  // Builds a list such as "NAME DESC UPPER, RECNUM". Segments number fields from 1, hence the
  // index of field - 1; field 0 stands for the record number and must be tested first, as it has
  // no entry in the fields.
  std::string t;
  for (const auto& seg : ix.segments) {
    if (!t.empty()) t += ", ";
    t += seg.field == 0 ? "RECNUM" : s.fields[seg.field - 1].name;
    if (seg.descending) t += " DESC";
    if (seg.uppercase) t += " UPPER";
  }
  return t;
}

int List(const Options& o) {
  std::vector<dfapi::writer::FileListEntry> list;
  std::string detail;
  std::vector<std::string> notices;
  if (MessageId rc = dfapi::writer::ReadFileList(o.dir, &list, &detail, &notices))
    return Fail(rc, detail);
  // Notices go to standard error so that standard output holds only the table.
  for (const auto& n : notices) std::fprintf(stderr, "dftool: notice: %s\n", n.c_str());
  std::printf("%-6s %-24s %-24s %-24s %s\n", "number", "logical name", "root", "display",
              "records");
  for (const auto& e : list) {
    std::string state;
    dfapi::writer::DatInfo info;
    // The order matters: a root with a colon is no file of this directory and is not looked for,
    // and a header is read only once a .dat has been found. A table that cannot be read shows its
    // state in the last column and the list goes on.
    if (e.root.find(':') != std::string::npos)
      state = "(other back end)";
    else if (dfapi::writer::FindFileNoCase(o.dir, e.root + ".dat").empty())
      state = "(no .dat)";
    else if (dfapi::writer::ReadTableHeader(o.dir, e.root, &info, &detail))
      state = "(unreadable)";
    else
      state = std::to_string(info.liveCount);
    std::printf("%-6d %-24s %-24s %-24s %s\n", e.number, e.logical.c_str(), e.root.c_str(),
                e.display.c_str(), state.c_str());
  }
  return kOk;
}

// Prints the header, the fields and the state of each index. An index that is absent or damaged is
// described as such and does not change the exit status; check is the command that judges a table.
int Describe(const Options& o) {
  if (o.args.size() != 1) return Usage("describe takes one table");
  dfapi::writer::FileListEntry e;
  dfapi::writer::DatInfo info;
  std::string detail;
  if (MessageId rc = Resolve(o, o.args[0], &e, &detail)) return Fail(rc, detail);
  if (MessageId rc = dfapi::writer::ReadTableHeader(o.dir, e.root, &info, &detail))
    return Fail(rc, detail);
  const dfapi::writer::TableDefinition& s = info.def;
  std::printf("Table %s (file %d), root %s, display \"%s\"\n", e.logical.c_str(), e.number,
              e.root.c_str(), e.display.c_str());
  // Deleted records are the highest number less the live ones: 10 and 8 give 2. The counts are
  // unsigned, so when a header claims more live records than its highest number, 0 is printed
  // instead of a wrapped, huge value.
  std::printf("Records: %u live, highest %u, %u deleted, maximum %u\n", info.liveCount,
              info.highest, info.highest >= info.liveCount ? info.highest - info.liveCount : 0,
              s.maxRecords);
  // Overlap fields cover bytes that belong to other fields, so adding them would count those bytes
  // twice.
  uint32_t used = 0;
  for (const auto& f : s.fields)
    if (f.type != dfapi::writer::kOverlap) used += f.length;
  const std::string blocking = s.recordsPerBlock > 1
                                   ? std::to_string(s.recordsPerBlock) + " per 512-byte block"
                                   : std::string("not blocked");
  std::printf("Record length %u (%u used), %s, reuse deleted %s%s\n", s.recordLength, used,
              blocking.c_str(), s.reuseDeleted ? "yes" : "no",
              info.compression ? ", compressed" : "");
  std::printf("\nFields:\n  %-3s %-32s %-8s %-6s %-6s %-5s %s\n", "#", "name", "type", "size",
              "offset", "index", "relates to");
  for (size_t i = 0; i < s.fields.size(); ++i) {
    const auto& f = s.fields[i];
    // A relation is shown as file.field, so "12.3" is field 3 of file 12. File 0 means there is
    // none.
    std::string rel =
        f.relatedFile ? std::to_string(f.relatedFile) + "." + std::to_string(f.relatedField) : "";
    // The c_str() pointers belong to temporaries that live until the end of this statement.
    // Keeping one of them in a variable first would leave it dangling.
    std::printf("  %-3zu %-32s %-8s %-6s %-6u %-5s %s\n", i + 1, f.name.c_str(), TypeName(f.type),
                SizeText(f).c_str(), f.offset,
                f.mainIndex ? std::to_string(f.mainIndex).c_str() : "", rel.c_str());
  }
  std::printf("\nIndexes:\n");
  if (s.indexes.empty()) std::printf("  none\n");
  for (const auto& ix : s.indexes) {
    const int k = dfapi::writer::KeyLength(s, ix);
    std::string state;
    // Each index has a file of its own next to the table, named by the root and the index number,
    // such as CUSTOMER.k1, and is found whatever the case of its name.
    std::string path =
        dfapi::writer::FindFileNoCase(o.dir, e.root + ".k" + std::to_string(ix.number));
    std::string data, why;
    if (path.empty()) {
      state = "no index file";
    } else if (!dfapi::ReadRegularFile(path, dfapi::kMaxIndexFileSize, &data, &why)) {
      state = "unreadable: " + why;
    } else {
      dfapi::writer::IndexTrailer t;
      uint32_t entries = 0, faults = 0;
      // Walks the whole index to count its entries. A walk can come to its end and still have met
      // faults; the count is then shown with "damaged" after it. A walk that fails has no count to
      // show, only its reason.
      bool walked = dfapi::writer::WalkIndex(
          reinterpret_cast<const uint8_t*>(data.data()), data.size(), k,
          [&](const uint8_t*, uint32_t) {
            ++entries;
            return true;
          },
          &t, nullptr, 0, &faults, &why);
      if (!walked)
        state = "damaged: " + why;
      else
        state = std::to_string(t.levels) + " levels, " + std::to_string(t.blocks) + " blocks, " +
                std::to_string(entries) + " entries" + (faults ? ", damaged" : "");
    }
    std::printf("  %-3d %s%s\n      key %d bytes, %s\n", ix.number, SegmentsText(s, ix).c_str(),
                ix.batch ? " (batch)" : "", k, state.c_str());
  }
  return kOk;
}

// ----- dump -------------------------------------------------------------------
// Records are read through the record engine: its page caches, its index
// steps and the check of every index entry against the record it reaches.

// The text form of one stored field, written into the CSV output in one
// pass: ASCII without trailing blanks, numerics as decimal text, dates as
// YYYY-MM-DD ("" when empty), text as stored, binary and overlap as
// hexadecimal digits. false, with nothing written, when the bytes are not a
// valid value of the field's type.
bool WriteField(const dfapi::FieldDef& f, const uint8_t* record, CsvWriter* out) {
  static const char kHex[] = "0123456789ABCDEF";
  const uint8_t* p = record + f.offset;
  // At most 40 digits are accepted below, which with a sign and a point make 42 characters. Digits
  // are written from the second byte on, so that a sign can be put in front without moving them.
  char buf[48];
  switch (f.type) {
    case dfapi::kAscii:
      out->Field(reinterpret_cast<const char*>(p), dfapi::AsciiUsed(p, f.length));
      return true;
    case dfapi::kNumeric: {
      const int n = 2 * f.length;
      const int intDigits = n - f.decimals;
      // At least one digit must stand before the point, so a field whose decimals take up all its
      // digits is refused.
      if (intDigits < 1 || n > 40) return false;
      bool negative = false, nonZero = false, started = false;
      char* w = buf + 1;
      // Drops leading zeros but always writes the last digit before the point. With 3 bytes and 2
      // decimals, the digits 001250 become 12.50 and 000050 become 0.50. The digits collect in
      // buf, so a bad one found halfway leaves the output untouched.
      const bool ok = dfapi::UnpackNumeric(p, f.length, &negative, [&](int i, int d) {
        nonZero |= d != 0;
        if (i < intDigits) {
          started = started || d != 0 || i == intDigits - 1;
          if (!started) return true;
        } else if (i == intDigits) {
          *w++ = '.';
        }
        *w++ = char('0' + d);
        return true;
      });
      if (!ok) return false;
      char* from = buf + 1;
      // A negative zero is written without its sign.
      if (negative && nonZero) *--from = '-';
      out->Raw(from, size_t(w - from));
      return true;
    }
    // Three bytes hold a day number of six digits, gathered from the left: 7, 3, 0 gives 7, 73,
    // 730. Zero is tested before the sign, so a zero day counts as no date whichever sign it has.
    case dfapi::kDate: {
      bool negative = false;
      long day = 0;
      if (!dfapi::UnpackNumeric(p, 3, &negative, [&day](int, int d) {
            day = day * 10 + d;
            return true;
          }))
        return false;
      if (day == 0) return true;  // no date
      int y = 0, m = 0, d = 0;
      // A negative day, or one that has no calendar date, makes the value invalid.
      if (negative || !dfapi::DayToDate(day, &y, &m, &d)) return false;
      char* w = buf;
      *w++ = char('0' + y / 1000), *w++ = char('0' + y / 100 % 10);
      *w++ = char('0' + y / 10 % 10), *w++ = char('0' + y % 10), *w++ = '-';
      *w++ = char('0' + m / 10), *w++ = char('0' + m % 10), *w++ = '-';
      *w++ = char('0' + d / 10), *w++ = char('0' + d % 10);
      out->Raw(buf, size_t(w - buf));
      return true;
    }
    case dfapi::kText:
    case dfapi::kBinary: {
      // The used length is stored in the record itself, so it is compared with the room after the
      // prefix before any data byte is read. A damaged length would otherwise lead past the field.
      const size_t n = dfapi::TextUsed(p);
      if (n > size_t(f.length) - dfapi::kTextPrefix) return false;
      const uint8_t* data = p + dfapi::kTextPrefix;
      if (f.type == dfapi::kText) {
        out->Field(reinterpret_cast<const char*>(data), n);
        return true;
      }
      // A byte gives two digits, high half first: 0x3F becomes 3F. Hexadecimal digits need no
      // quotes, so Raw is enough.
      for (size_t i = 0; i < n; ++i) {
        const char h[2] = {kHex[data[i] >> 4], kHex[data[i] & 15]};
        out->Raw(h, 2);
      }
      return true;
    }
    // Overlap fields come here, as does any type not named above. The full length is written, and
    // since any byte has a hexadecimal form this branch does not fail.
    default:
      for (size_t i = 0; i < f.length; ++i) {
        const char h[2] = {kHex[p[i] >> 4], kHex[p[i] & 15]};
        out->Raw(h, 2);
      }
      return true;
  }
}

// Names a type for messages by the engine's own codes, which arrive as plain bytes; TypeName above
// does the same for the writer's field types. A code not listed is called ASCII.
const char* EngineTypeName(uint8_t t) {
  switch (t) {
    case dfapi::kNumeric:
      return "NUMERIC";
    case dfapi::kDate:
      return "DATE";
    case dfapi::kText:
      return "TEXT";
    case dfapi::kBinary:
      return "BINARY";
    case dfapi::kOverlap:
      return "OVERLAP";
    default:
      return "ASCII";
  }
}

// Prints and takes the engine's pending errors and notices; returns how many
// there were.
int DrainEngine(dfapi::TableScan& scan, const char* prefix) {
  // The messages go to standard error, so they can be printed between rows without touching the
  // CSV on standard output.
  return scan.DrainErrors([prefix](int number, const char* text) {
    std::fprintf(stderr, "dftool: %s%s (%d)\n", prefix, text, number);
  });
}

// Opens a table of the database through the record engine.
MessageId OpenThroughEngine(const Options& o, const std::string& table, dfapi::TableScan* scan,
                            std::string* name, std::string* detail) {
  // The collating table comes first because the engine needs it to open the table. The name is
  // filled in before Open is called, so it can serve later messages; the logical name is preferred
  // to the root.
  dfapi::writer::Collation c;
  if (MessageId rc = Collation(o, &c, detail)) return rc;
  dfapi::writer::FileListEntry e;
  if (MessageId rc = Resolve(o, table, &e, detail)) return rc;
  *name = e.logical.empty() ? e.root : e.logical;
  const std::string path = dfapi::writer::FindFileNoCase(o.dir, e.root + ".dat");
  return MessageId(scan->Open(o.dir, path.empty() ? e.root : path, c, detail));
}

// Writes the header and then one line for each record the scan reaches. Rows go to standard output
// through the CSV buffer and messages to standard error, so each way out has to flush the rows
// already made or report that they could not be written.
int Dump(const Options& o) {
  if (o.args.size() != 1) return Usage("dump takes one table");
  dfapi::TableScan scan;
  std::string name, detail;
  if (MessageId rc = OpenThroughEngine(o, o.args[0], &scan, &name, &detail))
    return Fail(rc, detail);
  const int index = o.index < 0 ? 0 : o.index;
  // Tested before the first byte of output, so a wrong index number does not leave a header
  // behind.
  if (!scan.HasIndex(index))
    return Fail(resources::DFERR_FIELD_NOT_INDEXED,
                name + " has no index " + std::to_string(index));
  DrainEngine(scan, "notice: ");  // found while opening, about any of the table's files
  int faults = 0;
  const std::vector<dfapi::FieldDef>& fields = scan.fields();
  CsvWriter out(stdout);
  if (o.header) {
    for (size_t i = 0; i < fields.size(); ++i) {
      if (i) out.Put(',');
      // A field without a name is called by its position, counted from 1, so the third one becomes
      // FIELD3.
      const std::string n =
          fields[i].name.empty() ? "FIELD" + std::to_string(i + 1) : fields[i].name;
      out.Field(n.data(), n.size());
    }
    out.Put('\n');
  }
  int rc;
  while ((rc = scan.Next(index)) == 0) {
    const uint8_t* rec = scan.record();
    for (size_t i = 0; i < fields.size(); ++i) {
      if (i) out.Put(',');
      // On false nothing was written, yet the comma before the field is already out. With
      // --bad-values the field simply stays empty and the columns after it keep their places.
      if (WriteField(fields[i], rec, &out)) continue;
      const std::string what =
          "table " + name + ", record " + std::to_string(scan.recordNumber()) + ", field " +
          std::to_string(i + 1) + " (" + (fields[i].name.empty() ? "unnamed" : fields[i].name) +
          "): the stored bytes are not a valid " + EngineTypeName(fields[i].type) + " value";
      if (!o.badValues) {
        // Sends out the rows so far, and the part of the current one that was good, before the
        // error is printed.
        out.Flush();
        DrainEngine(scan, "notice: ");
        return Fail(resources::DFERR_READ_ERROR, what);
      }
      std::fprintf(stderr, "dftool: %s (%d); written as empty\n", what.c_str(),
                   int(resources::DFERR_READ_ERROR));
      ++faults;
    }
    out.Put('\n');
    // A failed write shows only when the buffer has been spilled. Looking after each row ends a
    // long dump soon after the reader of a pipe or the disk has gone.
    if (out.failed()) return Fail(resources::DFERR_WRITE_ERROR, "standard output");
  }
  // Running past the last record is the normal end, and what the engine still holds is then a
  // notice. After any other code the same messages are the errors that stopped the dump, so they
  // are printed without that word.
  DrainEngine(scan, rc == resources::DFERR_FIND_PAST_END_OF_FILE ? "notice: " : "");
  if (rc != resources::DFERR_FIND_PAST_END_OF_FILE) {
    out.Flush();
    return kError;
  }
  // Faults of what was read: the rows are right, but the file is damaged.
  if (scan.Damaged(index)) ++faults;
  // A failed write outweighs damage found on the way: it gives status 2, where faults alone give
  // 1.
  if (!out.Flush()) return Fail(resources::DFERR_WRITE_ERROR, "standard output");
  return faults ? kFaults : kOk;
}

// Prints the report of one table; returns whether it is sound.
bool Report(const std::string& name, const dfapi::writer::CheckReport& r) {
  std::printf("%s: %s (%u live records, highest %u, %u deleted)\n", name.c_str(),
              r.ok ? "ok" : "FAULTS", r.live, r.highest, r.deleted);
  for (const auto& p : r.problems) std::printf("  %s\n", p.c_str());
  // The report counts all faults but may keep the text of only some. With 50 faults and 20 texts,
  // "... 30 more" follows the list; the indexes below are handled the same way.
  if (r.faults > r.problems.size())
    std::printf("  ... %zu more\n", static_cast<size_t>(r.faults - r.problems.size()));
  for (const auto& ix : r.indexes) {
    std::printf("  index %d: %s, %u entries, %d levels, %u blocks", ix.number,
                ix.ok ? "ok" : "DISAGREES", ix.entries, ix.levels, ix.blocks);
    if (ix.keyMismatches) std::printf(", %u keys differ from their records", ix.keyMismatches);
    std::printf("\n");
    if (ix.otherOrder)
      std::printf(
          "    the keys look built with another collating table: check again with --collate "
          "FILE naming the table it was built with; reindex --force rebuilds it with this one\n");
    for (const auto& p : ix.problems) std::printf("    %s\n", p.c_str());
    if (ix.faults > ix.problems.size())
      std::printf("    ... %zu more\n", static_cast<size_t>(ix.faults - ix.problems.size()));
  }
  return r.ok;
}

// Rebuilds indexes of a table (0 in `indexes`: every one) under its write
// lock and journal: a failure or a kill leaves the old index files, and
// programs that have the table open take up the new ones.
MessageId RebuildLocked(const Options& o, const std::string& root,
                        const dfapi::writer::Collation& c, const std::vector<int>& indexes,
                        std::string* detail) {
  // The lock is taken before the journal is begun and is declared first, so on every return it is
  // destroyed last. The journal is thus not left open outside the lock.
  dfapi::writer::TableAppender lock;
  if (MessageId rc = lock.Open(o.dir, root, detail)) return rc;
  dfapi::BulkChange change;
  if (int rc = change.Begin(o.dir, root, detail)) return static_cast<MessageId>(rc);
  ProgressLine progress;
  // All indexes of the list belong to one change. When 1 and 3 are to be rebuilt and 3 fails, the
  // new index 1 is undone as well.
  for (int index : indexes) {
    MessageId rc = dfapi::writer::RebuildIndexes(
        o.dir, root, c, index,
        [&](const char* phase, uint64_t done, uint64_t total) {
          progress.Show(phase, done, total);
          return false;
        },
        detail, o.force);
    if (rc) {
      progress.End();
      // Undo gets a string of its own, so the detail of the failed rebuild still reaches the
      // caller.
      std::string ignored;
      change.Undo(&ignored);
      return rc;
    }
  }
  progress.End();
  // The change is committed while the lock is still held; only then is the table given up to other
  // programs.
  if (int rc = change.Commit(detail)) return static_cast<MessageId>(rc);
  return lock.Close(detail);
}

// check --repair: the indexes of a checked table that disagree with its
// records are rebuilt (with --yes) or listed. Faults of the records
// themselves are not an index's to mend. Returns whether the table is sound
// afterwards.
bool Repair(const Options& o, const std::string& name, const std::string& root,
            const dfapi::writer::Collation& c, const dfapi::writer::CheckReport& report) {
  // Index keys are made from the records, so rebuilding from faulty records would only carry the
  // faults over.
  if (!report.problems.empty() || report.faults > 0) {
    std::printf(
        "  not repaired: the records themselves have faults, which rebuilding an index "
        "cannot mend\n");
    return false;
  }
  std::vector<int> wrong;
  for (const auto& ix : report.indexes)
    if (!ix.ok) wrong.push_back(ix.number);
  // Without --yes nothing is changed. The table still counts as faulty, so the command ends with
  // status 1 and a script can see that there is work to do.
  if (!o.yes) {
    for (int n : wrong)
      std::printf("  index %d would be rebuilt (check --repair --yes rebuilds it)\n", n);
    return false;
  }
  std::string detail;
  if (MessageId rc = RebuildLocked(o, root, c, wrong, &detail)) {
    std::printf("  not repaired: %s: %s\n", MessageText(rc).c_str(), detail.c_str());
    return false;
  }
  for (int n : wrong) std::printf("  index %d rebuilt\n", n);
  // A rebuild without an error is not taken as proof. The table is checked afresh, and the new
  // report decides whether it counts as sound.
  dfapi::writer::CheckReport again;
  if (MessageId rc = dfapi::writer::CheckTable(o.dir, root, c, &again, &detail)) {
    std::printf("%s: cannot be checked: %s: %s\n", name.c_str(), MessageText(rc).c_str(),
                detail.c_str());
    return false;
  }
  return Report(name, again);
}

// Checks the named tables, or else all tables of the file list, and sums them up in one status.
// Named tables are all resolved before the first check, so a wrong name ends the command before
// any report is printed.
int Check(const Options& o) {
  dfapi::writer::Collation c;
  std::string detail;
  if (MessageId rc = Collation(o, &c, &detail)) return Fail(rc, detail);
  std::vector<dfapi::writer::FileListEntry> tables;
  if (o.args.empty()) {
    if (MessageId rc = dfapi::writer::ReadFileList(o.dir, &tables, &detail))
      return Fail(rc, detail);
  } else {
    for (const auto& t : o.args) {
      dfapi::writer::FileListEntry e;
      if (MessageId rc = Resolve(o, t, &e, &detail)) return Fail(rc, detail);
      tables.push_back(e);
    }
  }
  bool ok = true;
  for (const auto& e : tables) {
    const std::string name = e.logical.empty() ? e.root : e.logical;
    // Only tables taken from the file list can be skipped, which leaves the status alone. A table
    // named on the command line goes on to the check.
    if (o.args.empty() && (e.root.find(':') != std::string::npos ||
                           dfapi::writer::FindFileNoCase(o.dir, e.root + ".dat").empty())) {
      std::printf("%s: skipped (no .dat file in this directory)\n", name.c_str());
      continue;
    }
    dfapi::writer::CheckReport report;
    // Named tables were recovered by Resolve. Those read from the file list were not, so it is
    // done here, just before each check.
    MessageId rc = o.args.empty()
                       ? static_cast<MessageId>(dfapi::RecoverTable(o.dir, e.root, 10000, &detail))
                       : 0;
    if (rc == 0) {
      // The block ends the progress line: its destructor writes the line break before the report
      // goes out.
      ProgressLine progress;
      rc = dfapi::writer::CheckTable(o.dir, e.root, c, &report, &detail,
                                     [&](const char* phase, uint64_t done, uint64_t total) {
                                       progress.Show(phase, done, total);
                                       return false;
                                     });
    }
    if (rc) {
      std::printf("%s: cannot be checked: %s: %s\n", name.c_str(), MessageText(rc).c_str(),
                  detail.c_str());
      // One table that cannot be checked makes the status 1 but does not keep the others from
      // being checked.
      ok = false;
      continue;
    }
    const bool sound = Report(name, report);
    // The earlier result stands last on purpose: put first, a false one would skip Repair for all
    // tables after a faulty one. A sound table is not repaired, and a repaired one counts by its
    // second check.
    ok = (sound || (o.repair && Repair(o, name, e.root, c, report))) && ok;
  }
  return ok ? kOk : kFaults;
}

// Reads the whole definition file and parses it before the database is touched, so a mistake in
// the file leaves no trace there.
int Create(const Options& o) {
  if (o.args.size() != 1) return Usage("create takes one definition file");
  std::ifstream in(o.args[0], std::ios::binary);
  if (!in) return Fail(resources::DFERR_CANT_OPEN_INPUT_FILE, o.args[0]);
  std::stringstream ss;
  ss << in.rdbuf();
  dfapi::writer::TableDefinition def;
  std::string detail;
  if (MessageId rc = dfapi::writer::ParseDefinition(ss.str(), &def, &detail))
    return Fail(rc, o.args[0] + ": " + detail);
  // Under the file list's lock and journal, as the driver's CREATE TABLE.
  if (MessageId rc = dfapi::writer::CreateListedTable(o.dir, &def, 10000, &detail))
    return Fail(rc, detail);
  // def was handed over by address, so these are the names and numbers as CreateListedTable left
  // them.
  std::printf("created %s as file %d (root %s, record length %u)\n", def.logicalName.c_str(),
              def.fileNumber, def.rootName.c_str(), def.recordLength);
  return kOk;
}

// Appends all rows or none. The table is locked and journalled, the columns are matched to fields,
// the rows are encoded and appended, and the indexes are rebuilt; only then is the change
// committed. Up to that point errors in the input or the table go through failRow, which puts the
// table back.
int Import(const Options& o) {
  if (o.args.size() != 2) return Usage("import takes a table and a CSV file");
  dfapi::writer::Collation c;
  std::string detail;
  if (MessageId rc = Collation(o, &c, &detail)) return Fail(rc, detail);
  dfapi::writer::FileListEntry e;
  if (MessageId rc = Resolve(o, o.args[0], &e, &detail)) return Fail(rc, detail);
  std::FILE* in = o.args[1] == "-" ? stdin : std::fopen(o.args[1].c_str(), "rb");
  if (!in) return Fail(resources::DFERR_CANT_OPEN_INPUT_FILE, o.args[1]);
  // Closes the input on each way out, of which there are many. Standard input was not opened here
  // and stays open.
  struct Closer {
    std::FILE* f;
    ~Closer() {
      if (f != stdin) std::fclose(f);
    }
  } closer{in};

  dfapi::writer::TableAppender app;
  if (MessageId rc = app.Open(o.dir, e.root, &detail)) return Fail(rc, detail);
  // Under the appender's lock: the table as it is goes to its journal, so
  // that a kill at any instant leaves it to the next opener to put back.
  dfapi::BulkChange change;
  if (int rc = change.Begin(o.dir, e.root, &detail))
    return Fail(static_cast<MessageId>(rc), detail);
  const dfapi::writer::TableDefinition& s = app.def();
  // Takes the appended rows back first and then undoes the journalled change. The undo messages go
  // to a separate string because `what` may be a reference to detail, which must still hold the
  // reason of the failure when it is printed.
  auto failRow = [&](MessageId rc, const std::string& what) {
    std::string undo;
    app.Rollback(&undo);
    change.Undo(&undo);
    return Fail(rc, o.args[1] + ": " + what + " (nothing imported)");
  };

  CsvReader csv(in);
  std::vector<std::string> fields;
  size_t count = 0;
  std::vector<int> column;  // column i -> field number, 0 = ignored
  if (o.header) {
    if (!csv.Next(&fields, &count))
      return csv.error().empty() ? kOk : failRow(resources::DFERR_INVALID_ENTRY, csv.error());
    for (size_t i = 0; i < count; ++i) {
      // Column names are matched without regard to case, and the first field of that name is
      // taken. Field numbers count from 1, which leaves 0 free for "not found".
      int f = 0;
      for (size_t j = 0; j < s.fields.size() && !f; ++j)
        if (strcasecmp(s.fields[j].name.c_str(), fields[i].c_str()) == 0)
          f = static_cast<int>(j) + 1;
      if (!f)
        return failRow(
            resources::DFERR_CANT_FIND_FIELD,
            "column " + std::to_string(i + 1) + " '" + fields[i] + "' names no field of " + e.root);
      // Two columns for one field would let the later value silently replace the earlier one.
      for (int prev : column)
        if (prev == f)
          return failRow(resources::DFERR_BAD_PARAMETER, "column '" + fields[i] + "' given twice");
      column.push_back(f);
    }
  } else {
    for (size_t j = 0; j < s.fields.size(); ++j) column.push_back(static_cast<int>(j) + 1);
  }
  // Runs after the checks for unknown and repeated names, so each entry is still a valid field
  // number here. An overlap column keeps its place in the row and is counted, but its value is not
  // stored; a dump that includes such columns can be imported again.
  for (auto& f : column)
    if (s.fields[f - 1].type == dfapi::writer::kOverlap) f = 0;  // views of other fields

  dfapi::writer::RecordEncoder enc(s);
  ProgressLine progress;
  uint64_t rows = 0;
  while (csv.Next(&fields, &count)) {
    // An empty line reads as one empty field. In a file with several columns that cannot be a row;
    // with a single column it is a row with an empty value and is kept.
    if (count == 1 && fields[0].empty() && column.size() > 1) continue;  // blank line
    // The loop below uses the same index for fields and columns, so the counts must agree. It also
    // catches a missing or extra comma before values land in the wrong fields.
    if (count != column.size())
      return failRow(resources::DFERR_INVALID_ENTRY,
                     "line " + std::to_string(csv.line()) + ": " + std::to_string(count) +
                         " values, " + std::to_string(column.size()) + " expected");
    // One encoder serves all rows. Without clearing, a field that has no column, or is ignored,
    // would carry over what the row before had put there.
    enc.Clear();
    for (size_t i = 0; i < count; ++i) {
      if (!column[i]) continue;
      if (MessageId rc = enc.SetField(column[i], fields[i], &detail))
        return failRow(rc, "line " + std::to_string(csv.line()) + ", field " +
                               s.fields[column[i] - 1].name + ": " + detail);
    }
    if (MessageId rc = app.Append(enc.data(), &detail))
      return failRow(rc, "line " + std::to_string(csv.line()) + ": " + detail);
    // Shows progress once in 16384 rows, when the low 14 bits of the count are all zero.
    if ((++rows & 0x3FFF) == 0) progress.Show("importing rows", rows, 0);
  }
  // Next ends the loop in the same way for the end of the input and for a quoting error, so the
  // error text must be looked at before the rows are accepted.
  if (!csv.error().empty()) return failRow(resources::DFERR_INVALID_ENTRY, csv.error());
  progress.Show("importing rows", rows, 0);
  // The rebuild is given the directory and root rather than the appender, so the appended rows
  // have to be finished before it starts.
  if (MessageId rc = app.Finish(&detail)) return failRow(rc, detail);
  MessageId rc = dfapi::writer::RebuildIndexes(
      o.dir, e.root, c, 0,
      [&](const char* phase, uint64_t done, uint64_t total) {
        progress.Show(phase, done, total);
        return false;
      },
      &detail, o.force);
  progress.End();
  if (rc) return failRow(rc, detail);
  // Until the commit succeeds a failure still takes everything back. After it the import stands,
  // which is why an error from Close below goes to Fail and not to failRow.
  if (int cr = change.Commit(&detail)) return failRow(static_cast<MessageId>(cr), detail);
  if (MessageId cr = app.Close(&detail)) return Fail(cr, detail);
  std::printf("imported %llu rows into %s\n", static_cast<unsigned long long>(rows),
              e.root.c_str());
  return kOk;
}

int Reindex(const Options& o) {
  if (o.args.size() != 1) return Usage("reindex takes one table");
  dfapi::writer::Collation c;
  std::string detail;
  if (MessageId rc = Collation(o, &c, &detail)) return Fail(rc, detail);
  dfapi::writer::FileListEntry e;
  if (MessageId rc = Resolve(o, o.args[0], &e, &detail)) return Fail(rc, detail);
  // Without --index the list holds a single 0, which stands for every index.
  if (MessageId rc = RebuildLocked(o, e.root, c, {o.index < 0 ? 0 : o.index}, &detail))
    return Fail(rc, detail);
  std::printf("rebuilt the indexes of %s\n", e.root.c_str());
  return kOk;
}

// Writes the standard collating table as <dir>/collate.cfg: under a
// temporary name first, moved into place whole.
int Collate(const Options& o) {
  if (!o.args.empty()) return Usage("collate takes only a directory");
  // The search ignores case, so an existing file is replaced under the name it has instead of
  // getting a second one beside it.
  const std::string existing = dfapi::FindFileNoCase(o.dir, "collate.cfg");
  if (!existing.empty() && !o.force)
    return Fail(resources::DFERR_BAD_PARAMETER,
                existing + " exists (--force replaces it with the standard table)");
  dfapi::Collation c;
  dfapi::StandardCollation(&c);
  const std::string text = dfapi::CollationText(c, "The standard DataFlex collating sequence.");
  const std::string path = existing.empty() ? o.dir + "/collate.cfg" : existing;
  const std::string temp = path + ".tmp";
  // The mode "x" makes the open fail when the temporary file already exists, so two runs at once
  // do not write into the same file.
  std::FILE* out = std::fopen(temp.c_str(), "wx");
  if (!out) return Fail(resources::DFERR_WRITE_ERROR, temp + ": " + std::strerror(errno));
  const bool written = std::fwrite(text.data(), 1, text.size(), out) == text.size();
  // fclose comes first, so that the file is closed in any case and an error in writing its last
  // buffer is noticed. The rename is reached only when all bytes are written, so the old table
  // stays in use until a complete one takes its place.
  if (std::fclose(out) != 0 || !written || std::rename(temp.c_str(), path.c_str()) != 0) {
    // Kept at once, because remove may change errno before the message is made.
    const int e = errno;
    std::remove(temp.c_str());
    return Fail(resources::DFERR_WRITE_ERROR, path + ": " + std::strerror(e));
  }
  std::printf("wrote the standard collating table to %s\n", path.c_str());
  return kOk;
}

// Sorts the arguments into options and positional ones, which may be mixed in any order, then
// hands over to one command. The first positional argument is the command, the second the
// directory, and the rest belong to the command.
int Main(int argc, char** argv) {
  // These two have no database directory and read their own arguments, so they branch off before
  // the options below could be applied to them.
  if (argc > 1 && (std::strcmp(argv[1], "dsn") == 0 || std::strcmp(argv[1], "trace") == 0)) {
    std::vector<std::string> args(argv + 2, argv + argc);
    return std::strcmp(argv[1], "dsn") == 0 ? DsnCommand(args) : TraceCommand(args);
  }
  Options o;
  std::vector<std::string> pos;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--sort-memory") {
      if (i + 1 >= argc) return Usage(a + " needs a value");
      char* end = nullptr;
      const long mb = std::strtol(argv[++i], &end, 10);
      // The test of *end refuses text after the number, and an empty value reads as 0 and fails
      // the lower limit. The MiB become bytes by a shift of 20 bits: 64 gives 67108864.
      if (*end || mb < 1 || mb > (1 << 20)) return Usage("--sort-memory takes MiB, 1-1048576");
      dfapi::writer::SetSortMemory(size_t(mb) << 20);
    } else if (a == "--collate" || a == "--index") {
      if (i + 1 >= argc) return Usage(a + " needs a value");
      std::string v = argv[++i];
      if (a == "--collate") {
        o.collate = v;
      } else {
        char* end = nullptr;
        long n = std::strtol(v.c_str(), &end, 10);
        // An empty value has to be tested by itself: strtol reads it as 0 with nothing left over,
        // which would pass for index 0.
        if (v.empty() || *end || n < 0 || n > dfapi::writer::kMaxIndexes)
          return Usage("--index takes 0-15");
        o.index = static_cast<int>(n);
      }
    } else if (a == "--no-header") {
      o.header = false;
    } else if (a == "--force") {
      o.force = true;
    } else if (a == "--bad-values") {
      o.badValues = true;
    } else if (a == "--repair") {
      o.repair = true;
    } else if (a == "--yes") {
      o.yes = true;
    } else if (a == "-h" || a == "--help") {
      // Help that was asked for goes to standard output with status 0, unlike the usage printed
      // after a mistake.
      std::fputs(kUsage, stdout);
      std::fputs("setup (no database directory):\n", stdout);
      std::fputs(kSetupUsage, stdout);
      return kOk;
    } else if (a.size() > 1 && a[0] == '-' && a != "-") {
      return Usage("unknown option " + a);
    } else {
      // A single "-" arrives here too and is kept as an argument; import takes it for standard
      // input.
      pos.push_back(a);
    }
  }
  if (pos.size() < 2) return Usage("");
  o.command = pos[0];
  o.dir = pos[1];
  o.args.assign(pos.begin() + 2, pos.end());
  // list uses no arguments, so extra ones are refused here; the other commands test the number of
  // theirs themselves.
  if (o.command == "list") return o.args.empty() ? List(o) : Usage("list takes no table");
  if (o.command == "describe") return Describe(o);
  if (o.command == "dump") return Dump(o);
  if (o.command == "check") return Check(o);
  if (o.command == "create") return Create(o);
  if (o.command == "import") return Import(o);
  if (o.command == "reindex") return Reindex(o);
  if (o.command == "collate") return Collate(o);
  return Usage("unknown command " + o.command);
}

}  // namespace
}  // namespace dftool

int main(int argc, char** argv) { return dftool::Main(argc, argv); }
