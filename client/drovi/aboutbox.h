// TAboutBox: the program's name, version and year.
#pragma once

#include <QDialog>

class QLabel;
class QPushButton;

namespace drovi {

class TAboutBox : public QDialog {
    Q_OBJECT
public:
    explicit TAboutBox(QWidget* parent = nullptr);

    QLabel* ProgramIcon;
    QLabel* ProductName;
    QLabel* Version;
    QLabel* Copyright;
    QPushButton* OKButton;
};

}  // namespace drovi
