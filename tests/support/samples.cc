/*
 * Finds the sample databases and gives tests throwaway copies of them. One lookup of the root
 * folder serves both the path functions and the skip message, so the message names the place that
 * was searched. A copy is made by creating a temporary directory, resolving the source folder and
 * copying the tree across; a missing sample or a failed mkdtemp shows up as an empty path and a
 * false ok(), while an error during copying throws. The temporary directory owns the copy and
 * deletes it when destroyed.
 */
#include "tests/support/samples.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <system_error>
#include <vector>

namespace test_support {

namespace {

// The environment variable wins over the compiled-in folder; set to an empty string, it counts as
// unset.
std::string LookedAt() {
  const char* env = getenv("DF_SAMPLES_DIR");
  if (env != nullptr && env[0] != '\0') return env;
#ifdef DF_TEST_SAMPLES_DIR
  return DF_TEST_SAMPLES_DIR;
#else
  return "";
#endif
}

}  // namespace

std::string SamplesLookedAt() {
  const std::string at = LookedAt();
  return at.empty() ? "(nowhere: DF_SAMPLES_DIR is not set)" : at;
}

fs::path SamplesDir() {
  const std::string at = LookedAt();
  if (at.empty()) return {};
  std::error_code ec;
  const fs::path dir = fs::path(at) / "dataflex";
  // With an error_code, a path that cannot be examined counts as no directory; the other overload
  // would throw.
  return fs::is_directory(dir, ec) ? dir : fs::path();
}

fs::path SamplePath(const std::string& name) {
  const fs::path samples = SamplesDir();
  if (samples.empty()) return {};
  std::error_code ec;
  const fs::path dir = samples / name;
  return fs::is_directory(dir, ec) ? dir : fs::path();
}

TempDir::TempDir(const std::string& prefix) {
  const char* base = getenv("TMPDIR");
  std::string pattern =
      std::string(base != nullptr && base[0] != '\0' ? base : "/tmp") + "/" + prefix + ".XXXXXX";
  // mkdtemp replaces the X's in place, so it needs a writable buffer ending in NUL. If it fails,
  // path_ stays empty and ok() is false.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (mkdtemp(buffer.data()) != nullptr) path_ = buffer.data();
}

TempDir::~TempDir() {
  if (path_.empty()) return;
  std::error_code ec;
  // Folders a test made unwritable or unreadable are opened again first.
  for (auto it = fs::recursive_directory_iterator(path_, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
    if (it->is_directory(ec) && !it->is_symlink(ec))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path_, ec);
}

void TempDir::Write(const std::string& name, const std::string& text) const {
  std::ofstream(path_ + "/" + name, std::ios::binary) << text;
}

std::string TempDir::Sub(const std::string& name) const {
  const std::string dir = path_ + "/" + name;
  mkdir(dir.c_str(), 0700);
  return dir;
}

void TempDir::OpenToOthers() const { chmod(path_.c_str(), 0755); }

// Each folder is made writable before anything is copied into it: the samples
// may be read-only, and only root writes into a read-only folder.
void CopyTree(const fs::path& from, const fs::path& to) {
  fs::create_directories(to);
  fs::permissions(to, fs::perms::owner_all, fs::perm_options::add);
  for (const auto& e : fs::recursive_directory_iterator(from)) {
    const fs::path target = to / fs::relative(e.path(), from);
    // Links are tested first because is_directory() follows them and would take a link to a folder
    // for a folder.
    if (e.is_symlink()) {
      fs::copy_symlink(e.path(), target);
    } else if (e.is_directory()) {
      fs::create_directories(target);
      fs::permissions(target, fs::perms::owner_all, fs::perm_options::add);
    } else {
      fs::copy_file(e.path(), target, fs::copy_options::overwrite_existing);
      fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write,
                      fs::perm_options::add);
    }
  }
}

SampleCopy::SampleCopy(const std::string& name)
    : dir_(name.empty() ? "samples" : "sample-" + name) {
  const fs::path from = name.empty() ? SamplesDir() : SamplePath(name);
  if (from.empty() || !dir_.ok()) return;
  db_ = dir_ / (name.empty() ? "dataflex" : name);
  CopyTree(from, db_);
  ok_ = true;
}

}  // namespace test_support
