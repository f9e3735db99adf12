/*
 * Lets the user edit the home page and the Z39.50 server settings, save them to Bin/Config.xml and
 * try out the connection. FormCreate loads the file into Moon and the edit fields; btnApplyClick
 * takes the fields back through Moon to the file. A connection test runs on a detached thread that
 * works on copies of the fields and reaches the dialog through the shared TestLink, so the dialog
 * may close while a test is still waiting. The outcome returns to the GUI thread as a queued call
 * to TestDone.
 */
#include "client/drovi/setting.h"

#include <dlfcn.h>
#include <QFont>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <atomic>
#include <exception>
#include <mutex>
#include <thread>

#include "client/core/bom.h"
#include "client/drovi/prompts.h"
#include "client/workbench/settings/config.h"
#include "client/workbench/settings/moon.h"
#include "client/workbench/zoomdriver/uzoom.h"

namespace drovi {
namespace {

// The length is passed along because a string view need not end in a null character.
QString FromU16(std::u16string_view s) {
    return QString::fromUtf16(s.data(), static_cast<qsizetype>(s.size()));
}

std::u16string ToU16(const QString& s) {
    return s.toStdU16String();
}

// Created without a parent; the layout that takes the field in gives it one, and with it an owner.
QLineEdit* Edit(const char* name, const QFont& font) {
    auto* edit = new QLineEdit;
    edit->setObjectName(QLatin1String(name));
    edit->setFont(font);
    return edit;
}

// A file marked read-only is left alone: replacing it through a new file
// would succeed whatever its mode says.
bool IsReadOnly(const std::filesystem::path& file) {
    std::error_code ec;
    const auto status = std::filesystem::status(file, ec);
    // The owner's write bit decides: mode 0444 counts as read-only, 0644 does not. A missing file
    // gives false, so a first save can create it.
    return !ec && std::filesystem::is_regular_file(status) &&
           (status.permissions() & std::filesystem::perms::owner_write) ==
               std::filesystem::perms::none;
}

// Atomic because the detached threads lower it while the GUI thread raises and reads it. It covers
// the tests of all dialogs, including closed ones.
std::atomic<int> runningTests{0};

// A test outliving its dialog still runs code of this library; the library
// must then stay mapped until the process ends, whoever closes it.
void PinThisLibrary() {
    // The address of this very function leads dladdr to the file the code was loaded from.
    // RTLD_NOLOAD then loads nothing new, and RTLD_NODELETE marks the mapped library as one that
    // stays.
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&PinThisLibrary), &info) != 0 &&
        info.dli_fname != nullptr) {
        // The handle is kept on purpose: the library stays until the process ends.
        [[maybe_unused]] void* pinned =
            ::dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
    }
}

}  // namespace

// What a connection test's thread shares with its dialog: the dialog while it
// lives, nothing once it is gone.
struct TfmSetting::TestLink {
    // Guards owner. The test thread holds it while posting its outcome and the destructor while
    // clearing the pointer, so the dialog cannot go between check and post.
    std::mutex mutex;
    TfmSetting* owner = nullptr;
};

// Widgets start without a parent; the tab widget and the layouts adopt them further down.
// FormCreate comes last because it writes into edit fields that must exist by then.
TfmSetting::TfmSetting(QWidget* parent)
    : QDialog(parent),
      Moon(std::make_unique<moon::TMoon>()),
      btnConfirm(new QPushButton(QStringLiteral("确  定"))),
      btnCancel(new QPushButton(QStringLiteral("取  消"))),
      btnApply(new QPushButton(QStringLiteral("应  用"))),
      PageSetting(new QTabWidget),
      TabHomePage(new QWidget),
      TabZoom(new QWidget),
      edtAddress(new QLineEdit(QStringLiteral("about:blank"))),
      btnAboutBlank(new QPushButton(QStringLiteral("使用空白页"))),
      btnCurrentPage(new QPushButton(QStringLiteral("使用当前页"))),
      link_(std::make_shared<TestLink>()) {
    // Set before SpeedButton1 can be clicked, so a test finds its dialog from the start.
    link_->owner = this;
    setObjectName(QStringLiteral("fmSetting"));
    setWindowTitle(QStringLiteral("选项"));
    QFont editFont(QStringLiteral("SimSun"));
    editFont.setPixelSize(12);
    edtServer = Edit("edtServer", editFont);
    edtPort = Edit("edtPort", editFont);
    edtDatabase = Edit("edtDatabase", editFont);
    edtAccount = Edit("edtAccount", editFont);
    edtPassword = Edit("edtPassword", editFont);
    edtPassword->setEchoMode(QLineEdit::Password);
    edtPort->setText(QStringLiteral("7090"));
    SpeedButton1 = new QToolButton;
    SpeedButton1->setObjectName(QStringLiteral("SpeedButton1"));
    SpeedButton1->setText(QStringLiteral("测试 >>"));
    SpeedButton1->setAutoRaise(true);
    btnConfirm->setObjectName(QStringLiteral("btnConfirm"));
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    btnApply->setObjectName(QStringLiteral("btnApply"));
    PageSetting->setObjectName(QStringLiteral("PageSetting"));
    edtAddress->setObjectName(QStringLiteral("edtAddress"));
    btnAboutBlank->setObjectName(QStringLiteral("btnAboutBlank"));
    btnCurrentPage->setObjectName(QStringLiteral("btnCurrentPage"));
    btnConfirm->setDefault(true);

    auto* home = new QGridLayout(TabHomePage);
    home->addWidget(new QLabel(QStringLiteral("主页：")), 0, 0);
    home->addWidget(edtAddress, 0, 1, 1, 2);
    home->addWidget(btnAboutBlank, 1, 1);
    home->addWidget(btnCurrentPage, 1, 2);
    home->setRowStretch(2, 1);
    PageSetting->addTab(TabHomePage, QStringLiteral("主页设置"));

    auto* zoom = new QGridLayout(TabZoom);
    zoom->addWidget(new QLabel(QStringLiteral("服务器域名或IP：")), 0, 0);
    zoom->addWidget(edtServer, 0, 1, 1, 2);
    zoom->addWidget(new QLabel(QStringLiteral("端口：")), 1, 0);
    zoom->addWidget(edtPort, 1, 1);
    zoom->addWidget(SpeedButton1, 1, 2);
    zoom->addWidget(new QLabel(QStringLiteral("数据库名：")), 2, 0);
    zoom->addWidget(edtDatabase, 2, 1, 1, 2);
    zoom->addWidget(new QLabel(QStringLiteral("查重帐号：")), 3, 0);
    zoom->addWidget(edtAccount, 3, 1, 1, 2);
    zoom->addWidget(new QLabel(QStringLiteral("查重口令：")), 4, 0);
    zoom->addWidget(edtPassword, 4, 1, 1, 2);
    PageSetting->addTab(TabZoom, QStringLiteral("Z39.50查重"));
    PageSetting->setCurrentWidget(TabHomePage);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btnConfirm);
    buttons->addWidget(btnCancel);
    buttons->addWidget(btnApply);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(PageSetting, 1);
    layout->addLayout(buttons);
    resize(418, 240);

    connect(btnConfirm, &QPushButton::clicked, this, &TfmSetting::btnConfirmClick);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    // Apply leaves the dialog open. Its result can be dropped here since btnApplyClick shows a
    // failure itself.
    connect(btnApply, &QPushButton::clicked, this, [this] { btnApplyClick(); });
    connect(btnAboutBlank, &QPushButton::clicked, this, &TfmSetting::btnAboutBlankClick);
    connect(btnCurrentPage, &QPushButton::clicked, this, &TfmSetting::btnCurrentPageClick);
    connect(SpeedButton1, &QToolButton::clicked, this, &TfmSetting::SpeedButton1Click);

    FormCreate();
}

TfmSetting::~TfmSetting() {
    // A running test may wait on a silent server for the gateway's whole
    // timeout: it is let go, and its outcome is dropped when it comes.
    std::lock_guard lock(link_->mutex);
    // The wait for the lock is short, as a test holds it just while posting and not while
    // connecting. From here on a test finds no owner and drops its outcome.
    link_->owner = nullptr;
    // testing_ stays true until TestDone has run, so the library is also pinned when a thread has
    // finished but its event is still queued.
    if (testing_)
        PinThisLibrary();
}

// May reach 0 before the dialog has shown the outcome, because a thread counts itself out right
// after posting.
int TfmSetting::RunningTests() {
    return runningTests.load();
}

void TfmSetting::FormCreate() {
    Moon->LoadFromFile(core::GetExeDir() / "Bin" / "Config.xml");
    edtAddress->setText(FromU16(Moon->GetText(config::kHomepagePath)));
    const config::ZServerSettings z = config::ReadZServer(*Moon);
    edtServer->setText(FromU16(z.RemoteHost));
    edtPort->setText(FromU16(z.Port));
    edtDatabase->setText(FromU16(z.Database));
    edtAccount->setText(FromU16(z.User));
    edtPassword->setText(FromU16(z.Password));
    // 210 is the standard Z39.50 port; it fills in when the configuration names none.
    if (edtPort->text().isEmpty())
        edtPort->setText(QStringLiteral("210"));
}

// Gives the text as it stands in the field, whether saved or not.
QString TfmSetting::HomePageText() const {
    return edtAddress->text();
}

bool TfmSetting::btnApplyClick() {
    const std::filesystem::path file = core::GetExeDir() / "Bin" / "Config.xml";
    // Stays empty on success. Read-only file, failed write and exception each put their reason
    // here, so one box at the end serves them all.
    QString failure;
    try {
        // A missing file gets the default elements, so nothing entered is lost.
        config::EnsureDefaultElements(*Moon);
        // Moon takes the new values before the file is written. After a failed save it differs
        // from the file, and the next attempt writes the fields afresh.
        Moon->SetText(config::kHomepagePath, ToU16(edtAddress->text()));
        config::ZServerSettings z;
        z.RemoteHost = ToU16(edtServer->text());
        z.Port = ToU16(edtPort->text());
        z.Database = ToU16(edtDatabase->text());
        z.User = ToU16(edtAccount->text());
        z.Password = ToU16(edtPassword->text());
        config::WriteZServer(*Moon, z);
        if (IsReadOnly(file))
            failure = QStringLiteral("文件只读");
        else if (!Moon->SaveToFile(file))
            failure = QStringLiteral("无法写入文件");
    } catch (const std::exception& e) {
        failure = QString::fromLocal8Bit(e.what());
    }
    if (failure.isEmpty())
        return true;
    Prompts::Info(
        QStringLiteral("设置保存失败：%1\n%2").arg(QString::fromStdString(file.string()), failure),
        QStringLiteral("提示"), this);
    return false;
}

// A failed save keeps the dialog open, so the entries are not lost and can be saved again.
void TfmSetting::btnConfirmClick() {
    if (btnApplyClick())
        accept();
}

void TfmSetting::btnAboutBlankClick() {
    edtAddress->setText(QStringLiteral("about:blank"));
}

void TfmSetting::btnCurrentPageClick() {
    // With no current page known, the address already entered stays.
    if (!CurrentPage.isEmpty())
        edtAddress->setText(CurrentPage);
}

void TfmSetting::SpeedButton1Click() {
    // One test at a time per dialog. The flag is used on the GUI thread alone and needs no lock.
    if (testing_)
        return;
    testing_ = true;
    SpeedButton1->setEnabled(false);
    // Copied out here because widgets must not be touched from another thread. The test uses what
    // is typed, saved or not; the database name plays no part in it.
    const std::u16string host = ToU16(edtServer->text());
    const std::u16string port = ToU16(edtPort->text());
    const std::u16string user = ToU16(edtAccount->text());
    const std::u16string password = ToU16(edtPassword->text());
    // Raised before the thread starts, so RunningTests cannot miss a test that has just been
    // launched.
    ++runningTests;
    // Captures the link and not the dialog: the shared pointer keeps the mutex alive even after
    // the dialog is destroyed.
    std::thread([link = link_, host, port, user, password] {
        bool connected = false;
        try {
            // Belongs to this thread alone and is gone before the outcome is posted, so the
            // window's own connection is not involved.
            workbench::TZoom zoom;
            zoom.ServerPort = port;
            connected = zoom.Connect(host, user, password) && zoom.Connected;
        } catch (...) {
            connected = false;  // no gateway: the server cannot be reached either
        }
        {
            // Posted while the dialog cannot go; a dialog destroyed before the
            // event is delivered takes the event with it.
            std::lock_guard lock(link->mutex);
            if (TfmSetting* owner = link->owner) {
                QMetaObject::invokeMethod(
                    owner, [owner, connected] { owner->TestDone(connected); },
                    Qt::QueuedConnection);
            }
        }
        --runningTests;
    }).detach();
}

// Runs on the GUI thread. The button is freed before the message appears, and connectionTested
// goes out after ShowInfo has returned.
void TfmSetting::TestDone(bool connected) {
    testing_ = false;
    SpeedButton1->setEnabled(true);
    core::ShowInfo(connected ? u"连接成功" : u"连接服务器失败。", u"提示");
    emit connectionTested(connected);
}

}  // namespace drovi
