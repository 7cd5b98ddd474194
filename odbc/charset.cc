// Opening the character-set converters of a connection from its settings.
#include "odbc/charset.h"

#include <optional>
#include <string>

#include "odbc/diagnostics.h"
#include "setup/settings.h"

namespace odbc {

SQLRETURN OpenConnectionCharsets(Connection* dbc, const char* dsn) {
  CloseConnectionCharsets(dbc);
  const std::string codePage = setup::DriverKeyOr(kOemCodePageKey, "850", 64);
  std::string client;
  if (dsn != nullptr && dsn[0] != '\0') {
    client = setup::DataSourceKey(dsn, kClientCharsetKey, 64).value_or("");
  }
  // "UseOEMTranslate" off: the stored bytes go to the application as they
  // are, unless the data source names a character set of its own.
  if (client.empty() && !setup::DriverFlag("UseOEMTranslate", "Yes")) client = "OEM";
  values::TextCodec* codec = nullptr;
  char bad[values::kDetailSize] = "";
  const MessageId rc = values::OpenTextCodec(codePage.c_str(), client.c_str(), &codec, bad);
  if (rc == resources::ERR_MEMALLOCFAIL) return PostError(dbc, rc);
  if (rc != 0) {
    const bool tableSide = values::OpenTextCodec(codePage.c_str(), "UTF-8", &codec) != 0;
    values::CloseTextCodec(codec);
    const std::string argument = tableSide ? std::string(kOemCodePageKey) + "=" + codePage
                                           : std::string(kClientCharsetKey) + "=" + client;
    return PostError(dbc, resources::ERR_UNKNOWNCHARSET, argument);
  }
  dbc->textCodec = codec;
  return SQL_SUCCESS;
}

void CloseConnectionCharsets(Connection* dbc) {
  values::CloseTextCodec(dbc->textCodec);
  dbc->textCodec = nullptr;
}

const values::TextCodec* ConnectionCodec(const Connection* dbc) {
  return dbc->textCodec != nullptr ? dbc->textCodec : values::DefaultTextCodec();
}

}  // namespace odbc
