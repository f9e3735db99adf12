// "订单上传": hands the selected order to its provider module, which sends it
// to the supplier's web service; an order the module has taken is filed
// under 已报订. When the supplier's reply is in, the module posts
// WM_UPLOADDONE and the window puts the reply's cookies into the active page
// and opens the supplier's order page.
#pragma once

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
    /// \brief The reply of the upload tagged `index` (the module's load index).
    void WMUploadDone(intptr_t index);

private:
    // Copies (or moves, from 已下载 and 已查重) the uploaded order into 已报订.
    void FileUnderOrdered(const QString& orderPath);

    TfmIndex& window_;
};

}  // namespace drovi
