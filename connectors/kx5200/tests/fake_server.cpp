/*
 * Runs a TCP server on the loopback address that logs framed requests and answers each with the
 * bytes a script returns, and supplies the builders for those bytes. The constructor binds the
 * port and starts one thread, whose loop polls a wake pipe, the listening socket and the connected
 * clients. Each request is logged under the mutex before the script sees it, so a test that has
 * received a reply will find the request in the log. The script itself runs on the server thread
 * without the lock. Destruction wakes the loop through the pipe and joins the thread before the
 * descriptors go.
 */
#include "fake_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

namespace kxtest {
namespace {

// Needs four readable bytes at p. The first three are widened before shifting, because a byte of
// 0x80 or more shifted by 24 as an int would reach the sign bit. Bytes 00 00 01 02 give 258.
uint32_t ReadBe(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// recv may deliver less than was asked for, so this loops until n bytes are in. With n of 0 it
// succeeds without touching the socket, which is what a message without a body needs.
bool ReadExactly(int fd, uint8_t* out, size_t n) {
    size_t got = 0;
    while (got < n) {
        const ssize_t r = ::recv(fd, out + got, n - got, 0);
        if (r <= 0)
            return false;
        got += static_cast<size_t>(r);
    }
    return true;
}

bool WriteAll(int fd, const Bytes& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error return; otherwise SIGPIPE
        // would end the whole test process.
        const ssize_t r = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (r <= 0)
            return false;
        sent += static_cast<size_t>(r);
    }
    return true;
}

// Reads one request; false when the peer closed or sent something unframed.
bool ReadRequest(int fd, Request& request) {
    uint8_t header[16];
    if (!ReadExactly(fd, header, 16))
        return false;
    const uint32_t total = ReadBe(header);
    // The total counts the 16 header bytes, so a smaller value would wrap in the subtraction
    // below. The upper bound keeps a bad length word from causing a huge allocation.
    if (total < 16 || total > 1 << 20)
        return false;
    Bytes body(total - 16);
    if (!ReadExactly(fd, body.data(), body.size()))
        return false;
    request.function = ReadBe(header + 4);
    const uint32_t count = ReadBe(header + 8);
    request.status = ReadBe(header + 12);
    size_t pos = 0;
    for (uint32_t i = 0; i < count; ++i) {
        if (body.size() - pos < 4)
            return false;
        const uint32_t length = ReadBe(body.data() + pos);
        pos += 4;
        // pos never exceeds body.size(), so the remainder cannot wrap, and checking length against
        // it keeps the copied range inside the body.
        if (length > body.size() - pos)
            return false;
        request.items.emplace_back(body.begin() + pos, body.begin() + pos + length);
        pos += length;
    }
    // The items must fill the body exactly. A count of 1 with a 12-byte body holding one int item
    // uses 8 bytes and is refused for the 4 left over.
    return pos == body.size();
}

}  // namespace

int32_t Request::Int(size_t i) const {
    const Bytes& item = items.at(i);
    if (item.size() != 4)
        throw std::runtime_error("not an int item");
    return static_cast<int32_t>(ReadBe(item.data()));
}

// The last byte must be the NUL and is the only one removed, so an empty text is a single zero
// byte, while an item without bytes throws.
std::string Request::Text(size_t i) const {
    const Bytes& item = items.at(i);
    if (item.empty() || item.back() != 0)
        throw std::runtime_error("not a text item");
    return std::string(item.begin(), item.end() - 1);
}

void Be32(Bytes& out, uint32_t v) {
    out.push_back(static_cast<uint8_t>(v >> 24));
    out.push_back(static_cast<uint8_t>(v >> 16));
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
}

// The total leads the message, so it is summed before anything is written: 16 for the header, plus
// 4 and the data for each item. One int item gives 16 + 4 + 4 = 24.
Bytes Message(uint32_t function, uint32_t status, const std::vector<Bytes>& items) {
    Bytes out;
    size_t total = 16;
    for (const Bytes& item : items)
        total += 4 + item.size();
    Be32(out, static_cast<uint32_t>(total));
    Be32(out, function);
    Be32(out, static_cast<uint32_t>(items.size()));
    Be32(out, status);
    for (const Bytes& item : items) {
        Be32(out, static_cast<uint32_t>(item.size()));
        out.insert(out.end(), item.begin(), item.end());
    }
    return out;
}

Bytes IntItem(int32_t v) {
    Bytes out;
    Be32(out, static_cast<uint32_t>(v));
    return out;
}

// Every length here counts its own word. A pair of "lib" and the text "ok" has a name entry of 4 +
// 3 + 1 = 8 bytes and a data entry of 12 + 3 = 15, so the list's total is 4 + 8 + 15 = 27. The
// constant 8 is the size of the offset and flag words that stand between the length word and the
// data. Without pairs the result is the single word 4.
Bytes WireList(const std::vector<Entry>& pairs) {
    Bytes body;
    for (const Entry& e : pairs) {
        Be32(body, static_cast<uint32_t>(4 + e.name.size() + 1));
        body.insert(body.end(), e.name.begin(), e.name.end());
        body.push_back(0);
        Be32(body, static_cast<uint32_t>(12 + e.data.size()));
        Be32(body, 8);
        Be32(body, e.flags);
        body.insert(body.end(), e.data.begin(), e.data.end());
    }
    Bytes out;
    Be32(out, static_cast<uint32_t>(4 + body.size()));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// {4, 9} becomes the four bytes '4', 0, '9', 0; an empty vector gives no bytes at all.
Bytes Numbers(const std::vector<int>& numbers) {
    Bytes out;
    for (int n : numbers) {
        const std::string s = std::to_string(n);
        out.insert(out.end(), s.begin(), s.end());
        out.push_back(0);
    }
    return out;
}

Bytes Text(const std::string& text) {
    Bytes out(text.begin(), text.end());
    out.push_back(0);
    return out;
}

FakeServer::FakeServer(Script script) : script_(std::move(script)) {
    std::error_code error;
    listenFd_ = platform::net::BindLoopback(0, 16, port_, error);
    if (!listenFd_.valid())
        throw std::runtime_error("fake server: cannot listen");
    if (::pipe2(wakeFds_, O_CLOEXEC) != 0)
        throw std::runtime_error("fake server: pipe");
    // Started last, because Loop uses the listening socket and the pipe at once and port_ must be
    // set before a caller asks for the address.
    thread_ = std::thread([this] { Loop(); });
}

FakeServer::~FakeServer() {
    const char stop = 'x';
    // The byte makes the pipe readable and so ends a poll that has no timeout. The join has to
    // come before the closes, since the loop still polls the read end.
    [[maybe_unused]] auto n = ::write(wakeFds_[1], &stop, 1);
    thread_.join();
    ::close(wakeFds_[0]);
    ::close(wakeFds_[1]);
}

std::string FakeServer::Address() const {
    return "127.0.0.1:" + std::to_string(port_);
}

// Counts accepted connections, including those closed since, so a reconnect shows as a higher
// number.
int FakeServer::Connections() const {
    std::lock_guard lock(mutex_);
    return connections_;
}

// Returns a copy, so the caller can iterate over it while the server thread goes on appending.
std::vector<Request> FakeServer::Requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

void FakeServer::Loop() {
    struct Client {
        int fd;
        int number;
    };
    std::vector<Client> clients;
    for (;;) {
        // Rebuilt each round with the two fixed entries first, so that fds[i] belongs to clients[i
        // - 2].
        std::vector<pollfd> fds{{wakeFds_[0], POLLIN, 0}, {listenFd_.get(), POLLIN, 0}};
        for (const Client& c : clients)
            fds.push_back({c.fd, POLLIN, 0});
        if (::poll(fds.data(), fds.size(), -1) < 0)
            continue;
        if (fds[0].revents)
            break;
        if (fds[1].revents & POLLIN) {
            const int fd = ::accept4(listenFd_.get(), nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) {
                std::lock_guard lock(mutex_);
                // The new client has no entry in this round's fds, so the loop below does not
                // reach it; it is polled from the next round on.
                clients.push_back({fd, ++connections_});
            }
        }
        for (size_t i = 2; i < fds.size(); ++i) {
            // Hang-ups and errors also set revents. They go through ReadRequest too, whose failure
            // leaves reply empty and closes the client.
            if (!fds[i].revents)
                continue;
            Client& client = clients[i - 2];
            Request request;
            request.connection = client.number;
            std::optional<Bytes> reply;
            if (ReadRequest(client.fd, request)) {
                {
                    std::lock_guard lock(mutex_);
                    requests_.push_back(request);
                }
                reply = script_(request);
            }
            if (!reply || !WriteAll(client.fd, *reply)) {
                ::close(client.fd);
                // Only marked here and erased after the loop, because erasing at once would shift
                // the later clients away from their fds entries.
                client.fd = -1;
            }
        }
        std::erase_if(clients, [](const Client& c) { return c.fd < 0; });
    }
    for (const Client& c : clients)
        ::close(c.fd);
}

std::optional<Bytes> Library::operator()(const Request& request) {
    constexpr uint32_t kOpen = 0x2100, kClose = 0x2300, kLogin = 0x2500, kSearch = 0x2900;
    switch (request.function) {
        case kOpen:
            return Message(kOpen, 0, {IntItem(sessionId)});
        case kClose:
            return Message(kClose, 0, {IntItem(0)});
        case kLogin:
            return Message(kLogin, 0,
                           {IntItem(loginResult), WireList({{"lib", Text("ok"), 0x18}})});
        case kSearch: {
            // Each refusal uses up one status word before any page is looked up: with {63}, the
            // first search is refused with 63 and the second is answered normally.
            if (!statuses.empty()) {
                const uint32_t status = statuses.front();
                statuses.erase(statuses.begin());
                return Message(kSearch, status, {IntItem(-1), WireList({})});
            }
            auto found = pages.find(request.Text(1));
            if (found == pages.end())
                return Message(kSearch, 0, {IntItem(0), WireList({})});
            const Page& page = found->second;
            std::vector<Entry> entries{{"lib", Numbers(page.numbers), 0}};
            if (!page.token.empty())
                entries.push_back({"lib", Text(page.token), 0x800000});
            return Message(kSearch, 0,
                           {IntItem(static_cast<int32_t>(page.numbers.size())), WireList(entries)});
        }
        default:
            // An unknown function gets no reply, which makes Loop close the connection.
            return std::nullopt;
    }
}

}  // namespace kxtest
