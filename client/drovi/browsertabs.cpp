#include "client/drovi/browsertabs.h"

#include "client/drovi/mainwindow.h"

namespace drovi {

BrowserTabs::BrowserTabs(TfmIndex& window) : window_(window) {}

void BrowserTabs::Navigate(const QString& url) {}

void BrowserTabs::btnGoClick() {}

QWebEngineView* BrowserTabs::ActivePage() const {
    return nullptr;
}

QString BrowserTabs::CookiesFor(const QUrl& url) const {
    return {};
}

void BrowserTabs::SetCookie(const QUrl& url, const QString& line) {}

}  // namespace drovi
