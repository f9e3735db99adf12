// The script host of the browser tabs: page script in a tab's main frame asks
// for an automation object by ProgID and calls its methods by name.
//
// In the page:
//
//     const checker = await ostrel.create("Fennwick.CheckDup");
//     const answer = await checker.z3950("isbn=9787111111111");
//
// `ostrel.create` resolves to a proxy whose every property is a method; each
// call resolves to the method's result (a number, a Boolean, a text or null)
// or rejects with an Error whose message says why.
//
// An object is created only for a page whose origin is on the allowlist and
// only when the registry marks its class safe for scripting and safe for
// initialising. The origin is checked again on every call against the page's
// current address and the allowlist as it is then, so a page that navigated
// elsewhere, or whose origin was taken off the list, can no longer use what
// it created. Creation and calls run in order on one worker
// thread shared by every page of the host: a slow catalogue never holds up
// the window, and the objects (whose modules take no locks of their own)
// never run on two threads at once.
#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariant>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>

class QWebEnginePage;
class QWebChannel;

namespace workbench::scripthost {

/// \brief The origin of an address as "scheme://host[:port]" (host in lower
/// case, the scheme's default port left out); empty for anything but http
/// and https.
QString OriginOf(const QUrl& url);

/// \brief The allowlist: the origin of the home page and the origins listed
/// under [Pages] Allow of the Bridge.ini file (separated by commas or blanks).
/// Entries that are not http or https origins are left out.
QStringList ReadAllowedOrigins(const std::filesystem::path& bridgeIni, const QString& homePage);

/// \brief True when the registry marks the class (its registry form
/// "{...}") safe for scripting and safe for initialising.
bool IsMarkedSafe(const std::u16string& clsid);

class ScriptWorker;
class PageBridge;

class ScriptHost : public QObject {
    Q_OBJECT
public:
    explicit ScriptHost(QObject* parent = nullptr);
    ~ScriptHost() override;
    ScriptHost(const ScriptHost&) = delete;
    ScriptHost& operator=(const ScriptHost&) = delete;

    /// \brief Replaces the allowlist (origins as OriginOf gives them).
    void SetAllowedOrigins(const QStringList& origins);
    const QStringList& AllowedOrigins() const { return allowed_; }
    /// \brief Makes the allowlist follow its source: `source` is asked afresh
    /// for every create and every call (an empty function: back to the list
    /// SetAllowedOrigins gave).
    void SetAllowlistSource(std::function<QStringList()> source);
    bool IsAllowed(const QUrl& pageUrl) const;

    /// \brief Offers the host to the page's main frame. The page keeps its own
    /// channel; its objects are released when it starts a new document or is
    /// destroyed.
    void Attach(QWebEnginePage* page);

    /// \brief The script that a page gets at document creation (main frame only).
    static QString PageScript();

private:
    friend class PageBridge;
    QStringList allowed_;
    std::function<QStringList()> source_;
    std::shared_ptr<ScriptWorker> worker_;
};

/// \brief The object a page's channel publishes as "ostrelHost". Each request
/// carries the page's own number, answered by `finished`.
class PageBridge : public QObject {
    Q_OBJECT
public:
    PageBridge(ScriptHost& host, QWebEnginePage& page, std::shared_ptr<ScriptWorker> worker);
    ~PageBridge() override;

    Q_INVOKABLE void create(int request, const QString& progId);
    Q_INVOKABLE void call(int request, int handle, const QString& method, const QVariantList& args);
    /// \brief A new document starts: the previous document's objects are released.
    Q_INVOKABLE void reset();

signals:
    void finished(int request, bool ok, const QVariant& value);

private:
    bool Refuse(int request);
    void ReleaseAll();

    QPointer<ScriptHost> host_;
    QPointer<QWebEnginePage> page_;
    std::shared_ptr<ScriptWorker> worker_;
    std::set<int> handles_;
    int generation_ = 0;
};

}  // namespace workbench::scripthost
