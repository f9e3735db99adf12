// The supplier's web host of the scenario, on 127.0.0.1: a catalogue page
// that starts an HttpOnly session, record files served only within that
// session, the order service (the upload endpoint answers two Set-Cookie
// lines, the order page) and a page that asks the bridge whether books are
// held. Every request is kept whole.
#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>

#include <map>
#include <memory>

namespace e2e {

// One parsed request. The head keeps the request line as its first line, ahead of the header
// fields.
struct SiteRequest {
    QByteArray method;
    QByteArray path;
    QByteArray head;  // the header lines
    QByteArray body;
    QByteArray Header(const QByteArray& name) const {
        for (const QByteArray& line : head.split('\n')) {
            const int colon = line.indexOf(':');
            if (colon > 0 && line.left(colon).trimmed().toLower() == name)
                return line.mid(colon + 1).trimmed();
        }
        return {};
    }
};

class SupplierHost : public QObject {
public:
    static constexpr const char* kSession = "sid=S3ss10n";

    SupplierHost() {
        // Port 0 lets the system pick a free port, which Base() and Port() read back.
        server_.listen(QHostAddress::LocalHost, 0);
        // A connection that the browser drops before it is taken (a speculative
        // one) fails the accept, and the server would stop accepting for good.
        connect(&server_, &QTcpServer::acceptError, this, [this] { server_.resumeAccepting(); });
        connect(&server_, &QTcpServer::newConnection, this, [this] {
            // One signal may stand for several waiting connections, so the queue is emptied each
            // time.
            while (QTcpSocket* s = server_.nextPendingConnection()) {
                connect(s, &QTcpSocket::readyRead, this, [this, s] { Read(s); });
                connect(s, &QTcpSocket::disconnected, this, [this, s] {
                    // The entry goes with its socket, so a later socket at the same address cannot
                    // inherit old bytes. Deletion is deferred because the socket is still emitting
                    // this signal.
                    buffers_.erase(s);
                    s->deleteLater();
                });
            }
        });
    }

    QString Base() const { return QStringLiteral("http://127.0.0.1:%1").arg(server_.serverPort()); }
    quint16 Port() const { return server_.serverPort(); }

    /// The record files, by name under /files/.
    std::map<QByteArray, QByteArray> files;
    // In order of arrival, refused and unknown paths included.
    QList<SiteRequest> requests;

    // Compares the whole request target, so a query string would make it a different path.
    QList<SiteRequest> RequestsFor(const QByteArray& path) const {
        QList<SiteRequest> out;
        for (const SiteRequest& r : requests) {
            if (r.path == path)
                out.append(r);
        }
        return out;
    }

private:
    // The order module ends its header lines with LF alone, browsers with CR LF.
    static bool Split(const QByteArray& buffer, SiteRequest& r) {
        int end = buffer.indexOf("\r\n\r\n");
        int skip = 4;
        const int lf = buffer.indexOf("\n\n");
        // The earlier blank line ends the head. A multipart body after an LF-only head can hold CR
        // LF CR LF itself, and taking that one would push part of the body into the head.
        if (lf >= 0 && (end < 0 || lf < end)) {
            end = lf;
            skip = 2;
        }
        if (end < 0)
            return false;
        r.head = buffer.left(end);
        // Header() reads r.head, so the head is set first. Without a Content-Length this is 0 and
        // the request is complete at its blank line.
        const qsizetype length = r.Header("content-length").toLongLong();
        // With the head ending at 100, a skip of 4 and a length of 50, 154 bytes must have
        // arrived. Until then the caller keeps the buffer and drops the half-filled request.
        if (buffer.size() < end + skip + length)
            return false;
        r.body = buffer.mid(end + skip, length);
        const QList<QByteArray> first = r.head.left(r.head.indexOf('\n')).trimmed().split(' ');
        r.method = first.value(0);
        r.path = first.value(1);
        return true;
    }

    void Read(QTcpSocket* s) {
        QByteArray& buffer = buffers_[s];
        buffer += s->readAll();
        SiteRequest r;
        if (!Split(buffer, r))
            return;
        // Cleared before Answer(), since closing the socket there can lead to the disconnected
        // handler, which erases the entry this reference points to.
        buffer.clear();
        requests.append(r);
        Answer(*s, r);
    }

    bool InSession(const SiteRequest& r) const {
        for (const QByteArray& c : r.Header("cookie").split(';')) {
            // Whole pairs are compared, so "order=77; sid=S3ss10n" matches on its second piece
            // while "xsid=S3ss10n" does not.
            if (c.trimmed() == kSession)
                return true;
        }
        return false;
    }

    void Answer(QTcpSocket& s, const SiteRequest& r) {
        QByteArray status = "200 OK";
        QByteArray type = "text/html; charset=utf-8";
        QByteArray extra;
        QByteArray body;
        const QByteArray file = r.path.startsWith("/files/") ? r.path.mid(7) : QByteArray();
        if (r.path == "/catalogue") {
            // Each line in extra carries its own CR LF, as it is spliced in directly before
            // Content-Length.
            extra = "Set-Cookie: " + QByteArray(kSession) + "; Path=/; HttpOnly\r\n";
            body =
                "<html><head><title>New books</title></head><body><p>"
                "<a id=gbk href='/files/new-books.ISO'>New books (CNMARC)</a><br>"
                "<a id=marc8 href='/files/imports.mrc'>Imports (MARC 21)</a><br>"
                "<a id=utf8 href='/files/Qorp_handover.ISO'>Reprints (UTF-8)</a>"
                "</p></body></html>";
        } else if (!file.isEmpty() && files.count(file) != 0) {
            // A known file outside the session gets 403; an unknown name falls through to 404.
            if (InSession(r)) {
                type = "application/octet-stream";
                body = files.at(file);
            } else {
                status = "403 Forbidden";
                body = "no session";
            }
        } else if (r.method == "POST" && r.path == "/expert/tempimport.php") {
            extra = "Set-Cookie: order=77; path=/\r\nSet-Cookie: lang=zh; path=/\r\n";
            body = "<html><body>received</body></html>";
        } else if (r.path == "/expert/mytemp.php") {
            body = "<html><head><title>My orders</title></head><body>orders</body></html>";
        } else if (r.path == "/check.html") {
            // The script replaces "asking" only once both answers, or an error, are in. The
            // scenario's catalogue holds the first ISBN and not the second.
            body =
                "<html><head><title>Held?</title><script>"
                "window.addEventListener('load', async function () {"
                "  const out = [];"
                "  try {"
                "    const checker = await ostrel.create('Fennwick.CheckDup');"
                "    out.push(await checker.z3950('isbn=9787111000011'));"
                "    out.push(await checker.z3950('isbn=9787111000035'));"
                "  } catch (e) { out.push('error: ' + e.message); }"
                "  document.getElementById('answers').textContent = out.join('|');"
                "});"
                "</script></head><body><p id=answers>asking</p></body></html>";
        } else {
            status = "404 Not Found";
            body = "not found";
        }
        s.write("HTTP/1.1 " + status + "\r\nContent-Type: " + type + "\r\n" + extra +
                "Content-Length: " + QByteArray::number(body.size()) +
                "\r\nConnection: close\r\n\r\n" + body);
        // Closes only after the pending reply bytes are written.
        s.disconnectFromHost();
    }

    QTcpServer server_;
    // Bytes of requests not yet complete, per connection.
    std::map<QTcpSocket*, QByteArray> buffers_;
};

}  // namespace e2e
