// TUploader: the order upload over a QTcpSocket on the GUI thread. One upload
// runs at a time; the reply's header lines are kept for the cookies, the
// reply body is saved under the Temp folder, and WM_UPLOADDONE is posted to
// the notify window when the server has answered and the reply is saved.
#pragma once

#include <QEventLoop>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSslCertificate>
#include <QString>
#include <QTcpSocket>
#include <QTimer>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/http/reply.h"
#include "platform/messages.h"

namespace qorp {

/// Posted to the notify window when the last upload has ended. wParam =
/// NotifyTag; lParam says how it ended (LastError() says why it failed).
inline constexpr uint32_t WM_UPLOADDONE = 0xB600;
/// The supplier's reply arrived whole and succeeded: it is saved, and
/// GetCookie returns its cookies.
inline constexpr intptr_t kUploadTaken = 0;
/// The upload failed before the whole order reached the supplier, or the
/// supplier answered that it refused it (HTTP 4xx): it has no order.
inline constexpr intptr_t kUploadFailed = 1;
/// The upload failed after the whole order was sent (no answer in time, the
/// connection lost, an answer that was cut short or a server error): the
/// supplier may have the order.
inline constexpr intptr_t kUploadUnknown = 2;

class TUploader : public QObject {
    Q_OBJECT
public:
    using LogEvent = std::function<void(TUploader& sender, const QString& text)>;
    using CompleteEvent = std::function<void(TUploader& sender)>;

    explicit TUploader(QObject* parent = nullptr);
    ~TUploader() override;
    TUploader(const TUploader&) = delete;
    TUploader& operator=(const TUploader&) = delete;

    LogEvent OnLog;            ///< log line sink (unassigned in the module)
    CompleteEvent OnComplete;  ///< called after WM_UPLOADDONE was posted

    std::string Boundary;  ///< multipart boundary of the current upload
    std::string PostBody;  ///< multipart body of the current upload
    std::filesystem::path SaveDir;
    std::string SaveName;  ///< set by the first Post only
    platform::messages::Handle NotifyWnd = 0;
    int32_t NotifyTag = -1;
    /// Header lines of the last reply without the status line.
    std::vector<std::string> Headers;

    bool Busy() const { return busy_; }
    /// \brief Why the last upload failed, for the user; empty after one that succeeded.
    const std::u16string& LastError() const { return lastError_; }

    /// \brief Starts one upload of PostBody and waits, at most the connect
    /// timeout, until the connection stands and the request is on its way.
    /// The event loop runs during that wait (user input held back), so the
    /// caller must be ready for other events, and exports, to run meanwhile.
    /// \return empty when the upload runs; otherwise the reason (nothing is
    /// sent then, and Busy() is false).
    std::u16string Post(const std::string& url, const std::string& cookie,
                        const std::string& referer);

    /// \brief True while Post waits for the connection.
    bool Waiting() const { return waitLoop_ != nullptr; }
    /// \brief Ends a Post that is waiting for the connection: it fails at once.
    void Cancel();

    /// \brief The Set-Cookie values of the last reply, each followed by CR LF.
    std::string GetCookieText() const;

    /// \brief Connect timeout, and the longest the supplier may stop taking
    /// the order while it is sent, in milliseconds (defaults 15 s and 60 s).
    /// Once the whole order is sent, only the deadline bounds the wait.
    void SetTimeouts(int connectMs, int idleMs);
    /// \brief The longest an upload may take, from Post to the end of the
    /// reply, in milliseconds (default 60 s): a supplier that takes the
    /// upload and never answers ends it as failed.
    void SetDeadline(int ms) { deadlineMs_ = ms; }
    int Deadline() const { return deadlineMs_; }

    /// \brief Authorities trusted for an https upload besides the system's:
    /// the certificates of a PEM file (none when the path is empty or the
    /// file holds none).
    void SetTrustedCertificates(const std::filesystem::path& pemFile);

    static constexpr uint64_t kMaxReplyBytes = 16u << 20;

private:
    void Log(const QString& text);
    void DropSocket();
    void HandleReadyRead();
    void HandleDisconnected();
    void HandleError(QAbstractSocket::SocketError code);
    // Ends the running upload: `failure` empty for a reply that arrived,
    // which then succeeds when its status is a success.
    void Finish(std::u16string failure);
    void Guard(const std::function<void()>& body);
    bool WaitConnected(QTcpSocket* socket);

    bool busy_ = false;
    bool cancelled_ = false;
    // The request bytes not yet written to the connection; once none are
    // left, the whole order has gone out and the supplier may have it.
    qint64 unwritten_ = 0;
    QEventLoop* waitLoop_ = nullptr;  // the running connection wait, not owned
    QPointer<QTcpSocket> socket_;
    QTimer idle_;
    QTimer deadline_;
    int deadlineMs_ = 60000;
    std::u16string lastError_;
    std::unique_ptr<platform::http::ReplyParser> parser_;
    std::string reply_;
    int connectTimeoutMs_ = 15000;
    QList<QSslCertificate> trusted_;
    QString tlsError_;  ///< why the last https connection was refused
    int idleTimeoutMs_ = 60000;
};

}  // namespace qorp
