// Input: up to five parts, each a 4-byte little-endian length followed by
// that many bytes: filelist.cfg, t.dat, t.tag, t.k1, collate.cfg. An empty
// part leaves its file out. The files are written to a private folder and
// the table is opened by file-list entry and by root name, then read in
// record order and by every index with every find mode. Nothing may crash
// and every failure must be a DataFlex error.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "dfapi/dfapi.h"

namespace {

const std::string& Folder() {
  static std::string dir = [] {
    const char* t = getenv("TMPDIR");
    std::string tmpl = std::string(t && *t ? t : "/tmp") + "/dfapi_fuzz_XXXXXX";
    if (mkdtemp(tmpl.data()) == nullptr) abort();
    return tmpl;
  }();
  return dir;
}

void Put(const char* name, const uint8_t* data, size_t size) {
  const std::string path = Folder() + "/" + name;
  unlink(path.c_str());
  if (size == 0) return;
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) abort();
  std::fwrite(data, 1, size, f);
  std::fclose(f);
}

void Drain() {
  int n = 0;
  char text[256];
  while (dfErrorGet(&n, text, sizeof text))
    if (n <= 0) abort();
}

void ReadAll(int file) {
  char buf[1 << 14];
  const long fields = dfAttributeGetNumeric(file, 0, 0, DF_ATTR_FIELD_COUNT);
  const long indexes = dfAttributeGetNumeric(file, 0, 0, DF_ATTR_INDEX_COUNT);
  for (int k = 0; k <= indexes && k <= 15; ++k) {
    dfFileClear(file);
    for (int n = 0; n < 300 && dfRecordFind(file, k, DF_FIND_GT) == 0; ++n) {
      for (int f = 0; f <= fields; ++f) {
        dfFieldGetString(file, f, buf, 0, sizeof buf);
        DfBcd v;
        dfFieldGetBCD(file, f, &v);
      }
      if (n == 2)
        for (int mode = DF_FIND_LT; mode <= DF_FIND_GT; ++mode) dfRecordFind(file, k, mode);
    }
    for (int mode = DF_FIND_LT; mode <= DF_FIND_GT; ++mode) {
      dfFileClear(file);
      dfFieldPutString(file, 1, "M", 0, 1, 0);
      dfRecordFind(file, k, mode);
    }
    Drain();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const char* const kNames[] = {"filelist.cfg", "t.dat", "t.tag", "t.k1", "collate.cfg"};
  size_t pos = 0;
  for (const char* name : kNames) {
    uint32_t len = 0;
    if (pos + 4 <= size) {
      std::memcpy(&len, data + pos, 4);
      pos += 4;
    } else {
      pos = size;
    }
    if (len > size - pos) len = uint32_t(size - pos);
    Put(name, data + pos, len);
    pos += len;
  }
  if (dfInitialize("", Folder().c_str()) != 0) {
    Drain();
    return 0;
  }
  dfAttributeSetString(0, 0, 0, DF_ATTR_DFPATH, Folder().c_str());
  Drain();
  int count = 0;
  for (long n = dfAttributeGetNumeric(0, 0, 0, DF_ATTR_NEXT_ENTRY); n > 0 && count < 4;
       n = dfAttributeGetNumeric(int(n), 0, 0, DF_ATTR_NEXT_ENTRY), ++count) {
    char logical[64];
    if (dfAttributeGetString(int(n), 0, 0, DF_ATTR_LOGICAL_NAME, logical, sizeof logical) != 0)
      break;
    int file = 0;
    if (dfFileOpen(logical, 0, &file) == 0) ReadAll(file);
    Drain();
  }
  Drain();
  int file = 0;
  if (dfFileOpen("T", 0, &file) == 0) {
    ReadAll(file);
    dfFileCloseAll(1);
    ReadAll(file);
  }
  Drain();
  dfDeinitialize();
  return 0;
}
