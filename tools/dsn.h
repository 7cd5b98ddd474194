// dftool's setup commands: data sources of the driver and its trace switch,
// the terminal's counterpart of the driver's setup dialog.
//
//   dftool dsn add|config|show|remove NAME [KEY=VALUE ...] [--system] [--yes]
//   dftool trace on|off|show|clear [--yes]
//
// Data sources are changed through the installer library
// (SQLConfigDataSource, which calls the driver's ConfigDSN), after the
// dialog's rules and checks; the questions the dialog would ask are asked on
// the terminal, answered by --yes, and refused without either.
#pragma once

#include <string>
#include <vector>

namespace dftool {

// Each returns the exit status: 0 done, 2 error, refusal or bad usage.
int DsnCommand(const std::vector<std::string>& args);
int TraceCommand(const std::vector<std::string>& args);

// The usage lines of both, for dftool's own.
extern const char kSetupUsage[];

}  // namespace dftool
