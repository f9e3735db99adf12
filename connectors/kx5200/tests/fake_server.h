// A scripted library-system server on 127.0.0.1 for the tests.
//
// It frames messages the way the protocol does (a big-endian total length
// first) and reads items generically, independently of the connector's own
// item list, so that a fault shared by encoder and decoder still shows.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/net/socket.h"

namespace kxtest {

using Bytes = std::vector<uint8_t>;

struct Request {
    uint32_t function = 0;
    uint32_t status = 0;
    int connection = 0;  ///< 1 for the first connection accepted, 2 for the next...
    std::vector<Bytes> items;

    int32_t Int(size_t i) const;
    /// A text item without its NUL.
    std::string Text(size_t i) const;
};

/// Big-endian helpers for building what the server sends.
void Be32(Bytes& out, uint32_t v);
Bytes Message(uint32_t function, uint32_t status, const std::vector<Bytes>& items);
Bytes IntItem(int32_t v);

struct Entry {
    std::string name;
    Bytes data;
    uint32_t flags = 0;
};
/// A record list as the server sends it (big-endian), pairs of name and data entries.
Bytes WireList(const std::vector<Entry>& pairs);
/// Record numbers as consecutive decimal texts with their NULs.
Bytes Numbers(const std::vector<int>& numbers);
/// A token data entry's bytes: the text and its NUL.
Bytes Text(const std::string& text);

class FakeServer {
public:
    /// The reply to one request, or nullopt to close the connection instead.
    using Script = std::function<std::optional<Bytes>(const Request&)>;

    explicit FakeServer(Script script);
    ~FakeServer();
    FakeServer(const FakeServer&) = delete;
    FakeServer& operator=(const FakeServer&) = delete;

    uint16_t Port() const { return port_; }
    /// "127.0.0.1:<port>", the form an address takes in kx5200.ini here.
    std::string Address() const;
    int Connections() const;
    std::vector<Request> Requests() const;

private:
    void Loop();

    Script script_;
    platform::net::Fd listenFd_;
    int wakeFds_[2] = {-1, -1};
    uint16_t port_ = 0;
    mutable std::mutex mutex_;
    int connections_ = 0;
    std::vector<Request> requests_;
    std::thread thread_;
};

/// A library server with a fixed behaviour, written down here as the tests'
/// assumptions where the protocol leaves it open:
/// - the status word is 0 in normal replies;
/// - texts are GBK bytes;
/// - open session answers `sessionId`, close session answers 0;
/// - login answers `loginResult` with a one-pair list;
/// - a search answers, for its search part, the number of record numbers and
///   a list with one pair of numbers, plus a token pair when the page has a
///   token; an unknown search part answers 0 with an empty list;
/// - while `statuses` is not empty, a search is refused instead: result -1
///   and the next status word from it.
struct Library {
    struct Page {
        std::vector<int> numbers;
        std::string token;
    };
    int32_t sessionId = 77;
    int32_t loginResult = 1;
    std::map<std::string, Page> pages;
    std::vector<uint32_t> statuses;

    std::optional<Bytes> operator()(const Request& request);
};

}  // namespace kxtest
