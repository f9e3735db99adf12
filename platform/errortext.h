// System error texts for the user. The C library's message for an error
// number is English ("No such file or directory"); the user is shown the
// C library's own Chinese translation of it, read from its zh_CN message
// catalogue (libc.mo), while the log keeps the English text. Where the
// catalogue is missing or has no translation, the English text is shown.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_map>

namespace platform::errortext {

/// The C library's message catalogue in simplified Chinese.
inline constexpr std::string_view kLibcCatalogue = "/usr/share/locale/zh_CN/LC_MESSAGES/libc.mo";

/// \brief A GNU message catalogue (.mo) read into memory: message ids and
/// their translations. A file that is missing, too large or malformed gives
/// an empty catalogue.
class Catalogue {
public:
    static Catalogue Load(const std::filesystem::path& file);
    /// \brief The catalogue read from bytes of the .mo form.
    static Catalogue Parse(std::string_view bytes);

    /// \brief The translation of `id`; none when the catalogue has none.
    std::optional<std::string> Find(std::string_view id) const;
    bool Empty() const { return texts_.empty(); }

private:
    std::unordered_map<std::string, std::string> texts_;
};

/// \brief The C library's text for an error number as it reads in the C
/// locale, whatever the process's locale: the text for the log.
std::string SystemText(int errnoValue);
/// \brief The same for a host-name lookup code (getaddrinfo's EAI_...).
std::string ResolverSystemText(int eaiCode);

/// \brief The user's text for an error number: the C library's Chinese text,
/// or its English text when it carries no Chinese one.
std::string UserText(int errnoValue);
/// \brief UserText of the number behind an error code of the system or generic
/// category; for any other category, the category's own message.
std::string UserText(const std::error_code& ec);
/// \brief The user's text for a host-name lookup code.
std::string ResolverUserText(int eaiCode);
/// \brief A text of the C library that another library passed on (a file
/// error's text of the Qt library, say), translated when the catalogue has it;
/// otherwise the text itself.
std::string UserTextOf(std::string_view systemText);

}  // namespace platform::errortext
