// The order folders under Main/, the tree of categories and providers, and the order list.
#pragma once

#include <QObject>
#include <QString>
#include <cstdint>

namespace drovi {

class TfmIndex;

class OrderFolders : public QObject {
    Q_OBJECT
public:
    explicit OrderFolders(TfmIndex& window);

    void SetupOrderList();
    void BuildTree();
    void TreeViewClick();
    /// \brief Lists the current SelCategory/SelProvider folder again.
    void ShowOrderList();
    /// \brief The order file of the order list's current row in the current
    /// folder; empty when there is none.
    QString CurrentOrderPath() const;

private:
    TfmIndex& window_;
};

}  // namespace drovi
