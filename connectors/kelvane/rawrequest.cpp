/*
 * Carries out one tagged request over HTTP and hands back the whole reply as UTF-16.
 * PerformRequest sets the result to "fail" before anything else and replaces it only after the
 * decoded reply has passed the last size check, so an early return leaves "fail" behind. The
 * destination is checked before a client exists, and the client is then held to the addresses
 * which that check returned. WriteDump is an optional last step; its outcome does not change what
 * PerformRequest returns.
 */
#include "connectors/kelvane/rawrequest.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "connectors/kelvane/replyencoding.h"
#include "connectors/kelvane/taggedrequest.h"
#include "platform/codepage.h"

namespace kelvane {

namespace cp = platform::codepage;

bool WriteDump(const std::filesystem::path& dir, std::u16string_view text) {
    if (dir.empty())
        return false;
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return false;
    // Owner and mode are read from this open descriptor, and the file is opened relative to it, so
    // a folder put under the same path later is not the one written to.
    Fd folder(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder.valid())
        return false;
    struct stat st {};
    if (::fstat(folder.get(), &st) != 0 || st.st_uid != ::geteuid() ||
        (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        return false;
    }
    Fd file(::openat(folder.get(), "Fennwick.map",
                     O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file.valid())
        return false;
    // O_NOFOLLOW rejects a link, but a device or FIFO could still bear this name.
    if (::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    std::string bytes = cp::EncodeUtf16Le(text, false);
    std::string_view rest = bytes;
    // write may take fewer bytes than offered; the rest goes out in the next round.
    while (!rest.empty()) {
        ssize_t n = ::write(file.get(), rest.data(), rest.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        rest.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

int PerformRequest(std::u16string& result, std::u16string_view tagged,
                   const RawRequestSettings& settings) {
    std::optional<TaggedRequest> request = ParseTaggedRequest(tagged);
    if (!request) {
        result = u"fail";
        return -1;
    }
    result = u"fail";
    if (!RequestProblem(*request).empty())
        return 0;

    std::string wire = cp::ToUtf8(BuildTaggedRequest(*request));
    // The added 1 is the NUL that kRawLimit counts, so 199999 bytes is the longest request sent.
    if (wire.size() + 1 > kRawLimit)
        return 0;

    std::string host = cp::ToUtf8(request->host);
    Destination destination = CheckDestination(host, request->port, settings.allow);
    if (!destination.allowed)
        return 0;

    CHttpClient client(host, request->port);
    client.SetTimeouts(settings.timeouts);
    client.RestrictTo(destination.addresses);
    // The connection is always offered for keeping; the alive field only
    // chooses the connection lines the request carries.
    if (!client.SendRequest(wire, true))
        return 0;
    std::string reply;
    if (client.ReceiveReply(reply, -1, kRawLimit) < 0)
        return 0;

    std::u16string text = DecodeReply(reply);
    if (text.size() + 1 > kRawLimit)
        return 0;
    result = std::move(text);
    if (request->debug)
        WriteDump(settings.dumpDir, result);
    return 0;
}

}  // namespace kelvane
