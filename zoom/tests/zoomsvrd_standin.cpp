// Stands in for zoomsvrd in the tests that play the helper's end of the
// record server's channel themselves: hands that end (descriptor 3) to the
// test over the Unix socket that ZOOMTEST_CHANNEL_SOCKET names, and ends.
// Its arguments are those the record server gives zoomsvrd; they are ignored.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

int main() {
    const char* path = std::getenv("ZOOMTEST_CHANNEL_SOCKET");
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (!path || std::strlen(path) >= sizeof address.sun_path)
        return 1;
    std::strcpy(address.sun_path, path);
    const int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0 || ::connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return 1;
    char byte = 'c';
    iovec data{&byte, 1};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr message{};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr* rights = CMSG_FIRSTHDR(&message);
    rights->cmsg_level = SOL_SOCKET;
    rights->cmsg_type = SCM_RIGHTS;
    rights->cmsg_len = CMSG_LEN(sizeof(int));
    constexpr int kChannel = 3;
    std::memcpy(CMSG_DATA(rights), &kChannel, sizeof kChannel);
    const bool sent = ::sendmsg(s, &message, MSG_NOSIGNAL) == 1;
    ::close(s);
    return sent ? 0 : 1;
}
