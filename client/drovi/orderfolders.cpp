#include "client/drovi/orderfolders.h"

#include "client/drovi/mainwindow.h"

namespace drovi {

OrderFolders::OrderFolders(TfmIndex& window) : window_(window) {}

void OrderFolders::SetupOrderList() {}

void OrderFolders::BuildTree() {}

void OrderFolders::TreeViewClick() {}

void OrderFolders::ShowOrderList() {}

QString OrderFolders::CurrentOrderPath() const {
    return {};
}

}  // namespace drovi
