// TfmSetting: the options dialog. It edits the home page and the Z39.50
// server of Bin/Config.xml, stores the password protected, and can test the
// server. A save that fails is reported and the dialog stays open.
#pragma once

#include <QDialog>
#include <QString>
#include <memory>

class QLineEdit;
class QPushButton;
class QTabWidget;
class QToolButton;

namespace drovi {

namespace moon {
class TMoon;
}

class TfmSetting : public QDialog {
    Q_OBJECT
public:
    explicit TfmSetting(QWidget* parent = nullptr);
    ~TfmSetting() override;

    std::unique_ptr<moon::TMoon> Moon;
    QString CurrentPage;

    QPushButton* btnConfirm;
    QPushButton* btnCancel;
    QPushButton* btnApply;
    QTabWidget* PageSetting;
    QWidget* TabHomePage;
    QWidget* TabZoom;
    QLineEdit* edtAddress;
    QPushButton* btnAboutBlank;
    QPushButton* btnCurrentPage;
    QLineEdit* edtServer;
    QLineEdit* edtPort;
    QLineEdit* edtDatabase;
    QLineEdit* edtAccount;
    QLineEdit* edtPassword;
    QToolButton* SpeedButton1;

    /// \brief The home page as entered (read by the main window on OK).
    QString HomePageText() const;

    /// \brief Writes the fields into Bin/Config.xml; false (after telling
    /// the user) when the file could not be written.
    bool btnApplyClick();
    void btnConfirmClick();
    void btnAboutBlankClick();
    void btnCurrentPageClick();
    /// \brief Tests the connection off the GUI thread; the answer box
    /// follows when the test ends. The button is disabled meanwhile. The
    /// dialog never waits for the test: closed while one runs, it goes at
    /// once and the test's late outcome is dropped.
    void SpeedButton1Click();
    /// \brief A connection test of this dialog is running.
    bool Testing() const { return testing_; }
    /// \brief Connection tests of any dialog whose threads have not ended yet.
    static int RunningTests();

signals:
    void connectionTested(bool connected);

private:
    void FormCreate();
    void TestDone(bool connected);

    struct TestLink;
    std::shared_ptr<TestLink> link_;
    bool testing_ = false;
};

}  // namespace drovi
