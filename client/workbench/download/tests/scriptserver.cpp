/*
 * Listens on a free loopback port and plays a prepared list of steps to the clients that connect.
 * Accept gives a connection its script and its own slot in requests_, and the first blank line in
 * the received bytes starts Run. Where Run has to pause, it returns and lets a timer call it
 * again, so an event loop must be running.
 */
#include "scriptserver.h"

#include <QPointer>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace testing_support {

ScriptServer::ScriptServer(std::vector<Script> scripts) : scripts_(std::move(scripts)) {
    server_.listen(QHostAddress::LocalHost, 0);
    connect(&server_, &QTcpServer::newConnection, this, &ScriptServer::Accept);
}

ScriptServer::~ScriptServer() = default;

QByteArray ScriptServer::BaseUrl() const {
    return "http://127.0.0.1:" + QByteArray::number(Port());
}

void ScriptServer::Accept() {
    while (QTcpSocket* socket = server_.nextPendingConnection()) {
        // Needs at least one script. With two scripts the connections get indexes 0, 1, 1 and so
        // on.
        const size_t index = std::min<size_t>(connections_++, scripts_.size() - 1);
        const int slot = requests_.size();
        requests_.append(QByteArray());
        // Shared by all calls of the lambda, so that bytes arriving after the header are recorded
        // but don't start the script again.
        auto started = std::make_shared<bool>(false);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket, slot, index, started] {
            requests_[slot] += socket->readAll();
            if (!*started && requests_[slot].contains("\r\n\r\n")) {
                *started = true;
                Run(socket, scripts_[index], 0);
            }
        });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }
}

void ScriptServer::Run(QTcpSocket* socket, const Script& script, size_t step) {
    // Turns null when the socket is deleted, which can happen between two timer calls because a
    // disconnect schedules deleteLater.
    QPointer<QTcpSocket> guard(socket);
    for (; step < script.size(); ++step) {
        if (!guard)
            return;
        const Step& s = script[step];
        switch (s.kind) {
            case Step::kSend:
                socket->write(s.bytes);
                socket->flush();
                break;
            case Step::kWait:
                // The captured script reference points into scripts_, which must not change once
                // connections are accepted.
                QTimer::singleShot(s.ms, this, [this, guard, &script, step] {
                    if (guard)
                        Run(guard, script, step + 1);
                });
                return;
            case Step::kUntil:
                if (!s.until()) {
                    // Comes back to the same step, not the next one, until the condition holds.
                    QTimer::singleShot(5, this, [this, guard, &script, step] {
                        if (guard)
                            Run(guard, script, step);
                    });
                    return;
                }
                break;
            case Step::kClose:
                socket->disconnectFromHost();
                return;
            case Step::kReset: {
                socket->flush();
                linger l{1, 0};  // a zero linger makes close send a reset
                ::setsockopt(static_cast<int>(socket->socketDescriptor()), SOL_SOCKET, SO_LINGER,
                             &l, sizeof l);
                socket->abort();
                return;
            }
            case Step::kSilence:
                return;
        }
    }
    // Running out of steps closes the connection, so a script that should leave it open ends in a
    // silence step.
    socket->disconnectFromHost();
}

RefusingPort::RefusingPort() {
    std::error_code error;
    uint16_t port = 0;
    fd_ = platform::net::BindLoopback(0, 0, port, error);
    port_ = port;
}

RefusingPort::~RefusingPort() = default;

// The blank line follows extraHeaders directly, so a header passed there must bring its own line
// ending.
QByteArray Reply(int status, const QByteArray& body, const QByteArray& extraHeaders) {
    return "HTTP/1.1 " + QByteArray::number(status) +
           " X\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n" + extraHeaders +
           "\r\n" + body;
}

}  // namespace testing_support
