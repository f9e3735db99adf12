// The record grid: the records of the order opened from the order list.
#pragma once

#include <QObject>
#include <QString>
#include <cstdint>

namespace drovi {

class TfmIndex;

class RecordGrid : public QObject {
    Q_OBJECT
public:
    explicit RecordGrid(TfmIndex& window);

    void SetupColumns();
    void OpenOrder(const QString& path);
    void Clear();

private:
    TfmIndex& window_;
};

}  // namespace drovi
