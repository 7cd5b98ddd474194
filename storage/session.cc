// Opening and closing a storage session: driver keys, the data path, the
// collating file, loading and binding the record engine (a private copy of
// it for a process that runs several threads), initialising it, the security
// file and the login.
#include <dlfcn.h>
#include <strings.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "resources/messages.h"
#include "security/security.h"
#include "setup/settings.h"
#include "storage/internal.h"
#include "trace/trace.h"
#include "values/values.h"

namespace storage {
namespace {

// Room for the message line of a failed open, with its NUL.
constexpr size_t kOpenMessageSize = 512;

// The driver key naming the directory that holds the engine libraries.
constexpr const char kLibraryPathKey[] = "DataFlexAPIPath";

// Longest data path, from the database path or DFPATH; longest element of a
// directory list searched for a file.
constexpr size_t kMaxDataPath = 255;
// Longest user name and password of a login.
constexpr size_t kMaxLogin = 127;

struct Generation {
  const char* file;
  const char* traceLabel;
  int32_t limit;
};
constexpr Generation kGenerations[] = {{"libztdac2.so", "ZTDAC2.DLL:        ", 4096},
                                       {"libztdac.so", "ZTDAC.DLL:         ", 255}};

std::atomic<int32_t> g_openSessions{0};
std::atomic<int32_t> g_policy{0};
std::atomic<bool> g_debugPanel{false};

// The one engine instance that sessions of a single-threaded process share,
// and the lock over every instance's session count.
std::mutex g_instances;
Instance* g_shared = nullptr;
// Instances whose last session closed, deinitialised and kept for the next
// session of the process (under g_instances): the library loaded by its own
// name, and private copies up to kIdleCopies of them. Plain arrays: the
// destructor that unloads them may run after static objects are gone.
constexpr size_t kIdleCopies = 64;
Instance* g_idleShared = nullptr;
Instance* g_idleCopies[kIdleCopies] = {};
size_t g_idleCount = 0;

// ---- Trace ------------------------------------------------------------------

// One line of the open's header: four spaces, the padded label, the value.
void TraceSetting(const char* label, std::string_view value) {
  if (trace::IsOn())
    trace::LineF("    %s%.*s", label, static_cast<int>(value.size()), value.data());
}
std::string_view YesNo(bool on) { return on ? "Y" : "N"; }

// One argument of the call, one level in.
void TraceArgument(const char* text) {
  if (trace::IsOn()) trace::TextLine(text, 1);
}

// The result as a code line; returns it.
MessageId TraceOutcome(MessageId code) {
  if (trace::IsOn()) trace::CodeLine(code, 1);
  return code;
}

// ---- Messages ---------------------------------------------------------------

// The failure line of an id: its catalogue line, or the unknown-error line.
void FailureLine(MessageId code, char* message) {
  const char* line = resources::CatalogueLine(code);
  if (line != nullptr) {
    CopyText(message, kOpenMessageSize, line);
  } else {
    snprintf(message, kOpenMessageSize, "S1000 HY000 [Velmora] Unknown Error [%ld]",
             static_cast<long>(code));
  }
}

// The code with its failure line in message.
MessageId Fail(MessageId code, char* message) {
  FailureLine(code, message);
  return code;
}

// ---- Driver keys ------------------------------------------------------------

DeinitPolicy ReadPolicy() {
  std::string value = setup::DriverKeyOr("Deinitialize", "EndOfDLL");
  for (char& c : value) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  if (value == "ENDOFSESSION") return DeinitPolicy::kEndOfSession;
  if (value == "NEVER") return DeinitPolicy::kNever;
  return DeinitPolicy::kEndOfDll;
}

NameCase ReadNameCase() {
  std::string value = setup::DriverKeyOr("FileNameCase", "~", 1);
  if (value == "U" || value == "u") return NameCase::kUpper;
  if (value == "L" || value == "l") return NameCase::kLower;
  return NameCase::kAsStored;
}

// What a session takes from the driver keys, read at every open.
struct DriverKeys {
  DeinitPolicy policy;
  bool simulatedTransactions;
  bool oemTranslate;
  NameCase nameCase;
  std::string collateList;
  bool syncOnCommit;
  long lockTimeoutMs;
  bool emptyUserLogin;
  int64_t keepMiB;
};

inline constexpr long kDefaultLockTimeoutMs = 10000, kMaxLockTimeoutMs = 3600000;

// "LockTimeout": milliseconds, 0 to one hour; anything else the default,
// with a trace line naming the value.
long ReadLockTimeout() {
  const std::string value = setup::DriverKeyOr("LockTimeout", "", 16);
  if (value.empty()) return kDefaultLockTimeoutMs;
  long ms = 0;
  bool digits = value.size() <= 7;
  for (char c : value) {
    digits = digits && c >= '0' && c <= '9';
    if (digits) ms = ms * 10 + (c - '0');
  }
  if (!digits || ms > kMaxLockTimeoutMs) {
    if (trace::IsOn())
      trace::LabelLine("LockTimeout is not 0-3600000 milliseconds, 10000 used", value.c_str(), 1);
    return kDefaultLockTimeoutMs;
  }
  return ms;
}

inline constexpr int64_t kDefaultKeepMiB = 128, kMaxKeepMiB = int64_t(1) << 20;

// "TableCacheMB": MiB of page cache the tables a connection keeps open
// between statements may hold, 0 (keep none) to 1048576; anything else the
// default.
int64_t ReadKeepMiB() {
  const std::string value = setup::DriverKeyOr("TableCacheMB", "", 16);
  if (value.empty()) return kDefaultKeepMiB;
  char* end = nullptr;
  const long long mb = std::strtoll(value.c_str(), &end, 10);
  if (end == value.c_str() || *end != 0 || mb < 0 || mb > kMaxKeepMiB) return kDefaultKeepMiB;
  return mb;
}

// Reads the driver keys, and sets the process-wide flags they carry.
DriverKeys ReadDriverKeys() {
  DriverKeys keys;
  keys.policy = ReadPolicy();
  g_policy.store(static_cast<int32_t>(keys.policy));
  keys.simulatedTransactions = setup::DriverFlag("UseSimulatedTransactions", "N");
  OdbcCompatibility();  // read once per process, at the first open at the latest
  g_debugPanel.store(setup::DriverFlag("DebugPanel", "No"));
  trace::SetShowInfo(setup::DriverFlag("ShowINFOTrace", "No"));
  keys.oemTranslate = setup::DriverFlag("UseOEMTranslate", "Yes");
  keys.nameCase = ReadNameCase();
  keys.collateList = setup::DriverKeyOr("CollateCFGPath", "");
  keys.syncOnCommit = setup::DriverFlag("SyncOnCommit", "No");
  keys.lockTimeoutMs = ReadLockTimeout();
  keys.emptyUserLogin = setup::DriverFlag("EmptyUserLogin", "Yes");
  keys.keepMiB = ReadKeepMiB();
  return keys;
}

// ---- The session --------------------------------------------------------------

// A new session with the settings of the connection and the driver keys.
std::unique_ptr<IsamSession> NewSession(const char* databasePath,
                                        const ConnectionSettings& settings,
                                        const DriverKeys& keys) {
  std::unique_ptr<IsamSession> session(new (std::nothrow) IsamSession{});
  if (!session) return session;
  CopyText(session->databasePath, sizeof session->databasePath, databasePath);
  session->typeTable = TypeTable();
  session->typeCount = kTypeCount;
  session->fileNumberLimit = 255;
  session->decimalSeparator = '.';
  session->deinitPolicy = keys.policy;
  session->oemTranslate = keys.oemTranslate;
  session->nameCase = keys.nameCase;
  session->txnCapable = 1;  // SQL_TC_DML
  // What the record engine gives: a statement reads under the shared lock of
  // its tables while it executes, so that it sees each transaction of
  // another connection whole or not at all, and rows read earlier in a
  // transaction may change before it ends (no read locks are kept).
  session->txnIsolationOptions = 2;  // SQL_TXN_READ_COMMITTED
  session->defaultTxnIsolation = keys.simulatedTransactions ? 1 : session->txnIsolationOptions;
  session->multipleActiveTxn = keys.simulatedTransactions ? 1 : 0;
  // Cursors close at commit and rollback; prepared statements stay.
  session->cursorCommitBehavior = 1;  // SQL_CB_CLOSE
  session->cursorRollbackBehavior = 1;
  session->emptyAsNull = settings.returnEmptyStringsAsNulls != 0;
  session->fourDigitYears = settings.yearDigits != 0;
  session->recnumHidden = settings.displayRecnum == 0;
  session->readOnly = settings.readOnly != 0;
  session->longText = settings.convertToLongVarchar != 0;
  session->longTextLimit = settings.maxLongVarchar;
  session->truncateLongText = settings.truncateLongText != 0;
  session->keepBytes = keys.keepMiB << 20;
  return session;
}

// The trace header: the driver, the process and the session's settings.
void TraceHeader(const IsamSession& session, const AttachCounts& attach) {
  if (!trace::IsOn()) return;
  const char* version = resources::CatalogueLine(resources::kMsgDriverVersion);
  TraceSetting("Velmora Version:", version != nullptr ? version : "");
  TraceSetting("DLL:               ",
               std::to_string(sizeof(void*) * 8) + " Bit (API2) [" + platform::OwnPath() + "]");
  TraceSetting("DriverName:        ", DriverFileName());
  switch (session.deinitPolicy) {
    case DeinitPolicy::kEndOfDll:
      TraceSetting("Deinitialize:      ", "EndOfDLL");
      break;
    case DeinitPolicy::kEndOfSession:
      TraceSetting("Deinitialize:      ", "EndOfSession");
      break;
    case DeinitPolicy::kNever:
      TraceSetting("Deinitialize:      ", "Never");
      break;
  }
  TraceSetting("Process Count:     ", std::to_string(attach.processAttachCount));
  TraceSetting("Thread Count:      ", std::to_string(attach.threadAttachCount));
  TraceSetting("YearDigits:        ", session.fourDigitYears ? "4" : "2");
  TraceSetting("DisplayRecnum:     ", YesNo(!session.recnumHidden));
  TraceSetting("Use OEM Translat:  ", YesNo(session.oemTranslate));
  TraceSetting("ReadOnly:          ", YesNo(session.readOnly));
  TraceSetting("Convert To LONGVARCHAR: ", YesNo(session.longText));
  TraceSetting("Max LONGVARCHAR:   ", std::to_string(session.longTextLimit));
}

// ---- Data path and collating file ---------------------------------------------

enum class PathSource { kSupplied, kEnvironment, kCurrent };

struct DataPath {
  std::string path;
  PathSource source = PathSource::kSupplied;
  std::string environment;  // DFPATH, whether taken or not
};

// The database path when longer than one character, else DFPATH, else the
// current directory.
DataPath SettleDataPath(const char* databasePath) {
  DataPath data;
  data.environment = setup::Variable("DFPATH", kMaxDataPath).value_or("");
  if (strlen(databasePath) > 1) {
    data.path = std::string(databasePath).substr(0, kMaxDataPath);
  } else if (!data.environment.empty()) {
    data.path = data.environment;
    data.source = PathSource::kEnvironment;
  } else {
    data.path = platform::CurrentDirectory();
    data.source = PathSource::kCurrent;
  }
  if (data.source == PathSource::kCurrent) {
    TraceSetting("DFPath:            ", "(No DFPATH) Current Directory is " + data.path);
  } else {
    TraceSetting("DFPath:            ", data.path);
  }
  return data;
}

// The note a file list that cannot be opened gets: where the data path came from.
std::string DataPathNote(const DataPath& data, const char* databasePath) {
  switch (data.source) {
    case PathSource::kSupplied:
      return std::string("\nSupplied DFPath is [") + databasePath + "]";
    case PathSource::kEnvironment:
      return "\nEnvironment DFPath is [" + data.environment + "]";
    case PathSource::kCurrent:
      break;
  }
  return "\nNo DFPath Supplied. Current path is [" + platform::CurrentDirectory() + "]";
}

// Whether some directory of the data path exists. When none does (a
// mistyped DBQ, the commonest mistake) the open fails at once with the
// file list's error, before the search for the collating file.
bool AnyDataDirectoryExists(const std::string& dataPath) {
  for (const std::string& dir : platform::SplitPathList(dataPath)) {
    struct stat st;
    if (stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return true;
  }
  return false;
}

// The first directory of CollateCFGPath (else of the data path) holding
// collate.cfg, with a trailing '/'; empty when none does.
std::string FindCollateDirectory(const std::string& collateList, const std::string& dataPath) {
  return platform::FindInDirectories(
      platform::SplitPathList(collateList.empty() ? dataPath : collateList), "collate.cfg",
      nullptr);
}

// What a missing collating file gets after its catalogue line: where it was
// looked for and the two ways to provide one.
std::string CollateNote(const std::string& collateList, const std::string& dataPath) {
  std::string searched;
  for (const std::string& dir :
       platform::SplitPathList(collateList.empty() ? dataPath : collateList))
    searched += (searched.empty() ? "" : "; ") + dir;
  return "\nSearched for collate.cfg in [" + searched + "] (" +
         (collateList.empty() ? "the data path" : "the driver key CollateCFGPath") +
         "). Name the directory holding it in the driver key CollateCFGPath, or write the "
         "standard one into the database directory with: dftool collate <directory>";
}

// ---- The engine instance --------------------------------------------------------

// Unloads the engine, closes its private copy and frees the instance.
void DiscardInstance(Instance* instance) {
  if (instance->module != nullptr && dlclose(instance->module) != 0 &&
      platform::RunningInServerProcess())
    platform::LogEvent(LOG_ERR, "Unable to FreeLibrary");
  platform::DropCopy(&instance->copy);
  delete instance;
}

// Gives back an instance no session uses any more: deinitialised and kept
// for the next session of the process, as good as a newly loaded one; or
// unloaded when enough are kept, or when it was never fully loaded.
void ParkInstance(Instance* instance) {
  if (instance->module == nullptr || instance->openCounts.empty()) {
    DiscardInstance(instance);
    return;
  }
  if (instance->initialised) instance->api.dfDeinitialize();
  instance->initialised = false;
  instance->dataPath.clear();
  instance->collateDir.clear();
  instance->sessions = 0;
  std::fill(instance->openCounts.begin(), instance->openCounts.end(), 0);
  std::fill(instance->activeCounts.begin(), instance->activeCounts.end(), 0);
  std::fill(instance->currentTables.begin(), instance->currentTables.end(), nullptr);
  instance->kept.clear();
  {
    std::lock_guard<std::mutex> lock(g_instances);
    if (!instance->privateCopy && g_idleShared == nullptr) {
      g_idleShared = instance;
      return;
    }
    if (instance->privateCopy && g_idleCount < kIdleCopies) {
      g_idleCopies[g_idleCount++] = instance;
      return;
    }
  }
  DiscardInstance(instance);
}

// A kept instance of the kind asked for, loaded from `source`, or nullptr.
Instance* TakeIdleInstance(bool privateCopy, const std::string& source) {
  std::lock_guard<std::mutex> lock(g_instances);
  Instance* instance = nullptr;
  if (!privateCopy) {
    if (g_idleShared != nullptr && g_idleShared->source == source)
      std::swap(instance, g_idleShared);
    return instance;
  }
  for (size_t i = g_idleCount; i-- > 0;) {
    if (g_idleCopies[i]->source == source) {
      instance = g_idleCopies[i];
      g_idleCopies[i] = g_idleCopies[--g_idleCount];
      break;
    }
  }
  return instance;
}

// The kept instances go when the driver is unloaded.
__attribute__((destructor)) void DiscardIdleInstances() {
  std::lock_guard<std::mutex> lock(g_instances);
  while (g_idleCount > 0) DiscardInstance(g_idleCopies[--g_idleCount]);
  if (g_idleShared != nullptr) DiscardInstance(std::exchange(g_idleShared, nullptr));
}

// Releasing an instance parks it.
struct InstanceRelease {
  void operator()(Instance* instance) const { ParkInstance(instance); }
};
using InstancePtr = std::unique_ptr<Instance, InstanceRelease>;

// Finds the engine library: the directory of the driver key, or the
// driver's own directory and ../dfapi beside it (the build tree). Each
// directory is tried for the newer generation first.
const Generation* FindLibrary(std::string* path, std::string* tried) {
  std::vector<std::string> dirs;
  std::string keyDir = setup::DriverKeyOr(kLibraryPathKey, "");
  if (!keyDir.empty()) {
    dirs.push_back(keyDir);
  } else {
    std::string own = platform::OwnDirectory();
    dirs.push_back(own);
    dirs.push_back(own + "../dfapi/");
  }
  for (std::string dir : dirs) {
    if (dir.back() != '/') dir += '/';
    for (const Generation& g : kGenerations) {
      std::string candidate = dir + g.file;
      *tried += (tried->empty() ? "" : "; ") + candidate;
      if (access(candidate.c_str(), R_OK) == 0) {
        *path = candidate;
        return &g;
      }
    }
  }
  return nullptr;
}

// Loads a private copy of the library, made in memory: an instance of its
// own. The cause when it cannot be made or loaded.
std::string LoadPrivateCopy(Instance* instance) {
  std::string cause;
  if (!platform::MakeCopy(instance->source, &instance->copy, &cause)) return cause;
  instance->module = dlopen(instance->copy.path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (instance->module != nullptr) return {};
  const char* why = dlerror();
  return why != nullptr ? why : "the copy cannot be loaded";
}

// Loads and binds the engine: the library itself, or a private copy of it.
// A kept instance of the kind, from the same library, is taken first.
MessageId LoadInstance(bool privateCopy, InstancePtr* out, char* message) {
  std::string source, tried;
  const Generation* generation = FindLibrary(&source, &tried);
  // The library paths tried follow the catalogue line, as the data path
  // follows a file list that cannot be opened.
  auto cannotLoad = [&](const std::string& why) {
    Fail(resources::ISAM_CANT_LOAD_DAC, message);
    AppendIfFits(message, kOpenMessageSize, ("\nTried [" + tried + "]" + why).c_str());
    return resources::ISAM_CANT_LOAD_DAC;
  };
  if (generation == nullptr)
    return cannotLoad(std::string(" (the driver key ") + kLibraryPathKey +
                      " names the directory holding it)");
  if (Instance* kept = TakeIdleInstance(privateCopy, source)) {
    // Bound again, as a newly loaded one is (a few look-ups).
    if (dataflex::BindDacApi(kept->module, &kept->api)) {
      TraceSetting(generation->traceLabel, kept->path);
      out->reset(kept);
      return 0;
    }
    DiscardInstance(kept);
  }
  InstancePtr instance(new (std::nothrow) Instance);
  if (!instance) return Fail(resources::ISAM_OPEN_ALLOC, message);
  instance->source = source;
  instance->fileNumberLimit = generation->limit;
  if (!privateCopy) {
    instance->module = dlopen(source.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (instance->module == nullptr) {
      const char* why = dlerror();
      return cannotLoad(std::string(": ") + (why ? why : "cannot be loaded"));
    }
    instance->path = source;
  } else {
    std::string cause = LoadPrivateCopy(instance.get());
    if (instance->module == nullptr) {
      TraceSetting(generation->traceLabel,
                   instance->copy.path.empty() ? source : instance->copy.path);
      Fail(resources::ISAM_CANT_CREATE_DAC, message);
      AppendIfFits(message, kOpenMessageSize, (" (" + cause + ")").c_str());
      return resources::ISAM_CANT_CREATE_DAC;
    }
    instance->privateCopy = true;
    instance->path = instance->copy.path;
  }
  if (!dataflex::BindDacApi(instance->module, &instance->api))
    return Fail(resources::ISAM_CANT_CREATE_DAC, message);
  TraceSetting(generation->traceLabel, instance->path);
  const size_t slots = static_cast<size_t>(generation->limit) + 1;
  instance->openCounts.assign(slots, 0);
  instance->activeCounts.assign(slots, 0);
  instance->currentTables.assign(slots, nullptr);
  *out = std::move(instance);
  return 0;
}

// The engine instance an opening session holds: the shared one, or one
// loaded for it. Until Keep() it is given back when the hold ends: a shared
// instance loses the session, a loaded one is deinitialised (under the
// policy EndOfSession) and released.
class InstanceHold {
 public:
  InstanceHold() = default;
  InstanceHold(const InstanceHold&) = delete;
  InstanceHold& operator=(const InstanceHold&) = delete;
  ~InstanceHold() {
    if (shared_ != nullptr) {
      std::lock_guard<std::mutex> lock(g_instances);
      --shared_->sessions;
    } else if (loaded_ && loaded_->initialised && deinitOnRelease_) {
      loaded_->api.dfDeinitialize();
      loaded_->initialised = false;
    }
  }

  // Takes the process's shared instance when it serves this database. When
  // another database holds it, the session needs an instance of its own,
  // and *privateCopy is set.
  bool TakeShared(const std::string& dataPath, const std::string& collateDir, bool* privateCopy) {
    std::lock_guard<std::mutex> lock(g_instances);
    if (*privateCopy || g_shared == nullptr) return false;
    if (g_shared->dataPath != dataPath || g_shared->collateDir != collateDir) {
      // Its own instance, so that the data paths of the two do not meet.
      *privateCopy = true;
      return false;
    }
    shared_ = g_shared;
    ++shared_->sessions;
    return true;
  }
  void TakeLoaded(InstancePtr instance, DeinitPolicy policy) {
    loaded_ = std::move(instance);
    deinitOnRelease_ = policy == DeinitPolicy::kEndOfSession;
  }

  Instance* get() const { return shared_ != nullptr ? shared_ : loaded_.get(); }
  bool loaded() const { return loaded_ != nullptr; }

  // The open succeeded: a loaded instance gets its first session and, when
  // it is not a private copy, becomes the shared one.
  Instance* Keep() {
    if (shared_ != nullptr) return std::exchange(shared_, nullptr);
    std::lock_guard<std::mutex> lock(g_instances);
    Instance* instance = loaded_.release();
    instance->sessions = 1;
    if (!instance->privateCopy) g_shared = instance;
    return instance;
  }

 private:
  Instance* shared_ = nullptr;
  InstancePtr loaded_;
  bool deinitOnRelease_ = false;
};

// The shared instance when the process runs one thread and it serves the
// same database, else an instance of the session's own.
MessageId AcquireInstance(const AttachCounts& attach, const DataPath& data,
                          const std::string& collateDir, DeinitPolicy policy, InstanceHold* hold,
                          char* message) {
  bool privateCopy = attach.threadAttachCount >= 1;
  if (hold->TakeShared(data.path, collateDir, &privateCopy)) return 0;
  InstancePtr instance;
  if (MessageId code = LoadInstance(privateCopy, &instance, message)) return code;
  hold->TakeLoaded(std::move(instance), policy);
  return 0;
}

// The engine's decimal separator (numeric attribute 6), 0 when it cannot be
// read.
char ReadEngineSeparator(const dataflex::DacApi& api) {
  long separator = api.dfAttributeGetNumeric(0, 0, 0, DF_ATTR_DECIMAL_SEP);
  if (DrainErrors(api, false) != 0 || separator <= 0 || separator > 255) return 0;
  return static_cast<char>(separator);
}

// Initialises a loaded instance on the data path: the collating directory,
// the path and the file-list name read and written back. 0, or the drained
// error.
MessageId InitialiseInstance(Instance* instance, const std::string& dataPath,
                             const std::string& collateDir) {
  const dataflex::DacApi& api = instance->api;
  if (api.dfInitialize("", collateDir.c_str()) == DF_FAIL16) {
    MessageId code = DrainErrors(api, false);
    return code != 0 ? code : resources::DFERR_CANTOPENCOLLATE;
  }
  instance->initialised = true;
  if (api.dfAttributeSetString == nullptr || api.dfAttributeGetString == nullptr)
    return resources::DFERR_FUNC_NOT_SUPPORTED;
  api.dfAttributeSetString(0, 0, 0, DF_ATTR_DFPATH, dataPath.c_str());
  MessageId code = DrainErrors(api, false);
  if (code != 0) return code;
  char fileList[256] = {};
  if (api.dfAttributeGetString(0, 0, 0, DF_ATTR_FILELIST_NAME, fileList, sizeof fileList) == 0)
    api.dfAttributeSetString(0, 0, 0, DF_ATTR_FILELIST_NAME, fileList);
  code = DrainErrors(api, false);
  if (code != 0) return code;
  instance->dataPath = dataPath;
  instance->collateDir = collateDir;
  const char native = ReadEngineSeparator(api);
  instance->nativeSeparator = native != 0 ? native : '.';
  instance->engineSeparator = instance->nativeSeparator;
  return 0;
}

// The weights of the engine's collating order. An engine without
// dfCollatingWeights is asked through its string comparison: each code
// followed by a letter, so that the blank counts too (the zero byte, which
// no text holds, comes first).
void LoadTextWeights(const dataflex::DacApi& api, unsigned char* weights) {
  if (api.dfCollatingWeights != nullptr && api.dfCollatingWeights(weights) == 0) return;
  DrainErrors(api, false);
  int order[256];
  for (int c = 0; c < 256; ++c) order[c] = c;
  if (api.dfStringCompare != nullptr) {
    std::stable_sort(order + 1, order + 256, [&api](int x, int y) {
      const char a[3] = {static_cast<char>(x), 'A', 0}, b[3] = {static_cast<char>(y), 'A', 0};
      return api.dfStringCompare(0, a, b, 1) == DF_CMP_LESS;
    });
    DrainErrors(api, false);
  }
  for (int w = 0; w < 256; ++w) weights[order[w]] = static_cast<unsigned char>(w);
}

// Starts the engine for the session: initialises a loaded instance, then
// reads the first file-list entry. A file list that cannot be opened gets
// the note on where the data path came from.
MessageId StartEngine(const InstanceHold& hold, const DataPath& data, const std::string& collateDir,
                      const char* databasePath, char* message) {
  Instance* instance = hold.get();
  MessageId code = hold.loaded() ? InitialiseInstance(instance, data.path, collateDir) : 0;
  if (code == 0) {
    instance->api.dfAttributeGetNumeric(0, 0, 0, DF_ATTR_NEXT_ENTRY);
    code = DrainErrors(instance->api, false);
  }
  if (code == 0) return 0;
  FailureLine(code, message);
  if (code == resources::DFERR_CANT_OPEN_FILE_LIST)
    AppendIfFits(message, kOpenMessageSize, DataPathNote(data, databasePath).c_str());
  return code;
}

// ---- Security ---------------------------------------------------------------------

// Disconnects and frees a security manager.
struct ManagerRelease {
  void operator()(CPermissionMgr* manager) const {
    manager->Disconnect();
    delete manager;
  }
};
using ManagerPtr = std::unique_ptr<CPermissionMgr, ManagerRelease>;

// The security manager of the file beside the first file list of the data
// path, or in the current directory when there is none.
MessageId OpenSecurity(const std::string& dataPath, ManagerPtr* out, std::string* path,
                       char* message) {
  std::string listFile;
  std::string listDir =
      platform::FindInDirectories(platform::SplitPathList(dataPath), "filelist.cfg", &listFile);
  std::string securityPath = security::SecurityFilePath(
      listDir.empty() ? platform::CurrentDirectory() : listDir.substr(0, listDir.size() - 1));
  *path = securityPath;
  out->reset(new (std::nothrow) CPermissionMgr(securityPath.c_str()));
  if (*out) return 0;
  snprintf(message, kOpenMessageSize,
           "S1000 HY000 [Velmora] Unable to open/create Security File: %s", securityPath.c_str());
  return resources::ISAM_INVALIDUSERNAME;
}

// A read-only session whose security file is missing and cannot be created
// logs in against the content a new file would have, held in memory: the
// manager makes the default file in a private temporary directory, reads it
// at login and the file goes again at once. Nothing is written beside the
// database. Returns the manager, logged in or not.
ManagerPtr LogInToDefaultContent(const char* user, const char* password, bool* connected) {
  *connected = false;
  std::string dir = setup::TempDirectory();
  if (dir.empty() || dir.back() != '/') dir += '/';
  dir += "dfsec-XXXXXX";
  if (mkdtemp(dir.data()) == nullptr) return nullptr;
  const std::string file = security::SecurityFilePath(dir);
  ManagerPtr manager(new (std::nothrow) CPermissionMgr(file.c_str()));
  if (manager) *connected = manager->Connect(user, password, nullptr, true);
  unlink(file.c_str());
  rmdir(dir.c_str());
  return manager;
}

// Logs the user in. No login dialog exists on this platform: where it would
// be shown the attempts end, so one attempt is made with what was given.
MessageId LogIn(ManagerPtr* manager, const std::string& securityPath, bool readOnly,
                bool emptyUserLogin, const char* user, const char* password, char* message) {
  // Names and passwords of up to 127 characters, as the connection keys
  // take them; a longer one is refused rather than cut to another.
  char userBuffer[kMaxLogin + 1];
  char passwordBuffer[kMaxLogin + 1];
  for (const char* text : {user, password}) {
    if (strnlen(text, kMaxLogin + 1) > kMaxLogin) {
      snprintf(message, kOpenMessageSize,
               "28000 28000 [Velmora] User names and passwords are at most %zu characters long",
               kMaxLogin);
      return resources::ISAM_INVALIDUSERNAME;
    }
  }
  if (user[0] == '\0' && !emptyUserLogin) {
    snprintf(message, kOpenMessageSize,
             "S0000 S0000 [Velmora] Logins without a user name are refused (driver key "
             "EmptyUserLogin=No)");
    return resources::ISAM_INVALIDUSERNAME;
  }
  CopyText(userBuffer, sizeof userBuffer, user);
  CopyText(passwordBuffer, sizeof passwordBuffer, password);
  bool connected = (*manager)->Connect(userBuffer, passwordBuffer, nullptr, true);
  int32_t error = (*manager)->GetLastErrorNum();
  std::string cause = (*manager)->GetLastErrorStr();
  // A security file that is missing and could not be created (the errno of
  // the failed creation): the directory cannot be written.
  struct stat st;
  const bool notCreated =
      !connected && error > 0 && lstat(securityPath.c_str(), &st) != 0 && errno == ENOENT;
  if (notCreated && readOnly) {
    bool defaultLogin = false;
    ManagerPtr fallback = LogInToDefaultContent(userBuffer, passwordBuffer, &defaultLogin);
    if (fallback) {
      manager->swap(fallback);
      connected = defaultLogin;
      error = (*manager)->GetLastErrorNum();
      cause = (*manager)->GetLastErrorStr();
    }
  }
  explicit_bzero(passwordBuffer, sizeof passwordBuffer);
  if (connected) return 0;
  if (error == CPermissionMgr::kErrNoUser || error == CPermissionMgr::kErrPassword ||
      error == CPermissionMgr::kErrUserName)
    return Fail(resources::ISAM_INVALIDUSERNAME, message);
  if (notCreated && !readOnly) {
    snprintf(message, kOpenMessageSize,
             "S1000 HY000 [Velmora] Unable to create Security File: %s: %s (the database "
             "directory cannot be written; with ReadOnly=Yes its default users are used "
             "without writing it)",
             securityPath.c_str(), cause.c_str());
  } else {
    snprintf(message, kOpenMessageSize, "S1000 HY000 [Velmora] Security File %s: %s",
             securityPath.c_str(), cause.c_str());
  }
  return resources::ISAM_INVALIDUSERNAME;
}

// ---- Completion ---------------------------------------------------------------------

// The engine's commit and lock settings from the driver keys.
void SettleChangeSettings(const dataflex::DacApi& api, const DriverKeys& keys) {
  if (api.dfAttributeSetNumeric == nullptr) return;
  api.dfAttributeSetNumeric(0, 0, 0, DF_ATTR_SYNC_ON_COMMIT, keys.syncOnCommit ? 1 : 0);
  api.dfAttributeSetNumeric(0, 0, 0, DF_ATTR_LOCK_TIMEOUT, keys.lockTimeoutMs);
  DrainErrors(api, false);
}

// The separator of a new session: the override, when there is one, set into
// the engine and read back; else the engine's own as initialised (a shared
// instance may still hold an earlier session's override).
char SettleDecimalSeparator(Instance* instance, char decimalOverride) {
  const bool overridden = decimalOverride != ' ' && decimalOverride != '\0';
  if (!overridden) {
    if (instance->engineSeparator != instance->nativeSeparator)
      SetEngineSeparator(instance, instance->nativeSeparator);
    return instance->nativeSeparator;
  }
  TraceSetting("Decimal Override:  ", std::string_view(&decimalOverride, 1));
  SetEngineSeparator(instance, decimalOverride);
  return instance->engineSeparator;
}

// Reports an open or close of the session to the system log in a server
// process.
void LogSessionEvent(const IsamSession& session, const char* what) {
  if (!session.serverProcess) return;
  char event[64];
  snprintf(event, sizeof event, "%s [0x%08lX]", what,
           static_cast<unsigned long>(reinterpret_cast<uintptr_t>(&session)));
  platform::LogEvent(LOG_INFO, event);
}

void TraceCall(const char* databasePath, const char* user, char decimalOverride,
               const ConnectionSettings& settings) {
  if (!trace::IsOn()) return;
  trace::TextLine("ISAMOpen", 0);
  if (databasePath[0] != '\0') TraceArgument(databasePath);
  if (user[0] != '\0') TraceArgument(user);
  if (decimalOverride != ' ' && decimalOverride != '\0') {
    const char text[2] = {decimalOverride, '\0'};
    TraceArgument(text);
  }
  TraceArgument(settings.displayLoginBox ? "Display Login Box: TRUE" : "Display Login Box: FALSE");
  TraceArgument(settings.yearDigits ? "Date Support: 4" : "Date Support: 2");
  TraceArgument(settings.displayRecnum ? "RecnumSupport: Yes" : "RecnumSupport: No");
  TraceArgument(settings.readOnly ? "ReadOnly: Yes" : "ReadOnly: No");
  TraceArgument(settings.returnEmptyStringsAsNulls ? "ReturnEmptyStringsAsNULLs: Yes"
                                                   : "ReturnEmptyStringsAsNULLs: No");
}

// The steps of an open after the call is traced. Every failure leaves the
// code's line in message; what was acquired is given back by the owners.
MessageId Open(const char* databasePath, const char* user, const char* password,
               char decimalOverride, const ConnectionSettings& settings, const AttachCounts& attach,
               IsamSession** sessionOut, char* message) {
  const DriverKeys keys = ReadDriverKeys();
  std::unique_ptr<IsamSession> session = NewSession(databasePath, settings, keys);
  if (!session) return Fail(resources::ISAM_OPEN_ALLOC, message);
  TraceHeader(*session, attach);
  session->serverProcess = platform::RunningInServerProcess();

  const DataPath data = SettleDataPath(databasePath);
  CopyText(session->dataPath, sizeof session->dataPath, data.path.c_str());
  if (!AnyDataDirectoryExists(data.path)) {
    Fail(resources::DFERR_CANT_OPEN_FILE_LIST, message);
    AppendIfFits(message, kOpenMessageSize, DataPathNote(data, databasePath).c_str());
    return resources::DFERR_CANT_OPEN_FILE_LIST;
  }
  const std::string collateDir = FindCollateDirectory(keys.collateList, data.path);
  if (collateDir.empty()) {
    Fail(resources::DFERR_CANTOPENCOLLATE, message);
    AppendIfFits(message, kOpenMessageSize, CollateNote(keys.collateList, data.path).c_str());
    return resources::DFERR_CANTOPENCOLLATE;
  }

  InstanceHold hold;
  if (MessageId code = AcquireInstance(attach, data, collateDir, keys.policy, &hold, message))
    return code;
  if (MessageId code = StartEngine(hold, data, collateDir, databasePath, message)) return code;

  ManagerPtr manager;
  std::string securityPath;
  if (MessageId code = OpenSecurity(data.path, &manager, &securityPath, message)) return code;
  if (MessageId code = LogIn(&manager, securityPath, settings.readOnly, keys.emptyUserLogin, user,
                             password, message))
    return code;

  // Every step succeeded: the session takes what it was given.
  Instance* instance = hold.Keep();
  session->instance = instance;
  session->api = &instance->api;
  session->fileNumberLimit = instance->fileNumberLimit;
  session->security = manager.release();
  g_openSessions.fetch_add(1);
  session->decimalSeparator = SettleDecimalSeparator(instance, decimalOverride);
  LoadTextWeights(instance->api, session->textWeights.data());
  SettleChangeSettings(instance->api, keys);
  LogSessionEvent(*session, "ISAMOpen");
  *sessionOut = session.release();
  if (trace::IsOn()) trace::HandleLine(*sessionOut, "ISAM", 1);
  return 0;
}

}  // namespace

void SetEngineSeparator(Instance* instance, char separator) {
  const dataflex::DacApi& api = instance->api;
  if (api.dfAttributeSetNumeric != nullptr)
    api.dfAttributeSetNumeric(0, 0, 0, DF_ATTR_DECIMAL_SEP, static_cast<unsigned char>(separator));
  DrainErrors(api, false);
  // An engine that cannot report it is taken to hold what it was given.
  const char now = ReadEngineSeparator(api);
  instance->engineSeparator = now != 0 ? now : separator;
}

bool OdbcCompatibility() {
  static const bool on = setup::DriverFlag("UseODBCCompatibility", "Y");
  return on;
}
bool DebugPanel() { return g_debugPanel.load(); }
void SetDebugPanel(bool on) { g_debugPanel.store(on); }
int32_t OpenSessionCount() { return g_openSessions.load(); }

Status ISAMOpen(const char* databasePath, const char* user, const char* password,
                char decimalOverride, IsamSession** sessionOut, const ConnectionSettings& settings,
                const AttachCounts& attach) {
  char message[kOpenMessageSize];
  message[0] = '\0';
  if (sessionOut != nullptr) *sessionOut = nullptr;
  if (databasePath == nullptr) databasePath = "";
  if (user == nullptr) user = "";
  if (password == nullptr) password = "";
  TraceCall(databasePath, user, decimalOverride, settings);
  const MessageId code = sessionOut == nullptr
                             ? TraceOutcome(Fail(resources::ISAM_ERROR, message))
                             : TraceOutcome(Open(databasePath, user, password, decimalOverride,
                                                 settings, attach, sessionOut, message));
  // The line, with what was tried added, is what the connection reports.
  return code == 0 ? Status() : Status::WithLine(code, message);
}

Status ISAMClose(IsamSession* session) {
  TraceEntry("ISAMClose", session, "ISAM");
  if (session == nullptr) return TraceResult(0);
  session->lastError = 0;
  LogSessionEvent(*session, "ISAMClose");
  g_openSessions.fetch_sub(1);
  Instance* instance = session->instance;
  if (instance != nullptr) {
    AbandonTransaction(session);
    // The tables the session kept close; an engine that keeps no file open
    // unused gives back the handles and caches of every file instead.
    CloseKeptTables(instance, session);
    if (instance->api.dfFileIdle == nullptr) {
      instance->api.dfFileCloseAll(1);
      DrainErrors(instance->api, false);
    }
    bool last;
    {
      std::lock_guard<std::mutex> lock(g_instances);
      last = --instance->sessions <= 0;
      if (last && g_shared == instance) g_shared = nullptr;
    }
    // The last session of an instance deinitialises it whatever the policy.
    if (last) InstanceRelease()(instance);
  }
  if (session->security != nullptr) {
    session->security->Disconnect();
    delete session->security;
  }
  delete session;
  TraceResult(0);
  trace::Close();
  return 0;
}

}  // namespace storage
