#include "client/core/qt/uihooks.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QMessageBox>
#include <QMetaObject>
#include <QPointer>
#include <QString>
#include <QThread>
#include <QWidget>
#include <cstdio>
#include <mutex>

#include "client/core/bom.h"

namespace core::qt {
namespace {

std::mutex g_ownerMutex;
QPointer<QWidget> g_owner;

QString ToQString(std::u16string_view s) {
    return QString::fromUtf16(s.data(), static_cast<qsizetype>(s.size()));
}

void ShowBox(const QString& text, const QString& caption) {
    QWidget* owner = nullptr;
    {
        std::lock_guard lock(g_ownerMutex);
        owner = g_owner.data();
    }
    QMessageBox box(QMessageBox::Information, caption, text, QMessageBox::Ok, owner);
    box.exec();
}

}  // namespace

void SetInfoBoxOwner(QWidget* owner) {
    std::lock_guard lock(g_ownerMutex);
    g_owner = owner;
}

void InstallUiHooks() {
    SetShowInfoHook([](std::u16string_view text, std::u16string_view caption) {
        const QString t = ToQString(text);
        const QString c = ToQString(caption);
        auto* app = QCoreApplication::instance();
        if (!app) {
            // No application to show a box with: the text still reaches the user.
            std::fprintf(stderr, "%s: %s\n", c.toUtf8().constData(), t.toUtf8().constData());
            return;
        }
        if (QThread::currentThread() == app->thread()) {
            ShowBox(t, c);
        } else {
            // Widgets live on the GUI thread only; a caller elsewhere waits there.
            QMetaObject::invokeMethod(
                app, [t, c] { ShowBox(t, c); }, Qt::BlockingQueuedConnection);
        }
    });
    SetPumpHook([] {
        auto* app = QCoreApplication::instance();
        if (!app || QThread::currentThread() != app->thread())
            return false;
        // Handles everything waiting now; later events wait for the next call.
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        return false;
    });
}

}  // namespace core::qt
