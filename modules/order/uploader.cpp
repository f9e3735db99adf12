#include "modules/order/uploader.h"

#include <QEventLoop>
#include <QSslConfiguration>
#include <QSslSocket>

#include <algorithm>
#include <exception>
#include <system_error>

#include "client/core/bom.h"
#include "modules/order/uploadrequest.h"
#include "platform/codepage.h"
#include "platform/fsutil.h"
#include "platform/http/header.h"
#include "platform/http/url.h"
#include "platform/qt/socketerror.h"

namespace qorp {
namespace {

constexpr qint64 kPieceSize = 2048;

QString FromGbk(std::string_view s) {
    return QString::fromStdU16String(platform::codepage::FromGbk(s));
}

using platform::qt::SocketErrorNumber;

// Said after every failure that came once the whole order had gone out.
constexpr std::u16string_view kMayHaveTheOrder =
    u"订单已完整发出，供应商可能已经收到订单。请先向供应商核实，不要直接再次上传，以免重复订购。";

}  // namespace

TUploader::TUploader(QObject* parent) : QObject(parent) {
    idle_.setSingleShot(true);
    connect(&idle_, &QTimer::timeout, this, [this] {
        Guard([this] {
            Log(QStringLiteral("[Error] Timeout: the server stopped taking the request"));
            Finish(u"上传失败：供应商停止接收订单（超时）。");
        });
    });
    deadline_.setSingleShot(true);
    connect(&deadline_, &QTimer::timeout, this, [this] {
        Guard([this] {
            Log(QStringLiteral("[Error] Timeout: the upload did not end in time"));
            Finish(u"上传超时：供应商在限定时间内没有回复。");
        });
    });
}

TUploader::~TUploader() {
    DropSocket();
}

void TUploader::SetTimeouts(int connectMs, int idleMs) {
    connectTimeoutMs_ = connectMs;
    idleTimeoutMs_ = idleMs;
}

void TUploader::Log(const QString& text) {
    // A failing log sink has nowhere to be reported; the upload goes on.
    try {
        if (OnLog)
            OnLog(*this, text);
    } catch (...) {
    }
}

void TUploader::Guard(const std::function<void()>& body) {
    // Socket and timer events come from the event loop: nothing may escape.
    try {
        body();
        return;
    } catch (const std::exception& e) {
        Log(QStringLiteral("[Error] ") + QString::fromUtf8(e.what()));
    } catch (...) {
        Log(QStringLiteral("[Error] unexpected failure"));
    }
    try {
        Finish(u"上传失败，请重试。");
    } catch (...) {
        DropSocket();
        deadline_.stop();
        busy_ = false;
    }
}

void TUploader::Cancel() {
    if (waitLoop_)
        waitLoop_->quit();
    cancelled_ = true;
}

void TUploader::SetTrustedCertificates(const std::filesystem::path& pemFile) {
    trusted_.clear();
    if (!pemFile.empty())
        trusted_ = QSslCertificate::fromPath(QString::fromStdString(pemFile.string()));
}

bool TUploader::WaitConnected(QTcpSocket* socket) {
    // The export is called on the GUI thread. The wait runs the event loop
    // (user input held back), so windows keep painting and other sockets
    // and timers keep running while the connection is made.
    QPointer<QTcpSocket> guard(socket);
    if (socket->state() != QAbstractSocket::ConnectedState) {
        QEventLoop loop;
        QTimer limit;
        limit.setSingleShot(true);
        connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
        // An https connection stands once it is encrypted.
        if (auto* ssl = qobject_cast<QSslSocket*>(socket))
            connect(ssl, &QSslSocket::encrypted, &loop, &QEventLoop::quit);
        else
            connect(socket, &QTcpSocket::connected, &loop, &QEventLoop::quit);
        connect(socket, &QTcpSocket::errorOccurred, &loop, &QEventLoop::quit);
        connect(socket, &QObject::destroyed, &loop, &QEventLoop::quit);
        limit.start(std::min(connectTimeoutMs_, deadlineMs_));
        waitLoop_ = &loop;
        if (!cancelled_)
            loop.exec(QEventLoop::ExcludeUserInputEvents);
        waitLoop_ = nullptr;
    }
    if (auto* ssl = qobject_cast<QSslSocket*>(guard.data()); ssl && !ssl->isEncrypted())
        return false;
    return !cancelled_ && guard && socket_ == guard &&
           guard->state() == QAbstractSocket::ConnectedState;
}

void TUploader::DropSocket() {
    idle_.stop();
    if (QTcpSocket* socket = socket_) {
        socket_ = nullptr;
        socket->disconnect(this);
        socket->abort();
        socket->deleteLater();
    }
}

std::string TUploader::GetCookieText() const {
    return CookieText(Headers);
}

std::u16string TUploader::Post(const std::string& url, const std::string& cookie,
                               const std::string& referer) {
    if (busy_)
        return u"有上传任务正在执行，请稍候再试！";
    auto split = platform::http::SplitUrl(url, nullptr, true);
    if (!split) {
        Log(QStringLiteral("未指定服务器！"));
        return u"未指定服务器！";
    }
    busy_ = true;
    // Every way out before the request is on its way, an exception included,
    // leaves the uploader free for the next upload.
    struct StartGuard {
        TUploader& up;
        bool started = false;
        ~StartGuard() {
            if (!started) {
                up.DropSocket();
                up.deadline_.stop();
                up.busy_ = false;
            }
        }
    } startGuard{*this};
    DropSocket();
    if (SaveName.empty()) {
        std::u16string name = core::SafeFileName(platform::codepage::FromGbk(split->lastSegment));
        if (name.empty() || !platform::fsutil::IsSafeName(platform::codepage::ToUtf8(name))) {
            name = u"~" + core::RandomLetters(7) + u".tmp";
        }
        SaveName = platform::codepage::ToUtf8(name);
    }
    const std::string request = BuildUploadRequest(*split, cookie, referer, Boundary, PostBody);
    unwritten_ = static_cast<qint64>(request.size());

    const bool tls = split->scheme == "https";
    QTcpSocket* socket = nullptr;
    tlsError_.clear();
    if (tls) {
        // The supplier's certificate is checked against the system's
        // authorities (and the supplier's own, when configured) and its host
        // name; one that does not check ends the upload before anything is sent.
        auto* ssl = new QSslSocket(this);
        QSslConfiguration config = QSslConfiguration::defaultConfiguration();
        if (!trusted_.isEmpty())
            config.addCaCertificates(trusted_);
        ssl->setSslConfiguration(config);
        connect(ssl, &QSslSocket::sslErrors, this, [this](const QList<QSslError>& errors) {
            tlsError_ = errors.isEmpty() ? QStringLiteral("handshake failed")
                                         : errors.front().errorString();
        });
        socket = ssl;
    } else {
        socket = new QTcpSocket(this);
    }
    socket_ = socket;
    cancelled_ = false;
    lastError_.clear();
    deadline_.start(deadlineMs_);
    Log(QStringLiteral("[Info] Connecting..."));
    if (tls)
        static_cast<QSslSocket*>(socket)->connectToHostEncrypted(
            QString::fromStdString(split->host), split->port);
    else
        socket->connectToHost(QString::fromStdString(split->host), split->port);
    // The caller files the order only when the upload has really started, so
    // the connection is awaited here, bounded by the connect timeout.
    if (!WaitConnected(socket)) {
        if (!tlsError_.isEmpty()) {
            Log(QStringLiteral("[Error] TLS: ") + tlsError_);
            return u"连接失败，请重试。";
        }
        const int code = socket_ == socket && socket->error() != QAbstractSocket::UnknownSocketError
                             ? SocketErrorNumber(socket->error())
                             : 10060;  // the wait ran out (or was cancelled)
        Log(QStringLiteral("[Error] ErrorCode: %1").arg(code));
        return u"连接失败，请重试。";
    }
    parser_ = std::make_unique<platform::http::ReplyParser>(
        platform::http::ReplyLimits{.maxBodyBytes = kMaxReplyBytes});
    reply_.clear();
    connect(socket, &QTcpSocket::readyRead, this, [this] { Guard([this] { HandleReadyRead(); }); });
    connect(socket, &QTcpSocket::disconnected, this,
            [this] { Guard([this] { HandleDisconnected(); }); });
    connect(socket, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError code) {
        Guard([this, code] { HandleError(code); });
    });
    // The supplier must keep taking the order while it is sent; once it has
    // the whole order, it may take all the time the deadline leaves to answer.
    connect(socket, &QTcpSocket::bytesWritten, this, [this](qint64 bytes) {
        unwritten_ -= bytes;
        if (unwritten_ > 0)
            idle_.start(idleTimeoutMs_);
        else
            idle_.stop();
    });
    socket->write(request.data(), static_cast<qint64>(request.size()));
    Log(QStringLiteral("[Info] Connected."));
    if (unwritten_ > 0)
        idle_.start(idleTimeoutMs_);
    startGuard.started = true;
    return {};
}

void TUploader::HandleReadyRead() {
    while (busy_ && socket_ && socket_->bytesAvailable() > 0) {
        const QByteArray piece = socket_->read(kPieceSize);
        if (piece.isEmpty())
            break;
        const bool headerBefore = parser_->HeaderComplete();
        parser_->Feed(std::string_view(piece.constData(), static_cast<size_t>(piece.size())));
        if (!headerBefore && parser_->HeaderComplete()) {
            const auto& lines = parser_->HeaderLines();
            for (const std::string& line : lines)
                Log(FromGbk(platform::http::LoggableHeaderLine(line)));
            Log(QString());
            Headers.assign(lines.begin() + (lines.empty() ? 0 : 1), lines.end());
        }
        const std::string body = parser_->TakeBody();
        if (!body.empty()) {
            reply_ += body;
            Log(QStringLiteral("[Info] Receive: %1/%1").arg(body.size()));
        }
        if (parser_->Failed()) {
            Log(QStringLiteral("[Error] Reply: ") + QString::fromStdString(parser_->Error()));
            Finish(u"上传失败：供应商的回复有误。");
            return;
        }
        if (parser_->Complete()) {
            Finish({});
            return;
        }
    }
}

void TUploader::HandleDisconnected() {
    if (!busy_ || !socket_)
        return;
    HandleReadyRead();
    if (!busy_)
        return;
    parser_->FinishEof();
    reply_ += parser_->TakeBody();
    if (parser_->Complete()) {
        Finish({});
    } else if (unwritten_ > 0 && !parser_->HeaderComplete()) {
        Log(QStringLiteral("[Error] Connection closed while the request was sent"));
        Finish(u"上传失败：订单还没有完整发出，连接就中断了。");
    } else {
        Log(QStringLiteral("[Error] Reply: ") + QString::fromStdString(parser_->Error()));
        Finish(u"上传失败：供应商的回复没有完整到达。");
    }
}

void TUploader::HandleError(QAbstractSocket::SocketError code) {
    if (!busy_ || !socket_)
        return;
    if (code == QAbstractSocket::RemoteHostClosedError)
        return;  // the disconnect ends it
    const int number = SocketErrorNumber(code);
    Log(QStringLiteral("[Error] ErrorCode: %1").arg(number));
    const QString what = socket_->errorString();
    Log(QStringLiteral("[Error] ") + what);
    Finish(u"上传失败：" + platform::qt::SocketFailureText(code, what).toStdU16String() + u"。");
}

void TUploader::Finish(std::u16string failure) {
    if (!busy_)
        return;
    DropSocket();
    deadline_.stop();
    Log(QStringLiteral("[Info] Disconnect."));
    // A reply counts only when it says the supplier took the order.
    bool refused = false;
    if (failure.empty()) {
        const int status = parser_ && parser_->HeaderComplete() ? parser_->Status() : 0;
        if (status < 200 || status > 399)
            failure =
                u"上传失败：供应商回复 HTTP " + QString::number(status).toStdU16String() + u"。";
        refused = status >= 400 && status <= 499;
    }
    if (failure.empty()) {
        const std::error_code ec = platform::fsutil::WriteFileAtomic(SaveDir / SaveName, reply_);
        if (ec) {
            Log(QStringLiteral("[Error] Reply not saved: ") + QString::fromStdString(ec.message()));
            failure = u"上传失败：回复无法保存。";
        }
    }
    reply_.clear();
    // Once the whole order has gone out, only the supplier's own refusal
    // says that it has no order.
    const bool unknown = !failure.empty() && unwritten_ <= 0 && !refused;
    if (unknown)
        failure += kMayHaveTheOrder;
    lastError_ = failure;
    platform::messages::Post(NotifyWnd, WM_UPLOADDONE, NotifyTag,
                             failure.empty() ? kUploadTaken
                             : unknown       ? kUploadUnknown
                                             : kUploadFailed);
    // The owner's handler must not keep the uploader busy, whatever it does.
    try {
        if (OnComplete)
            OnComplete(*this);
    } catch (const std::exception& e) {
        Log(QStringLiteral("[Error] ") + QString::fromUtf8(e.what()));
    } catch (...) {
        Log(QStringLiteral("[Error] unexpected failure"));
    }
    busy_ = false;
}

}  // namespace qorp
