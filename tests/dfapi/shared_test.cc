// libztdac2.so and libztdac.so loaded with dlopen: their file-number limits,
// and separate state for every loaded copy.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "dfapi/dfapi.h"
#include "tests/support/samples.h"

namespace fs = std::filesystem;

namespace {

// Binds one dlopen handle to typed function pointers, so the same C calls can be made on several
// loaded libraries side by side. The pointers stay null when loading fails, so ok() has to be
// asked before a call goes through them. The destructor closes the handle, and the pointers must
// not be used after that. The test opens three such objects and compares how they answer the same
// requests.
struct Lib {
  void* handle = nullptr;
  decltype(&dfInitialize) init = nullptr;
  decltype(&dfAttributeSetString) setString = nullptr;
  decltype(&dfAttributeGetNumeric) getNumeric = nullptr;
  decltype(&dfFileOpen) open = nullptr;
  decltype(&dfRecordFind) find = nullptr;
  decltype(&dfErrorGetNumber) errorNumber = nullptr;

  explicit Lib(const std::string& path) {
    handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) return;
    init = reinterpret_cast<decltype(init)>(dlsym(handle, "dfInitialize"));
    setString = reinterpret_cast<decltype(setString)>(dlsym(handle, "dfAttributeSetString"));
    getNumeric = reinterpret_cast<decltype(getNumeric)>(dlsym(handle, "dfAttributeGetNumeric"));
    open = reinterpret_cast<decltype(open)>(dlsym(handle, "dfFileOpen"));
    find = reinterpret_cast<decltype(find)>(dlsym(handle, "dfRecordFind"));
    errorNumber = reinterpret_cast<decltype(errorNumber)>(dlsym(handle, "dfErrorGetNumber"));
  }
  ~Lib() {
    if (handle) dlclose(handle);
  }
  bool ok() const { return handle && init && setString && getNumeric && open && find; }
};

TEST(SharedLibraries, LimitsAndSeparateCopies) {
  const char* two = std::getenv("DFAPI_ZTDAC2");
  const char* one = std::getenv("DFAPI_ZTDAC");
  if (!two || !one) GTEST_SKIP() << "library paths (DFAPI_ZTDAC2, DFAPI_ZTDAC) not given";
  DF_SAMPLE_COPY(sample, "projectbilling-customer");
  const std::string data = sample.path();

  // A private copy of libztdac2.so, as a second session on another thread
  // would load it.
  const std::string copy = sample.dir() / ("APID" + std::to_string(getpid()) + ".so");
  fs::copy_file(two, copy, fs::copy_options::overwrite_existing);
  {
    Lib a(two), b(copy), small(one);
    ASSERT_TRUE(a.ok() && b.ok() && small.ok()) << dlerror();
    EXPECT_EQ(a.getNumeric(0, 0, 0, DF_ATTR_FILE_LIMIT), 4096);
    EXPECT_EQ(small.getNumeric(0, 0, 0, DF_ATTR_FILE_LIMIT), 255);
    for (Lib* l : {&a, &b, &small}) {
      ASSERT_EQ(l->init("", ""), 0u);
      ASSERT_EQ(l->setString(0, 0, 0, DF_ATTR_DFPATH, data.c_str()), 0);
    }
    int file = 0;
    ASSERT_EQ(a.open("customer", 0, &file), 0);
    EXPECT_EQ(a.getNumeric(file, 0, 0, DF_ATTR_FILE_OPEN), 1);
    EXPECT_EQ(b.getNumeric(file, 0, 0, DF_ATTR_FILE_OPEN), 0);  // the copy has its own files
    EXPECT_EQ(b.find(file, 0, DF_FIND_GT), 72);
    EXPECT_EQ(a.find(file, 0, DF_FIND_GT), 0);
    int high = 300;
    EXPECT_EQ(small.open("customer", 0, &high), 4105);
    high = 300;
    EXPECT_EQ(a.open("customer", 0, &high), 0);
  }
}

}  // namespace
