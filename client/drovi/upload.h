// "订单上传": hands the selected order to its provider module, which sends it
// to the supplier's web service. When the upload has ended, the module posts
// WM_UPLOADDONE: after a reply that succeeded the order is filed under
// 已报订, and the window puts the reply's cookies into the active page and
// opens the supplier's order page; after a failure (or no reply in time) the
// module's message is shown and the order stays where it was.
#pragma once

#include <QHash>
#include <QObject>
#include <QString>
#include <cstdint>

namespace drovi {

class TfmIndex;

class UploadCommand : public QObject {
    Q_OBJECT
public:
    explicit UploadCommand(TfmIndex& window);

    void btnUploadClick();
    /// \brief The end of the upload tagged `index` (the module's load index);
    /// `failed` is not 0 when it failed.
    void WMUploadDone(intptr_t index, intptr_t failed = 0);

private:
    // An order under way to its supplier, and where it was when sent.
    struct Pending {
        QString order;
        QString category;
        QString provider;
    };
    // Copies (or moves, from 已下载 and 已查重) the uploaded order into 已报订.
    void FileUnderOrdered(const Pending& sent);

    TfmIndex& window_;
    QHash<int, Pending> pending_;  // by tag
};

}  // namespace drovi
