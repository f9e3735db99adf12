/*
 * Fetches a missing plug-in over HTTP, verifies it and installs it. ProvisionPlugin drives the
 * work: it asks the server, takes the file name, address and signature from the reply's header
 * block, and treats the body as the module. The checks on the reply come before the first write,
 * so a refused reply leaves the disk untouched. The signature file, the module and the ini entry
 * are then written in that order under one process-wide lock.
 */
#include "connectors/kelvane/provision.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "connectors/kelvane/pluginentry.h"
#include "connectors/kelvane/plugins.h"
#include "connectors/kelvane/taggedrequest.h"
#include "platform/codepage.h"
#include "platform/fsutil.h"
#include "platform/http/header.h"
#include "platform/profile.h"

namespace kelvane {
namespace {

namespace cp = platform::codepage;

constexpr size_t kMinModuleSize = 2049;  // anything shorter is an error page, not a module

using platform::http::TrimBlanks;

// The value of the first header line of that name (any case) in the header block.
std::optional<std::string_view> HeaderValue(std::string_view head, std::string_view name) {
    size_t pos = head.find("\r\n");  // past the status line
    // Here pos stands on the CRLF in front of the next line. The caller's block ends with the CRLF
    // of its last header, and the pos + 2 test stops the loop there.
    while (pos != std::string_view::npos && pos + 2 < head.size()) {
        size_t start = pos + 2;
        size_t end = head.find("\r\n", start);
        std::string_view line =
            head.substr(start, end == std::string_view::npos ? end : end - start);
        size_t colon = line.find(':');
        if (colon != std::string_view::npos &&
            platform::http::EqualsNoCase(TrimBlanks(line.substr(0, colon)), name)) {
            return TrimBlanks(line.substr(colon + 1));
        }
        pos = end;
    }
    return std::nullopt;
}

// "attachment; filename=\"Opac.so\"" -> "Opac.so"; the text after "filename="
// in the header block up to the line end.
std::optional<std::string> FileNameOf(std::string_view head) {
    // Only the search uses the lowered copy. The value is cut from head at the same offsets, so
    // the lowering must keep the length. The 9 below is the length of "filename=".
    std::string lower = cp::AsciiLower(head);
    size_t at = lower.find("filename=");
    if (at == std::string::npos)
        return std::nullopt;
    size_t start = at + 9;
    size_t end = head.find("\r\n", start);
    if (end == std::string_view::npos)
        return std::nullopt;
    std::string_view value = TrimBlanks(head.substr(start, end - start));
    if (size_t semi = value.find(';'); semi != std::string_view::npos) {
        value = TrimBlanks(value.substr(0, semi));
    }
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
        value = value.substr(1, value.size() - 2);
    }
    return std::string(value);
}

bool HasControl(std::string_view s) {
    for (char c : s) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            return true;
    }
    return false;
}

// Creates `path` with the bytes; never replaces or follows anything there.
bool WriteNew(const std::filesystem::path& path, std::string_view bytes) {
    // O_EXCL makes the open fail when anything already has this name, even a dangling link. The
    // file is therefore new, which is why the failures below may unlink it.
    Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!fd.valid())
        return false;
    std::string_view rest = bytes;
    while (!rest.empty()) {
        ssize_t n = ::write(fd.get(), rest.data(), rest.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ::unlink(path.c_str());
            return false;
        }
        rest.remove_prefix(static_cast<size_t>(n));
    }
    if (::fsync(fd.get()) != 0) {
        ::unlink(path.c_str());
        return false;
    }
    return true;
}

}  // namespace

std::string PercentEncode(std::string_view bytes) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (char ch : bytes) {
        // A plain char may be negative, and c >> 4 would then index outside kHex. As unsigned, the
        // byte 0xC4 gives "%C4".
        auto c = static_cast<unsigned char>(ch);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
            c == '-' || c == '.' || c == '_' || c == '~') {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
        }
    }
    return out;
}

std::string BuildProvisionRequest(const ProvisionSettings& settings, std::u16string_view provider,
                                  std::u16string_view custid) {
    return "GET /Download/Kelvane?provider=" + PercentEncode(cp::ToGbk(provider)) +
           "&custid=" + PercentEncode(cp::ToGbk(custid)) + " HTTP/1.1\r\nHost: " + settings.host +
           ":" + std::to_string(settings.port) + "\r\n" + std::string(kFixedHeaders) +
           std::string(kKeepAliveLines) + "\r\n";
}

std::optional<Provisioned> ProvisionPlugin(const ProvisionSettings& settings,
                                           std::u16string_view provider,
                                           std::u16string_view custid) {
    // Both ids also become the section and key of the ini entry, so they are checked before
    // anything is sent.
    if (settings.host.empty() || !IsQueryName(provider) || !IsQueryName(custid)) {
        return std::nullopt;
    }
    CHttpClient client(settings.host, settings.port);
    client.SetTimeouts(settings.timeouts);
    if (!client.SendRequest(BuildProvisionRequest(settings, provider, custid), false)) {
        return std::nullopt;
    }
    std::string reply;
    // The limit covers header block and body together, so a module has to be somewhat smaller than
    // kProvisionLimit.
    if (client.ReceiveReply(reply, -1, kProvisionLimit) <= 0)
        return std::nullopt;
    client.Close();

    size_t blank = reply.find("\r\n\r\n");
    if (blank == std::string::npos)
        return std::nullopt;
    // The block keeps the CRLF of its last line; FileNameOf finds no value on a line without one.
    // From here on head, body, url and signature are views into reply, which must stay unchanged.
    std::string_view head = std::string_view(reply).substr(0, blank + 2);
    std::string_view body = std::string_view(reply).substr(blank + 4);
    // The first space must be at index 8, as in "HTTP/1.1 200", which puts the status at 9 to 11.
    // The first test also ensures that head has 9 characters; with fewer, substr(9, 3) would
    // throw.
    if (head.substr(0, 9).find(' ') != 8 || head.substr(9, 3) != "200")
        return std::nullopt;
    if (body.size() < kMinModuleSize)
        return std::nullopt;

    std::optional<std::string> fileName = FileNameOf(head);
    if (!fileName)
        return std::nullopt;
    // Only the last extension goes: "Opac.v2.so" gives "opac.v2", and PluginFileName adds ".so"
    // again. A bare ".so" leaves an empty name, which is refused.
    size_t dot = fileName->rfind('.');
    std::u16string name = cp::AsciiLower(
        cp::FromUtf8(dot == std::string::npos ? *fileName : fileName->substr(0, dot)));
    if (!IsPluginName(name))
        return std::nullopt;  // also keeps it inside the folder

    std::optional<std::string_view> url = HeaderValue(head, "Host");
    if (!url || url->empty() || HasControl(*url))
        return std::nullopt;

    std::optional<std::string_view> signature = HeaderValue(head, kSignatureHeader);
    if (!signature || !VerifySignature(body, *signature, settings.keys))
        return std::nullopt;

    std::filesystem::path path = settings.folder / PluginFileName(name);
    std::error_code ec;
    // Checks run side by side in the service host: two that provision the
    // same module must not see each other's half-written files.
    static std::mutex writing;
    std::lock_guard lock(writing);
    // symlink_status looks at a link itself, so a dangling link counts as present. Whatever is
    // present stays as it is, and only the ini entry is written.
    if (!std::filesystem::exists(std::filesystem::symlink_status(path, ec))) {
        // The signature goes first: a module without one would never load.
        if (platform::fsutil::WriteFileAtomic(SignaturePathOf(path), std::string(*signature))) {
            return std::nullopt;
        }
        if (!WriteNew(path, body)) {
            std::filesystem::remove(SignaturePathOf(path), ec);
            return std::nullopt;
        }
    }
    Provisioned result{name, cp::FromGbk(*url)};
    // The lock is still held for this write. A valid name has no comma, so SplitEntry later splits
    // right after it, even when the address contains commas.
    if (!platform::profile::WriteString(settings.ini, provider, custid,
                                        result.name + u"," + result.url)) {
        return std::nullopt;
    }
    return result;
}

}  // namespace kelvane
