#include "client/drovi/dupcheck.h"

#include "client/drovi/mainwindow.h"

namespace drovi {

DupCheck::DupCheck(TfmIndex& window) : window_(window) {}

void DupCheck::btnCheckDulClick() {}

bool DupCheck::Busy() const {
    return false;
}

}  // namespace drovi
