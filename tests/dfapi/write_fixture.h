// A small table for the write tests: ID (numeric), NAME (ASCII of 200
// bytes, so that index blocks hold four entries) and AMOUNT (numeric, also
// negative), with the indexes ID; NAME, ID; and AMOUNT descending, NAME.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "dfapi/dfapi.h"
#include "dfapi/writer/writer.h"
#include "tests/support/samples.h"

namespace dftest {

namespace fs = std::filesystem;

// Reads queued errors until none is left and returns the first number other than 4099, or 0 if
// there was none. Later errors are dropped, and *text is written only along with a nonzero result.
inline int Drain(std::string* text = nullptr) {
  int first = 0, n = 0;
  char buf[256];
  while (dfErrorGet(&n, buf, sizeof buf))
    if (n != 4099 && first == 0) {
      first = n;
      if (text) *text = buf;
    }
  return first;
}

struct Row {
  std::string name;
  long amount = 0;
  bool operator==(const Row& o) const { return name == o.name && amount == o.amount; }
};

// Lays out the definition, then creates the files from it; a failure of either ends the process,
// so callers need no check.
inline void MakeTable(const fs::path& dir, uint32_t maxRecords, bool reuse = true) {
  dfapi::writer::TableDefinition def;
  def.logicalName = def.rootName = def.displayName = "t";
  def.maxRecords = maxRecords;
  def.reuseDeleted = reuse;
  def.fields = {{"ID", dfapi::writer::kNumeric, 3, 0},
                {"NAME", dfapi::writer::kAscii, 200, 0},
                {"AMOUNT", dfapi::writer::kNumeric, 2, 0}};
  // Each key part starts with a field number counted from 1; its second value selects descending
  // order. Index 2 ends in ID, so equal names can coexist, while index 3 has no ID and two records
  // with the same AMOUNT and NAME collide.
  def.indexes = {{1, false, {{1, false, false}}},
                 {2, false, {{2, false, false}, {1, false, false}}},
                 {3, false, {{3, true, false}, {2, false, false}}}};
  std::string detail;
  if (dfapi::writer::LayoutTable(&def, &detail) != 0 ||
      dfapi::writer::CreateTable(dir.string(), &def, &detail) != 0) {
    std::fprintf(stderr, "cannot create the table: %s\n", detail.c_str());
    std::abort();
  }
}

// Only prepares the engine and points it at dir; the caller still has to open "t" with dfFileOpen.
inline void Open(const fs::path& dir) {
  dfInitialize("", "");
  dfAttributeSetString(0, 0, 0, DF_ATTR_DFPATH, dir.string().c_str());
  Drain();
}

inline int PutId(int file, long id) {
  const std::string t = std::to_string(id);
  return dfFieldPutString(file, 1, t.c_str(), 0, long(t.size()), 0);
}

// Leaves ID alone, so FindId, Put and dfRecordSave in that order update the record found.
inline int Put(int file, const Row& r) {
  const std::string a = std::to_string(r.amount);
  if (int e = dfFieldPutString(file, 2, r.name.c_str(), 0, long(r.name.size()), 0)) return e;
  return dfFieldPutString(file, 3, a.c_str(), 0, long(a.size()), 0);
}

// Clearing first makes the save add a record instead of changing the one last found.
inline int Insert(int file, long id, const Row& r) {
  dfFileClear(file);
  if (int e = PutId(file, id)) return e;
  if (int e = Put(file, r)) return e;
  return dfRecordSave(file);
}

// Trailing blanks are cut so that a value compares equal to the unpadded string stored; a failed
// read gives "?".
inline std::string Text(int file, int field) {
  char buf[512];
  const unsigned n = dfFieldGetString(file, field, buf, 0, sizeof buf - 1);
  if (n == 0xFFFF) return "?";
  std::string s(buf, n);
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// A failed read becomes 0 here, since atol finds no digits in "?".
inline long Id(int file) { return std::atol(Text(file, 1).c_str()); }
inline Row Get(int file) { return {Text(file, 2), std::atol(Text(file, 3).c_str())}; }

// Returns 0 when the record exists, which then is the one a save or delete acts on.
inline int FindId(int file, long id) {
  dfFileClear(file);
  PutId(file, id);
  return dfRecordFind(file, 1, DF_FIND_EQ);
}

// Six letters from three, so that names repeat.
inline std::string Name(std::mt19937& rng) {
  std::string s;
  for (int i = 0; i < 6; ++i) s += char('A' + rng() % 3);
  return s;
}

// The structural check of the table; "" when it passes.
inline std::string Check(const fs::path& dir) {
  dfapi::writer::Collation c;
  dfapi::writer::StandardCollation(&c);
  dfapi::writer::CheckReport report;
  std::string detail;
  // A nonzero result is reported through detail; problems found in the table come through the
  // report instead.
  if (dfapi::writer::CheckTable(dir.string(), "t", c, &report, &detail) != 0) return detail;
  if (report.ok) return "";
  std::string out;
  for (const auto& p : report.problems) out += p + "; ";
  for (const auto& ix : report.indexes)
    for (const auto& p : ix.problems) out += "index " + std::to_string(ix.number) + ": " + p + "; ";
  // A failed check that lists no problem must still give some text, because "" means passed.
  return out.empty() ? "check failed" : out;
}

// A file that cannot be opened reads as empty.
inline std::vector<uint8_t> ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

inline void WriteFile(const fs::path& p, const std::vector<uint8_t>& data) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
}

// Every file of the table but the journal, whose change counter moves.
inline std::map<std::string, std::vector<uint8_t>> Snapshot(const fs::path& dir) {
  // Keyed by file name, so comparing two snapshots also shows files added or removed.
  std::map<std::string, std::vector<uint8_t>> out;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().extension() != ".jnl") out[e.path().filename().string()] = ReadFile(e.path());
  return out;
}

}  // namespace dftest
