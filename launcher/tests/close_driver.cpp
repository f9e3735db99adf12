// A driver for the real workstation that needs nothing beyond Qt Widgets:
// it notes the texts of a message box's standard buttons, then closes the
// main window the way a window manager's close button does (a close event
// from outside the application, to the window's native window).
#include <QCloseEvent>
#include <QCoreApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QStringList>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <cstdlib>
#include <fstream>

namespace {

void NoteButtonTexts() {
    const char* out = std::getenv("OSTREL_CLOSE_DRIVER_OUT");
    if (out == nullptr || *out == '\0')
        return;
    QMessageBox box;
    box.setStandardButtons(QMessageBox::Ok | QMessageBox::Yes | QMessageBox::No |
                           QMessageBox::Cancel);
    QStringList texts;
    for (const QMessageBox::StandardButton b :
         {QMessageBox::Ok, QMessageBox::Yes, QMessageBox::No, QMessageBox::Cancel})
        texts << box.button(b)->text();
    std::ofstream(out, std::ios::binary) << texts.join(QLatin1Char('|')).toStdString() << "\n";
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void OstrelDriveWindow(QWidget* mainWindow) {
    NoteButtonTexts();
    // Once start-up's queued work has run.
    QTimer::singleShot(1000, mainWindow, [mainWindow] {
        if (QWindow* native = mainWindow->windowHandle())
            QCoreApplication::postEvent(native, new QCloseEvent);
        else
            mainWindow->close();
    });
}
