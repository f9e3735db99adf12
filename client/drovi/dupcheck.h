// The duplicate check of the selected order against the Z39.50 catalogue.
#pragma once

#include <QObject>
#include <QString>
#include <cstdint>

namespace drovi {

class TfmIndex;

class DupCheck : public QObject {
    Q_OBJECT
public:
    explicit DupCheck(TfmIndex& window);

    void btnCheckDulClick();
    /// \brief A check is running.
    bool Busy() const;

private:
    TfmIndex& window_;
};

}  // namespace drovi
