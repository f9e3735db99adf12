#include "client/drovi/serving.h"

#include "client/drovi/mainwindow.h"

namespace drovi {

RecordServing::RecordServing(TfmIndex& window) : window_(window) {}

void RecordServing::btnServerClick() {}

void RecordServing::sgListClick() {}

intptr_t RecordServing::WMServerRequest(intptr_t wParam, intptr_t lParam) {
    return 0;
}

}  // namespace drovi
