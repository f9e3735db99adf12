// The queued HTTP downloader of the main window.
//
// One download runs at a time over a QTcpSocket (QSslSocket for https) on the
// GUI thread. Queued jobs
// (AddTask) and direct requests (Download) share that one slot: a direct
// request that arrives while a job runs waits before the queued jobs, behind
// the direct requests that came before it, so direct requests run in the
// order they came. The
// body streams into "<name>.part", which is renamed to its name only when the
// reply was complete and successful. Every way a job can end goes through one
// finish routine, which clears Busy, logs how many jobs remain and schedules
// the next one with a queued WM_DOWNLOADNEXT to the downloader itself.
#pragma once

#include <QEvent>
#include <QFile>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSslCertificate>
#include <QSslError>
#include <QString>
#include <QTcpSocket>
#include <QTimer>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "platform/http/reply.h"
#include "platform/http/url.h"

namespace workbench {

/// The downloader's "start the next queued job" message.
inline constexpr uint32_t WM_DOWNLOADNEXT = 0xA001;

/// One queued job.
struct TTaskItem {
    QString FileName;  ///< name to save under; empty: taken from the address
    QString URL;
    QString Cookie;
    QString Referer;
    QString SaveDir;
    bool Confirmed = false;  ///< the user asked for this download in a dialog
};

class TDownloader : public QObject {
    Q_OBJECT
public:
    using LogEvent = std::function<void(TDownloader& sender, const QString& text)>;
    using CompleteEvent = std::function<void(TDownloader& sender)>;
    using FailEvent = std::function<void(TDownloader& sender, const QString& reason)>;

    explicit TDownloader(QObject* parent = nullptr);
    ~TDownloader() override;
    TDownloader(const TDownloader&) = delete;
    TDownloader& operator=(const TDownloader&) = delete;

    /// The job that the next AddTask() queues; filled by the caller.
    QString JobFileName, JobURL, JobCookie, JobReferer, JobSaveDir;
    bool JobConfirmed = false;

    /// Receives every log line.
    LogEvent OnLog;
    /// Called when a job (queued or direct) goes to its server, once its
    /// address and name were found usable; URL and FileName are its own.
    CompleteEvent OnStarted;
    /// Called when a download's file has been written, while Busy() is still true.
    /// The file is SaveDir + "/" + FileName.
    CompleteEvent OnComplete;
    /// Called when a job ended without a file (after its error lines were logged).
    FailEvent OnFailed;
    /// Called after a job ended on a socket error, with the error's Windows
    /// socket number (10061 refused, 10060 timed out, ...), for the owner to
    /// tell the user ("Asynchronous socket error %d").
    std::function<void(TDownloader& sender, int code)> OnSocketError;

    /// Name and folder of the running download (valid inside OnComplete).
    QString FileName;
    QString SaveDir;
    /// Address of the running (or last) download, as it was asked for.
    QString URL;
    /// The running (or last) download was one the user confirmed.
    bool Confirmed = false;
    /// Why the last download failed, in words for the user ("服务器拒绝访问（HTTP 403）",
    /// "连接超时" ...); set before OnFailed and OnSocketError are called.
    QString FailureReason;

    /// \brief Queues a copy of the Job* fields and starts it when nothing runs.
    void AddTask();
    void AddTask(const TTaskItem& item);
    /// \brief Starts the first queued job; nothing while a job runs or the queue is empty.
    void StartNext();
    /// \brief Starts one download now into SaveDir, or, while a job runs, puts
    /// it before the queued jobs and behind the direct downloads already
    /// waiting. An empty file name takes the name from the address.
    void Download(const QString& url, const QString& cookie, const QString& referer,
                  const QString& fileName, bool confirmed = false);
    /// \brief Discards every queued job (the running one goes on, and so do
    /// the direct downloads waiting for the slot).
    void ClearTasks();

    /// \brief A job (queued or direct) is running.
    bool Busy() const { return job_ != nullptr; }
    int TaskCount() const { return static_cast<int>(tasks_.size()); }
    /// \brief SaveDir + "/" + FileName.
    QString FilePath() const;

    /// \brief Connect and idle timeouts in milliseconds (defaults 30 s and 60 s).
    void SetTimeouts(int connectMs, int idleMs);
    /// \brief Certificate authorities trusted for https downloads besides the
    /// system's own (a site's or a company's own authority).
    void AddTrustedCertificates(const QList<QSslCertificate>& certificates) {
        trusted_ += certificates;
    }
    /// \brief The longest a job may take from its start to its end, redirects
    /// included, in milliseconds (default 20 minutes): a server that sends a
    /// byte now and then never holds the one download slot for good.
    void SetDeadline(int ms) { deadlineMs_ = ms; }

    static constexpr int kMaxRedirects = 5;

signals:
    /// A job has ended and none waits to run after it: nothing is downloaded now.
    void idle();

protected:
    bool event(QEvent* e) override;

private:
    struct Job;

    void Begin(const TTaskItem& item);
    void Connect();
    void DropSocket();
    void Log(const QString& text);
    // Ends the running job; `reason` says a failure in the user's words
    // (taken from the log line when empty).
    void Finish(bool ok, const QString& errorLine, const QString& reason = {});
    void FailOnSocketError(int code, const QString& reason);
    // Ends the running job on a file that could not be made or written.
    void FailOnWrite(const QFile& part);
    void PostNext();

    void HandleConnected();
    void HandleReadyRead();
    void HandleDisconnected();
    void HandleError(QAbstractSocket::SocketError code);
    void HandleTimeout();
    void HandleDeadline();
    void HandleTlsErrors(const QList<QSslError>& errors);
    void HandlePiece(const QByteArray& piece);
    void HandleHeader();
    void FollowRedirect(const std::string& location);
    void Guard(const std::function<void()>& body);

    std::deque<TTaskItem> tasks_;
    size_t directWaiting_ = 0;  // the direct downloads at the front of tasks_
    std::unique_ptr<Job> job_;
    QPointer<QTcpSocket> socket_;
    QTimer timer_;
    QTimer deadline_;
    int connectTimeoutMs_ = 30000;
    int idleTimeoutMs_ = 60000;
    int deadlineMs_ = 20 * 60 * 1000;
    QList<QSslCertificate> trusted_;
};

}  // namespace workbench
