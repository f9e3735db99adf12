// The Z39.50 target of the duplicate check, read from Bin/Config.xml.
#pragma once

#include <filesystem>
#include <string>

namespace fennwick {

struct ZTarget {
    std::u16string remoteHost;  ///< a host, or host:port
    std::u16string database;
    std::u16string user;
    std::u16string password;  ///< in clear; never logged
};

/// \brief The built-in target: a public catalogue on port 7090.
ZTarget DefaultZTarget();

/// \brief Reads the ZServer element under the root of `configFile`: each of
/// RemoteHost, Database, User and Password that it carries replaces the
/// value in `target`; Password is unprotected (a value that does not
/// unprotect is the password itself). False, with `target` unchanged, when
/// the file has no root element (missing, unreadable or not well-formed).
bool ReadZTarget(const std::filesystem::path& configFile, ZTarget& target);

}  // namespace fennwick
