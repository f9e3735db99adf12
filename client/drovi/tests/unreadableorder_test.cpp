// An order file that holds no order (a damaged file, or another file named
// .mdb), or one that a failing disk will not give back: opening, checking and
// uploading it each say once, in the same words, that the order file cannot
// be read, why, and its path, and leave it as it is.
#include <QToolButton>
#include <cerrno>
#include <functional>
#include <vector>

#include "client/drovi/dupcheck.h"
#include "commandwindow.h"
#include "folderswindow.h"
#include "platform/codepage.h"
#include "platform/errortext.h"
#include "platform/tests/failing_disk.h"
#include "zebracatalogue.h"

namespace drovi {
namespace {

namespace fs = std::filesystem;
using testing::FolderWindow;
using testing::SpinUntil;

// The commands that read the order of the list's first row.
struct Command {
    const char* name;
    std::function<void()> run;
};
std::vector<Command> Commands(TfmIndex& w) {
    return {
        {"open",
         [&w] {
             StringGridView& list = *w.sgList;
             FolderWindow::DoubleClick(list.viewport(), FolderWindow::CellCentre(list, 1, 1));
         }},
        {" Z39.50查重", [&w] { QTest::mouseClick(w.btnCheckDul, Qt::LeftButton); }},
        {"订单上传", [&w] { QTest::mouseClick(w.btnUpload, Qt::LeftButton); }},
    };
}

class UnreadableOrderTest : public testing::CommandWindowTest {
protected:
    void SetUp() override {
        CommandWindowTest::SetUp();
        // A catalogue that answers, so that a check gets as far as the order.
        catalogue_ = testing::StartOneBookCatalogue(folder_);
        // The order module of the build, whose upload reads the order first.
        const fs::path built(OSTREL_BUILD_APP_DIR);
        fs::copy_file(built / "Bin/libQorp.so", folder_.bin() / "libQorp.so");
        for (const auto& e : fs::directory_iterator(built)) {
            if (e.path().extension() == ".so")
                fs::create_symlink(e.path(), folder_.path() / e.path().filename());
        }
    }
    std::string ProviderLine() override { return "Shop=libQorp.so"; }

    // Opening, checking and uploading `order` (in 已下载/Shop) each say
    // `said` once, show no records and leave the order list on.
    void EachCommandSaysOnce(const fs::path& order, const QString& said) {
        TfmIndex& w = Window();
        for (const Command& c : Commands(w)) {
            SCOPED_TRACE(c.name);
            ClickTree(QStringLiteral("已下载"), QStringLiteral("Shop"));
            ClickOrder(QString::fromStdString(order.filename().string()));
            prompts_.Clear();
            c.run();
            EXPECT_TRUE(
                SpinUntil([&] { return !prompts_.Texts().empty() && !w.dupcheck->Busy(); }, 20000));
            testing::Spin(100);
            EXPECT_EQ(prompts_.Texts(), std::vector<QString>{said});
            EXPECT_TRUE(w.sgData->Grid().Placeholder());
            EXPECT_TRUE(w.sgList->isEnabled());
        }
    }

    std::unique_ptr<drovitest::ZebraCatalogue> catalogue_;
};

TEST_F(UnreadableOrderTest, OpeningCheckingAndUploadingSayOnceThatTheFileCannotBeRead) {
    Window();
    const fs::path order = Order("已下载", "坏.mdb");
    const std::string garbage = "Standard Jet DB\nnot an order at all, whatever its name\n";
    testing::WriteFile(order, garbage);
    const QString unreadable = QStringLiteral("无法读取订单文件（文件已损坏，或不是订单文件）：") +
                               QString::fromStdString(order.string());
    EachCommandSaysOnce(order, unreadable);
    EXPECT_EQ(testing::ReadFile(order), garbage);
}

// An order on a disk that fails on read (the block layer's EIO, as bad
// sectors give): each command names the system's reason, not a damaged file,
// and leaves the order as it is.
TEST_F(UnreadableOrderTest, AnOrderOnAFailingDiskIsNamedWithTheSystemsReason) {
    Window();
    const fs::path order = Order("已下载", "坏盘.mdb");
    platform::testing::FailingDisk disk(folder_.root() / "disk.img", order.parent_path(),
                                        size_t{8} << 20);
    if (!disk.Ready())
        GTEST_SKIP() << disk.Why();
    testing::MakeOrder(order, {{u"9787111000011", u"数据库原理", u"25"}});
    ASSERT_TRUE(disk.Fail(order)) << disk.Why();
    const QString unreadable = QStringLiteral("无法读取订单文件（%1）：%2")
                                   .arg(QString::fromStdString(platform::errortext::UserText(EIO)),
                                        QString::fromStdString(order.string()));
    EachCommandSaysOnce(order, unreadable);
    EXPECT_TRUE(fs::exists(order));
}

}  // namespace
}  // namespace drovi
