/*
 * Serves one fixed-size request per local connection and writes back the result of a synchronous
 * send to the target handle. listen() claims the socket path and stores the target;
 * onNewConnection() then checks each peer and ties its socket to onReadyRead(), which decodes,
 * sends, answers and disconnects. Connections and requests arrive as signals, so nothing is served
 * unless the object's thread runs an event loop.
 */
#include "platform/qt/classserver.h"

#include <sys/socket.h>
#include <unistd.h>

#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>
#include <QVariant>
#include <array>
#include <exception>

#include "platform/classchannel.h"

namespace platform::qt {
namespace fs = std::filesystem;
namespace channel = platform::classchannel;

namespace {

// Only processes of the same user may send to our windows.
bool IsSameUser(const QLocalSocket* socket) {
    // The kernel records these credentials for the peer, so they do not depend on anything the
    // peer writes. An invalid descriptor or a failed query counts as another user.
    ucred cred{};
    socklen_t len = sizeof cred;
    const auto fd = static_cast<int>(socket->socketDescriptor());
    return fd >= 0 && ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 &&
           cred.uid == ::getuid();
}

// A request that does not arrive in full within this time is dropped.
constexpr int kRequestTimeoutMs = 5000;

}  // namespace

ClassServer::ClassServer(QObject* parent) : QObject(parent), server_(new QLocalServer(this)) {
    // Must be set before listen(), since the access rights are applied when the socket is created.
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    connect(server_, &QLocalServer::newConnection, this, &ClassServer::onNewConnection);
}

ClassServer::~ClassServer() {
    close();
}

bool ClassServer::listen(std::string_view windowClass, messages::Handle target) {
    const fs::path path = channel::SocketPath(windowClass);
    if (path.empty()) {
        error_ = QStringLiteral("invalid window class name");
        return false;
    }
    return listen(path, target);
}

bool ClassServer::listen(const fs::path& socketPath, messages::Handle target) {
    // A repeated call first gives up the old socket, so a failure further down leaves the server
    // not listening and the target at 0.
    close();
    error_.clear();
    std::error_code ec;
    // symlink_status looks at the entry itself, so a dangling link is also found here.
    if (fs::exists(fs::symlink_status(socketPath, ec))) {
        // The probe has to come before the removal: deleting the file of a live server would leave
        // it running but unreachable.
        if (channel::IsListening(socketPath)) {
            error_ = QStringLiteral("a window of this class is already listening");
            return false;
        }
        fs::remove(socketPath, ec);  // left behind by a process that died
    }
    if (!server_->listen(QString::fromStdString(socketPath.string()))) {
        error_ = server_->errorString();
        return false;
    }
    target_ = target;
    return true;
}

void ClassServer::close() {
    if (server_->isListening())
        server_->close();
    target_ = 0;
}

void ClassServer::onNewConnection() {
    // One newConnection signal can stand for several waiting connections, so the queue is drained
    // until it returns null.
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        if (!IsSameUser(socket)) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        // The socket is the context object, so the timer's call is dropped if the socket is
        // deleted first.
        QTimer::singleShot(kRequestTimeoutMs, socket, [socket] { socket->abort(); });
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
        // Bytes that arrived before the connect above may raise no further readyRead, so they are
        // looked at now.
        if (socket->bytesAvailable() > 0)
            onReadyRead(socket);
    }
}

void ClassServer::onReadyRead(QLocalSocket* socket) {
    try {
        if (socket->property("answered").toBool()) {
            socket->readAll();  // nothing more is expected on this connection
            return;
        }
        // A partial request stays in the socket's buffer, and the next readyRead checks the total
        // again.
        if (socket->bytesAvailable() < static_cast<qint64>(channel::kRequestSize))
            return;
        std::array<unsigned char, channel::kRequestSize> frame{};
        socket->read(reinterpret_cast<char*>(frame.data()), frame.size());
        // Marked before the send, because a handler that runs a nested event loop could bring
        // another readyRead here for the same request.
        socket->setProperty("answered", true);
        const messages::Message m = channel::DecodeRequest(frame);
        const intptr_t result = messages::Send(target_, m.msg, m.wParam, m.lParam);
        const auto answer = channel::EncodeAnswer(result);
        socket->write(reinterpret_cast<const char*>(answer.data()), answer.size());
        socket->flush();
        // Closes only after the pending answer is written; the disconnected signal then deletes
        // the socket.
        socket->disconnectFromServer();
    } catch (const std::exception& e) {
        // Exceptions must not escape into Qt's event loop. The sender sees its connection end
        // without an answer.
        qWarning("window class request: %s", e.what());
        socket->abort();
    } catch (...) {
        qWarning("window class request: unknown exception");
        socket->abort();
    }
}

}  // namespace platform::qt
