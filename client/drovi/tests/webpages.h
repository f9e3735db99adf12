// Driving real pages of the browser engine from tests: load and wait, run
// script and take its result.
#pragma once

#include <QObject>
#include <QUrl>
#include <QVariant>
#include <QWebEnginePage>
#include <QWebEngineView>

#include "testsupport.h"

namespace drovi::testing {

/// \brief Loads the address and waits until it has loaded; false when it did not.
inline bool LoadPage(QWebEngineView* view, const QUrl& url) {
    bool done = false;
    auto c =
        QObject::connect(view->page(), &QWebEnginePage::loadFinished, [&](bool ok) { done = ok; });
    view->load(url);
    const bool loaded = SpinUntil([&] { return done; });
    QObject::disconnect(c);
    return loaded;
}

/// \brief Runs script in the page's main frame and returns its value
/// (invalid when it did not answer).
inline QVariant EvalJs(QWebEngineView* view, const QString& js) {
    QVariant result;
    bool done = false;
    view->page()->runJavaScript(js, [&](const QVariant& v) {
        result = v;
        done = true;
    });
    SpinUntil([&] { return done; });
    return result;
}

}  // namespace drovi::testing
