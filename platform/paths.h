// Where the system's folders are on this machine.
//
// The application folder is the running program's folder, or $OSTREL_APP_DIR
// when set (tests use it). The system folder, which holds the per-user INI
// files and the registry file, is $OSTREL_SYSTEM_DIR, or
// $XDG_CONFIG_HOME/ostrel, or ~/.config/ostrel.
#pragma once

#include <filesystem>

namespace platform::paths {

/// \brief The application folder (the folder of Hollin and the libraries).
std::filesystem::path AppDir();

/// \brief The folder of the running executable (/proc/self/exe).
std::filesystem::path ExeDir();

/// \brief The system folder; created (mode 0700) when it does not exist yet.
std::filesystem::path SystemDir();

/// \brief The per-user runtime folder ($XDG_RUNTIME_DIR, else /tmp/ostrel-<uid>).
std::filesystem::path RuntimeDir();

/// \brief The folder of the shared object that holds `address` (dladdr).
/// Empty when the address belongs to no loaded object.
std::filesystem::path ModuleDirOf(const void* address);

}  // namespace platform::paths
