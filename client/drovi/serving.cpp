/*
 * Feeds the records of the order list's current row to the Z39.50 server and starts or stops that
 * server with a button. Starting loads the order first and then opens the server; while it runs, a
 * mouse release on the list is queued to sgListClick, which swaps in the newly chosen order. The
 * button's checked state doubles as the sign that the server runs, and the window's Zoom holds the
 * record list. Requests from the server come in through WMServerRequest and are passed on to Zoom.
 */
#include "client/drovi/serving.h"

#include <QEvent>
#include <QToolButton>

#include "client/core/dataaccess.h"
#include "client/drovi/dupcheck.h"
#include "client/drovi/mainwindow.h"
#include "client/drovi/orderfolders.h"
#include "client/drovi/prompts.h"
#include "client/workbench/grid/gridview.h"
#include "client/workbench/grid/stringgridex.h"
#include "client/workbench/zoomdriver/uzoom.h"
#include "zoom/ids.h"

namespace drovi {

// The filter sits on the viewport because a scroll area's mouse events are delivered there, not to
// the outer widget.
RecordServing::RecordServing(TfmIndex& window) : window_(window) {
    connect(window_.btnServer, &QToolButton::clicked, this, &RecordServing::btnServerClick);
    // Any click on the order list, after the list has moved its current row.
    window_.sgList->viewport()->installEventFilter(this);
}

bool RecordServing::eventFilter(QObject* watched, QEvent* event) {
    // Queued, so the handler runs after the list has dealt with the release. The event itself is
    // passed on and not consumed.
    if (event->type() == QEvent::MouseButtonRelease)
        QMetaObject::invokeMethod(this, &RecordServing::sgListClick, Qt::QueuedConnection);
    return QObject::eventFilter(watched, event);
}

// Callers make sure Zoom is not null. The order is read through a store of its own, so the record
// grid's store keeps its position.
bool RecordServing::OfferCurrentOrder() {
    const TStringGridEx& grid = window_.sgList->Grid();
    if (QString::fromStdU16String(grid.Cell(1, grid.Row())).trimmed().isEmpty())
        return false;
    const QString order = window_.folders->CurrentOrderPath();
    if (order.isEmpty() || window_.folders->RefuseIfGone(order) ||
        window_.dupcheck->RefuseWhileChecking(order))
        return false;
    core::TDataAccess store;
    OpenOrderStore(store, std::filesystem::path(order.toStdString()), false);
    // The records are collected in full before the swap; if reading throws, the list served so far
    // stays as it was.
    std::vector<std::u16string> records;
    for (; !store.Eof(); store.Next())
        records.push_back(store.GetCurrentRecord());
    store.Close();
    // While serving, what clients found in the order served before is gone.
    window_.Zoom->ReplaceServerRecords(records);
    return true;
}

void RecordServing::btnServerClick() {
    try {
        workbench::TZoom* zoom = window_.Zoom.get();
        if (zoom && zoom->Serving) {
            zoom->StopServer();
            window_.btnServer->setChecked(false);
            window_.Log(QStringLiteral("Z39.50 Server Stop."));
            // A click has already toggled a checkable button, so it is put back up first and goes
            // down again only if StartServer succeeds.
            return;
        }
        // The button is down exactly while the server runs.
        window_.btnServer->setChecked(false);
        if (!zoom || !OfferCurrentOrder())
            return;
        const bool started = zoom->StartServer(window_.Handle());
        window_.btnServer->setChecked(started);
        window_.Log(started ? QStringLiteral("Z39.50 Server Running...")
                            : QStringLiteral("Z39.50 Server Start Failed."));
        if (!started) {
            // The listen address is taken, or not ours to take: say so.
            QString why = QString::fromStdU16String(zoom->ServerStartError());
            if (why.isEmpty())
                why = QStringLiteral("unknown reason");
            Prompts::Info(QStringLiteral("查重服务无法启动：%1").arg(why));
        }
    } catch (const std::exception& e) {
        window_.btnServer->setChecked(window_.Zoom && window_.Zoom->Serving);
        Prompts::Error(QString::fromUtf8(e.what()), QStringLiteral("提示"), &window_);
    }
}

// When the new row is refused, the result is dropped and the server goes on with the previous
// order's records.
void RecordServing::sgListClick() {
    if (!window_.btnServer->isChecked() || !window_.Zoom)
        return;
    try {
        OfferCurrentOrder();
    } catch (const std::exception& e) {
        Prompts::Error(QString::fromUtf8(e.what()), QStringLiteral("提示"), &window_);
    }
}

// A count request with a nonzero lParam gives 0, as does an unknown wParam or a window without
// Zoom. Single records and ranges share one handler, which tells them apart by wParam.
intptr_t RecordServing::WMServerRequest(intptr_t wParam, intptr_t lParam) {
    workbench::TZoom* zoom = window_.Zoom.get();
    if (!zoom)
        return 0;
    if (wParam == zoom::SERVERREQUEST_COUNT && lParam == 0)
        return zoom->AnswerQuery() ? 1 : 0;
    if (wParam == zoom::SERVERREQUEST_RECORD || wParam == zoom::SERVERREQUEST_RECORDS)
        return zoom->HandleServerRequest(wParam, lParam) ? 1 : 0;
    return 0;
}

}  // namespace drovi
