// A supplier's web catalogue for the browser tests, on 127.0.0.1: the
// catalogue page sets an HttpOnly session cookie and links record files; a
// record file is served only to a request that carries that cookie and the
// catalogue page as referer. Every request is recorded.
#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace drovi::testing {

/// \brief One ISO 2709 record with the given (tag, data) fields; data fields
/// use "$a" style subfield marks, which become the subfield delimiter.
inline QByteArray Iso2709(const std::vector<std::pair<std::string, std::string>>& fields) {
    std::string directory;
    std::string data;
    for (const auto& [tag, text] : fields) {
        std::string field = tag < "010" ? text : "  " + text;
        for (char& c : field) {
            if (c == '$')
                c = '\x1F';
        }
        field += '\x1E';
        char entry[16];
        std::snprintf(entry, sizeof entry, "%3s%04zu%05zu", tag.c_str(), field.size(), data.size());
        directory += entry;
        data += field;
    }
    directory += '\x1E';
    const size_t base = 24 + directory.size();
    const size_t length = base + data.size() + 1;
    char leader[32];
    std::snprintf(leader, sizeof leader, "%05zunam  22%05zu   4500", length, base);
    return QByteArray::fromStdString(std::string(leader) + directory + data + '\x1D');
}

struct SiteRequest {
    QByteArray method;
    QByteArray path;  // with the query
    QByteArray cookie;
    QByteArray referer;
};

class SupplierSite : public QObject {
public:
    static constexpr const char* kSession = "sid=S3ss10n";
    static constexpr const char* kKept = "pref=kept";

    SupplierSite() {
        server_.listen(QHostAddress::LocalHost, 0);
        // A connection the browser drops before it is taken fails the accept,
        // and the server would otherwise stop accepting for good.
        QObject::connect(&server_, &QTcpServer::acceptError, this,
                         [this] { server_.resumeAccepting(); });
        QObject::connect(&server_, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* s = server_.nextPendingConnection()) {
                QObject::connect(s, &QTcpSocket::readyRead, s, [this, s] { Read(s); });
                QObject::connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
            }
        });
        records = Iso2709({{"001", "100001"},
                           {"010", "$a978-7-111-11111-1$dCNY25.00"},
                           {"200", "$a采访样书$f某作者"},
                           {"210", "$a北京$c某出版社$d2026"}});
    }

    QString Base() const { return QStringLiteral("http://127.0.0.1:%1").arg(server_.serverPort()); }
    QUrl Url(const QString& path) const { return QUrl(Base() + path); }
    QUrl Catalogue() const { return Url(QStringLiteral("/catalogue")); }

    /// The record file every link serves.
    QByteArray records;
    /// A path the site refuses with 403 whoever asks.
    QByteArray refused;
    /// Record files are served with the session whatever the referer (a
    /// direct download may come without one).
    bool anyReferer = false;
    QList<SiteRequest> requests;

    /// Requests for a path (query included).
    QList<SiteRequest> RequestsFor(const QByteArray& path) const {
        QList<SiteRequest> out;
        for (const SiteRequest& r : requests) {
            if (r.path == path)
                out.append(r);
        }
        return out;
    }

    static QByteArray CataloguePage() {
        return "<html><head><title>Supplier catalogue of new books</title></head><body>"
               "<a id=iso href='/files/order1.ISO'>order 1</a> "
               "<a id=mrc href='/files/order2.mrc'>order 2</a> "
               "<a id=query href='/files/get.mrc?id=3'>order 3</a> "
               "<a id=popup href='/catalogue2' target=_blank>more</a> "
               "<a id=blankiso href='/files/order1.ISO' target=_blank>order 1 apart</a> "
               "<a id=openmrc href='#' onclick=\"window.open('/files/order2.mrc'); "
               "return false;\">order 2 apart</a> "
               "<a id=close href='#' onclick='window.close(); return false;'>close</a>"
               "</body></html>";
    }

private:
    static QByteArray Header(const QByteArray& head, const QByteArray& name) {
        for (const QByteArray& line : head.split('\n')) {
            const int colon = line.indexOf(':');
            if (colon > 0 && line.left(colon).trimmed().toLower() == name)
                return line.mid(colon + 1).trimmed();
        }
        return {};
    }

    void Read(QTcpSocket* s) {
        QByteArray& buf = buffers_[s];
        buf += s->readAll();
        const int end = buf.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        const QByteArray head = buf.left(end);
        buffers_.erase(s);
        const QList<QByteArray> first = head.left(head.indexOf('\r')).split(' ');
        SiteRequest r{first.value(0), first.value(1), Header(head, "cookie"),
                      Header(head, "referer")};
        requests.append(r);
        Answer(s, r);
    }

    void Answer(QTcpSocket* s, const SiteRequest& r) {
        QByteArray status = "200 OK";
        QByteArray type = "text/html; charset=utf-8";
        QByteArray extra;
        QByteArray body;
        if (r.path == "/catalogue" || r.path == "/catalogue2") {
            extra = "Set-Cookie: " + QByteArray(kSession) + "; Path=/; HttpOnly\r\n";
            if (r.path == "/catalogue2")  // a cookie that outlives the session
                extra +=
                    "Set-Cookie: " + QByteArray(kKept) + "; Path=/catalogue2; Max-Age=86400\r\n";
            body = CataloguePage();
        } else if (r.path.startsWith("/files/")) {
            const bool cookieOk = r.cookie.split(';').contains(QByteArray(kSession)) ||
                                  r.cookie.split(';').contains(" " + QByteArray(kSession));
            const bool refererOk = anyReferer || r.referer == Catalogue().toEncoded();
            if (cookieOk && refererOk && r.path != refused) {
                type = "application/octet-stream";
                body = records;
            } else {
                status = "403 Forbidden";
                body = "no session";
            }
        } else {
            status = "404 Not Found";
            body = "not found";
        }
        s->write("HTTP/1.1 " + status + "\r\nContent-Type: " + type + "\r\n" + extra +
                 "Content-Length: " + QByteArray::number(body.size()) +
                 "\r\nConnection: close\r\n\r\n" + body);
        s->disconnectFromHost();
    }

    QTcpServer server_;
    std::map<QTcpSocket*, QByteArray> buffers_;
};

}  // namespace drovi::testing
