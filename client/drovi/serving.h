// Serving the selected order's records to other Z39.50 clients.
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

    void btnServerClick();
    void sgListClick();
    intptr_t WMServerRequest(intptr_t wParam, intptr_t lParam);

private:
    TfmIndex& window_;
};

}  // namespace drovi
