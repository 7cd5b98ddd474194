// Opening and closing a storage session: driver keys, the data path, the
// collating file, loading and binding the record engine (a private copy of
// it for a process that runs several threads), initialising it, the security
// file and the login.
#include <dlfcn.h>
#include <strings.h>
#include <syslog.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "resources/messages.h"
#include "security/security.h"
#include "storage/internal.h"
#include "trace/trace.h"
#include "values/values.h"

namespace storage {
namespace {

// The driver key naming the directory that holds the engine libraries.
constexpr const char kLibraryPathKey[] = "DataFlexAPIPath";

// Pairs an engine file with the highest file number it serves. LoadInstance sizes the per-file
// vectors from the limit, and TraceLibrary tells the generations apart by it.
struct Generation {
  const char* file;
  int32_t limit;
};
constexpr Generation kGenerations[] = {{"libztdac2.so", 4096}, {"libztdac.so", 255}};

// Raised once an open has passed its login and lowered by ISAMClose, so failed opens leave it
// unchanged.
std::atomic<int32_t> g_openSessions{0};
std::atomic<int32_t> g_policy{0};
// A latch: the first open to exchange it to true reads UseODBCCompatibility, and later opens keep
// that value even if the key has changed.
std::atomic<bool> g_compatibilityRead{false};
std::atomic<bool> g_compatibility{true};
// Read again from the driver key at each open, so a value given to SetDebugPanel lasts until the
// next ISAMOpen.
std::atomic<bool> g_debugPanel{false};
std::atomic<bool> g_showInfo{false};

// The one engine instance that sessions of a single-threaded process share,
// and the lock over every instance's session count.
std::mutex g_instances;
// Null while no such instance exists. ISAMOpen sets it after a successful login, for instances
// that are not private copies; ISAMClose clears it when the session count reaches zero. Access it
// under g_instances.
Instance* g_shared = nullptr;

// Judges by the first letter alone: "Yes", "y" and "YES" are true, while "1", "true" and an empty
// value are false.
bool YesKey(const char* key, const char* fallback) {
  std::string value = platform::DriverKey(key, fallback);
  return !value.empty() && (value[0] == 'Y' || value[0] == 'y');
}

// The value is compared in upper case, so "endofsession" matches. An unknown or misspelt value
// falls back to kEndOfDll without an error.
DeinitPolicy ReadPolicy() {
  std::string value = platform::DriverKey("Deinitialize", "EndOfDLL");
  // toupper is undefined for negative arguments other than EOF, hence the detour through unsigned
  // char for bytes above 127.
  for (char& c : value) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  if (value == "ENDOFSESSION") return DeinitPolicy::kEndOfSession;
  if (value == "NEVER") return DeinitPolicy::kNever;
  return DeinitPolicy::kEndOfDll;
}

// The first letter decides: "Upper" and "u" give kUpper, "lower" gives kLower. An empty value or
// another letter, like the default "~", leaves names as stored.
NameCase ReadNameCase() {
  std::string value = platform::DriverKey("FileNameCase", "~");
  char c = value.empty() ? '~' : value[0];
  if (c == 'U' || c == 'u') return NameCase::kUpper;
  if (c == 'L' || c == 'l') return NameCase::kLower;
  return NameCase::kAsStored;
}

// The failure line of an id: its catalogue line, or the unknown-error line.
void FailureLine(MessageId code, char* message) {
  const char* line = resources::CatalogueLine(code);
  if (line != nullptr) {
    CopyText(message, 512, line);
  } else {
    snprintf(message, 512, "S0000 S0000 [Velmora] Unknown Error [%ld]", static_cast<long>(code));
  }
}

// Finds the engine library: the directory of the driver key, or the
// driver's own directory and ../dfapi beside it (the build tree). Each
// directory is tried for the newer generation first.
bool FindLibrary(std::string* path, int32_t* limit) {
  // A directory named by the driver key is the sole candidate: if it holds neither file the search
  // fails, without trying the driver's own directory.
  std::vector<std::string> dirs;
  std::string keyDir = platform::DriverKey(kLibraryPathKey, "");
  if (!keyDir.empty()) {
    dirs.push_back(keyDir);
  } else {
    std::string own = platform::OwnDirectory();
    dirs.push_back(own);
    // OwnDirectory ends in '/', so a driver in /x/lib/ gives /x/lib/../dfapi/.
    dirs.push_back(own + "../dfapi/");
  }
  // Taken by value because the missing '/' is appended to the copy. back() needs a non-empty
  // string, which the test on keyDir ensures for the key's directory.
  for (std::string dir : dirs) {
    if (dir.back() != '/') dir += '/';
    for (const Generation& g : kGenerations) {
      std::string candidate = dir + g.file;
      // This tests readability, not whether the file can be loaded. A readable file that dlopen
      // rejects ends the open; the remaining candidates are not tried.
      if (access(candidate.c_str(), R_OK) == 0) {
        *path = candidate;
        *limit = g.limit;
        return true;
      }
    }
  }
  return false;
}

void TraceLibrary(const Instance& instance) {
  if (!trace::IsOn()) return;
  if (instance.fileNumberLimit == 4096) {
    trace::LineF("    ZTDAC2.DLL:        %s", instance.path.c_str());
  } else {
    trace::LineF("    ZTDAC.DLL:         %s", instance.path.c_str());
  }
}

// Unloads before DropCopy, because the lock on a private copy marks it as in use for as long as it
// is loaded. It does not deinitialise the engine: a caller that wants that must do it first, while
// the entry points are still mapped.
void ReleaseInstance(Instance* instance) {
  if (instance == nullptr) return;
  // dlclose returns non-zero on failure. That is reported just for server hosts, and the rest of
  // the cleanup goes on regardless.
  if (instance->module != nullptr && dlclose(instance->module) != 0 &&
      platform::RunningInServerProcess())
    platform::LogEvent(LOG_ERR, "Unable to FreeLibrary");
  platform::DropCopy(&instance->copy);
  delete instance;
}

// Loads the engine: the library itself, or a private copy of it in the
// temporary directory. 0, or the failure code with the message.
MessageId LoadInstance(bool privateCopy, Instance** out, char* message) {
  std::string source;
  int32_t limit = 255;
  if (!FindLibrary(&source, &limit)) {
    FailureLine(ISAM_CANT_LOAD_DAC, message);
    return ISAM_CANT_LOAD_DAC;
  }
  // The nothrow form turns a failed allocation into a message id, which is how callers expect to
  // learn of failures.
  Instance* instance = new (std::nothrow) Instance;
  if (instance == nullptr) {
    FailureLine(resources::ISAM_OPEN_ALLOC, message);
    return resources::ISAM_OPEN_ALLOC;
  }
  instance->source = source;
  instance->fileNumberLimit = limit;
  // dlopen on a file that is already loaded returns the same library with the same global state. A
  // second independent engine in one process therefore needs a file of its own, which is what the
  // private copy provides.
  if (!privateCopy) {
    // RTLD_NOW makes an unresolved symbol fail here instead of at the first call into the engine;
    // RTLD_LOCAL keeps the engine's symbols out of later symbol lookups by other libraries.
    instance->module = dlopen(source.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (instance->module == nullptr) {
      delete instance;
      FailureLine(ISAM_CANT_LOAD_DAC, message);
      return ISAM_CANT_LOAD_DAC;
    }
    instance->path = source;
  } else {
    // Done first so that the numbers of abandoned copies are free again for the loop below.
    platform::RemoveStaleCopies();
    std::string tried;
    // A number for which no copy can be made is skipped: with 1 and 2 held by other processes,
    // copy 3 is used. The bound follows from the four digits in the file name.
    for (int n = 1; n <= 9999 && instance->module == nullptr; ++n) {
      if (!platform::MakeCopy(source, n, &instance->copy)) continue;
      tried = instance->copy.path;
      instance->module = dlopen(tried.c_str(), RTLD_NOW | RTLD_LOCAL);
      // A copy that cannot be loaded means the library itself cannot be:
      // further copies would only fill the temporary directory.
      if (instance->module == nullptr) {
        platform::DropCopy(&instance->copy);
        break;
      }
    }
    // Reached when no number yielded a copy (tried is empty) or when the copy did not load. In the
    // latter case the loop has already dropped it, so deleting the object is enough.
    if (instance->module == nullptr) {
      if (trace::IsOn() && !tried.empty()) {
        instance->path = tried;
        TraceLibrary(*instance);
      }
      delete instance;
      FailureLine(resources::ISAM_CANT_CREATE_DAC, message);
      return resources::ISAM_CANT_CREATE_DAC;
    }
    // Keeps ISAMOpen from publishing this instance as g_shared.
    instance->privateCopy = true;
    instance->path = instance->copy.path;
  }
  // The library is loaded by now, so this failure needs ReleaseInstance to unload it and drop the
  // copy, not a plain delete.
  if (!dataflex::BindDacApi(instance->module, &instance->api)) {
    ReleaseInstance(instance);
    FailureLine(resources::ISAM_CANT_CREATE_DAC, message);
    return resources::ISAM_CANT_CREATE_DAC;
  }
  TraceLibrary(*instance);
  // One element more than the limit, so that file numbers index directly: 4096 gives 4097
  // elements, 0 to 4096.
  instance->openCounts.assign(static_cast<size_t>(limit) + 1, 0);
  instance->currentTables.assign(static_cast<size_t>(limit) + 1, nullptr);
  *out = instance;
  return 0;
}

enum class PathSource { kSupplied, kEnvironment, kCurrent };

// Initialises a fresh instance on the data path and checks that the file
// list can be read. 0, or the drained error.
MessageId InitialiseInstance(Instance* instance, const std::string& dataPath,
                             const std::string& collateDir) {
  const dataflex::DacApi& api = instance->api;
  if (api.dfInitialize("", collateDir.c_str()) == DF_FAIL16) {
    // The engine may report failure with nothing on its error stack; the collating-file error then
    // stands in, so that the failure is not returned as 0.
    MessageId code = DrainErrors(api, false);
    return code != 0 ? code : resources::DFERR_CANTOPENCOLLATE;
  }
  // Set before the remaining checks, so that a failure further down still lets ISAMOpen's release
  // step deinitialise under the EndOfSession policy.
  instance->initialised = true;
  if (api.dfAttributeSetString == nullptr || api.dfAttributeGetString == nullptr)
    return resources::DFERR_FUNC_NOT_SUPPORTED;
  // The return value is not used: a rejected path shows up in the errors drained next.
  api.dfAttributeSetString(0, 0, 0, DF_ATTR_DFPATH, dataPath.c_str());
  MessageId code = DrainErrors(api, false);
  if (code != 0) return code;
  char fileList[256] = {};
  // The name just read is written back unchanged; what matters is the error this may raise, picked
  // up by the drain below.
  if (api.dfAttributeGetString(0, 0, 0, DF_ATTR_FILELIST_NAME, fileList, sizeof fileList) == 0)
    api.dfAttributeSetString(0, 0, 0, DF_ATTR_FILELIST_NAME, fileList);
  code = DrainErrors(api, false);
  if (code != 0) return code;
  // Recorded after everything has succeeded. ISAMOpen compares these two strings to decide whether
  // another session may share the instance.
  instance->dataPath = dataPath;
  instance->collateDir = collateDir;
  return 0;
}

}  // namespace

bool OdbcCompatibility() { return g_compatibility.load(); }
bool DebugPanel() { return g_debugPanel.load(); }
void SetDebugPanel(bool on) { g_debugPanel.store(on); }
bool ShowInfoTrace() { return g_showInfo.load(); }
int32_t OpenSessionCount() { return g_openSessions.load(); }

// Resources are undone by hand on each failure path: up to loading the engine that is just the
// session, afterwards release() and then the session. The instance is published and the session
// counted after the login, so a failed open leaves neither behind.
MessageId ISAMOpen(void* window, const char* databasePath, const char* dataSourceName,
                   const char* user, const char* password, char decimalOverride,
                   IsamSession** sessionOut, char* message, const ConnectionSettings& settings,
                   const AttachCounts& attach) {
  // Lets the code below write its message unconditionally when the caller passes no buffer.
  char scratch[512];
  if (message == nullptr) message = scratch;
  message[0] = '\0';
  if (sessionOut != nullptr) *sessionOut = nullptr;
  if (databasePath == nullptr) databasePath = "";
  if (user == nullptr) user = "";
  if (password == nullptr) password = "";

  // The arguments are traced before anything is checked, so a failing open shows them too. The
  // password is left out.
  if (trace::IsOn()) {
    trace::TextLine("ISAMOpen", 0);
    if (databasePath[0] != '\0') trace::TextLine(databasePath, 1);
    if (dataSourceName != nullptr && dataSourceName[0] != '\0') trace::TextLine(dataSourceName, 1);
    if (user[0] != '\0') trace::TextLine(user, 1);
    if (decimalOverride != ' ' && decimalOverride != '\0') {
      char text[2] = {decimalOverride, '\0'};
      trace::TextLine(text, 1);
    }
    trace::TextLine(
        settings.displayLoginBox ? "Display Login Box: TRUE" : "Display Login Box: FALSE", 1);
    trace::TextLine(settings.yearDigits ? "Date Support: 4" : "Date Support: 2", 1);
    trace::TextLine(settings.displayRecnum ? "RecnumSupport: Yes" : "RecnumSupport: No", 1);
    trace::TextLine(settings.readOnly ? "ReadOnly: Yes" : "ReadOnly: No", 1);
    trace::TextLine(settings.returnEmptyStringsAsNulls ? "ReturnEmptyStringsAsNULLs: Yes"
                                                       : "ReturnEmptyStringsAsNULLs: No",
                    1);
  }
  // Traces the result and hands it back, so that each exit is one return statement. The successful
  // exit uses it as well, with code 0.
  auto fail = [&](MessageId code) {
    if (trace::IsOn()) trace::CodeLine(code, 1);
    return code;
  };
  if (sessionOut == nullptr) {
    FailureLine(resources::ISAM_ERROR, message);
    return fail(resources::ISAM_ERROR);
  }

  // 1-2. The session and its settings.
  IsamSession* session = new (std::nothrow) IsamSession{};
  if (session == nullptr) {
    FailureLine(resources::ISAM_OPEN_ALLOC, message);
    return fail(resources::ISAM_OPEN_ALLOC);
  }
  CopyText(session->databasePath, sizeof session->databasePath, databasePath);
  session->typeTable = TypeTable();
  session->typeCount = kTypeCount;
  // Provisional; replaced by the limit of the loaded engine further down.
  session->fileNumberLimit = 255;
  session->emptyAsNull = settings.returnEmptyStringsAsNulls != 0;
  session->deinitPolicy = ReadPolicy();
  g_policy.store(static_cast<int32_t>(session->deinitPolicy));
  // Simulated transactions change two reported capabilities: the default isolation becomes 1
  // instead of 0, and several active transactions are declared possible.
  bool simulated = YesKey("UseSimulatedTransactions", "N");
  if (!g_compatibilityRead.exchange(true))
    g_compatibility.store(YesKey("UseODBCCompatibility", "Y"));
  g_debugPanel.store(YesKey("DebugPanel", "No"));
  g_showInfo.store(YesKey("ShowINFOTrace", "No"));
  trace::SetShowInfo(g_showInfo.load());
  session->oemTranslate = YesKey("UseOEMTranslate", "Yes");
  session->nameCase = ReadNameCase();
  std::string collateList = platform::DriverKey("CollateCFGPath", "");
  session->txnCapable = 1;           // SQL_TC_DML
  session->txnIsolationOptions = 8;  // SQL_TXN_SERIALIZABLE
  session->defaultTxnIsolation = simulated ? 1 : 0;
  session->multipleActiveTxn = simulated ? 1 : 0;
  session->cursorCommitBehavior = 0;  // SQL_CB_CLOSE
  session->cursorRollbackBehavior = 0;

  // 3. Settings taken over, with the trace header.
  bool tracing = trace::IsOn();
  if (tracing) {
    const char* version = resources::CatalogueLine(resources::kMsgDriverVersion);
    trace::LineF("    Velmora Version:%s", version != nullptr ? version : "");
    trace::LineF("    DLL:               %d Bit (API2) [%s]", static_cast<int>(sizeof(void*) * 8),
                 platform::OwnPath().c_str());
    trace::LineF("    DriverName:        %s", DriverFileName());
    switch (session->deinitPolicy) {
      case DeinitPolicy::kEndOfDll:
        trace::Line("    Deinitialize:      EndOfDLL");
        break;
      case DeinitPolicy::kEndOfSession:
        trace::Line("    Deinitialize:      EndOfSession");
        break;
      case DeinitPolicy::kNever:
        trace::Line("    Deinitialize:      Never");
        break;
    }
    trace::LineF("    Process Count:     %ld", static_cast<long>(attach.processAttachCount));
    trace::LineF("    Thread Count:      %ld", static_cast<long>(attach.threadAttachCount));
  }
  session->fourDigitYears = settings.yearDigits != 0;
  if (tracing)
    trace::Line(session->fourDigitYears ? "    YearDigits:        4" : "    YearDigits:        2");
  session->recnumHidden = settings.displayRecnum == 0;
  if (tracing)
    trace::Line(session->recnumHidden ? "    DisplayRecnum:     N" : "    DisplayRecnum:     Y");
  if (tracing)
    trace::Line(session->oemTranslate ? "    Use OEM Translat:  Y" : "    Use OEM Translat:  N");
  session->readOnly = settings.readOnly != 0;
  if (tracing)
    trace::Line(session->readOnly ? "    ReadOnly:          Y" : "    ReadOnly:          N");
  session->longText = settings.convertToLongVarchar != 0;
  if (tracing)
    trace::Line(session->longText ? "    Convert To LONGVARCHAR: Y"
                                  : "    Convert To LONGVARCHAR: N");
  session->longTextLimit = settings.maxLongVarchar;
  if (tracing)
    trace::LineF("    Max LONGVARCHAR:   %ld", static_cast<long>(session->longTextLimit));

  // 4. Server host.
  session->serverProcess = platform::RunningInServerProcess();

  // 5. Data path.
  std::string dataPath;
  PathSource pathSource = PathSource::kSupplied;
  const char* dfpath = getenv("DFPATH");
  // Cut to 255 characters so that the path and its NUL fit dataPath[256] in the session. The
  // supplied path is cut the same way.
  std::string environmentPath = dfpath != nullptr ? std::string(dfpath).substr(0, 255) : "";
  // A path of one character counts as not supplied: "." goes on to DFPATH and then to the current
  // directory.
  if (strlen(databasePath) > 1) {
    dataPath = std::string(databasePath).substr(0, 255);
  } else if (!environmentPath.empty()) {
    dataPath = environmentPath;
    pathSource = PathSource::kEnvironment;
  } else {
    dataPath = platform::CurrentDirectory();
    pathSource = PathSource::kCurrent;
  }
  if (tracing) {
    if (pathSource == PathSource::kCurrent) {
      trace::LineF("    DFPath:            (No DFPATH) Current Directory is %s", dataPath.c_str());
    } else {
      trace::LineF("    DFPath:            %s", dataPath.c_str());
    }
  }
  CopyText(session->dataPath, sizeof session->dataPath, dataPath.c_str());

  // 6. The collating file.
  std::string collateDir = platform::FindInDirectories(
      platform::SplitPathList(collateList.empty() ? dataPath : collateList), "collate.cfg",
      nullptr);
  // No engine has been loaded yet, so the session is all there is to free.
  if (collateDir.empty()) {
    delete session;
    FailureLine(resources::DFERR_CANTOPENCOLLATE, message);
    return fail(resources::DFERR_CANTOPENCOLLATE);
  }

  // 7-9. The engine: the shared instance when the process runs one thread
  // and it serves the same database, else an instance of this session's own.
  bool privateCopy = attach.threadAttachCount >= 1;
  Instance* instance = nullptr;
  bool fresh = false;
  {
    // Finding the shared instance and counting this session happen under one lock; otherwise
    // ISAMClose could drop the last session in between and unload the engine.
    std::lock_guard<std::mutex> lock(g_instances);
    if (!privateCopy && g_shared != nullptr) {
      // Compared as plain text: "/a;/b" and "/b;/a" name the same directories but do not share an
      // instance.
      if (g_shared->dataPath == dataPath && g_shared->collateDir == collateDir) {
        instance = g_shared;
        ++instance->sessions;
      } else {
        // Another database in this process: its own instance, so that the
        // data paths of the two do not meet.
        privateCopy = true;
      }
    }
  }
  if (instance == nullptr) {
    // LoadInstance has already filled in the message when it fails.
    MessageId code = LoadInstance(privateCopy, &instance, message);
    if (code != 0) {
      delete session;
      return fail(code);
    }
    fresh = true;
  }
  session->instance = instance;
  session->api = &instance->api;
  session->fileNumberLimit = instance->fileNumberLimit;
  const dataflex::DacApi& api = instance->api;

  // Undoes steps 7-10 for a failed open.
  auto release = [&]() {
    // A shared instance just gets its count back. A fresh one has not been published, so no other
    // session can hold it and it is unloaded outright.
    std::lock_guard<std::mutex> lock(g_instances);
    if (!fresh) {
      --instance->sessions;
      return;
    }
    if (instance->initialised && session->deinitPolicy == DeinitPolicy::kEndOfSession)
      api.dfDeinitialize();
    ReleaseInstance(instance);
  };

  // 10. Initialise, and read the first file-list entry.
  MessageId code = fresh ? InitialiseInstance(instance, dataPath, collateDir) : 0;
  if (code == 0) {
    // The value is not needed. The call makes the engine go to its file list, and an unreadable
    // list then appears in the drained errors.
    api.dfAttributeGetNumeric(0, 0, 0, DF_ATTR_NEXT_ENTRY);
    code = DrainErrors(api, false);
  }
  if (code != 0) {
    FailureLine(code, message);
    // For this error the message also names the path and which of the three sources it came from,
    // since a wrong path is otherwise hard to trace.
    if (code == resources::DFERR_CANT_OPEN_FILE_LIST) {
      std::string note;
      switch (pathSource) {
        case PathSource::kSupplied:
          note = std::string("\nSupplied DFPath is [") + databasePath + "]";
          break;
        case PathSource::kEnvironment:
          note = "\nEnvironment DFPath is [" + environmentPath + "]";
          break;
        case PathSource::kCurrent:
          note = "\nNo DFPath Supplied. Current path is [" + platform::CurrentDirectory() + "]";
          break;
      }
      AppendIfFits(message, 512, note.c_str());
    }
    // Must come before the session is deleted, because release() reads its deinitPolicy.
    release();
    delete session;
    return fail(code);
  }

  // 11. The security file beside the first file list of the data path.
  std::string listFile;
  std::string listDir =
      platform::FindInDirectories(platform::SplitPathList(dataPath), "filelist.cfg", &listFile);
  // FindInDirectories returns a trailing '/', which is removed here: "/data/" becomes "/data".
  // Without a file list the current directory is used.
  std::string securityPath = security::SecurityFilePath(
      listDir.empty() ? platform::CurrentDirectory() : listDir.substr(0, listDir.size() - 1));
  CPermissionMgr* manager = new (std::nothrow) CPermissionMgr(securityPath.c_str());
  if (manager == nullptr) {
    snprintf(message, 512, "S0000 S0000 [Velmora] Unable to open/create Security File: %s",
             securityPath.c_str());
    release();
    delete session;
    return fail(resources::ISAM_INVALIDUSERNAME);
  }

  // 12. Login. No login dialog exists on this platform: where it would be
  // shown the attempts end, so one attempt is made with what was given.
  char userBuffer[50];
  char passwordBuffer[50];
  CopyText(userBuffer, sizeof userBuffer, user);
  CopyText(passwordBuffer, sizeof passwordBuffer, password);
  bool connected = manager->Connect(userBuffer, passwordBuffer, nullptr, true);
  // Clears the local copy on both outcomes. Unlike memset, explicit_bzero is not dropped by the
  // compiler when the buffer is not read again.
  explicit_bzero(passwordBuffer, sizeof passwordBuffer);
  if (!connected) {
    int32_t error = manager->GetLastErrorNum();
    // An unknown user and a wrong password give the same line, so the message does not tell which
    // it was. Other errors carry the manager's own text, but the returned code is the same.
    if (error == CPermissionMgr::kErrNoUser || error == CPermissionMgr::kErrPassword) {
      FailureLine(resources::ISAM_INVALIDUSERNAME, message);
    } else {
      snprintf(message, 512, "S0000 S0000 [Velmora] %s", manager->GetLastErrorStr());
    }
    manager->Disconnect();
    delete manager;
    release();
    delete session;
    return fail(resources::ISAM_INVALIDUSERNAME);
  }
  // From here the session owns the manager; ISAMClose disconnects and deletes it.
  session->security = manager;

  // 13. Open.
  if (fresh) {
    // The first session is counted here, and an instance loaded directly becomes visible to later
    // opens.
    std::lock_guard<std::mutex> lock(g_instances);
    instance->sessions = 1;
    if (!instance->privateCopy) g_shared = instance;
  }
  g_openSessions.fetch_add(1);
  if (decimalOverride != ' ' && decimalOverride != '\0') {
    if (tracing) trace::LineF("    Decimal Override:  %c", decimalOverride);
    if (api.dfAttributeSetNumeric != nullptr)
      api.dfAttributeSetNumeric(0, 0, 0, DF_ATTR_DECIMAL_SEP,
                                static_cast<unsigned char>(decimalOverride));
    // Discards an error from setting the override, so that the check below sees just the result of
    // reading the separator back.
    DrainErrors(api, false);
  }
  // The engine's actual separator is preferred to the requested one: 44 yields ','. On an error or
  // a value outside 1 to 255 the override is used if given; otherwise no separator is set.
  long separator = api.dfAttributeGetNumeric(0, 0, 0, DF_ATTR_DECIMAL_SEP);
  if (DrainErrors(api, false) != 0 || separator <= 0 || separator > 255) {
    if (decimalOverride != ' ' && decimalOverride != '\0')
      values::SetDecimalSeparator(decimalOverride);
  } else {
    values::SetDecimalSeparator(static_cast<char>(separator));
  }
  if (session->serverProcess) {
    char event[64];
    snprintf(event, sizeof event, "ISAMOpen [0x%08lX]",
             static_cast<unsigned long>(reinterpret_cast<uintptr_t>(session)));
    platform::LogEvent(LOG_INFO, event);
  }
  *sessionOut = session;
  if (tracing) trace::HandleLine(session, "ISAM", 1);
  return fail(0);
}

MessageId ISAMClose(IsamSession* session) {
  TraceEntry("ISAMClose", session, "ISAM");
  // A null session counts as closed: success, with nothing changed.
  if (session == nullptr) return TraceResult(0);
  session->lastError = 0;
  if (session->serverProcess) {
    char event[64];
    snprintf(event, sizeof event, "ISAMClose [0x%08lX]",
             static_cast<unsigned long>(reinterpret_cast<uintptr_t>(session)));
    platform::LogEvent(LOG_INFO, event);
  }
  g_openSessions.fetch_sub(1);
  Instance* instance = session->instance;
  if (instance != nullptr) {
    instance->api.dfFileCloseAll(1);
    // Errors from closing the files are discarded, so that they are not left for another session
    // on the same instance.
    DrainErrors(instance->api, false);
    bool last;
    {
      std::lock_guard<std::mutex> lock(g_instances);
      // With two sessions the first close takes the count from 2 to 1 and keeps the engine; the
      // second reaches 0 and becomes the last. Clearing g_shared under the same lock stops a
      // concurrent ISAMOpen from picking up an engine about to be unloaded.
      last = --instance->sessions <= 0;
      if (last && g_shared == instance) g_shared = nullptr;
    }
    // The last session of an instance deinitialises it whatever the policy.
    if (last) {
      // Comes before ReleaseInstance, which unmaps the code this entry point lies in.
      instance->api.dfDeinitialize();
      ReleaseInstance(instance);
    }
  }
  if (session->security != nullptr) {
    session->security->Disconnect();
    delete session->security;
  }
  delete session;
  // Written before the trace is closed, and after the session is gone, so the literal 0 is passed
  // instead of lastError.
  TraceResult(0);
  trace::Close();
  return 0;
}

}  // namespace storage
