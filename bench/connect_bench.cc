// Connects per second: SQLDriverConnect, SQLDisconnect and SQLFreeHandle of
// a connection on a copy of a sample database, called directly on the driver
// library, first from one thread and then from 32 threads at once.
//   connect_bench [seconds per run]      (DF_SAMPLES_DIR names the samples)
#include <sql.h>
#include <sqlext.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::atomic<bool> g_failed{false};
// The Driver Manager serialises the calls on one environment (allocating and
// freeing its connections); so does the benchmark.
std::mutex g_environment;

bool ConnectOnce(SQLHENV env, const std::string& text) {
  SQLHDBC dbc = nullptr;
  {
    std::lock_guard<std::mutex> lock(g_environment);
    if (SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc) != SQL_SUCCESS) return false;
  }
  SQLCHAR out[1024];
  SQLSMALLINT outLength = 0;
  SQLRETURN rc = SQLDriverConnect(dbc, nullptr, (SQLCHAR*)text.c_str(), SQL_NTS, out, sizeof out,
                                  &outLength, SQL_DRIVER_NOPROMPT);
  bool ok = SQL_SUCCEEDED(rc);
  if (!ok && !g_failed.exchange(true)) {
    SQLCHAR state[6] = "", message[600] = "";
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    SQLGetDiagRec(SQL_HANDLE_DBC, dbc, 1, state, &native, message, sizeof message, &length);
    fprintf(stderr, "connect failed: %s %s\n", state, message);
  }
  if (ok) SQLDisconnect(dbc);
  std::lock_guard<std::mutex> lock(g_environment);
  SQLFreeHandle(SQL_HANDLE_DBC, dbc);
  return ok;
}

// Connects from `threads` threads for `seconds`; the connects per second.
double Run(SQLHENV env, const std::string& text, int threads, double seconds) {
  std::atomic<long> count{0};
  std::atomic<bool> stop{false};
  std::vector<std::thread> pool;
  auto start = std::chrono::steady_clock::now();
  auto work = [&] {
    while (!stop.load()) {
      if (!ConnectOnce(env, text)) return;
      count.fetch_add(1);
    }
  };
  if (threads == 1) {
    // The calling thread alone: the process runs no other thread.
    auto end = start + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end && ConnectOnce(env, text)) count.fetch_add(1);
  } else {
    for (int i = 0; i < threads; ++i) pool.emplace_back(work);
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    stop.store(true);
    for (std::thread& t : pool) t.join();
  }
  double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return static_cast<double>(count.load()) / elapsed;
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = argc > 1 ? atof(argv[1]) : 3.0;
  const char* samples = getenv("DF_SAMPLES_DIR");
  fs::path sample = fs::path(samples != nullptr ? samples : "../shared/samples") / "dataflex" /
                    "ferroflex-devdata";
  if (!fs::exists(sample / "filelist.cfg")) {
    fprintf(stderr, "no sample database at %s\n", sample.c_str());
    return 77;
  }
  fs::path db = fs::temp_directory_path() / ("connect-bench-" + std::to_string(getpid()));
  fs::copy(sample, db, fs::copy_options::recursive);
  std::string text = "DRIVER={DataFlex Driver (32 Bit)};DBQ=" + db.string() + ";UID=ADMIN";
  SQLHENV env = nullptr;
  SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
  SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  int status = 0;
  for (int threads : {1, 32}) {
    double rate = Run(env, text, threads, seconds);
    if (g_failed.load()) {
      status = 1;
      break;
    }
    printf("threads %2d: %8.1f connects per second\n", threads, rate);
    fflush(stdout);
  }
  SQLFreeHandle(SQL_HANDLE_ENV, env);
  fs::remove_all(db);
  return status;
}
