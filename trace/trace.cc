// The trace file and the line formatters.
//
// The file is the user's own: by default it lives in a directory of the
// user's (mode 0700) under $XDG_STATE_HOME, else in the temporary directory,
// and a file that another user owns or may write is refused, so that nobody
// else can read what is traced or block the connections that trace. Each
// append takes a write lock on the file's first byte, seeks to the end and
// writes the whole text at once; a lock not had within a short time drops
// the text instead of blocking the connection. A mutex keeps the threads of
// one process from tearing each other's lines (fcntl locks belong to the
// process, not the thread). The file is opened without following a symbolic
// link and only a regular file is accepted.
#include "trace/trace.h"

#include <fcntl.h>
#include <sql.h>
#include <sqlext.h>
#include <sys/stat.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include "resources/messages.h"
#include "setup/settings.h"
#include "values/values.h"

namespace trace {
namespace {

constexpr const char kFileName[] = "ZTODBCTR.TXT";
constexpr const char kNull[] = "<< NULL >>";
constexpr size_t kMaxLine = 252;  // characters of a line before its line feed
constexpr size_t kIndentLimit = 255;
// The default directory of the trace file: under $XDG_STATE_HOME, or this
// name followed by "-" and the user id in the temporary directory.
constexpr const char kOwnDirectory[] = "dfodbc";
// How long an append waits for the lock before the text is dropped.
constexpr long kLockWaitMs = 200;

// ---- Process-wide state ----------------------------------------------------

std::once_flag initOnce;
// Set once Initialise ran: every column read asks IsOn, and call_once
// costs a thread-local look-up each time.
std::atomic<bool> initDone{false};
bool traceOn = false;                 // written once under initOnce
std::atomic<bool> fileFailed{false};  // the file could not be opened
std::atomic<bool> showInfo{false};
char tracePath[PATH_MAX];  // written once under initOnce
// The size the file may reach (driver key TraceMaxSize, MiB); 0 no limit.
uint64_t maxBytes = 0;  // written once under initOnce
constexpr uint64_t kDefaultMaxMiB = 256;

std::mutex fileMutex;  // guards traceFd and serialises appends
// -1 means closed. Append opens the file on demand, so both the first line and the first line
// after Close take the same path.
int traceFd = -1;

// A non-null sink takes precedence over the file and makes IsOn true without looking at the
// settings.
std::atomic<Sink> testSink{nullptr};
std::atomic<void*> testContext{nullptr};

// The default directory of the trace file, made when missing (mode 0700).
// It must be the user's own and closed to everybody else; "" when it is not
// (reported once to the system log).
std::string OwnDirectory() {
  std::string dir;
  const std::string state = setup::Variable("XDG_STATE_HOME", PATH_MAX - 64).value_or("");
  if (!state.empty() && state[0] == '/') {
    dir = state + "/" + kOwnDirectory;
    mkdir(state.c_str(), 0700);
  } else {
    dir = setup::TempDirectory() + kOwnDirectory + "-" + std::to_string(geteuid());
  }
  mkdir(dir.c_str(), 0700);
  struct stat st;
  if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid() ||
      (st.st_mode & 077) != 0) {
    syslog(LOG_USER | LOG_ERR,
           "Unable To Create/Open Trace File: [%s/%s] (the directory is not the user's own)",
           dir.c_str(), kFileName);
    return {};
  }
  return dir;
}

// The directory of the trace file, "" when there is none to use.
std::string TraceDirectory() {
  std::string dir =
      setup::InstallerKey(setup::kInstallSection, "Installation Directory", PATH_MAX - 1)
          .value_or("");
  if (dir.empty()) dir = OwnDirectory();
  return dir;
}

void Initialise() {
  std::string on = setup::DriverKeyOr("TracingOn", "No", 1);
  if (on != "Y") return;

  traceOn = true;
  maxBytes = kDefaultMaxMiB << 20;
  const std::string limit = setup::DriverKeyOr("TraceMaxSize", "", 16);
  if (!limit.empty()) {
    char* end = nullptr;
    const long mib = std::strtol(limit.c_str(), &end, 10);
    if (end != limit.c_str() && *end == '\0' && mib >= 0 && mib <= (1L << 20))
      maxBytes = uint64_t(mib) << 20;
  }
  std::string dir = TraceDirectory();
  if (dir.empty()) {
    fileFailed.store(true);
    return;
  }
  const char* slash = dir.back() == '/' ? "" : "/";
  int written = std::snprintf(tracePath, sizeof tracePath, "%s%s%s", dir.c_str(), slash, kFileName);
  if (written < 0 || static_cast<size_t>(written) >= sizeof tracePath) {
    syslog(LOG_USER | LOG_ERR, "Unable To Create/Open Trace File: [%s%s%s]", dir.c_str(), slash,
           kFileName);
    fileFailed.store(true);
  }
}

bool FileOn() {
  if (!initDone.load(std::memory_order_acquire)) {
    std::call_once(initOnce, Initialise);
    initDone.store(true, std::memory_order_release);
  }
  return traceOn && !fileFailed.load(std::memory_order_relaxed);
}

// Opens the trace file: read/write, created when missing (0600), never
// through a symbolic link, only when it is a regular file that the user owns
// and nobody else may write. A failure is reported once to the system log
// and silences tracing.
bool OpenLocked() {
  int fd = open(tracePath, O_RDWR | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
  const char* why = "";
  if (fd >= 0) {
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      close(fd);
      fd = -1;
    } else if (st.st_uid != geteuid() || (st.st_mode & 022) != 0) {
      why = " (owned by another user or writable by others)";
      close(fd);
      fd = -1;
    } else {
      int flags = fcntl(fd, F_GETFL);
      if (flags != -1) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    }
  }
  if (fd < 0) {
    syslog(LOG_USER | LOG_ERR, "Unable To Create/Open Trace File: [%s]%s", tracePath, why);
    fileFailed.store(true);
    return false;
  }
  traceFd = fd;
  return true;
}

// Takes the first-byte lock, trying for at most kLockWaitMs.
bool LockFirstByte(int fd) {
  struct flock lock;
  std::memset(&lock, 0, sizeof lock);
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 1;
  const timespec pause = {0, 2 * 1000 * 1000};
  for (long waited = 0;; waited += 2) {
    if (fcntl(fd, F_SETLK, &lock) == 0) return true;
    if ((errno != EAGAIN && errno != EACCES && errno != EINTR) || waited >= kLockWaitMs)
      return false;
    nanosleep(&pause, nullptr);
  }
}

// Appends one text to the file under the first-byte lock. A lock not had in
// time or a failed seek drops the text. errno is left as the caller had it.
void Append(const char* data, size_t length) {
  if (data == nullptr || length == 0) return;
  if (Sink sink = testSink.load(); sink != nullptr) {
    sink(testContext.load(), data, length);
    return;
  }
  if (!FileOn()) return;
  int savedErrno = errno;
  {
    std::lock_guard<std::mutex> guard(fileMutex);
    if (!fileFailed.load() && (traceFd >= 0 || OpenLocked()) && LockFirstByte(traceFd)) {
      const off_t end = lseek(traceFd, 0, SEEK_END);
      if (end != -1 && maxBytes != 0 && uint64_t(end) + length > maxBytes) {
        // The file is full: the process that fills it says so in a last
        // line, and every process stops tracing.
        if (uint64_t(end) < maxBytes) {
          char last[128];
          const int n = std::snprintf(last, sizeof last,
                                      "Trace file size limit reached (TraceMaxSize %llu MiB): "
                                      "tracing stopped\n",
                                      static_cast<unsigned long long>(maxBytes >> 20));
          if (n > 0) [[maybe_unused]]
            const ssize_t ignored = write(traceFd, last, size_t(n));
        }
        fileFailed.store(true);
        length = 0;
      }
      if (end != -1) {
        while (length > 0) {
          ssize_t w = write(traceFd, data, length);
          if (w < 0 && errno == EINTR) continue;
          if (w <= 0) break;
          data += w;
          length -= static_cast<size_t>(w);
        }
      }
      struct flock unlock;
      std::memset(&unlock, 0, sizeof unlock);
      unlock.l_type = F_UNLCK;
      unlock.l_whence = SEEK_SET;
      unlock.l_len = 1;
      fcntl(traceFd, F_SETLK, &unlock);
    }
  }
  errno = savedErrno;
}

// ---- Building lines --------------------------------------------------------

// One line of at most kMaxLine characters, then a line feed.
class LineBuilder {
 public:
  // Stops at whole levels, so the indentation is a multiple of four. A zero or negative level adds
  // nothing.
  void Indent(int level) {
    for (int i = 0; i < level && length_ + 4 < kIndentLimit && length_ + 4 <= kMaxLine; ++i) {
      std::memcpy(buffer_ + length_, "    ", 4);
      length_ += 4;
    }
  }
  void Add(const char* text, size_t n) {
    if (text == nullptr) return;
    // length_ never exceeds kMaxLine, so the subtraction cannot wrap. Text beyond the limit is cut
    // silently.
    if (n > kMaxLine - length_) n = kMaxLine - length_;
    std::memcpy(buffer_ + length_, text, n);
    length_ += n;
  }
  void Add(const char* text) {
    // Bounding the scan keeps a huge text cheap, since no more than kMaxLine characters could be
    // used anyway.
    if (text != nullptr) Add(text, strnlen(text, kMaxLine));
  }
  void AddV(const char* format, va_list args) {
    size_t room = kMaxLine - length_;
    // vsnprintf returns the untruncated length, so it is capped at the room left. With 240
    // characters present, room is 12: a 30-character result keeps 12 and length_ becomes 252, not
    // 270. A negative result leaves the line unchanged.
    int n = std::vsnprintf(buffer_ + length_, room + 1, format, args);
    if (n > 0) length_ += static_cast<size_t>(n) < room ? static_cast<size_t>(n) : room;
  }
  void AddF(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    va_list args;
    va_start(args, format);
    AddV(format, args);
    va_end(args);
  }
  size_t length() const { return length_; }
  // The line feed goes out in the same Append as the text, so another thread or process cannot get
  // between them. It replaces any terminator that vsnprintf left at this position.
  void Emit() {
    buffer_[length_] = '\n';
    Append(buffer_, length_ + 1);
  }

 private:
  // The byte at index length_, at most 252, must stay inside the buffer: it takes the terminator
  // of vsnprintf and then the line feed.
  char buffer_[kMaxLine + 2];
  size_t length_ = 0;
};

// Shared by the formatters that show a symbolic name, with the plain number as fallback. It does
// not test IsOn, so callers do that first and also save the name lookup.
void NamedLine(const char* name, const char* prefix, long value, int level) {
  LineBuilder line;
  line.Indent(level);
  line.Add(prefix);
  if (name != nullptr) {
    line.Add(name);
  } else {
    line.AddF("%ld", value);
  }
  line.Emit();
}

// The texts of values/ into a fixed buffer.
void DoubleText(double value, char* buffer, size_t size) {
  values::DoubleToChar(value, false, buffer, size);
}

}  // namespace

// ---- State -------------------------------------------------------------------

bool IsOn() { return testSink.load(std::memory_order_relaxed) != nullptr || FileOn(); }

// The flag is tested first, so while it is off this call does not trigger the reading of the
// settings.
bool InfoOn() { return showInfo.load(std::memory_order_relaxed) && IsOn(); }

namespace {
// The conversion detail lines of values/ (CharToDouble) as trace lines.
void ConversionLine(const char* text) { Line(text); }
}  // namespace

void SetShowInfo(bool on) {
  showInfo.store(on);
  // The hook is decided at this moment: installed if tracing is on now, removed otherwise.
  // Installing a test sink later does not add it; SetShowInfo must be called again.
  values::SetConversionTrace(on && IsOn() ? &ConversionLine : nullptr);
}

std::string FilePath() {
  std::string dir = TraceDirectory();
  if (dir.empty()) return {};
  return dir + (dir.back() == '/' ? "" : "/") + kFileName;
}

void Close() {
  // Taking the mutex makes Close wait for an append in progress, so the descriptor is not closed
  // under a running write.
  std::lock_guard<std::mutex> guard(fileMutex);
  if (traceFd >= 0) {
    close(traceFd);
    traceFd = -1;
  }
}

void SetTestSink(Sink sink, void* context) {
  // Stored before the sink, because Append loads the sink first and the context second. A thread
  // that sees a newly installed sink therefore also sees its context.
  testContext.store(context);
  testSink.store(sink);
}

// ---- Writers -------------------------------------------------------------------

void Write(const char* text) {
  if (text != nullptr && IsOn()) Append(text, std::strlen(text));
}

void Write(const char* text, size_t length) {
  if (IsOn()) Append(text, length);
}

void Line(const char* text) {
  if (!IsOn()) return;
  LineBuilder line;
  // A null text adds nothing, so the result is an empty line.
  line.Add(text);
  line.Emit();
}

void LineF(const char* format, ...) {
  if (!IsOn() || format == nullptr) return;
  LineBuilder line;
  va_list args;
  va_start(args, format);
  line.AddV(format, args);
  va_end(args);
  line.Emit();
}

void LineAt(int level, const char* format, ...) {
  if (!IsOn() || format == nullptr) return;
  LineBuilder line;
  line.Indent(level);
  va_list args;
  va_start(args, format);
  line.AddV(format, args);
  va_end(args);
  line.Emit();
}

// ---- Line formatters -------------------------------------------------------------

void TextLine(const char* text, int level) {
  if (!IsOn()) return;
  LineBuilder line;
  line.Indent(level);
  const char* shown = text != nullptr ? text : kNull;
  // One character beyond the limit is enough to tell that the text is too long. At level 1 a text
  // of 248 characters fits (4 + 248 = 252), and one of 249 is left out.
  size_t n = strnlen(shown, kMaxLine + 1);
  if (line.length() + n <= kMaxLine) line.Add(shown, n);
  line.Emit();
}

void LabelLine(const char* label, const char* value, int level) {
  if (!IsOn()) return;
  LineBuilder line;
  line.Indent(level);
  line.Add(label);
  line.Add(value != nullptr ? value : kNull);
  line.Emit();
}

void LongText(const char* text, long length, int level) {
  if (!IsOn()) return;
  if (text == nullptr || length == -1) {
    TextLine(nullptr, level);
    return;
  }
  // Stays 0 for an empty text and for lengths such as 0 or -2, which then produce a single line
  // holding just the indentation.
  size_t n = 0;
  if (length == -3) {
    n = std::strlen(text);
  } else if (length > 0) {
    n = strnlen(text, static_cast<size_t>(length));
  }
  // Measures the indentation by the same rule the other formatters follow, so that continuation
  // lines align with theirs.
  LineBuilder probe;
  probe.Indent(level);
  size_t indent = probe.length();
  // At level 63 the indentation would fill the line and leave a chunk of 0, and the loop below
  // would never advance. The cap of 188 leaves at least 64 characters of text.
  if (indent > kMaxLine - 64) indent = kMaxLine - 64;  // keep lines useful at absurd depths
  size_t chunk = kMaxLine - indent;

  // Lines are gathered into blocks so that a long text costs few appends.
  char block[16384];
  size_t used = 0;
  size_t pos = 0;
  // Runs at least once, so an empty text still gets its line. At level 1 the chunk is 248, and a
  // text of 600 characters becomes lines of 248, 248 and 104.
  do {
    size_t take = n - pos < chunk ? n - pos : chunk;
    // The block is flushed before a line that would not fit, so blocks end at line boundaries. A
    // line takes at most 253 bytes, so an empty block has room for it. Lines from other threads or
    // processes can appear between two blocks of one text.
    if (used + indent + take + 1 > sizeof block) {
      Append(block, used);
      used = 0;
    }
    std::memset(block + used, ' ', indent);
    used += indent;
    std::memcpy(block + used, text + pos, take);
    used += take;
    block[used++] = '\n';
    pos += take;
  } while (pos < n);
  Append(block, used);
}

void UnsignedLine(unsigned long value, int level) {
  if (!IsOn()) return;
  LineBuilder line;
  line.Indent(level);
  line.AddF("%lu", value);
  line.Emit();
}

// The null label adds nothing to the line, leaving indentation and number.
void NumberLine(long value, int level) { LabelNumberLine(nullptr, value, level); }

void LabelNumberLine(const char* label, long value, int level) {
  if (!IsOn()) return;
  LineBuilder line;
  line.Indent(level);
  line.Add(label);
  line.AddF("%ld", value);
  line.Emit();
}

void DoubleLine(double value, int level) {
  if (!IsOn()) return;
  char text[256];
  DoubleText(value, text, sizeof text);
  LineBuilder line;
  line.Indent(level);
  line.Add(text);
  line.Emit();
}

void HandleLine(const void* handle, const char* name, int level) {
  if (!IsOn()) return;
  LineBuilder line;
  line.Indent(level);
  line.AddF("0x%08lX [%.60s]", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(handle)),
            name != nullptr ? name : kNull);
  line.Emit();
}

void HandleLine(const void* handle, const char* name, const char* detail, int level) {
  if (!IsOn()) return;
  LineBuilder line;
  line.Indent(level);
  // With both names cut to 60 characters and a 16-digit address this text has at most 144
  // characters, so it fits uncut down to level 27.
  line.AddF("0x%08lX [%.60s] (%.60s)",
            static_cast<unsigned long>(reinterpret_cast<uintptr_t>(handle)),
            name != nullptr ? name : kNull, detail != nullptr ? detail : kNull);
  line.Emit();
}

void FlagLine(bool value, int level) { TextLine(value ? "TRUE" : "FALSE", level); }

void ValueTypeLine(values::ValueType type, int level) {
  if (!IsOn()) return;
  const char* name = values::TypeName(type);
  LineBuilder line;
  line.Indent(level);
  line.Add("Data Type: ");
  line.Add(name != nullptr ? name : "TYPE_???");
  line.Emit();
}

void SqlTypeLine(long sqlType, bool prefixed, int level) {
  if (!IsOn()) return;
  NamedLine(SqlTypeName(sqlType), prefixed ? "SQL Type: " : nullptr, sqlType, level);
}

void PrecisionLine(long precision, int level) { LabelNumberLine("Precision: ", precision, level); }

void ScaleLine(long scale, int level) {
  if (scale == -1) {
    TextLine("Scale: NO_SCALE", level);
  } else {
    LabelNumberLine("Scale: ", scale, level);
  }
}

void DateLine(const values::Date& date, int level) {
  if (!IsOn()) return;
  char text[64];
  values::DateToChar(date, text, sizeof text);
  TextLine(text, level);
}

void TimeLine(const values::Time& time, int level) {
  if (!IsOn()) return;
  char text[64];
  values::TimeToChar(time, text, sizeof text);
  TextLine(text, level);
}

void TimestampLine(const values::Timestamp& timestamp, int level) {
  if (!IsOn()) return;
  char text[96];
  values::TimestampToChar(timestamp, text, sizeof text);
  TextLine(text, level);
}

void CTypeLine(long cType, int level) {
  if (!IsOn()) return;
  const char* name = CTypeName(cType);
  TextLine(name != nullptr ? name : "???", level);
}

namespace {

// Copies the bytes because an application buffer need not be aligned for T, and a direct
// dereference would then be undefined. T must be trivially copyable, and the buffer must hold
// sizeof(T) bytes.
template <typename T>
T Read(const void* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Binary data as hexadecimal digits, split like a long text.
void HexText(const unsigned char* bytes, size_t n, int level) {
  std::string hex;
  try {
    // Two digits per byte, high half first: 0x4F becomes "4F". Reserving up front makes a shortage
    // of memory show before the loop starts.
    hex.reserve(n * 2);
    static const char kDigits[] = "0123456789ABCDEF";
    for (size_t i = 0; i < n; ++i) {
      hex.push_back(kDigits[bytes[i] >> 4]);
      hex.push_back(kDigits[bytes[i] & 15]);
    }
  } catch (const std::bad_alloc&) {
    // Tracing must not fail the driver call, so running out of memory yields an empty line in
    // place of the data.
    hex.clear();
  }
  LongText(hex.c_str(), static_cast<long>(hex.size()), level);
}

// Wide text shown by its ASCII characters, '?' for the rest.
void WideText(const void* value, long length, int level) {
  std::string text;
  try {
    const unsigned char* p = static_cast<const unsigned char*>(value);
    // A negative length means zero-terminated, so the zero unit alone ends the loop. Otherwise
    // length counts bytes: 10 gives 5 units, and an odd last byte is ignored.
    size_t units = SIZE_MAX;
    if (length >= 0) units = static_cast<size_t>(length) / 2;
    for (size_t i = 0; i < units; ++i) {
      uint16_t u = Read<uint16_t>(p + 2 * i);
      if (u == 0) break;
      // Control characters also become '?', so a line break in the data cannot split the trace
      // line. A character stored as a surrogate pair shows as two '?'.
      text.push_back(u >= 0x20 && u < 0x7F ? static_cast<char>(u) : '?');
    }
  } catch (const std::bad_alloc&) {
    text.clear();
  }
  LongText(text.c_str(), static_cast<long>(text.size()), level);
}

}  // namespace

void CValueLine(long cType, const void* value, long length, int level) {
  if (!IsOn()) return;
  // Tested before the pointer, so a null value with a null buffer is reported as SQL_NULL_DATA and
  // not as "<< NULL >>".
  if (length == SQL_NULL_DATA) {
    TextLine("SQL_NULL_DATA", level);
    return;
  }
  if (value == nullptr) {
    TextLine(nullptr, level);
    return;
  }
  // Only the character, wide and binary cases use length. The others read the full size of their
  // type from the buffer, whatever length says.
  switch (cType) {
    case SQL_C_CHAR:
      LongText(static_cast<const char*>(value), length, level);
      return;
    case SQL_C_WCHAR:
      WideText(value, length, level);
      return;
    case SQL_C_BINARY:
      HexText(static_cast<const unsigned char*>(value),
              length > 0 ? static_cast<size_t>(length) : 0, level);
      return;
    case SQL_C_BIT:
    case SQL_C_UTINYINT:
      UnsignedLine(Read<unsigned char>(value), level);
      return;
    case SQL_C_TINYINT:
    case SQL_C_STINYINT:
      // Signedness decides the text: the byte 0xFF prints as -1 here and as 255 in the unsigned
      // case above.
      NumberLine(Read<signed char>(value), level);
      return;
    case SQL_C_SHORT:
    case SQL_C_SSHORT:
      NumberLine(Read<int16_t>(value), level);
      return;
    case SQL_C_USHORT:
      UnsignedLine(Read<uint16_t>(value), level);
      return;
    case SQL_C_LONG:
    case SQL_C_SLONG:
      NumberLine(Read<int32_t>(value), level);
      return;
    case SQL_C_ULONG:
      UnsignedLine(Read<uint32_t>(value), level);
      return;
    case SQL_C_SBIGINT:
      NumberLine(static_cast<long>(Read<int64_t>(value)), level);
      return;
    case SQL_C_UBIGINT:
      UnsignedLine(static_cast<unsigned long>(Read<uint64_t>(value)), level);
      return;
    case SQL_C_FLOAT:
      DoubleLine(Read<float>(value), level);
      return;
    case SQL_C_DOUBLE:
      DoubleLine(Read<double>(value), level);
      return;
    case SQL_C_DATE:
    case SQL_C_TYPE_DATE:
      DateLine(Read<values::Date>(value), level);
      return;
    case SQL_C_TIME:
    case SQL_C_TYPE_TIME:
      TimeLine(Read<values::Time>(value), level);
      return;
    case SQL_C_TIMESTAMP:
    case SQL_C_TYPE_TIMESTAMP:
      TimestampLine(Read<values::Timestamp>(value), level);
      return;
    case SQL_C_NUMERIC: {
      SQL_NUMERIC_STRUCT n = Read<SQL_NUMERIC_STRUCT>(value);
      uint64_t low = 0;
      // val holds the number with its lowest byte first, so the loop goes from val[7] down to
      // val[0]. With val[0] = 0x39 and val[1] = 0x30 the result is 0x3039, or 12345. The scale is
      // printed separately and not applied: at scale 2 this stands for 123.45.
      for (int i = 7; i >= 0; --i) low = (low << 8) | n.val[i];
      LineBuilder line;
      line.Indent(level);
      line.AddF("Precision: %u Scale: %d Sign: %u Value: %llu", static_cast<unsigned>(n.precision),
                static_cast<int>(n.scale), static_cast<unsigned>(n.sign),
                static_cast<unsigned long long>(low));
      line.Emit();
      return;
    }
    case SQL_C_GUID: {
      SQLGUID g = Read<SQLGUID>(value);
      LineBuilder line;
      line.Indent(level);
      line.AddF("%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", static_cast<unsigned>(g.Data1),
                static_cast<unsigned>(g.Data2), static_cast<unsigned>(g.Data3), g.Data4[0],
                g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
      line.Emit();
      return;
    }
    default:
      TextLine("???", level);
      return;
  }
}

void CodeLine(long code, int level) {
  if (!IsOn()) return;
  const char* name = nullptr;
  const char* text = nullptr;
  if (code >= 0 && code <= 0xFFFF) {
    auto id = static_cast<resources::MessageId>(code);
    name = resources::CodeName(id);
    text = resources::CatalogueLine(id);
  }
  LineBuilder line;
  line.Indent(level);
  if (name != nullptr) {
    line.Add(name);
  } else {
    line.AddF("Unknown Error: %ld", code);
  }
  line.Add(" ");
  // The length test in the next branch comes first so that text[5] and text[11] are read only when
  // the text has 12 characters. A line shaped like "S1000 HY000 General error" is shown as
  // "General error"; other texts are shown whole.
  if (text == nullptr) {
    line.Add("????");
  } else if (strnlen(text, 12) == 12 && text[5] == ' ' && text[11] == ' ') {
    // A diagnostic line: the message text follows the two SQLSTATEs.
    line.Add(text + 12);
  } else {
    line.Add(text);
  }
  line.Emit();
}

void ForeignKeyRuleLine(long rule, int level) {
  if (IsOn()) NamedLine(ForeignKeyRuleName(rule), nullptr, rule, level);
}

void DeferrabilityLine(long deferrability, int level) {
  if (IsOn()) NamedLine(DeferrabilityName(deferrability), nullptr, deferrability, level);
}

void IsolationLine(long isolation, int level) {
  if (IsOn()) NamedLine(IsolationName(isolation), nullptr, isolation, level);
}

void StatementKindLine(long functionCode, int level) {
  if (IsOn()) NamedLine(StatementKindName(functionCode), nullptr, functionCode, level);
}

void FlexErrorLine(int number, const char* text) {
  if (!IsOn()) return;
  LineBuilder line;
  // The four spaces are part of the format and match level 1. A null text leaves the number
  // followed by a space.
  line.AddF("    FLEXERR Number: %d %s", number, text != nullptr ? text : "");
  line.Emit();
}

}  // namespace trace
