// A small library catalogue for tests and benchmarks: CNMARC records in GBK,
// indexed by Zebra with the ISBN (010$a) under Bib-1 use 7 and served by
// zebrasrv on a free loopback port of a private folder. Hits are fetched in
// the usmarc syntax, which the client asks for through its host settings.
#pragma once

#include <QByteArray>
#include <QDeadlineTimer>
#include <QProcess>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace drovitest {

/// One catalogue record; an empty value leaves its subfield out.
struct CatalogueRecord {
    std::string Isbn;
    std::string Title;
    std::string Price;
};

/// \brief A loopback port that nothing listens on right now.
inline int FreeLoopbackPort() {
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        throw std::runtime_error("no free loopback port");
    return probe.serverPort();
}

inline bool PortAccepts(int port) {
    QTcpSocket s;
    s.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(port));
    return s.waitForConnected(200);
}

inline void WriteFile(const std::filesystem::path& file, const std::string& bytes) {
    std::ofstream(file, std::ios::binary) << bytes;
}

/// \brief The records in yaz-marcdump's line format (UTF-8 text).
inline std::string MarcLines(const std::vector<CatalogueRecord>& records) {
    std::string lines;
    int n = 0;
    for (const auto& r : records) {
        lines += "00000nam0 2200000   450 \n001 c" + std::to_string(++n) + "\n";
        if (!r.Isbn.empty() || !r.Price.empty()) {
            lines += "010   ";
            if (!r.Isbn.empty())
                lines += " $a " + r.Isbn;
            if (!r.Price.empty())
                lines += " $d " + r.Price;
            lines += "\n";
        }
        if (!r.Title.empty())
            lines += "200 1  $a " + r.Title + "\n";
        lines += "\n";
    }
    return lines;
}

/// \brief The host settings (marvo.ini lines) that make the gateway fetch the
/// catalogue's records as ISO 2709.
inline std::string CatalogueHostSettings() {
    return "[127.0.0.1]\nSyntax=usmarc\n";
}

class ZebraCatalogue {
public:
    ZebraCatalogue(const std::filesystem::path& dir, const std::vector<CatalogueRecord>& records)
        : dir_(dir) {
        namespace fs = std::filesystem;
        for (const char* sub : {"reg", "lock", "tmp"})
            fs::create_directories(dir_ / sub);
        WriteFile(dir_ / "cnmarc.abs",
                  "name cnmarc\nreference USmarc\nattset bib1.att\ntagset usmarc.tag\n"
                  "marc usmarc.mar\nesetname F @\nesetname B @\nall any\n"
                  "elm 010 ISBN -\nelm 010/? ISBN -\nelm 010/?/a ISBN !:w,!:p\n"
                  "elm 200 Title -\nelm 200/? Title -\nelm 200/?/a Title !:w\n");
        WriteFile(dir_ / "zebra.cfg",
                  "profilePath: .:/usr/share/idzebra-2.0/tab\nattset: bib1.att\n"
                  "recordType: grs.marc.cnmarc\nregister: reg:50M\nlockDir: lock\n"
                  "setTmpDir: tmp\nkeyTmpDir: tmp\n");
        WriteFile(dir_ / "records.line", MarcLines(records));
        Run("yaz-marcdump",
            {"-i", "line", "-o", "marc", "-f", "utf-8", "-t", "gbk", "records.line"},
            dir_ / "records.mrc");
        Run("zebraidx", {"-c", "zebra.cfg", "-d", "Default", "update", "records.mrc"}, {});
        Start();
    }
    ~ZebraCatalogue() { Stop(); }
    ZebraCatalogue(const ZebraCatalogue&) = delete;
    ZebraCatalogue& operator=(const ZebraCatalogue&) = delete;

    int Port() const { return port_; }
    const std::filesystem::path& Folder() const { return dir_; }

    /// \brief Ends the server at once, as a crash would.
    void Stop() {
        if (server_) {
            server_->kill();
            server_->waitForFinished(10000);
            server_.reset();
        }
    }

private:
    void Run(const QString& program, const QStringList& args, const std::filesystem::path& out) {
        QProcess p;
        p.setWorkingDirectory(QString::fromStdString(dir_.string()));
        if (!out.empty())
            p.setStandardOutputFile(QString::fromStdString(out.string()));
        else
            p.setStandardOutputFile(QProcess::nullDevice());
        p.setStandardErrorFile(
            QString::fromStdString((dir_ / (program.toStdString() + ".log")).string()));
        p.start(program, args);
        if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit ||
            p.exitCode() != 0)
            throw std::runtime_error(program.toStdString() + " failed");
    }

    // The port is free only when it is chosen: when somebody takes it before
    // the server binds it, the server ends and is started on another one.
    void Start() {
        for (int attempt = 0; attempt < 5; ++attempt) {
            port_ = FreeLoopbackPort();
            server_ = std::make_unique<QProcess>();
            server_->setWorkingDirectory(QString::fromStdString(dir_.string()));
            server_->setStandardOutputFile(QProcess::nullDevice());
            server_->setStandardErrorFile(QString::fromStdString((dir_ / "zebrasrv.err").string()));
            server_->start("zebrasrv", {"-S", "-c", "zebra.cfg", "-l", "zebrasrv.log",
                                        "tcp:127.0.0.1:" + QString::number(port_)});
            if (!server_->waitForStarted(10000))
                throw std::runtime_error("zebrasrv did not start");
            const QDeadlineTimer deadline(30000);
            while (!deadline.hasExpired()) {
                if (PortAccepts(port_))
                    return;
                if (server_->waitForFinished(20))
                    break;
            }
            Stop();
        }
        throw std::runtime_error("zebrasrv does not listen");
    }

    std::filesystem::path dir_;
    int port_ = 0;
    std::unique_ptr<QProcess> server_;
};

}  // namespace drovitest
