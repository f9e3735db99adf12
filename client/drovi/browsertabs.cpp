#include "client/drovi/browsertabs.h"

#include <QAction>
#include <QDir>
#include <QEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWebEngineCookieStore>
#include <QWebEngineDownloadRequest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineView>

#include <exception>

#include "client/drovi/browserrules.h"
#include "client/drovi/downloadrequests.h"
#include "client/drovi/mainwindow.h"
#include "client/drovi/prompts.h"
#include "client/drovi/statusline.h"
#include "client/workbench/scripthost/scripthost.h"
#include "platform/paths.h"

namespace drovi {

namespace {

QString PathText(const std::filesystem::path& p) {
    return QString::fromStdString(p.string());
}

bool IsBlankPage(const QUrl& url) {
    return url.isEmpty() || url == QUrl(QStringLiteral("about:blank"));
}

// Runs a handler of a browser event; an error is shown as the window shows
// errors of its commands, and never reaches the engine.
template <class F>
void Guarded(TfmIndex& window, F&& body) {
    try {
        body();
    } catch (const std::exception& e) {
        Prompts::Error(QString::fromUtf8(e.what()), window.windowTitle(), &window);
    }
}

}  // namespace

// The page of one browser: its navigation and new-window requests go to the tabs.
class BrowserTabs::Page : public QWebEnginePage {
public:
    enum class Kind { Tab, Temp };

    Page(BrowserTabs& tabs, QWebEngineView& view, Kind kind)
        : QWebEnginePage(tabs.profile_.get(), &view), tabs_(tabs), view_(&view), kind_(kind) {}

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType, bool isMainFrame) override {
        bool go = true;
        Guarded(tabs_.window_, [&] {
            go = kind_ == Kind::Temp ? tabs_.WebTempBeforeNavigate2(url)
                                     : tabs_.BeforeNavigate2(view_, url, isMainFrame);
        });
        return go;
    }

    QWebEnginePage* createWindow(WebWindowType) override {
        if (kind_ == Kind::Temp)
            return nullptr;
        QWebEnginePage* page = nullptr;
        Guarded(tabs_.window_, [&] { page = tabs_.NewWindow2(view_); });
        return page;
    }

private:
    BrowserTabs& tabs_;
    QPointer<QWebEngineView> view_;
    Kind kind_;
};

BrowserTabs::BrowserTabs(TfmIndex& window) : window_(window) {
    // One profile for the client: cookies and site data persist in the
    // system folder, so a supplier's login outlives the session.
    const std::filesystem::path store = platform::paths::SystemDir() / "WebEngine";
    profile_ = std::make_unique<QWebEngineProfile>(QStringLiteral("Drovi"));
    profile_->setPersistentStoragePath(PathText(store));
    profile_->setCachePath(PathText(store / "Cache"));
    profile_->setPersistentCookiesPolicy(QWebEngineProfile::AllowPersistentCookies);
    QWebEngineCookieStore* cookies = profile_->cookieStore();
    connect(cookies, &QWebEngineCookieStore::cookieAdded, this, [this](const QNetworkCookie& c) {
        cookies_.removeIf([&c](const QNetworkCookie& k) { return k.hasSameIdentifier(c); });
        cookies_.append(c);
    });
    connect(cookies, &QWebEngineCookieStore::cookieRemoved, this, [this](const QNetworkCookie& c) {
        cookies_.removeIf([&c](const QNetworkCookie& k) { return k.hasSameIdentifier(c); });
    });
    cookies->loadAllCookies();
    connect(profile_.get(), &QWebEngineProfile::downloadRequested, this,
            [this](QWebEngineDownloadRequest* d) { Guarded(window_, [&] { FileDownload(d); }); });

    scripts_ = std::make_unique<workbench::scripthost::ScriptHost>();
    // Bridge.ini is read for every request of a page, so taking a site off
    // the list takes effect at once, even for a page that is already open.
    scripts_->SetAllowlistSource([this] {
        return workbench::scripthost::ReadAllowedOrigins(window_.AppPath("Bin/Bridge.ini"),
                                                         window_.HomePage);
    });

    window_.WebBrowser = MakeBrowser(window_.tabIndex, true);
    window_.WebTemp = MakeBrowser(window_.pnHideWeb, false);

    connect(window_.btnGo, &QToolButton::clicked, this,
            [this] { Guarded(window_, [&] { btnGoClick(); }); });
    connect(window_.edtAddress, &QLineEdit::returnPressed, this,
            [this] { Guarded(window_, [&] { btnGoClick(); }); });
    window_.edtAddress->installEventFilter(this);
    connect(window_.btnClose, &QToolButton::clicked, this, [this] { btnCloseClick(); });
    connect(window_.btnWebGoBack, &QToolButton::clicked, this, [this] { btnWebGoBackClick(); });
    connect(window_.btnWebGoForward, &QToolButton::clicked, this,
            [this] { btnWebGoForwardClick(); });
    connect(window_.btnWebRefresh, &QToolButton::clicked, this, [this] { btnWebRefreshClick(); });
    connect(window_.btnWebStop, &QToolButton::clicked, this, [this] { btnWebStopClick(); });
    connect(window_.btnWebHome, &QToolButton::clicked, this, [this] { btnWebHomeClick(); });
    connect(window_.PageWebs, &QTabWidget::currentChanged, this, [this] { PageWebsChange(); });
    window_.PageWebs->tabBar()->installEventFilter(this);

    QAction* n1 = window_.mnuWebPage->addAction(QStringLiteral("关闭当前页"));
    n1->setObjectName(QStringLiteral("N1"));
    connect(n1, &QAction::triggered, this, [this] { N1Click(); });
    QAction* n2 = window_.mnuWebPage->addAction(QStringLiteral("关闭所有页"));
    n2->setObjectName(QStringLiteral("N2"));  // does nothing
    connect(window_.PageWebs, &QWidget::customContextMenuRequested, this, [this](const QPoint& p) {
        window_.mnuWebPage->popup(window_.PageWebs->mapToGlobal(p));
    });

    window_.WebTemp->load(QUrl(QStringLiteral("about:blank")));
}

BrowserTabs::~BrowserTabs() {
    // Every page goes before the profile it belongs to.
    if (QTabWidget* tabs = window_.PageWebs) {
        while (tabs->count() > 1)
            delete tabs->widget(tabs->count() - 1);
    }
    delete window_.WebBrowser;
    window_.WebBrowser = nullptr;
    delete window_.WebTemp;
    window_.WebTemp = nullptr;
    scripts_.reset();
    profile_.reset();
}

QWebEngineView* BrowserTabs::MakeBrowser(QWidget* parent, bool first) {
    auto* view = new QWebEngineView(parent);
    const bool temp = parent == window_.pnHideWeb;
    auto* page = new Page(*this, *view, temp ? Page::Kind::Temp : Page::Kind::Tab);
    view->setPage(page);
    if (!parent->layout())
        new QVBoxLayout(parent);
    parent->layout()->setContentsMargins(0, 0, 0, 0);
    parent->layout()->addWidget(view);
    // A page may not close its window or tab: windowCloseRequested is left unanswered.
    if (temp) {
        connect(page, &QWebEnginePage::linkHovered, this,
                [this](const QString& text) { window_.barStatusPanel0->setText(text); });
        return view;
    }
    scripts_->Attach(page);
    connect(page, &QWebEnginePage::loadFinished, this,
            [this, view](bool) { Guarded(window_, [&] { DocumentComplete(view); }); });
    connect(page, &QWebEnginePage::linkHovered, this,
            [this, view](const QString& text) { StatusTextChange(view, text); });
    if (first) {
        connect(page, &QWebEnginePage::loadProgress, this, [this](int progress) {
            window_.barStatusPanel0->setText(QStringLiteral("%1/100").arg(progress));
        });
    }
    return view;
}

// ---- the interface of the other areas ----

void BrowserTabs::Navigate(const QString& url) {
    if (window_.WebBrowser)
        window_.WebBrowser->load(QUrl::fromUserInput(url));
}

QWebEngineView* BrowserTabs::BrowserAt(int index) const {
    QWidget* sheet = window_.PageWebs->widget(index);
    return sheet ? sheet->findChild<QWebEngineView*>(QString(), Qt::FindDirectChildrenOnly)
                 : nullptr;
}

QWebEngineView* BrowserTabs::ActivePage() const {
    return BrowserAt(window_.PageWebs->currentIndex());
}

int BrowserTabs::TabOf(const QWebEngineView* view) const {
    for (int i = 0; i < window_.PageWebs->count(); ++i) {
        if (BrowserAt(i) == view)
            return i;
    }
    return -1;
}

QString BrowserTabs::CookiesFor(const QUrl& url) const {
    return browser::CookieHeaderFor(cookies_, url, QDateTime::currentDateTimeUtc());
}

void BrowserTabs::SetCookie(const QUrl& url, const QString& line) {
    for (QNetworkCookie c : QNetworkCookie::parseCookies(line.toUtf8())) {
        c.normalize(url);
        profile_->cookieStore()->setCookie(c, url);
        // The store reports it back later; keep the copy current at once.
        cookies_.removeIf([&c](const QNetworkCookie& k) { return k.hasSameIdentifier(c); });
        cookies_.append(c);
    }
}

void BrowserTabs::SetCookiesThen(const QUrl& url, const QStringList& lines,
                                 std::function<void()> then) {
    // The store takes a cookie on the engine's own thread and reports it
    // back; a page requested before that would go without it.
    struct Wait {
        QSet<QByteArray> names;
        std::function<void()> then;
        QTimer limit;
        QMetaObject::Connection added;
    };
    auto wait = std::make_shared<Wait>();
    wait->then = std::move(then);
    for (const QString& line : lines) {
        for (const QNetworkCookie& c : QNetworkCookie::parseCookies(line.toUtf8()))
            wait->names.insert(c.name());
    }
    auto finish = [this, wait] {
        if (!wait->then)
            return;
        const std::function<void()> run = std::move(wait->then);
        wait->then = nullptr;
        // Both connections go, and with them the last hold on `wait`.
        disconnect(wait->added);
        wait->limit.stop();
        wait->limit.disconnect();
        Guarded(window_, run);
    };
    wait->added = connect(profile_->cookieStore(), &QWebEngineCookieStore::cookieAdded, this,
                          [wait, finish](const QNetworkCookie& c) {
                              wait->names.remove(c.name());
                              if (wait->names.isEmpty())
                                  finish();
                          });
    wait->limit.setSingleShot(true);
    connect(&wait->limit, &QTimer::timeout, this, finish);
    for (const QString& line : lines)
        SetCookie(url, line);
    if (wait->names.isEmpty())
        finish();
    else
        wait->limit.start(3000);
}

// ---- tabs ----

QWebEngineView* BrowserTabs::NewTab(const QUrl& url) {
    auto* sheet = new QWidget;
    auto* layout = new QVBoxLayout(sheet);
    layout->setContentsMargins(0, 0, 0, 0);
    QWebEngineView* view = MakeBrowser(sheet, false);
    const int index = window_.PageWebs->addTab(sheet, QStringLiteral("about:blank"));
    window_.PageWebs->setCurrentIndex(index);
    if (!url.isEmpty())
        view->load(url);
    return view;
}

QWebEnginePage* BrowserTabs::NewWindow2(QWebEngineView* opener) {
    QWebEngineView* view = NewTab(QUrl());
    openers_.insert(view, opener);
    return view->page();
}

void BrowserTabs::CloseTabOf(QWebEngineView* view) {
    const int index = TabOf(view);
    if (index <= 0)
        return;
    openers_.remove(view);
    QWidget* sheet = window_.PageWebs->widget(index);
    delete view;
    delete sheet;
}

void BrowserTabs::CloseActiveTab() {
    const int index = window_.PageWebs->currentIndex();
    if (index <= 0)
        return;  // no tab, or the first one, which the window keeps using
    QWidget* sheet = window_.PageWebs->widget(index);
    QWebEngineView* view = BrowserAt(index);
    openers_.remove(view);
    delete view;
    delete sheet;
}

void BrowserTabs::btnGoClick() {
    const QUrl target = QUrl::fromUserInput(window_.edtAddress->text());
    if (browser::IsRecordFileAddress(target.toString())) {
        // A record file is no page: no tab is opened or navigated for it.
        TypedDownload(target);
        return;
    }
    QWebEngineView* active = ActivePage();
    if (active && IsBlankPage(active->url())) {
        active->load(target);
        return;
    }
    NewTab(target);
}

void BrowserTabs::btnCloseClick() {
    CloseActiveTab();
}

void BrowserTabs::N1Click() {
    CloseActiveTab();
}

void BrowserTabs::btnWebGoBackClick() {
    if (QWebEngineView* v = ActivePage())
        v->back();
}

void BrowserTabs::btnWebGoForwardClick() {
    if (QWebEngineView* v = ActivePage())
        v->forward();
}

void BrowserTabs::btnWebRefreshClick() {
    if (QWebEngineView* v = ActivePage())
        v->reload();
}

void BrowserTabs::btnWebStopClick() {
    if (QWebEngineView* v = ActivePage())
        v->stop();
}

void BrowserTabs::btnWebHomeClick() {
    // The engine has no home page of its own: the client's home page stands in.
    if (QWebEngineView* v = ActivePage())
        v->load(QUrl::fromUserInput(window_.HomePage));
}

void BrowserTabs::PageWebsChange() {
    if (QWebEngineView* v = ActivePage())
        window_.edtAddress->setText(v->url().toString());
}

bool BrowserTabs::eventFilter(QObject* watched, QEvent* event) {
    if (watched == window_.PageWebs->tabBar() && event->type() == QEvent::MouseButtonDblClick) {
        CloseActiveTab();
        return true;
    }
    if (watched == window_.edtAddress && event->type() == QEvent::MouseButtonPress &&
        !window_.edtAddress->hasFocus()) {
        QTimer::singleShot(0, window_.edtAddress, &QLineEdit::selectAll);
    }
    return QObject::eventFilter(watched, event);
}

// ---- browser events ----

bool BrowserTabs::BeforeNavigate2(QWebEngineView* view, const QUrl& url, bool mainFrame) {
    const QString address = url.toString();
    if (letThrough_.remove(url))
        return true;  // the dialog was cancelled: the link opens as it would have
    window_.Log(address);
    // The first address of a tab that a page opened (a link with a target,
    // window.open) belongs to the page that opened it.
    QPointer<QWebEngineView> opener;
    bool popup = false;
    if (mainFrame && !IsBlankPage(url)) {
        if (auto it = openers_.find(view); it != openers_.end()) {
            popup = IsBlankPage(view->url());
            opener = it.value();
            openers_.erase(it);
        }
    }
    bool go = true;
    if (browser::IsRecordFileAddress(address)) {
        // The dialog runs after the engine's call has returned, never inside it.
        go = false;
        if (popup) {
            // A record link that opens a new window: the download is the
            // opening page's, as a browser would have it (its address as
            // referer); the tab opened for it stays empty and goes.
            QTimer::singleShot(0, this, [this, v = QPointer<QWebEngineView>(view), opener, url] {
                Guarded(window_, [&] {
                    if (v)
                        CloseTabOf(v);
                    AskNewDownload(opener, url);
                });
            });
            return false;
        }
        QTimer::singleShot(0, this, [this, v = QPointer<QWebEngineView>(view), url] {
            Guarded(window_, [&] { AskNewDownload(v, url); });
        });
    }
    if (mainFrame) {
        window_.edtAddress->setText(address);
        const int tab = TabOf(view);
        if (tab >= 0)
            window_.PageWebs->setTabText(tab, browser::NavigationCaption(address));
    }
    return go;
}

void BrowserTabs::AskNewDownload(QWebEngineView* view, const QUrl& url) {
    if (window_.requests->NewDownload(view, url.toString()))
        return;
    if (view) {
        // The link opens from the page itself, so the site sees the page as
        // referer, as it would have without the dialog.
        letThrough_.insert(url);
        const QString target =
            QString::fromUtf8(QJsonDocument(QJsonArray{url.toString(QUrl::FullyEncoded)})
                                  .toJson(QJsonDocument::Compact));
        view->page()->runJavaScript(QStringLiteral("location.href = %1[0];").arg(target),
                                    QWebEngineScript::ApplicationWorld);
    }
}

void BrowserTabs::TypedDownload(const QUrl& url) {
    // As a link on the active tab's page would be: with the cookies the
    // browser holds for the address and the page as referer, since a
    // supplier may serve its files only to its own pages. The address bar
    // keeps the text typed.
    if (window_.requests->NewDownload(ActivePage(), url.toString()))
        return;
    // Cancelled: the active page goes on with the address itself, as the
    // browser would; what it cannot show it offers to save, and the page stays.
    if (QWebEngineView* view = ActivePage()) {
        letThrough_.insert(url);
        view->load(url);
    }
}

bool BrowserTabs::WebTempBeforeNavigate2(const QUrl& url) {
    const QString address = url.toString();
    if (browser::IsRecordFileAddress(address)) {
        QTimer::singleShot(0, this, [this, url] {
            Guarded(window_, [&] {
                if (Prompts::Ask(QStringLiteral("要下载吗？"), QStringLiteral("确认"), &window_)) {
                    window_.requests->StartDirect(url.toString(), CookiesFor(url),
                                                  browser::RefererFor(window_.WebBrowser->url()),
                                                  true);
                } else {
                    window_.WebBrowser->load(url);
                }
            });
        });
        return false;
    }
    if (IsBlankPage(url)) {
        window_.edtAddress->setText(QStringLiteral("about:blank"));
        return true;
    }
    return false;
}

void BrowserTabs::DocumentComplete(QWebEngineView* view) {
    const int tab = TabOf(view);
    if (tab < 0)
        return;
    window_.PageWebs->setTabText(tab, browser::DocumentCaption(view->title()));
    if (tab == window_.PageWebs->currentIndex())
        window_.edtAddress->setText(view->url().toString());
}

void BrowserTabs::StatusTextChange(QWebEngineView* view, const QString& text) {
    QString shown;
    if (view == window_.WebBrowser)
        shown = text;
    else if (TabOf(view) == window_.PageWebs->currentIndex())
        shown = QLatin1Char(' ') + text;
    else
        return;
    QLabel* panel = window_.barStatusPanel1;
    if (text.isEmpty()) {
        // Leaving a link (a page that loads leaves it too) takes back only the
        // address the link put there, never what the window said of its own
        // work meanwhile: running work says it is running, otherwise the
        // text from before the link comes back (where its order is now).
        if (!hoverText_.isEmpty() && panel->text() == hoverText_)
            panel->setText(window_.status->Refreshed(underHover_));
        hoverText_.clear();
        underHover_.clear();
        return;
    }
    if (hoverText_.isEmpty() || panel->text() != hoverText_)
        underHover_ = panel->text();
    hoverText_ = shown;
    panel->setText(shown);
}

void BrowserTabs::FileDownload(QWebEngineDownloadRequest* download) {
    // Something the engine cannot show, other than a record file: ask where
    // to keep it, as a browser would.
    const QString folder = PathText(window_.AppPath("Download"));
    QFileDialog dialog(&window_, QStringLiteral("另存为"),
                       QDir(folder).filePath(download->suggestedFileName()));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    window_.Log(QStringLiteral("[Info] Save as: ") + download->url().toString());
    const QStringList chosen =
        Prompts::Exec(dialog) == QDialog::Accepted ? dialog.selectedFiles() : QStringList();
    if (chosen.isEmpty() || chosen.front().isEmpty()) {
        download->cancel();
        return;
    }
    const QFileInfo target(chosen.front());
    download->setDownloadDirectory(target.absolutePath());
    download->setDownloadFileName(target.fileName());
    download->accept();
}

}  // namespace drovi
