// A TCP proxy on 127.0.0.1 in front of a server (Zebra, yaz-ztest) that
// passes bytes both ways and, when told to, holds one answer of the server
// back for a while before it passes it and everything after it: a catalogue
// that stalls once.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/fd.h"

namespace zoomtest {

class StallProxy {
public:
    /// \brief Listens at a free loopback port and forwards to 127.0.0.1:targetPort.
    explicit StallProxy(int targetPort);
    /// \brief Lets a held answer go and closes every connection.
    ~StallProxy();
    StallProxy(const StallProxy&) = delete;
    StallProxy& operator=(const StallProxy&) = delete;

    int port() const { return port_; }

    /// \brief The next bytes the server sends, on any connection, are held
    /// for `hold` (or until Release) before they and the rest are passed on.
    void HoldNextAnswer(std::chrono::milliseconds hold);
    /// \brief On the connection the proxy takes next, the server's first
    /// `passed` answers (say, the log-in's) pass, and the one after them is
    /// held as HoldNextAnswer holds one: a catalogue that also stalls on the
    /// search sent again over a new connection.
    void HoldOnNextConnection(int passed, std::chrono::milliseconds hold);
    /// \brief Lets a held answer go now.
    void Release();
    /// \brief An answer is being held right now (on any connection).
    bool Holding() const;
    /// \brief Answers held so far (each one once its hold began).
    int AnswersHeld() const;
    /// \brief Client connections accepted so far.
    int Connections() const;
    /// \brief Client connections that neither side has closed yet.
    int OpenConnections() const;

private:
    // A hold that belongs to one connection: its answer number `after`
    // (counted from 0) is held.
    struct ConnectionHold {
        int after = 0;
        std::chrono::milliseconds hold{0};
    };

    void Accept();
    void Forward(platform::Fd client, platform::Fd server, std::optional<ConnectionHold> own);
    // Waits out a hold before the server's answer number `answer` on a
    // connection is passed on: the connection's own, else one armed for any
    // connection. False when the proxy is stopping.
    bool WaitIfArmed(std::optional<ConnectionHold>& own, int answer);

    int targetPort_;
    int port_ = 0;
    platform::Fd listener_;
    platform::Fd wakeRead_, wakeWrite_;  // readable once the proxy stops
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool stopping_ = false;
    bool armed_ = false;
    std::optional<ConnectionHold> nextConnection_;
    int holding_ = 0;  // holds under way
    bool released_ = false;
    std::chrono::milliseconds hold_{0};
    int held_ = 0;
    int connections_ = 0;
    int open_ = 0;
    std::thread acceptor_;
    std::vector<std::thread> forwarders_;  // with mutex_
};

}  // namespace zoomtest
