// An order file that holds no order (a damaged file, or another file named
// .mdb): opening, checking and uploading it each say once, in the same words,
// that the order file cannot be read, with its path, and leave it as it is.
#include <QToolButton>
#include <functional>

#include "client/drovi/dupcheck.h"
#include "commandwindow.h"
#include "folderswindow.h"
#include "platform/codepage.h"
#include "zebracatalogue.h"

namespace drovi {
namespace {

namespace fs = std::filesystem;
using testing::FolderWindow;
using testing::SpinUntil;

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

    std::unique_ptr<drovitest::ZebraCatalogue> catalogue_;
};

TEST_F(UnreadableOrderTest, OpeningCheckingAndUploadingSayOnceThatTheFileCannotBeRead) {
    TfmIndex& w = Window();
    const fs::path order = Order("已下载", "坏.mdb");
    const std::string garbage = "Standard Jet DB\nnot an order at all, whatever its name\n";
    testing::WriteFile(order, garbage);
    const QString unreadable = QStringLiteral("无法读取订单文件（文件已损坏，或不是订单文件）：") +
                               QString::fromStdString(order.string());
    struct Command {
        const char* name;
        std::function<void()> run;
    };
    const Command commands[] = {
        {"open",
         [&] {
             StringGridView& list = *w.sgList;
             FolderWindow::DoubleClick(list.viewport(), FolderWindow::CellCentre(list, 1, 1));
         }},
        {" Z39.50查重", [&] { QTest::mouseClick(w.btnCheckDul, Qt::LeftButton); }},
        {"订单上传", [&] { QTest::mouseClick(w.btnUpload, Qt::LeftButton); }},
    };
    for (const Command& c : commands) {
        SCOPED_TRACE(c.name);
        ClickTree(QStringLiteral("已下载"), QStringLiteral("Shop"));
        ClickOrder(QStringLiteral("坏.mdb"));
        prompts_.Clear();
        c.run();
        EXPECT_TRUE(
            SpinUntil([&] { return !prompts_.Texts().empty() && !w.dupcheck->Busy(); }, 20000));
        testing::Spin(100);
        EXPECT_EQ(prompts_.Texts(), std::vector<QString>{unreadable});
        EXPECT_TRUE(w.sgData->Grid().Placeholder());
        EXPECT_EQ(testing::ReadFile(order), garbage);
        EXPECT_TRUE(w.sgList->isEnabled());
    }
}

}  // namespace
}  // namespace drovi
