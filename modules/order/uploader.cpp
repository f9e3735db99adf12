#include "modules/order/uploader.h"

#include <exception>
#include <system_error>

#include "client/core/bom.h"
#include "modules/order/uploadrequest.h"
#include "platform/codepage.h"
#include "platform/fsutil.h"
#include "platform/http/url.h"

namespace qorp {
namespace {

constexpr qint64 kPieceSize = 2048;

QString FromGbk(std::string_view s) {
    return QString::fromStdU16String(platform::codepage::FromGbk(s));
}

}  // namespace

TUploader::TUploader(QObject* parent) : QObject(parent) {
    idle_.setSingleShot(true);
    connect(&idle_, &QTimer::timeout, this, [this] {
        Guard([this] {
            Log(QStringLiteral("[Error] Timeout: no data from the server"));
            Finish();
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
    if (OnLog)
        OnLog(*this, text);
}

void TUploader::Guard(const std::function<void()>& body) {
    try {
        body();
    } catch (const std::exception& e) {
        Log(QStringLiteral("[Error] ") + QString::fromUtf8(e.what()));
        if (busy_)
            Finish();
    } catch (...) {
        Log(QStringLiteral("[Error] unexpected failure"));
        if (busy_)
            Finish();
    }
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
    auto split = platform::http::SplitUrl(url);
    if (!split) {
        Log(QStringLiteral("未指定服务器！"));
        return u"未指定服务器！";
    }
    busy_ = true;
    DropSocket();
    if (SaveName.empty()) {
        std::u16string name = core::SafeFileName(platform::codepage::FromGbk(split->lastSegment));
        if (name.empty() || !platform::fsutil::IsSafeName(platform::codepage::ToUtf8(name))) {
            name = u"~" + core::RandomLetters(7) + u".tmp";
        }
        SaveName = platform::codepage::ToUtf8(name);
    }
    const std::string request = BuildUploadRequest(*split, cookie, referer, Boundary, PostBody);

    auto* socket = new QTcpSocket(this);
    socket_ = socket;
    Log(QStringLiteral("[Info] Connecting..."));
    socket->connectToHost(QString::fromStdString(split->host), split->port);
    // The caller files the order only when the upload has really started, so
    // the connection is awaited here, bounded by the connect timeout.
    if (!socket->waitForConnected(connectTimeoutMs_)) {
        Log(QStringLiteral("[Error] ErrorCode: %1").arg(static_cast<int>(socket->error())));
        DropSocket();
        busy_ = false;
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
    socket->write(request.data(), static_cast<qint64>(request.size()));
    Log(QStringLiteral("[Info] Connected."));
    idle_.start(idleTimeoutMs_);
    return {};
}

void TUploader::HandleReadyRead() {
    while (busy_ && socket_ && socket_->bytesAvailable() > 0) {
        const QByteArray piece = socket_->read(kPieceSize);
        if (piece.isEmpty())
            break;
        idle_.start(idleTimeoutMs_);
        const bool headerBefore = parser_->HeaderComplete();
        parser_->Feed(std::string_view(piece.constData(), static_cast<size_t>(piece.size())));
        if (!headerBefore && parser_->HeaderComplete()) {
            const auto& lines = parser_->HeaderLines();
            for (const std::string& line : lines)
                Log(FromGbk(line));
            Log(QString());
            Headers.assign(lines.begin() + (lines.empty() ? 0 : 1), lines.end());
        }
        const std::string body = parser_->TakeBody();
        if (!body.empty()) {
            reply_ += body;
            Log(QStringLiteral("[Info] Receive: %1/%1").arg(body.size()));
        }
        if (parser_->Complete() || parser_->Failed()) {
            if (parser_->Failed()) {
                Log(QStringLiteral("[Error] Reply: ") + QString::fromStdString(parser_->Error()));
            }
            Finish();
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
    Finish();
}

void TUploader::HandleError(QAbstractSocket::SocketError code) {
    if (!busy_ || !socket_)
        return;
    if (code == QAbstractSocket::RemoteHostClosedError)
        return;  // the disconnect ends it
    Log(QStringLiteral("[Error] ErrorCode: %1").arg(static_cast<int>(code)));
    Finish();
}

void TUploader::Finish() {
    if (!busy_)
        return;
    DropSocket();
    Log(QStringLiteral("[Info] Disconnect."));
    const std::error_code ec = platform::fsutil::WriteFileAtomic(SaveDir / SaveName, reply_);
    reply_.clear();
    if (ec) {
        // Nothing to show for: the window is not told, but the next upload may run.
        Log(QStringLiteral("[Error] Reply not saved: ") + QString::fromStdString(ec.message()));
        busy_ = false;
        return;
    }
    platform::messages::Post(NotifyWnd, WM_UPLOADDONE, NotifyTag, 0);
    if (OnComplete)
        OnComplete(*this);
    busy_ = false;
}

}  // namespace qorp
