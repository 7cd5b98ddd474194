// Settings for tests: odbcinst.ini keys, data-source keys, environment
// variables and the configuration mode held in memory. Install it with
// setup::ScopedEnv; what it does not hold reads as missing. Section and key
// names are compared without regard to case, as libodbcinst compares them;
// variable names exactly. Safe to use from several threads.
#pragma once

#include <strings.h>

#include <map>
#include <mutex>
#include <optional>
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
  // Forgets every value; the mode goes back to "both".
  FakeEnv& Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    installer_.clear();
    dataSources_.clear();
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
};

}  // namespace setup
