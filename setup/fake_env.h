// Settings for tests: odbcinst.ini keys, data-source keys, environment
// variables and the configuration mode held in memory. Install it with
// setup::ScopedEnv; what it does not hold reads as missing. Section and key
// names are compared without regard to case, as libodbcinst compares them;
// variable names exactly. Safe to use from several threads.
//
// Data sources set with SetDataSource are seen in every mode. Those written
// through the Env (or set with SetFileValue) live in one of two files, the
// user's and the system's, searched as the mode says; SetFileState says what
// the process may do with each file. SQLConfigDataSource is not faked: it
// fails.
#pragma once

#include <strings.h>

#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>

#include "setup/settings.h"

namespace setup {

class FakeEnv : public Env {
 public:
  FakeEnv& SetInstaller(std::string_view section, std::string_view key, std::string_view value) {
    std::lock_guard<std::mutex> lock(mutex_);
    installer_[{std::string(section), std::string(key)}] = std::string(value);
    return *this;
  }
  FakeEnv& SetDriver(std::string_view key, std::string_view value) {
    return SetInstaller(kDriverSection, key, value);
  }
  FakeEnv& SetDataSource(std::string_view dsn, std::string_view key, std::string_view value) {
    std::lock_guard<std::mutex> lock(mutex_);
    dataSources_[{std::string(dsn), std::string(key)}] = std::string(value);
    return *this;
  }
  FakeEnv& SetVariable(std::string_view name, std::string_view value) {
    std::lock_guard<std::mutex> lock(mutex_);
    variables_[std::string(name)] = std::string(value);
    return *this;
  }
  FakeEnv& UnsetVariable(std::string_view name) {
    std::lock_guard<std::mutex> lock(mutex_);
    variables_.erase(std::string(name));
    return *this;
  }
  FakeEnv& SetMode(std::optional<ConfigMode> mode) {
    std::lock_guard<std::mutex> lock(mutex_);
    mode_ = mode;
    return *this;
  }
  FakeEnv& SetFileValue(Scope scope, std::string_view dsn, std::string_view key,
                        std::string_view value) {
    std::lock_guard<std::mutex> lock(mutex_);
    File& file = files_[Index(scope)];
    file.sections.insert(std::string(dsn));
    file.values[{std::string(dsn), std::string(key)}] = std::string(value);
    return *this;
  }
  FakeEnv& SetFileState(Scope scope, FileState state) {
    std::lock_guard<std::mutex> lock(mutex_);
    files_[Index(scope)].state = state;
    return *this;
  }
  // A key of a data source in one file; missing when the file lacks it.
  std::optional<std::string> FileValue(Scope scope, std::string_view dsn,
                                       std::string_view key) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return Find(files_[Index(scope)].values, dsn, key);
  }
  // The last installer error posted, "" for none.
  std::string PostedError() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return posted_;
  }

  // Forgets every value; the mode goes back to "both".
  FakeEnv& Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    installer_.clear();
    dataSources_.clear();
    for (File& file : files_) file = File{};
    posted_.clear();
    variables_.clear();
    reads_.clear();
    mode_ = ConfigMode::kBoth;
    return *this;
  }
  // How many times a key of odbcinst.ini has been asked for, in any section.
  int Reads(std::string_view key) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = reads_.find(std::string(key));
    return it == reads_.end() ? 0 : it->second;
  }

  std::optional<std::string> InstallerValue(std::string_view section,
                                            std::string_view key) override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++reads_[std::string(key)];
    return Find(installer_, section, key);
  }
  std::optional<std::string> DataSourceValue(std::string_view dsn, std::string_view key) override {
    std::lock_guard<std::mutex> lock(mutex_);
    for (int i : {0, 1}) {
      if (!mode_ || (i == 0 && *mode_ == ConfigMode::kSystem) ||
          (i == 1 && *mode_ == ConfigMode::kUser))
        continue;
      if (files_[i].sections.count(std::string(dsn)) != 0) return Find(files_[i].values, dsn, key);
    }
    return Find(dataSources_, dsn, key);
  }
  std::optional<std::string> Variable(std::string_view name) override {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = variables_.find(std::string(name));
    if (it == variables_.end()) return std::nullopt;
    return it->second;
  }
  std::optional<ConfigMode> Mode() override {
    std::lock_guard<std::mutex> lock(mutex_);
    return mode_;
  }
  bool ChangeMode(ConfigMode mode) override {
    std::lock_guard<std::mutex> lock(mutex_);
    mode_ = mode;
    return true;
  }
  std::string DataSourceFile(Scope scope) override {
    return scope == Scope::kUser ? "/fake/user-odbc.ini" : "/fake/etc/odbc.ini";
  }
  FileState DataSourceFileState(Scope scope) override {
    std::lock_guard<std::mutex> lock(mutex_);
    return files_[Index(scope)].state;
  }
  bool DefinesDataSource(Scope scope, std::string_view dsn) override {
    std::lock_guard<std::mutex> lock(mutex_);
    return files_[Index(scope)].sections.count(std::string(dsn)) != 0;
  }
  bool WriteDataSourceValue(Scope scope, std::string_view dsn, std::string_view key,
                            const std::string* value) override {
    std::lock_guard<std::mutex> lock(mutex_);
    File& file = files_[Index(scope)];
    if (!file.state.writable) return false;
    file.sections.insert(std::string(dsn));
    std::pair<std::string, std::string> at{std::string(dsn), std::string(key)};
    if (value == nullptr) {
      file.values.erase(at);
    } else {
      file.values[at] = *value;
    }
    return true;
  }
  bool WriteInstallerValue(std::string_view section, std::string_view key,
                           const std::string* value) override {
    std::lock_guard<std::mutex> lock(mutex_);
    std::pair<std::string, std::string> at{std::string(section), std::string(key)};
    if (value == nullptr) {
      installer_.erase(at);
    } else {
      installer_[at] = *value;
    }
    return true;
  }
  bool AddDataSource(std::string_view dsn, std::string_view driver) override {
    RemoveDataSource(dsn);
    std::lock_guard<std::mutex> lock(mutex_);
    File& file = files_[ModeIndex()];
    if (!file.state.writable) return false;
    file.sections.insert(std::string(dsn));
    file.values[{std::string(dsn), "Driver"}] = std::string(driver);
    return true;
  }
  bool RemoveDataSource(std::string_view dsn) override {
    std::lock_guard<std::mutex> lock(mutex_);
    File& file = files_[ModeIndex()];
    if (!file.state.writable) return false;
    file.sections.erase(std::string(dsn));
    for (auto it = file.values.begin(); it != file.values.end();) {
      if (strcasecmp(it->first.first.c_str(), std::string(dsn).c_str()) == 0) {
        it = file.values.erase(it);
      } else {
        ++it;
      }
    }
    return true;
  }
  void PostInstallerError(int, std::string_view text) override {
    std::lock_guard<std::mutex> lock(mutex_);
    posted_ = std::string(text);
  }
  bool ConfigDataSource(int, std::string_view, std::string_view, std::string* why) override {
    if (why != nullptr) *why = "no installer library in a fake";
    return false;
  }

 private:
  struct NoCase {
    bool operator()(const std::string& a, const std::string& b) const {
      return strcasecmp(a.c_str(), b.c_str()) < 0;
    }
  };
  struct PairNoCase {
    bool operator()(const std::pair<std::string, std::string>& a,
                    const std::pair<std::string, std::string>& b) const {
      int c = strcasecmp(a.first.c_str(), b.first.c_str());
      if (c != 0) return c < 0;
      return strcasecmp(a.second.c_str(), b.second.c_str()) < 0;
    }
  };
  using Table = std::map<std::pair<std::string, std::string>, std::string, PairNoCase>;
  struct File {
    std::set<std::string, NoCase> sections;
    Table values;
    FileState state{true, true, true};
  };
  static int Index(Scope scope) { return scope == Scope::kUser ? 0 : 1; }
  // The file SQLWriteDSNToIni would pick; the caller holds the lock.
  int ModeIndex() const { return mode_ == ConfigMode::kSystem ? 1 : 0; }

  static std::optional<std::string> Find(const Table& table, std::string_view section,
                                         std::string_view key) {
    auto it = table.find({std::string(section), std::string(key)});
    if (it == table.end()) return std::nullopt;
    return it->second;
  }

  mutable std::mutex mutex_;
  Table installer_;
  Table dataSources_;
  std::map<std::string, std::string> variables_;
  std::map<std::string, int, NoCase> reads_;
  std::optional<ConfigMode> mode_ = ConfigMode::kBoth;
  File files_[2];
  std::string posted_;
};

}  // namespace setup
