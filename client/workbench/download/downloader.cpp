#include "client/workbench/download/downloader.h"

#include <QCoreApplication>
#include <QSslConfiguration>
#include <QSslSocket>

#include <exception>
#include <filesystem>
#include <system_error>

#include "client/workbench/download/downloadrules.h"
#include "platform/codepage.h"
#include "platform/errortext.h"
#include "platform/http/header.h"
#include "platform/qt/socketerror.h"

namespace workbench {
namespace {

namespace http = platform::http;

const QEvent::Type kDownloadNextEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

constexpr qint64 kPieceSize = 2048;

std::string ToGbk(const QString& s) {
    return platform::codepage::ToGbk(s.toStdU16String());
}

std::string WireAddress(const QString& s) {
    return platform::http::EscapeNonAscii(s.toStdString());
}

QString FromGbk(std::string_view s) {
    return QString::fromStdU16String(platform::codepage::FromGbk(s));
}

std::filesystem::path ToPath(const QString& s) {
    return std::filesystem::path(s.toStdString());
}

using platform::qt::SocketErrorNumber;

}  // namespace

struct TDownloader::Job {
    http::Url firstUrl;  // the address the cookie belongs to
    http::Url url;       // the address of the current hop
    std::string cookie;  // UTF-8, sanitised when the request is built
    std::string referer;
    std::string request;
    int hops = 0;
    bool connected = false;
    qint64 rawReceived = 0;
    std::unique_ptr<http::ReplyParser> parser;
    std::unique_ptr<QFile> part;
};

TDownloader::TDownloader(QObject* parent) : QObject(parent) {
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, [this] { Guard([this] { HandleTimeout(); }); });
    deadline_.setSingleShot(true);
    connect(&deadline_, &QTimer::timeout, this, [this] { Guard([this] { HandleDeadline(); }); });
}

TDownloader::~TDownloader() {
    ClearTasks();
    DropSocket();
    if (job_ && job_->part) {
        job_->part->close();
        job_->part->remove();
    }
}

QString TDownloader::FilePath() const {
    return SaveDir + "/" + FileName;
}

void TDownloader::SetTimeouts(int connectMs, int idleMs) {
    connectTimeoutMs_ = connectMs;
    idleTimeoutMs_ = idleMs;
}

void TDownloader::Log(const QString& text) {
    // A failing log sink has nowhere to be reported; the download goes on.
    try {
        if (OnLog)
            OnLog(*this, text);
    } catch (...) {
    }
}

void TDownloader::Guard(const std::function<void()>& body) {
    // Socket and timer events come from the event loop: nothing may escape.
    QString failure;
    try {
        body();
        return;
    } catch (const std::exception& e) {
        failure = QStringLiteral("[Error] ") + QString::fromUtf8(e.what());
    } catch (...) {
        failure = QStringLiteral("[Error] unexpected failure");
    }
    try {
        if (Busy())
            Finish(false, failure);
    } catch (...) {
        // Even ending the job failed: drop it so the slot is free again.
        DropSocket();
        job_.reset();
    }
}

void TDownloader::AddTask() {
    AddTask(TTaskItem{JobFileName, JobURL, JobCookie, JobReferer, JobSaveDir, JobConfirmed});
}

void TDownloader::AddTask(const TTaskItem& item) {
    tasks_.push_back(item);
    if (!Busy())
        StartNext();
}

void TDownloader::ClearTasks() {
    // Direct downloads never were queued jobs: those waiting for the slot stay.
    tasks_.erase(tasks_.begin() + static_cast<std::ptrdiff_t>(directWaiting_), tasks_.end());
}

void TDownloader::StartNext() {
    if (Busy() || tasks_.empty())
        return;
    Log(QStringLiteral("[info] Task: New"));
    TTaskItem item = tasks_.front();
    tasks_.pop_front();
    if (directWaiting_ > 0)
        --directWaiting_;
    SaveDir = item.SaveDir;
    Begin(item);
}

void TDownloader::Download(const QString& url, const QString& cookie, const QString& referer,
                           const QString& fileName, bool confirmed) {
    TTaskItem item{fileName, url, cookie, referer, SaveDir, confirmed};
    if (!Busy() && directWaiting_ == 0) {
        Begin(item);
        return;
    }
    // The slot is taken, or direct requests that came earlier wait for it
    // (the next job is due): direct requests go before the queued jobs, in the
    // order they came.
    tasks_.insert(tasks_.begin() + static_cast<std::ptrdiff_t>(directWaiting_), item);
    ++directWaiting_;
    if (!Busy())
        StartNext();
}

bool TDownloader::event(QEvent* e) {
    if (e->type() == kDownloadNextEvent) {
        Guard([this] { StartNext(); });
        return true;
    }
    return QObject::event(e);
}

void TDownloader::PostNext() {
    QCoreApplication::postEvent(this, new QEvent(kDownloadNextEvent));
}

void TDownloader::Begin(const TTaskItem& item) {
    job_ = std::make_unique<Job>();
    FileName = item.FileName;
    URL = item.URL;
    Confirmed = item.Confirmed;
    FailureReason.clear();
    http::UrlError error = http::UrlError::kNone;
    auto url = http::SplitUrl(ToGbk(item.URL), &error, true);
    if (!url) {
        switch (error) {
            case http::UrlError::kNoScheme:
            case http::UrlError::kNoHost:
                // Logged as for any address, with the host that was not found.
                Log(QStringLiteral("[Info] Host: "));
                Log(QStringLiteral("[Info] Port: 80"));
                Finish(false, QStringLiteral("未指定服务器！"), QStringLiteral("未指定服务器"));
                return;
            case http::UrlError::kUnsupportedScheme:
                Finish(false,
                       QStringLiteral(
                           "[Error] Unsupported address: only http and https are supported"));
                return;
            case http::UrlError::kBadCharacter:
                Finish(false,
                       QStringLiteral("[Error] Address refused: blank or control character"));
                return;
            default:
                Finish(false, QStringLiteral("[Error] Address refused: bad port"));
                return;
        }
    }
    if (item.SaveDir.isEmpty()) {
        // An empty folder would put the file at the root of the disk.
        Finish(false, QStringLiteral("[Error] No folder to save into"));
        return;
    }
    if (FileName.isEmpty()) {
        FileName = QString::fromStdU16String(download::FileNameFromUrl(*url));
    } else if (!download::IsUsableFileName(FileName.toStdU16String())) {
        Finish(false, QStringLiteral("[Error] File name refused: ") + FileName);
        return;
    }
    // On the wire as a browser sends them: text outside ASCII in the address
    // and the referer as %-escapes of its UTF-8, the cookie in UTF-8 (the
    // form the browser's cookie store gives it).
    const auto wire = http::SplitUrl(WireAddress(item.URL), nullptr, true);
    if (!wire) {
        Finish(false, QStringLiteral("[Error] Address refused: ") + item.URL);
        return;
    }
    job_->firstUrl = *wire;
    job_->url = *wire;
    job_->cookie = item.Cookie.toStdString();
    job_->referer = WireAddress(item.Referer);
    // The owner's handler only shows the start; whatever it does, the job goes on.
    try {
        if (OnStarted)
            OnStarted(*this);
    } catch (const std::exception& e) {
        Log(QStringLiteral("[Error] ") + QString::fromUtf8(e.what()));
    } catch (...) {
        Log(QStringLiteral("[Error] unexpected failure"));
    }
    deadline_.start(deadlineMs_);
    Connect();
}

void TDownloader::Connect() {
    Job& job = *job_;
    Log(QStringLiteral("[Info] Host: ") + FromGbk(job.url.hostText));
    Log(QStringLiteral("[Info] Port: ") + QString::number(job.url.port));
    // The cookie was given for the first host; another host never sees it.
    // (Scheme included: cookies given for https never travel in clear.)
    const bool sameOrigin = job.url.scheme == job.firstUrl.scheme &&
                            http::EqualsNoCase(job.url.host, job.firstUrl.host) &&
                            job.url.port == job.firstUrl.port;
    job.request = download::BuildRequest(job.url, sameOrigin ? job.cookie : std::string(),
                                         download::RefererFor(job.url, job.referer));
    job.connected = false;
    job.rawReceived = 0;
    job.parser = std::make_unique<http::ReplyParser>();

    const bool tls = job.url.scheme == "https";
    QTcpSocket* socket = nullptr;
    if (tls) {
        // The server's certificate is checked against the system's
        // authorities (and those the owner added) and the host's name; the
        // request goes out once the connection is encrypted.
        auto* ssl = new QSslSocket(this);
        QSslConfiguration config = QSslConfiguration::defaultConfiguration();
        if (!trusted_.isEmpty())
            config.addCaCertificates(trusted_);
        ssl->setSslConfiguration(config);
        connect(ssl, &QSslSocket::encrypted, this,
                [this] { Guard([this] { HandleConnected(); }); });
        connect(ssl, &QSslSocket::sslErrors, this, [this](const QList<QSslError>& errors) {
            Guard([this, errors] { HandleTlsErrors(errors); });
        });
        socket = ssl;
    } else {
        socket = new QTcpSocket(this);
        connect(socket, &QTcpSocket::connected, this,
                [this] { Guard([this] { HandleConnected(); }); });
    }
    socket_ = socket;
    connect(socket, &QTcpSocket::readyRead, this, [this] { Guard([this] { HandleReadyRead(); }); });
    connect(socket, &QTcpSocket::disconnected, this,
            [this] { Guard([this] { HandleDisconnected(); }); });
    connect(socket, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError code) {
        Guard([this, code] { HandleError(code); });
    });
    Log(QStringLiteral("[Info] Connecting..."));
    timer_.start(connectTimeoutMs_);
    if (tls)
        static_cast<QSslSocket*>(socket)->connectToHostEncrypted(
            QString::fromStdString(job.url.host), job.url.port);
    else
        socket->connectToHost(QString::fromStdString(job.url.host), job.url.port);
}

void TDownloader::DropSocket() {
    timer_.stop();
    if (QTcpSocket* socket = socket_) {
        socket_ = nullptr;
        socket->disconnect(this);
        socket->abort();
        socket->deleteLater();
    }
}

void TDownloader::HandleConnected() {
    if (!job_)
        return;
    job_->connected = true;
    socket_->write(job_->request.data(), static_cast<qint64>(job_->request.size()));
    Log(QStringLiteral("[Info] Connected."));
    timer_.start(idleTimeoutMs_);
}

void TDownloader::HandleReadyRead() {
    // Each piece is handled in full; a handled piece may end the connection.
    while (job_ && socket_ && socket_->bytesAvailable() > 0) {
        const QByteArray piece = socket_->read(kPieceSize);
        if (piece.isEmpty())
            break;
        timer_.start(idleTimeoutMs_);
        HandlePiece(piece);
    }
}

void TDownloader::HandlePiece(const QByteArray& piece) {
    Job& job = *job_;
    const bool headerBefore = job.parser->HeaderComplete();
    job.parser->Feed(std::string_view(piece.constData(), static_cast<size_t>(piece.size())));
    const qint64 before = job.rawReceived;
    job.rawReceived += piece.size();
    if (!headerBefore && job.parser->HeaderComplete()) {
        HandleHeader();
        if (!job_ || job_.get() != &job || !job.part)
            return;  // ended, or went elsewhere
    }
    if (job.parser->HeaderComplete() && job.part) {
        const qint64 headerSize = static_cast<qint64>(job.parser->HeaderSize());
        const qint64 bodyBytes = job.rawReceived - std::max(before, headerSize);
        if (bodyBytes > 0) {
            Log(QStringLiteral("[Info] Receive: %1/%1").arg(bodyBytes));
        }
        const std::string body = job.parser->TakeBody();
        if (!body.empty() && job.part->write(body.data(), static_cast<qint64>(body.size())) !=
                                 static_cast<qint64>(body.size())) {
            FailOnWrite(*job.part);
            return;
        }
    }
    if (job.parser->Failed()) {
        Finish(false,
               QStringLiteral("[Error] Reply: ") + QString::fromStdString(job.parser->Error()),
               QStringLiteral("服务器的回复有误"));
    } else if (job.parser->Complete()) {
        Finish(true, {});
    }
}

void TDownloader::HandleHeader() {
    Job& job = *job_;
    for (const std::string& line : job.parser->HeaderLines())
        Log(FromGbk(platform::http::LoggableHeaderLine(line)));
    Log(QString());
    const int status = job.parser->Status();
    if (download::IsRedirect(status)) {
        if (auto location = job.parser->Headers().Get("Location")) {
            FollowRedirect(*location);
            return;
        }
    }
    if (status < 200 || status > 299) {
        Finish(false, QStringLiteral("[Error] HTTP status: %1").arg(status),
               QString::fromStdString(download::StatusReason(status)));
        return;
    }
    job.part = std::make_unique<QFile>(FilePath() + QStringLiteral(".part"));
    if (!job.part->open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        const std::unique_ptr<QFile> part = std::move(job.part);
        FailOnWrite(*part);
    }
}

void TDownloader::FollowRedirect(const std::string& location) {
    Job& job = *job_;
    if (job.hops >= kMaxRedirects) {
        Finish(false, QStringLiteral("[Error] Too many redirects"));
        return;
    }
    const std::string target = http::ResolveLocation(job.url, location);
    http::UrlError error = http::UrlError::kNone;
    auto next = http::SplitUrl(http::EscapeNonAscii(target), &error, true);
    if (!next) {
        Finish(false, QStringLiteral("[Error] Redirect refused: ") + FromGbk(location));
        return;
    }
    ++job.hops;
    // Logged as it will be fetched: without any user information it carried.
    Log(QStringLiteral("[Info] Redirect: ") +
        FromGbk(next->scheme + "://" + next->hostText + next->target));
    DropSocket();
    job.url = *next;
    Connect();
}

void TDownloader::HandleDisconnected() {
    if (!job_ || !socket_)
        return;
    // Whatever is still buffered belongs to the reply.
    HandleReadyRead();
    if (!job_ || !socket_)
        return;
    job_->parser->FinishEof();
    if (job_->parser->Complete()) {
        Finish(true, {});
    } else {
        Finish(false,
               QStringLiteral("[Error] Reply: ") + QString::fromStdString(job_->parser->Error()),
               QStringLiteral("服务器提前断开了连接"));
    }
}

void TDownloader::HandleError(QAbstractSocket::SocketError code) {
    if (!job_ || !socket_)
        return;
    // The end of the connection is the normal end of a close-delimited reply:
    // the disconnected signal decides whether the reply was complete.
    if (code == QAbstractSocket::RemoteHostClosedError && job_->connected)
        return;
    // The socket's own text goes to the log, its cause in Chinese to the user.
    const QString what = socket_->errorString();
    Log(QStringLiteral("[Error] ") + what);
    FailOnSocketError(SocketErrorNumber(code), platform::qt::SocketFailureText(code, what));
}

void TDownloader::FailOnWrite(const QFile& part) {
    // The file's error is the C library's text: the log keeps it, the user
    // reads it in Chinese.
    const QString what = part.errorString();
    Finish(false, QStringLiteral("[Error] Cannot write file: %1: %2").arg(part.fileName(), what),
           QStringLiteral("无法写入文件（%1）")
               .arg(QString::fromStdString(platform::errortext::UserTextOf(what.toStdString()))));
}

void TDownloader::FailOnSocketError(int code, const QString& reason) {
    Finish(false, QStringLiteral("[Error] ErrorCode: %1").arg(code), reason);
    if (OnSocketError)
        OnSocketError(*this, code);
}

void TDownloader::HandleTimeout() {
    if (!job_)
        return;
    if (job_->connected)
        Finish(false, QStringLiteral("[Error] Timeout: no data from the server"),
               QStringLiteral("服务器没有回应（超时）"));
    else
        FailOnSocketError(10060, QStringLiteral("连接超时"));  // as a timed-out connect
}

void TDownloader::HandleTlsErrors(const QList<QSslError>& errors) {
    if (!job_)
        return;
    // A certificate that does not check is never accepted: the download ends.
    const QString what =
        errors.isEmpty() ? QStringLiteral("handshake failed") : errors.front().errorString();
    Finish(false, QStringLiteral("[Error] TLS: ") + what, QStringLiteral("TLS：") + what);
}

void TDownloader::HandleDeadline() {
    if (!job_)
        return;
    Finish(false, QStringLiteral("[Error] Timeout: the download did not finish in time"),
           QStringLiteral("下载超时"));
}

void TDownloader::Finish(bool ok, const QString& errorLine, const QString& userReason) {
    if (!job_)
        return;
    const bool wasConnected = job_->connected;
    deadline_.stop();
    DropSocket();
    if (!errorLine.isEmpty())
        Log(errorLine);
    if (wasConnected)
        Log(QStringLiteral("[Info] Disconnect."));

    QString reason = errorLine;
    std::unique_ptr<QFile> part = std::move(job_->part);
    if (ok && !part) {
        // A complete reply always opened its file; say so rather than fail mutely.
        reason = QStringLiteral("[Error] Reply without a body file");
        Log(reason);
        ok = false;
    }
    if (ok) {
        part->flush();
        const bool written = part->error() == QFileDevice::NoError;
        part->close();
        std::error_code ec;
        if (written)
            std::filesystem::rename(ToPath(part->fileName()), ToPath(FilePath()), ec);
        if (!written || ec) {
            reason = QStringLiteral("[Error] Cannot write file: ") + FilePath();
            Log(reason);
            ok = false;
            FailureReason = QStringLiteral("无法写入文件");
        }
    }
    if (!ok && part) {
        part->close();
        part->remove();
    }
    if (!ok && FailureReason.isEmpty()) {
        FailureReason = userReason;
        if (FailureReason.isEmpty()) {
            FailureReason = reason;
            FailureReason.remove(QStringLiteral("[Error] "));
        }
    }

    // The owner's handlers must not keep the slot taken, whatever they do.
    try {
        if (ok) {
            if (OnComplete)
                OnComplete(*this);  // Busy() is still true here
        } else if (OnFailed) {
            OnFailed(*this, reason);
        }
    } catch (const std::exception& e) {
        Log(QStringLiteral("[Error] ") + QString::fromUtf8(e.what()));
    } catch (...) {
        Log(QStringLiteral("[Error] unexpected failure"));
    }
    job_.reset();
    const int rest = TaskCount();
    Log(QStringLiteral("[info] TaskRest: %1").arg(rest));
    if (rest > 0)
        PostNext();
    else
        emit idle();
}

}  // namespace workbench
