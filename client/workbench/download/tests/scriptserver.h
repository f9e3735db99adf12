// A loopback HTTP peer for tests: every accepted connection plays a script
// (send bytes, wait, close, reset, stay silent) once the request header has
// arrived, and keeps the request bytes it received.
#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QTcpServer>
#include <QTcpSocket>

#include <functional>
#include <vector>

#include "platform/net/socket.h"

namespace testing_support {

struct Step {
    enum Kind { kSend, kWait, kUntil, kClose, kReset, kSilence } kind;
    QByteArray bytes;
    int ms = 0;
    std::function<bool()> until;
};

inline Step Send(QByteArray b) {
    return {Step::kSend, std::move(b), 0, {}};
}
inline Step Wait(int ms) {
    return {Step::kWait, {}, ms, {}};
}
/// Holds the script until the condition is true (checked every few
/// milliseconds), so a step can wait for the client instead of a guess of time.
inline Step Until(std::function<bool()> condition) {
    return {Step::kUntil, {}, 0, std::move(condition)};
}
inline Step Close() {
    return {Step::kClose, {}, 0, {}};
}
inline Step Reset() {
    return {Step::kReset, {}, 0, {}};
}
inline Step Silence() {
    return {Step::kSilence, {}, 0, {}};
}

using Script = std::vector<Step>;

class ScriptServer : public QObject {
    Q_OBJECT
public:
    /// One script per connection, in order; the last one repeats.
    explicit ScriptServer(std::vector<Script> scripts);
    ~ScriptServer() override;

    quint16 Port() const { return server_.serverPort(); }
    QByteArray BaseUrl() const;
    const QList<QByteArray>& Requests() const { return requests_; }

private:
    void Accept();
    void Run(QTcpSocket* socket, const Script& script, size_t step);

    QTcpServer server_;
    std::vector<Script> scripts_;
    QList<QByteArray> requests_;
    int connections_ = 0;
};

/// A loopback port that refuses connections: bound but never listening, so
/// no other test can take it while the object lives.
class RefusingPort {
public:
    RefusingPort();
    ~RefusingPort();
    RefusingPort(const RefusingPort&) = delete;
    RefusingPort& operator=(const RefusingPort&) = delete;
    quint16 Port() const { return port_; }

private:
    platform::net::Fd fd_;
    quint16 port_ = 0;
};

/// A reply with a Content-Length body.
QByteArray Reply(int status, const QByteArray& body, const QByteArray& extraHeaders = {});

}  // namespace testing_support
