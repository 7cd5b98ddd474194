// Collating tables for ASCII index keys, read from COLLATE.CFG files by the
// record engine's parser (dfapi/format.h).
#include <fstream>
#include <sstream>

#include "dfapi/writer/writer.h"

namespace dfapi::writer {

using namespace resources;

// Wraps the engine's parser, whose zero means success, and turns any failure into one message id.
// detail may be null and is written only on failure.
MessageId ParseCollation(std::string_view text, Collation* c, std::string* detail) {
  std::string why;
  if (dfapi::ParseCollation(text, c, &why) == 0) return 0;
  if (detail) *detail = "collating table " + why;
  return DFERR_CANT_READ_CONFIG_FILE;
}

// An explicit path wins, then collate.cfg in dir, then df_collate.cfg, and last the built-in
// sequence. The built-in one is used only when no file is named or found: a file that cannot be
// read or parsed is an error, with no fallback. source is set only on success.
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
  std::string text, why;
  if (!dfapi::ReadRegularFile(file, dfapi::kMaxCollateSize, &text, &why)) {
    if (detail) *detail = "cannot open collating table: " + why;
    return DFERR_CANT_READ_CONFIG_FILE;
  }
  MessageId rc = dfapi::writer::ParseCollation(text, c, detail);
  if (rc && detail) *detail = file + ": " + *detail;
  if (!rc && source) *source = file;
  return rc;
}

}  // namespace dfapi::writer
