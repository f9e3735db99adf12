// A box or dialog that comes up over a window without belonging to it. A Qt
// parent deletes its children, so a box on its asker's stack whose parent is
// a window that goes away while the box is open (a progress form its work
// frees, a dialog ended by code) would be deleted under its own event loop.
// Such a box gets no parent: the window it comes up over becomes its
// transient parent, which keeps it above that window and centred on it, and
// which may go first. Header-only, so that the glue library links no widgets.
#pragma once

#include <QWidget>
#include <QWindow>

namespace platform::qt {

/// \brief Makes the parentless window `window`, not yet shown, come up over
/// the window of `over`; nothing when `over` is null or has no native window.
inline void ComeUpOver(QWidget& window, QWidget* over) {
    if (over == nullptr || window.parentWidget() != nullptr)
        return;
    QWindow* above = over->window()->windowHandle();
    if (above == nullptr)
        return;
    window.winId();  // the native window whose transient parent is set
    if (QWindow* handle = window.windowHandle())
        handle->setTransientParent(above);
}

}  // namespace platform::qt
