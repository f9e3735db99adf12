// Serving the selected order's records to other Z39.50 clients: the
// gateway's record server asks the window for the hit count and for single
// records, and the window answers from the records of the order last
// clicked in the order list.
#pragma once

#include <QObject>
#include <QString>
#include <cstdint>

namespace drovi {

class TfmIndex;

class RecordServing : public QObject {
    Q_OBJECT
public:
    explicit RecordServing(TfmIndex& window);

    /// \brief " 查重服务": starts serving the current order, or stops.
    void btnServerClick();
    /// \brief A click on the order list: while serving, the clicked order is served.
    void sgListClick();
    /// \brief Answers the record server: wParam 0 (lParam 0) a search, wParam 1
    /// record lParam (1-based), wParam 2 the range of records lParam names.
    /// 1 when answered, 0 when not.
    intptr_t WMServerRequest(intptr_t wParam, intptr_t lParam);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The current row's order into the server's record list; false when
    // the row names no order or the order is being checked.
    bool OfferCurrentOrder();

    TfmIndex& window_;
};

}  // namespace drovi
