// The order upload to the supplier.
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
    void WMUploadDone(intptr_t index);

private:
    TfmIndex& window_;
};

}  // namespace drovi
