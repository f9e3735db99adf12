// The receiving side of messages sent to a window class from another process
// (see platform/classchannel.h): a local socket named after the class; each
// request is handed to a window handle with a synchronous send, and its result
// answers the sender.
#pragma once

#include <QObject>
#include <QString>
#include <filesystem>
#include <string_view>

#include "platform/messages.h"

class QLocalServer;
class QLocalSocket;

namespace platform::qt {

class ClassServer : public QObject {
    Q_OBJECT
public:
    explicit ClassServer(QObject* parent = nullptr);
    ~ClassServer() override;

    /// \brief Listens for the window class in the runtime folder. False when
    /// the name is unsafe, another live window of the class listens, or the
    /// socket cannot be created (see errorString). A socket file left behind
    /// by a dead process is replaced.
    bool listen(std::string_view windowClass, messages::Handle target);
    bool listen(const std::filesystem::path& socketPath, messages::Handle target);
    void close();

    QString errorString() const { return error_; }

private:
    void onNewConnection();
    void onReadyRead(QLocalSocket* socket);

    QLocalServer* server_;
    messages::Handle target_ = 0;
    QString error_;
};

}  // namespace platform::qt
