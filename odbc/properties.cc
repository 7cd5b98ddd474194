// ODBCINSTGetProperties: the fields of the setup dialog as unixODBC's
// property list, for graphical configurators (ODBCINSTConstructProperties
// loads the library named by the driver's Setup key and calls this after
// its own Name, Description and Driver). Each data-source key comes with the
// dialog's label and a line of help, the kind of field (text, directory,
// a list of choices, a hidden password) and its default as the value.
//
// unixODBC frees each node, its help text and the array of choices, but not
// the choices themselves, and unloads the library right after the call: the
// choices are constant texts of this library, which is linked so that it
// is never unloaded (-z nodelete).
#include <odbcinstext.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "odbc/connect_keys.h"
#include "odbc/export.h"

namespace odbc {
namespace {

const char* const kYesNo[] = {"Yes", "No", nullptr};
const char* const kYearDigits[] = {"4", "2", nullptr};
const char* const kSeparators[] = {"", ",", ".", nullptr};
const char* const kCharsets[] = {"UTF-8", "OEM", "ANSI", nullptr};

struct Property {
  const char* name;
  const char* fallback;  // null: the key's own default
  int kind;
  const char* const* choices;
  const char* help;  // the dialog's label, then what the key does
};

constexpr Property kProperties[] = {
    {"DBQ", nullptr, ODBCINST_PROMPTTYPE_FILENAME, nullptr,
     "DFPath: the DataFlex database directory, where filelist.cfg is; a ;-separated list is "
     "searched in order; '.' means $DFPATH, else the current directory"},
    {"UID", nullptr, ODBCINST_PROMPTTYPE_TEXTEDIT, nullptr,
     "User: the user name for the database's security file"},
    {"PWD", nullptr, ODBCINST_PROMPTTYPE_TEXTEDIT_PASSWORD, nullptr,
     "Password: kept only in a user data source whose odbc.ini no other user can read; else "
     "give PWD in the connection string"},
    {"DecimalOption", nullptr, ODBCINST_PROMPTTYPE_LISTBOX, kSeparators,
     "Force Number Separator: empty for DataFlex's own, ',' for 10,000.00, '.' for 10.000,00"},
    {"DisplayLoginBox", nullptr, ODBCINST_PROMPTTYPE_LISTBOX, kYesNo,
     "Display Login Box: ask for the login (no dialog exists here: a connection without UID "
     "then fails, naming it)"},
    {"YearDigits", nullptr, ODBCINST_PROMPTTYPE_LISTBOX, kYearDigits,
     "Date Support: 4 Digit Dates or 2 Digit Dates"},
    {"DisplayRecnum", nullptr, ODBCINST_PROMPTTYPE_LISTBOX, kYesNo,
     "Display RECORD_NUMBER: show each table's record number as a column"},
    {"ReadOnly", nullptr, ODBCINST_PROMPTTYPE_LISTBOX, kYesNo,
     "Read Only: the whole connection is read-only"},
    {"ReturnEmptyStringsAsNULLs", nullptr, ODBCINST_PROMPTTYPE_LISTBOX, kYesNo,
     "Return Empty Strings As NULLs: empty text fields read as NULL"},
    {"UseODBCCompatibility", nullptr, ODBCINST_PROMPTTYPE_LISTBOX, kYesNo,
     "Run 2.1 ODBC Compatibility"},
    {"UseSimulatedTransactions", nullptr, ODBCINST_PROMPTTYPE_LISTBOX, kYesNo,
     "Simulate Transaction Support for SQL Server"},
    {"ConvertToLongVARCHAR", nullptr, ODBCINST_PROMPTTYPE_LISTBOX, kYesNo,
     "Convert fields > 255 to LONG VARCHARS"},
    {"MaxLONGVARCHAR", nullptr, ODBCINST_PROMPTTYPE_TEXTEDIT, nullptr,
     "Limit length to: the length reported for long text columns (0: no limit)"},
    {"TruncateLongText", nullptr, ODBCINST_PROMPTTYPE_LISTBOX, kYesNo,
     "Truncate Long Text: text longer than its field is cut with a warning instead of refused"},
    {"ClientCharset", "UTF-8", ODBCINST_PROMPTTYPE_COMBOBOX, kCharsets,
     "Character set of the application's text: UTF-8, OEM (the stored bytes), ANSI or any "
     "iconv name"},
};

// A node as unixODBC frees it: the node, its help and its array of choices
// from malloc.
HODBCINSTPROPERTY NewNode(const Property& p) {
  auto* node = static_cast<HODBCINSTPROPERTY>(std::calloc(1, sizeof(ODBCINSTPROPERTY)));
  if (node == nullptr) return nullptr;
  node->nPromptType = p.kind;
  std::strncpy(node->szName, p.name, INI_MAX_PROPERTY_NAME);
  const char* fallback = p.fallback;
  if (fallback == nullptr) fallback = KeyInfo(FindKey(p.name)).fallback;
  std::strncpy(node->szValue, fallback, INI_MAX_PROPERTY_VALUE);
  node->pszHelp = strdup(p.help);
  if (p.choices != nullptr) {
    size_t n = 0;
    while (p.choices[n] != nullptr) ++n;
    node->aPromptData = static_cast<char**>(std::calloc(n + 1, sizeof(char*)));
    if (node->aPromptData != nullptr) {
      // The array is unixODBC's to free, its texts ours to keep.
      for (size_t i = 0; i < n; ++i) node->aPromptData[i] = const_cast<char*>(p.choices[i]);
    }
  }
  return node;
}

}  // namespace
}  // namespace odbc

DF_EXPORT int INSTAPI ODBCINSTGetProperties(HODBCINSTPROPERTY hLastProperty) {
  if (hLastProperty == nullptr) return ODBCINST_ERROR;
  while (hLastProperty->pNext != nullptr) hLastProperty = hLastProperty->pNext;
  for (const odbc::Property& p : odbc::kProperties) {
    HODBCINSTPROPERTY node = odbc::NewNode(p);
    if (node == nullptr) return ODBCINST_ERROR;
    node->hDLL = hLastProperty->hDLL;
    hLastProperty->pNext = node;
    hLastProperty = node;
  }
  return ODBCINST_SUCCESS;
}
