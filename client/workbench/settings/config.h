// Bin/Config.xml: the home page and the Z39.50 server of the duplicate check.
//
// The Z39.50 password is stored protected for the current user (base64 text);
// a stored value that does not unprotect is read as the password itself, so a
// password typed into the file by hand keeps working.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "client/workbench/settings/moon.h"

namespace drovi::config {

inline constexpr std::u16string_view kHomepagePath = u"//Config/Homepage";
inline constexpr std::u16string_view kZServerPath = u"//Config/ZServer";

/// \brief <application folder>/Bin/Config.xml.
std::filesystem::path ConfigFile();

struct ZServerSettings {
    std::u16string RemoteHost;
    std::u16string Port;
    std::u16string Database;
    std::u16string User;
    std::u16string Password;  // in clear here, protected in the file

    bool operator==(const ZServerSettings&) const = default;
};

/// \brief The protected form of a password; an empty password stays empty.
/// \throws std::system_error when the user's key cannot be read or created.
std::u16string ProtectPassword(std::u16string_view password);

/// \brief The password in a stored value; empty stays empty, a value that does
/// not unprotect is the password itself.
std::u16string UnprotectPassword(std::u16string_view stored);

/// \brief The ZServer attributes of a loaded document, password unprotected.
ZServerSettings ReadZServer(const TMoon& doc);

/// \brief Selects "//Config/ZServer" and sets RemoteHost, Port, Database,
/// User and Password (protected), in this order. Nothing changes when the
/// password cannot be protected (the exception reaches the caller).
void WriteZServer(TMoon& doc, const ZServerSettings& settings);

/// \brief The text of the default configuration: home page about:blank and a
/// ZServer element with placeholder host, port 210 and database.
std::u16string DefaultConfigXml();

/// \brief Gives a document without nodes (a missing Config.xml) the default
/// elements, so that settings applied to it are not lost on save. Documents
/// with nodes are left alone. True when the defaults were put in.
bool EnsureDefaultElements(TMoon& doc);

}  // namespace drovi::config
