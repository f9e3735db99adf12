// The browser tabs: the web page in the first tab, the pages opened from it and the hidden page.
#pragma once

#include <QObject>
#include <QString>
#include <cstdint>

class QUrl;
class QWebEngineView;

namespace drovi {

class TfmIndex;

class BrowserTabs : public QObject {
    Q_OBJECT
public:
    explicit BrowserTabs(TfmIndex& window);

    void Navigate(const QString& url);
    void btnGoClick();
    QWebEngineView* ActivePage() const;
    QString CookiesFor(const QUrl& url) const;
    void SetCookie(const QUrl& url, const QString& line);

private:
    TfmIndex& window_;
};

}  // namespace drovi
