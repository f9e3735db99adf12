// The browser tabs: the web page in the first tab ("Ostrel采访系统", never
// closed), the tabs that pages and the address bar open, the hidden page
// WebTemp, the navigation commands and the status bar's panels. A click on a
// record file (an address ending in ".ISO" or ".MRC") becomes a new download;
// any other download a page starts gets a save-as prompt. All tabs share one
// browser profile whose cookies persist in the system folder; the script host
// offers automation objects to the main frames of allowlisted pages.
#pragma once

#include <QHash>
#include <QList>
#include <QNetworkCookie>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QUrl>
#include <cstdint>
#include <functional>
#include <memory>

class QWebEngineDownloadRequest;
class QWebEnginePage;
class QWebEngineProfile;
class QWebEngineView;

namespace workbench::scripthost {
class ScriptHost;
}

namespace drovi {

class TfmIndex;

class BrowserTabs : public QObject {
    Q_OBJECT
public:
    explicit BrowserTabs(TfmIndex& window);
    ~BrowserTabs() override;
    BrowserTabs(const BrowserTabs&) = delete;
    BrowserTabs& operator=(const BrowserTabs&) = delete;

    /// \brief Navigates WebBrowser (tab 0) to the address.
    void Navigate(const QString& url);
    /// \brief Opens the address bar's text: in the active tab when it shows
    /// "about:blank", otherwise in a new tab. A record-file address opens no
    /// tab: it is a new download, as a link to it would be.
    void btnGoClick();
    /// \brief The browser of the active tab, or null.
    QWebEngineView* ActivePage() const;
    /// \brief The Cookie header the browser would send to `url` (HttpOnly cookies included).
    QString CookiesFor(const QUrl& url) const;
    /// \brief Sets one cookie from a "name=value; attributes" line, as a
    /// page's document.cookie assignment would, for the address `url`.
    void SetCookie(const QUrl& url, const QString& line);
    /// \brief Sets one cookie per line, then calls `then` once the browser's
    /// store has taken them all (or after a few seconds), so that a page
    /// opened in `then` is requested with them.
    void SetCookiesThen(const QUrl& url, const QStringList& lines, std::function<void()> then);

    // ---- commands ----
    void btnCloseClick();
    void N1Click();
    void btnWebGoBackClick();
    void btnWebGoForwardClick();
    void btnWebRefreshClick();
    void btnWebStopClick();
    void btnWebHomeClick();
    void PageWebsChange();

    /// \brief Closes the active tab unless it is the first.
    void CloseActiveTab();
    /// \brief A new tab with a browser, made active, navigated to `url` when it is not empty.
    QWebEngineView* NewTab(const QUrl& url);
    /// \brief The browser of tab `index` (its first control), or null.
    QWebEngineView* BrowserAt(int index) const;

    QWebEngineProfile& Profile() const { return *profile_; }
    workbench::scripthost::ScriptHost& Scripts() const { return *scripts_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    class Page;
    friend class Page;

    QWebEngineView* MakeBrowser(QWidget* parent, bool first);
    bool BeforeNavigate2(QWebEngineView* view, const QUrl& url, bool mainFrame);
    bool WebTempBeforeNavigate2(const QUrl& url);
    QWebEnginePage* NewWindow2(QWebEngineView* opener);
    // Closes the tab of `view` unless it is the first.
    void CloseTabOf(QWebEngineView* view);
    void DocumentComplete(QWebEngineView* view);
    void StatusTextChange(QWebEngineView* view, const QString& text);
    void AskNewDownload(QWebEngineView* view, const QUrl& url);
    // A record-file address typed into the address bar.
    void TypedDownload(const QUrl& url);
    void FileDownload(QWebEngineDownloadRequest* download);
    int TabOf(const QWebEngineView* view) const;

    TfmIndex& window_;
    std::unique_ptr<QWebEngineProfile> profile_;
    std::unique_ptr<workbench::scripthost::ScriptHost> scripts_;
    QList<QNetworkCookie> cookies_;  // a copy of the profile's cookie store
    QSet<QUrl> letThrough_;          // record-file links to open after a cancelled dialog
    // Tabs opened by a page, until their first address: the page that opened each.
    QHash<QWebEngineView*, QPointer<QWebEngineView>> openers_;
    QString hoverText_;   // the link address the status bar's text panel was given last
    QString underHover_;  // what the text panel said before that link
};

}  // namespace drovi
