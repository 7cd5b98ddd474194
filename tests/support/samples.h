// What the tests share: the sample databases, private temporary
// directories, and fresh copies of a sample made in one. A test never opens
// a sample in place, not even to read it: the record engine writes journals
// and takes locks beside the files it opens, and a user who may write there
// (root) would change them. Every test that opens a sample opens a copy.
#pragma once

#include <filesystem>
#include <string>

namespace test_support {

namespace fs = std::filesystem;

// The folder holding the DataFlex sample databases: $DF_SAMPLES_DIR/dataflex,
// else the samples beside the source tree the tests were built from
// (../shared/samples); empty when there is none.
fs::path SamplesDir();
// Where the samples were looked for, for skip messages.
std::string SamplesLookedAt();
// The folder of the named sample database (e.g. "ferroflex-devdata"); empty
// when it is missing.
fs::path SamplePath(const std::string& name);

// A private directory (mkdtemp under $TMPDIR, else /tmp; mode 0700), removed
// with everything in it when the object goes.
class TempDir {
 public:
  explicit TempDir(const std::string& prefix = "dftest");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  bool ok() const { return !path_.empty(); }
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  // Writes a file of the directory.
  void Write(const std::string& name, const std::string& text) const;
  // Makes a sub-directory (mode 0700) and returns its path.
  std::string Sub(const std::string& name) const;
  // Lets every user enter and read the directory (mode 0755): for a
  // process that runs as another user.
  void OpenToOthers() const;

 private:
  std::string path_;
};

// Copies the folder `from` to `to` (created), every file and folder
// writable by its owner whatever the modes of the originals.
void CopyTree(const fs::path& from, const fs::path& to);

// A fresh copy of one sample database in a private temporary directory:
// copy.path() is the database folder. With an empty name, a copy of every
// sample: copy.path() is the folder holding them. ok() is false when the
// sample is missing (see DF_SAMPLE_COPY).
class SampleCopy {
 public:
  explicit SampleCopy(const std::string& name);
  bool ok() const { return ok_; }
  const std::string& path() const { return db_; }
  std::string operator/(const std::string& file) const { return db_ + "/" + file; }
  const TempDir& dir() const { return dir_; }

 private:
  TempDir dir_;
  std::string db_;
  bool ok_ = false;
};

}  // namespace test_support

// Declares `var`, a fresh copy of the named sample database, or skips the
// test with a message naming where the samples were looked for.
#define DF_SAMPLE_COPY(var, name)                                                   \
  const test_support::SampleCopy var(name);                                         \
  if (!var.ok())                                                                    \
  GTEST_SKIP() << "no sample database " << (name) << " (DF_SAMPLES_DIR: looked in " \
               << test_support::SamplesLookedAt() << ")"
