// Commands on an order whose file went away after the order list showed it:
// each names the missing file, shows the folder and the record grid as the
// disk has them, and leaves everything else as it was.
#include <QLabel>
#include <QToolButton>
#include <functional>
#include <map>

#include "client/drovi/dupcheck.h"
#include "client/drovi/recordgrid.h"
#include "commandwindow.h"
#include "folderswindow.h"
#include "platform/codepage.h"
#include "zebracatalogue.h"

namespace drovi {
namespace {

namespace fs = std::filesystem;
using testing::FolderWindow;
using testing::SpinUntil;

class GoneOrderTest : public testing::CommandWindowTest {
protected:
    // The base SetUp comes first because the steps after it write below folder_. The test body
    // asks for Window() only after all these files are in place.
    void SetUp() override {
        CommandWindowTest::SetUp();
        // A catalogue that answers, so that a check gets as far as the order;
        // a record server that would listen on a free port of its own.
        catalogue_ = testing::StartOneBookCatalogue(
            folder_, "[ZoomSvr]\nlisten=tcp:127.0.0.1:" +
                         std::to_string(drovitest::FreeLoopbackPort()) + "\n");
        // This category is the destination that the copy and move commands pick from their
        // submenus, so it has to be in the tree for those menu paths to be found.
        testing::WriteFile(folder_.bin() / "Tree.bin", platform::codepage::ToGbk(u"采购\r\n"));
        fs::create_directories(folder_.path() / "Main" / "采购" / "Shop");
    }

    // Row 0 holds the headings, so the search starts at 1 and a found row is always positive. An
    // unknown name gives -1, which callers must rule out before they use the row as a cell
    // position.
    int RowOf(const QString& name) {
        const TStringGridEx& list = Window().sgList->Grid();
        for (int r = 1; r < list.RowCount(); ++r) {
            if (QString::fromStdU16String(list.Cell(1, r)) == name)
                return r;
        }
        return -1;
    }

    std::vector<std::string> Shown() const {
        std::vector<std::string> texts;
        for (const QString& t : prompts_.Texts())
            texts.push_back(t.toStdString());
        return texts;
    }

    // Column 1 of each data row, top to bottom. A grid without orders still has a row for its
    // placeholder, so the Placeholder() test makes an empty list come back as an empty vector
    // instead of one bogus name.
    std::vector<std::u16string> Listed() {
        const TStringGridEx& list = Window().sgList->Grid();
        std::vector<std::u16string> names;
        for (int r = 1; r < list.RowCount() && !list.Placeholder(); ++r)
            names.push_back(list.Cell(1, r));
        return names;
    }

    // Every folder and file of the application folder, with the files' bytes.
    std::map<fs::path, std::string> Files() const {
        std::map<fs::path, std::string> files;
        // A folder gets a fixed marker as its value, so that even a new empty folder makes two
        // snapshots differ. The map sorts by path, which makes the comparison independent of the
        // order in which the directory is walked.
        for (const auto& e : fs::recursive_directory_iterator(folder_.path()))
            files[e.path()] = e.is_regular_file() ? testing::ReadFile(e.path()) : "<folder>";
        return files;
    }

    std::unique_ptr<drovitest::ZebraCatalogue> catalogue_;
};

// Runs each command through the same round: make the order, open one of the two orders in the
// grid, select the doomed one, delete its file behind the window's back, run the command, then
// compare prompts, list, grid and disk.
TEST_F(GoneOrderTest, EveryCommandNamesTheMissingFileAndShowsTheDiskAgain) {
    TfmIndex& w = Window();
    StringGridView& list = *w.sgList;
    StringGridView& grid = *w.sgData;
    testing::MakeOrder(Order("已下载", "kept.mdb"), {{u"9787111000011", u"数据库原理", u"25"}});
    const fs::path gone = Order("已下载", "gone.mdb");
    const QString missing =
        QStringLiteral("订单文件不存在：") + QString::fromStdString(gone.string());

    // The actions return void because ASSERT_TRUE needs that. A failed one leaves only the lambda,
    // and the checks of that round still run.
    struct Command {
        const char* name;
        bool gridShowsIt;  // the record grid shows the order that goes (else the other one)
        std::function<void()> run;
    };
    const std::vector<Command> commands = {
        {" Z39.50查重", true, [&] { QTest::mouseClick(w.btnCheckDul, Qt::LeftButton); }},
        {" 查重服务", false, [&] { QTest::mouseClick(w.btnServer, Qt::LeftButton); }},
        {"修改订数", true,
         [&] {
             FolderWindow::ClickCell(grid, 1, 1);
             prompts_.Queue(QMessageBox::Ok, QStringLiteral("5"));
             ASSERT_TRUE(FolderWindow::GridMenu(grid, w.mnuGrid, {"修改订数"}));
         }},
        {"删除 (record)", true,
         [&] {
             FolderWindow::ClickCell(grid, 1, 1);
             prompts_.Queue(QMessageBox::Yes);
             ASSERT_TRUE(FolderWindow::GridMenu(grid, w.mnuGrid, {"删除"}));
         }},
        {"复制到...", true,
         [&] {
             ASSERT_TRUE(FolderWindow::GridMenu(list, w.mnuLists, {"复制到...", "采购"}));
         }},
        {"转移到...", false,
         [&] {
             ASSERT_TRUE(FolderWindow::GridMenu(list, w.mnuLists, {"转移到...", "采购"}));
         }},
        {"订单上传", false, [&] { QTest::mouseClick(w.btnUpload, Qt::LeftButton); }},
    };
    for (const Command& c : commands) {
        SCOPED_TRACE(c.name);
        // The previous round deleted this file, so each round makes it anew, before the click on
        // the folder that lists it. Its two records against the single one in kept.mdb let the row
        // count tell which order the grid shows.
        testing::MakeOrder(gone, {{u"9787111000011", u"数据库原理", u"25", u"已查重"},
                                  {u"9787111000028", u"Java", u"30", u"已查重"}});
        ClickTree(QStringLiteral("已下载"), QStringLiteral("Shop"));
        const QString shown =
            c.gridShowsIt ? QStringLiteral("gone.mdb") : QStringLiteral("kept.mdb");
        ASSERT_GT(RowOf(shown), 0);
        FolderWindow::DoubleClick(list.viewport(), FolderWindow::CellCentre(list, RowOf(shown), 1));
        // Headings count as a row: two records give 3, one record gives 2.
        ASSERT_EQ(w.sgData->Grid().RowCount(), c.gridShowsIt ? 3 : 2);
        // The double click may have opened kept.mdb, so the order about to vanish is selected
        // again as the one the list commands act on.
        ClickOrder(QStringLiteral("gone.mdb"));

        ASSERT_TRUE(fs::remove(gone));
        // Taken after the removal and before the command, so the missing file itself is no
        // difference and anything the command writes is.
        const auto before = Files();
        prompts_.Clear();
        c.run();
        // Waiting for the prompt alone is not enough: a duplicate check may still be busy then,
        // and the state below would be read too early.
        EXPECT_TRUE(
            SpinUntil([&] { return !prompts_.Texts().empty() && !w.dupcheck->Busy(); }, 10000));

        // Comparing the whole list also rules out a second box or a question asked before the file
        // was missed.
        EXPECT_EQ(Shown(), std::vector<std::string>{missing.toStdString()});
        EXPECT_TRUE(prompts_.Seen().empty() ||
                    prompts_.Seen()[0].caption == QStringLiteral("提示"));
        EXPECT_EQ(Listed(), std::vector<std::u16string>{u"kept.mdb"});
        // If the grid showed the vanished order it must fall back to its placeholder and an empty
        // batch number. If it showed kept.mdb, that one record and its number must stay.
        if (c.gridShowsIt) {
            EXPECT_TRUE(w.sgData->Grid().Placeholder());
            EXPECT_EQ(w.lbSerialNum->text(), QStringLiteral("批号："));
        } else {
            EXPECT_EQ(w.sgData->Grid().RowCount(), 2);
            EXPECT_EQ(w.lbSerialNum->text(), QStringLiteral("批号：kept"));
        }
        EXPECT_EQ(Files(), before) << "a file or folder was made or changed";
        // This button is checkable, so the click of the service command could leave it pressed
        // although no service was started.
        EXPECT_FALSE(w.btnServer->isChecked());
        EXPECT_TRUE(w.sgList->isEnabled());
    }
}

}  // namespace
}  // namespace drovi
