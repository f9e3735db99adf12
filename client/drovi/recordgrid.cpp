#include "client/drovi/recordgrid.h"

#include "client/drovi/mainwindow.h"

namespace drovi {

RecordGrid::RecordGrid(TfmIndex& window) : window_(window) {}

void RecordGrid::SetupColumns() {}

void RecordGrid::OpenOrder(const QString& path) {}

void RecordGrid::Clear() {}

}  // namespace drovi
