// Splitting of the OPAC addresses kept in Kelvane.ini ("host:port/path", with
// or without a scheme in front).
#pragma once

#include <string>
#include <string_view>

namespace kelvane {

/// \brief An address split into host, port and path. The form is lenient on
/// purpose: entries are written by administrators as "opachost:8080/cgi/find".
class CHttpUrl {
public:
    explicit CHttpUrl(std::u16string_view url) { Parse(url); }

    /// \brief Everything up to the first "//" is skipped; the first "/" after
    /// that starts the path; a ":" in the host part gives the port.
    void Parse(std::u16string_view url);

    std::u16string host;
    int port = 80;  ///< 0 when the port text is not a number from 1 to 65535
    std::u16string path = u"/";
};

}  // namespace kelvane
