// The order-folder tree, the order list and their menus, driven as a user
// would: clicks and right clicks on the tree, menu items, the order list's
// rows and its popup menu.
#include "client/drovi/orderfolders.h"
#include "client/drovi/inputbox.h"
#include "client/drovi/statusline.h"

#include <gtest/gtest.h>

#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <iostream>
#include <optional>

#include "folderswindow.h"
#include "platform/errortext.h"
#include "platform/tests/small_disk.h"

namespace drovi {
namespace {

namespace fs = std::filesystem;
using testing::FolderWindow;
using testing::Gbk;
using testing::ReadFile;
using testing::WindowFiles;
using testing::WriteFile;

// ---- rules without a window ------------------------------------------------

TEST(OrderFolderRules, MenuItemsByNodeKind) {
    struct Case {
        TreeNodeKind kind;
        const char16_t* parent;
        TreeMenuVisibility visible;
        std::optional<bool> deleteProviderEnabled;
    };
    const Case cases[] = {
        {TreeNodeKind::kRoot, u"", {true, false, false}, std::nullopt},
        {TreeNodeKind::kCategory, u"", {true, true, false}, std::nullopt},
        {TreeNodeKind::kOrderFolder, u"已下载", {false, false, true}, false},
        {TreeNodeKind::kOrderFolder, u"已报订", {false, false, true}, false},
        {TreeNodeKind::kOrderFolder, u"教材", {false, false, true}, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TreeMenuVisibilityFor(c.kind), c.visible) << static_cast<int>(c.kind);
        EXPECT_EQ(DeleteProviderEnabled(c.kind, c.parent), c.deleteProviderEnabled)
            << static_cast<int>(c.kind);
    }
    EXPECT_EQ(NodeKindAtDepth(0), TreeNodeKind::kRoot);
    EXPECT_EQ(NodeKindAtDepth(2), TreeNodeKind::kOrderFolder);
    EXPECT_EQ(NodeKindAtDepth(3), TreeNodeKind::kNone);
}

TEST(OrderFolderRules, CategoryNamesMustBeFolderNamesTheCodePageHolds) {
    for (const char16_t* good : {u"教材", u"2024 采购", u"已查重", u"a.b"})
        EXPECT_TRUE(IsUsableCategoryName(good)) << platform::codepage::ToUtf8(good);
    for (const char16_t* bad : {u"", u".", u"..", u"../x", u"a/b", u"a\\b", u"a:b", u"a?", u"x\x01",
                                u"尾.", u"尾 ", u"표", u"\U0001F600"})
        EXPECT_FALSE(IsUsableCategoryName(bad)) << platform::codepage::ToUtf8(bad);
    // A folder name holds 255 bytes: 85 Chinese characters in UTF-8, not 86.
    EXPECT_TRUE(IsUsableCategoryName(std::u16string(85, u'长')));
    EXPECT_FALSE(IsUsableCategoryName(std::u16string(86, u'长')));
}

TEST(OrderFolderRules, CategoryListIsWrittenInTheSystemCodePageWithCrLf) {
    testing::TempAppFolder folder(false);
    const fs::path file = folder.bin() / "Tree.bin";
    const std::vector<std::u16string> lines = {u"教材", u"", u"期刊"};
    ASSERT_FALSE(WriteLineFile(file, lines));
    EXPECT_EQ(ReadFile(file), Gbk("教材\r\n\r\n期刊\r\n"));
}

// ---- the tree ----------------------------------------------------------------

struct NodeView {
    QString text;
    int state;
    std::vector<QString> children;
    bool operator==(const NodeView&) const = default;
};

std::vector<NodeView> Categories(QTreeWidget& tree) {
    std::vector<NodeView> out;
    QTreeWidgetItem* root = tree.topLevelItem(0);
    for (int i = 0; i < root->childCount(); ++i) {
        QTreeWidgetItem* c = root->child(i);
        NodeView v{c->text(0), c->data(0, OrderFolders::kStateRole).toInt(), {}};
        for (int j = 0; j < c->childCount(); ++j)
            v.children.push_back(c->child(j)->text(0));
        out.push_back(v);
    }
    return out;
}

std::vector<QString> Captions(QMenu* menu) {
    std::vector<QString> out;
    for (QAction* a : menu->actions())
        out.push_back(a->text());
    return out;
}

TEST(OrderFolderTree, BuiltFromTheProviderAndCategoryLists) {
    FolderWindow w({"新华=libXinhua.so\r\nQorp=libQorp.so\r\n",
                    "教材\r\n已查重\r\n待定\r\n",
                    {"教材/其他", "教材/新华", "已查重/新华"}});
    QTreeWidget& tree = w.Tree();
    ASSERT_EQ(tree.topLevelItemCount(), 1);
    QTreeWidgetItem* root = tree.topLevelItem(0);
    EXPECT_EQ(root->text(0), QStringLiteral("Ostrel采访系统"));
    EXPECT_EQ(root->data(0, OrderFolders::kStateRole).toInt(), 0);
    EXPECT_TRUE(root->isExpanded());
    // Every category shows one node per provider, whether its folder is on
    // disk or not; a user category also shows the other folders it holds.
    const std::vector<NodeView> expected = {
        {"已下载", 1, {"新华", "Qorp"}},
        {"已查重", 2, {"新华", "Qorp"}},
        {"已报订", 3, {"新华", "Qorp"}},
        {"教材", 4, {"新华", "Qorp", "其他"}},
        // A user category named like a fixed one (an old Tree.bin) is shown too.
        {"已查重", 4, {"新华", "Qorp"}},
        {"待定", 4, {"新华", "Qorp"}},
    };
    EXPECT_EQ(Categories(tree), expected);
    for (int i = 0; i < root->childCount(); ++i)
        EXPECT_FALSE(root->child(i)->isExpanded()) << i;
    const std::vector<QString> users = {"教材", "已查重", "待定"};
    EXPECT_EQ(Captions(w.folders().nuiCopyTo), users);
    EXPECT_EQ(Captions(w.folders().nuiMoveTo), users);

    // Clicking a user category whose folder is missing does not make it.
    w.ClickNode(w.Node({"待定"}));
    EXPECT_FALSE(fs::exists(w.Main() / "待定"));
    // Clicking a provider makes its folders and lists them, in a fixed
    // category and in a user category alike.
    for (const auto& [category, provider] :
         {std::pair{"已报订", "Qorp"}, std::pair{"待定", "Qorp"}}) {
        QTreeWidgetItem* node = w.Node({category, provider});
        ASSERT_NE(node, nullptr) << category;
        w.ClickNode(node);
        EXPECT_TRUE(fs::is_directory(w.Main() / category / provider)) << category;
        EXPECT_EQ(w.window->SelCategory, QString::fromUtf8(category));
        EXPECT_EQ(w.window->SelProvider, QString::fromUtf8(provider));
    }

    // The next start shows the same tree, whichever folders were made meanwhile.
    w.window.reset();
    w.window = std::make_unique<TfmIndex>();
    w.window->show();
    EXPECT_EQ(Categories(w.Tree()), expected);
}

TEST(OrderFolderTree, EmptyProviderListLeavesFixedCategoriesWithoutChildren) {
    FolderWindow w({"", "", {}});
    for (const NodeView& v : Categories(w.Tree()))
        EXPECT_TRUE(v.children.empty()) << v.text.toStdString();
    EXPECT_EQ(Categories(w.Tree()).size(), 3u);
}

TEST(OrderFolderTree, MenuItemsFollowTheNodeUnderTheMouse) {
    FolderWindow w({"新华=libXinhua.so\r\n", "教材\r\n已查重\r\n", {"教材/新华", "已查重/新华"}});
    // A hidden item is also disabled; the enabled state counts where "删除供应商" shows.
    struct Case {
        bool newCategory, deleteCategory, deleteProvider, deleteProviderEnabled;
    };
    QTreeWidgetItem* root = w.Tree().topLevelItem(0);
    const std::vector<std::pair<QTreeWidgetItem*, Case>> cases = {
        {root, {true, false, false, true}},
        {w.Node({"已下载"}), {true, true, false, true}},
        {w.Node({"已下载", "新华"}), {false, false, true, false}},
        {w.Node({"教材"}), {true, true, false, false}},
        {w.Node({"教材", "新华"}), {false, false, true, true}},
    };
    for (const auto& [node, c] : cases) {
        bool seen = false;
        w.TreeMenu(node, {}, [&](QMenu&) {
            OrderFolders& f = w.folders();
            EXPECT_EQ(f.nuiNewClass->isVisible(), c.newCategory) << node->text(0).toStdString();
            EXPECT_EQ(f.nuiDeleteOperation->isVisible(), c.deleteCategory);
            EXPECT_EQ(f.nuiDeleteProvider->isVisible(), c.deleteProvider);
            if (c.deleteProvider)
                EXPECT_EQ(f.nuiDeleteProvider->isEnabled(), c.deleteProviderEnabled)
                    << node->text(0).toStdString();
            seen = true;
        });
        EXPECT_TRUE(seen);
        EXPECT_EQ(w.Tree().currentItem(), node);
    }
    // The user category named like a fixed one: its folders are the fixed
    // category's own, which "删除供应商" never deletes.
    QTreeWidgetItem* second = w.Tree().topLevelItem(0)->child(4);
    ASSERT_EQ(second->data(0, OrderFolders::kStateRole).toInt(), 4);
    w.TreeMenu(second->child(0), {}, [&](QMenu&) {
        EXPECT_TRUE(w.folders().nuiDeleteProvider->isVisible());
        EXPECT_FALSE(w.folders().nuiDeleteProvider->isEnabled());
    });
    // An empty part of the tree leaves the items as they were.
    w.TreeMenu(nullptr, {}, [&](QMenu&) {
        EXPECT_FALSE(w.folders().nuiNewClass->isVisible());
        EXPECT_TRUE(w.folders().nuiDeleteProvider->isVisible());
    });
    // "展开" expands the selected node.
    w.TreeMenu(w.Node({"教材"}), {"展开"});
    EXPECT_TRUE(w.Node({"教材"})->isExpanded());
}

TEST(OrderFolderTree, CategoriesAreCreatedDeletedAndCreatedAgain) {
    FolderWindow w({"新华=libXinhua.so\r\nQorp=libQorp.so\r\n", "教材\r\n", {}});
    const fs::path treeFile = w.folder.bin() / "Tree.bin";

    // Cancelled: nothing changes.
    w.TreeMenu(w.Tree().topLevelItem(0), {"新建业务类别"});
    EXPECT_EQ(ReadFile(treeFile), Gbk("教材\r\n"));

    w.prompts.Queue(QMessageBox::Ok, QStringLiteral("采购"));
    ASSERT_TRUE(w.TreeMenu(w.Tree().topLevelItem(0), {"新建业务类别"}));
    EXPECT_EQ(ReadFile(treeFile), Gbk("教材\r\n采购\r\n"));
    EXPECT_TRUE(fs::is_directory(w.Main() / "采购" / "新华"));
    EXPECT_TRUE(fs::is_directory(w.Main() / "采购" / "Qorp"));
    ASSERT_NE(w.Node({"采购", "Qorp"}), nullptr);
    EXPECT_EQ(w.prompts.Seen().front().caption, QStringLiteral("请输入"));

    // A name that cannot be a folder name is refused with a box and nothing
    // is written: among them one longer than a folder name may be (258 bytes).
    std::string tooLong;
    for (int i = 0; i < 86; ++i)
        tooLong += "长";
    for (const std::string& bad : {std::string("../外"), std::string("a/b"), std::string(".."),
                                   std::string("\xF0\x9F\x98\x80"), tooLong}) {
        w.prompts.Clear();
        w.prompts.Queue(QMessageBox::Ok, QString::fromStdString(bad));
        w.TreeMenu(w.Node({"教材"}), {"新建业务类别"});
        // The input box, the box that says why, the input box again (cancelled).
        EXPECT_EQ(w.Shown().size(), 3u) << bad;
        EXPECT_EQ(ReadFile(treeFile), Gbk("教材\r\n采购\r\n")) << bad;
        EXPECT_EQ(w.Node({bad.c_str()}), nullptr) << bad;
    }
    EXPECT_FALSE(fs::exists(w.folder.path() / "外"));
    EXPECT_FALSE(fs::exists(w.Main() / "a"));

    // Deleting keeps the folder and its orders; the same name brings them back.
    WriteFile(w.Main() / "采购" / "新华" / "旧单.mdb", "x");
    ASSERT_TRUE(w.TreeMenu(w.Node({"采购"}), {"删除业务类别"}));
    EXPECT_EQ(ReadFile(treeFile), Gbk("教材\r\n"));
    EXPECT_EQ(w.Node({"采购"}), nullptr);
    EXPECT_TRUE(fs::exists(w.Main() / "采购" / "新华" / "旧单.mdb"));
    w.prompts.Queue(QMessageBox::Ok, QStringLiteral("采购"));
    ASSERT_TRUE(w.TreeMenu(w.Tree().topLevelItem(0), {"新建业务类别"}));
    w.ClickNode(w.Node({"采购", "新华"}));
    EXPECT_EQ(w.List().Cell(1, 1), u"旧单.mdb");

    // A fixed category's node removes nothing.
    ASSERT_TRUE(w.TreeMenu(w.Node({"已下载"}), {"删除业务类别"}));
    EXPECT_EQ(ReadFile(treeFile), Gbk("教材\r\n采购\r\n"));

    // A list that cannot be saved says why in Chinese.
    fs::remove(treeFile);
    fs::create_directory(treeFile);
    w.prompts.Clear();
    w.prompts.Queue(QMessageBox::Ok, QStringLiteral("期刊"));
    ASSERT_TRUE(w.TreeMenu(w.Tree().topLevelItem(0), {"新建业务类别"}));
    EXPECT_EQ(w.prompts.Texts().back(), QStringLiteral("保存业务类别失败：是一个目录"));
}

// Answers the real modal windows as they come up, one step each, in order,
// and notes what each showed: an input box's text, a message box's text.
class ModalSteps {
public:
    using Step = std::function<void(QWidget&)>;
    explicit ModalSteps(std::vector<Step> steps) : steps_(std::move(steps)) {
        timer_.setInterval(10);
        QObject::connect(&timer_, &QTimer::timeout, [this] { Look(); });
        timer_.start();
    }
    std::vector<QString> shown;

private:
    void Look() {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || !modal->isVisible() || modal == last_ || shown.size() == steps_.size())
            return;
        last_ = modal;
        if (auto* box = qobject_cast<QMessageBox*>(modal))
            shown.push_back(box->text());
        else if (auto* input = qobject_cast<TfmInputBox*>(modal))
            shown.push_back(input->edtInput->text());
        else
            shown.push_back(modal->metaObject()->className());
        steps_[shown.size() - 1](*modal);
    }

    std::vector<Step> steps_;
    QTimer timer_;
    QPointer<QWidget> last_;
};

// A business category may not take the name of a system folder, blanks at
// either end aside: the real input box is answered with a hint and comes back
// with what was typed, to be put right or cancelled.
TEST(OrderFolderTree, ASystemFoldersNameIsRefusedAndTheInputBoxComesBackWithIt) {
    FolderWindow w({"新华=libXinhua.so\r\n", "教材\r\n", {}, {}});
    const fs::path treeFile = w.folder.bin() / "Tree.bin";
    struct Restore {
        PromptAnswerer answerer;
        ~Restore() { Prompts::SetAnswerer(answerer); }
    } restore{Prompts::SetAnswerer(nullptr)};
    const auto type = [](const QString& text) {
        return [text](QWidget& modal) {
            auto& input = static_cast<TfmInputBox&>(modal);
            // Chinese is typed through an input method, which commits it.
            input.edtInput->selectAll();
            QInputMethodEvent commit;
            commit.setCommitString(text);
            QApplication::sendEvent(input.edtInput, &commit);
            QTest::mouseClick(input.btnConfirm, Qt::LeftButton);
        };
    };
    const ModalSteps::Step ok = [](QWidget& box) { QTest::keyClick(&box, Qt::Key_Return); };
    const ModalSteps::Step cancel = [](QWidget& modal) {
        QTest::mouseClick(static_cast<TfmInputBox&>(modal).btnCancel, Qt::LeftButton);
    };
    const auto hint = [](const char* name) {
        return QStringLiteral("“%1”是系统文件夹的名称，不能用作业务类别名称，请换一个名称。")
            .arg(QString::fromUtf8(name));
    };
    struct Case {
        const char* typed;
        const char* named;  // as the hint names it
    };
    const Case cases[] = {
        {"已下载", "已下载"},  {"已查重", "已查重"},   {"已报订", "已报订"},
        {" 已报订", "已报订"}, {"已报订  ", "已报订"}, {"\u3000已查重\u3000", "已查重"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        const QString typed = QString::fromUtf8(c.typed);
        ModalSteps steps({type(typed), ok, cancel});
        ASSERT_TRUE(w.TreeMenu(w.Tree().topLevelItem(0), {"新建业务类别"}));
        EXPECT_EQ(steps.shown, (std::vector<QString>{"", hint(c.named), typed}));
        EXPECT_EQ(ReadFile(treeFile), Gbk("教材\r\n"));
        EXPECT_EQ(w.Tree().topLevelItem(0)->childCount(), 4);
    }
    // Put right in the box that came back, the name is taken.
    ModalSteps steps({type("已报订"), ok, type("报订前")});
    ASSERT_TRUE(w.TreeMenu(w.Tree().topLevelItem(0), {"新建业务类别"}));
    EXPECT_EQ(steps.shown, (std::vector<QString>{"", hint("已报订"), "已报订"}));
    EXPECT_EQ(ReadFile(treeFile), Gbk("教材\r\n报订前\r\n"));
    EXPECT_TRUE(fs::is_directory(w.Main() / "报订前" / "新华"));
}

TEST(OrderFolderTree, DeletingAFolderOfAUserCategoryAsksFirst) {
    FolderWindow w({"新华=libXinhua.so\r\n", "教材\r\n", {"教材/新华"}});
    WriteFile(w.Main() / "教材" / "新华" / "a.mdb", "x");
    w.window->folders->BuildTree();

    ASSERT_TRUE(w.TreeMenu(w.Node({"教材", "新华"}), {"删除供应商"}));
    ASSERT_EQ(w.prompts.Seen().size(), 1u);
    EXPECT_EQ(w.prompts.Seen()[0].text, QStringLiteral("确定删除选定的供应商吗？"));
    EXPECT_EQ(w.prompts.Seen()[0].caption, QStringLiteral("确认"));
    EXPECT_EQ(w.prompts.Seen()[0].kind, PromptKind::Question);
    EXPECT_TRUE(fs::exists(w.Main() / "教材" / "新华" / "a.mdb"));

    // The folder goes with its orders. A provider's node stays, as every
    // provider's does; the node of another folder goes with it.
    WriteFile(w.Main() / "教材" / "其他" / "b.mdb", "x");
    w.window->folders->BuildTree();
    for (const char* folder : {"新华", "其他"}) {
        w.prompts.Queue(QMessageBox::Yes);
        ASSERT_TRUE(w.TreeMenu(w.Node({"教材", folder}), {"删除供应商"}));
        EXPECT_FALSE(fs::exists(w.Main() / "教材" / folder)) << folder;
    }
    EXPECT_NE(w.Node({"教材", "新华"}), nullptr);
    EXPECT_EQ(w.Node({"教材", "其他"}), nullptr);
}

// ---- the order list and the order commands -----------------------------------------

class OrderCommands : public ::testing::Test {
protected:
    OrderCommands()
        : w({"新华=libXinhua.so\r\n", "教材\r\n后建\r\n", {"教材/新华", "后建", "已下载/新华"}}) {
        for (const char* f : {"a.mdb", "b.mdb", "c.mdb", "notes.txt"})
            WriteFile(Order(f), f);
        w.ClickNode(w.Node({"已下载", "新华"}));
    }
    fs::path Order(const char* name) { return w.Main() / "已下载" / "新华" / name; }
    bool ListMenu(const QStringList& path) {
        return w.GridMenu(*w.window->sgList, w.window->mnuLists, path);
    }
    std::vector<std::u16string> ListedNames() {
        std::vector<std::u16string> names;
        for (int r = 1; r < w.List().RowCount() && !w.List().Placeholder(); ++r)
            names.push_back(w.List().Cell(1, r));
        return names;
    }

    FolderWindow w;
};

TEST_F(OrderCommands, ListShowsTheOrderFilesOfTheClickedFolder) {
    TStringGridEx& list = w.List();
    EXPECT_EQ(ListedNames(), (std::vector<std::u16string>{u"a.mdb", u"b.mdb", u"c.mdb"}));
    EXPECT_EQ(list.Cell(2, 1), u"100%");
    EXPECT_EQ(list.Cell(3, 1), u"0000-00-00 00:00:00");
    const std::vector<std::u16string> titles = {u"", u"订单编号", u"下载进度", u"开始时间"};
    EXPECT_EQ(list.Titles(), titles);
    EXPECT_EQ(list.ColWidth(1), 300);
    EXPECT_EQ(list.ColInfo(3).Align, 2);
    EXPECT_EQ(Captions(w.window->mnuLists).size(), 7u);

    // A click on a category leaves the list as it was.
    w.ClickNode(w.Node({"教材"}));
    EXPECT_EQ(ListedNames().size(), 3u);
}

TEST_F(OrderCommands, CopyFailsWhenTheTargetExists) {
    FolderWindow::ClickCell(*w.window->sgList, 1, 1);
    ASSERT_TRUE(ListMenu({"复制到...", "教材"}));
    EXPECT_EQ(ReadFile(w.Main() / "教材" / "新华" / "a.mdb"), "a.mdb");
    EXPECT_TRUE(fs::exists(Order("a.mdb")));
    EXPECT_TRUE(w.Shown().empty());

    WriteFile(w.Main() / "教材" / "新华" / "b.mdb", "older");
    FolderWindow::ClickCell(*w.window->sgList, 2, 1);
    ASSERT_TRUE(ListMenu({"复制到...", "教材"}));
    EXPECT_EQ(w.Shown(), (std::vector<QString>{"复制失败，可能目标文件已经存在。"}));
    EXPECT_EQ(w.prompts.Seen()[0].caption, QStringLiteral("提示"));
    EXPECT_EQ(ReadFile(w.Main() / "教材" / "新华" / "b.mdb"), "older");
}

// A copy or a move into a category that lacks the provider's folder makes
// it, as creating the category makes one per provider, and the tree then
// shows it; an order of the same name there is still never replaced.
TEST_F(OrderCommands, CopyAndMoveMakeTheProviderFolderTheCategoryLacks) {
    struct Case {
        const char* name;
        std::function<void()> lose;  // takes the folder away
        const char* category;
    };
    const Case cases[] = {
        {"deleted from the tree",
         [&] {
             w.prompts.Queue(QMessageBox::Yes);
             ASSERT_TRUE(w.TreeMenu(w.Node({"教材", "新华"}), {"删除供应商"}));
             w.ClickNode(w.Node({"已下载", "新华"}));
         },
         "教材"},
        {"deleted behind the tree's back",
         [&] { ASSERT_TRUE(fs::remove_all(w.Main() / "教材" / "新华") > 0); }, "教材"},
        {"never made: the category is older than the provider", [] {}, "后建"},
    };
    struct Command {
        const char* menu;
        bool move;
        QString targetExists;
    };
    const Command commands[] = {
        {"复制到...", false, QStringLiteral("复制失败，可能目标文件已经存在。")},
        {"转移到...", true, QStringLiteral("转移文件失败，可能目标文件已经存在。")},
    };
    for (const Command& command : commands) {
        for (const Case& c : cases) {
            SCOPED_TRACE(command.menu);
            SCOPED_TRACE(c.name);
            const fs::path folder = w.Main() / c.category / "新华";
            fs::remove_all(folder);
            w.window->folders->BuildTree();
            for (const char* f : {"a.mdb", "b.mdb"})
                WriteFile(Order(f), f);
            w.ClickNode(w.Node({"已下载", "新华"}));
            if (fs::exists(folder.parent_path() / "新华"))
                c.lose();
            ASSERT_FALSE(fs::exists(folder));
            w.prompts.Clear();
            FolderWindow::ClickCell(*w.window->sgList, 1, 1);
            ASSERT_TRUE(ListMenu({command.menu, c.category}));
            EXPECT_TRUE(w.Shown().empty()) << w.Shown().front().toStdString();
            EXPECT_EQ(ReadFile(folder / "a.mdb"), "a.mdb");
            EXPECT_EQ(fs::exists(Order("a.mdb")), !command.move);
            EXPECT_NE(w.Node({c.category, "新华"}), nullptr) << "the tree does not show the folder";
            EXPECT_EQ(w.Tree().currentItem(), w.Node({"已下载", "新华"}));
            EXPECT_EQ(ListedNames().front(), command.move ? u"b.mdb" : u"a.mdb");

            WriteFile(folder / "b.mdb", "older");
            w.prompts.Clear();
            FolderWindow::ClickCell(*w.window->sgList, command.move ? 1 : 2, 1);
            ASSERT_TRUE(ListMenu({command.menu, c.category}));
            EXPECT_EQ(w.Shown(), (std::vector<QString>{command.targetExists}));
            EXPECT_EQ(ReadFile(folder / "b.mdb"), "older");
            EXPECT_EQ(ReadFile(Order("b.mdb")), "b.mdb");
        }

        // A folder that cannot be made is named, with the reason.
        const fs::path blocked = w.Main() / "后建" / "新华";
        fs::remove_all(blocked);
        WriteFile(blocked, "not a folder");
        w.prompts.Clear();
        FolderWindow::ClickCell(*w.window->sgList, 1, 1);
        ASSERT_TRUE(ListMenu({command.menu, "后建"}));
        ASSERT_EQ(w.Shown().size(), 1u);
        const QString failed = command.move ? QStringLiteral("转移文件失败：无法建立文件夹 ")
                                            : QStringLiteral("复制失败：无法建立文件夹 ");
        EXPECT_TRUE(w.Shown()[0].startsWith(failed + QString::fromStdString(blocked.string())))
            << w.Shown()[0].toStdString();
        EXPECT_EQ(ReadFile(blocked), "not a folder");
        EXPECT_TRUE(fs::exists(Order("b.mdb")));
        fs::remove(blocked);
    }
}

TEST_F(OrderCommands, MoveNeverReplaces) {
    FolderWindow::ClickCell(*w.window->sgList, 2, 1);
    ASSERT_TRUE(ListMenu({"转移到...", "教材"}));
    EXPECT_EQ(ReadFile(w.Main() / "教材" / "新华" / "b.mdb"), "b.mdb");
    EXPECT_FALSE(fs::exists(Order("b.mdb")));
    EXPECT_EQ(ListedNames(), (std::vector<std::u16string>{u"a.mdb", u"c.mdb"}));

    WriteFile(w.Main() / "教材" / "新华" / "a.mdb", "older");
    FolderWindow::ClickCell(*w.window->sgList, 1, 1);
    ASSERT_TRUE(ListMenu({"转移到...", "教材"}));
    EXPECT_EQ(w.Shown(), (std::vector<QString>{"转移文件失败，可能目标文件已经存在。"}));
    EXPECT_EQ(ReadFile(w.Main() / "教材" / "新华" / "a.mdb"), "older");
    EXPECT_TRUE(fs::exists(Order("a.mdb")));
    EXPECT_TRUE(fs::exists(Order("c.mdb")));
}

// A copy or a move that the disk refuses says why, and leaves the order where
// it was; only a target that exists is met with "可能目标文件已经存在".
TEST(OrderCommandsOnADisk, ACopyOrMoveTheDiskRefusesNamesTheCause) {
    FolderWindow w({"新华=libXinhua.so\r\n", "教材\r\n", {}, {}});
    // Another user may pass through the test's folders to the disk.
    fs::permissions(w.folder.root(), fs::perms::group_exec | fs::perms::others_exec,
                    fs::perm_options::add);
    platform::testing::SmallDisk disk(w.Main(), 256 * 1024);
    if (!disk.Mounted())
        GTEST_SKIP() << disk.Why();
    const fs::path from = w.Main() / "已下载" / "新华";
    const fs::path target = w.Main() / "教材" / "新华";
    fs::create_directories(target);
    const std::string order(64 * 1024, 'o');
    const auto cause = [](int e) {
        return QString::fromStdString(platform::errortext::UserText(e));
    };
    // The folders are root's, 0755: another user may not write there.
    std::optional<platform::testing::Unprivileged> nobody;
    for (const bool move : {false, true}) {
        for (const platform::testing::Refusal& c : platform::testing::RefusalsOf(disk, &nobody)) {
            SCOPED_TRACE(move ? "move" : "copy");
            SCOPED_TRACE(c.name);
            // Renaming takes no room: a move on a full disk is done.
            const QString shown =
                !move ? QStringLiteral("复制失败：%1。订单未复制。").arg(cause(c.cause))
                : c.cause == ENOSPC
                    ? QString()
                    : QStringLiteral("转移文件失败：%1。订单仍在原处。").arg(cause(c.cause));
            WriteFile(from / "a.mdb", order);
            w.window->folders->BuildTree();
            w.ClickNode(w.Node({"已下载", "新华"}));
            FolderWindow::ClickCell(*w.window->sgList, 1, 1);
            w.prompts.Clear();
            c.refuse();
            const char* menu = move ? "转移到..." : "复制到...";
            ASSERT_TRUE(w.GridMenu(*w.window->sgList, w.window->mnuLists, {menu, "教材"}));
            c.allow();
            EXPECT_EQ(w.Shown(),
                      shown.isEmpty() ? std::vector<QString>{} : std::vector<QString>{shown});
            EXPECT_EQ(fs::exists(from / "a.mdb"), !(move && shown.isEmpty()));
            EXPECT_EQ(fs::exists(target / "a.mdb"), shown.isEmpty());
            std::vector<std::string> left;
            for (const auto& e : fs::directory_iterator(target))
                left.push_back(e.path().filename().string());
            EXPECT_EQ(left, shown.isEmpty() ? std::vector<std::string>{"a.mdb"}
                                            : std::vector<std::string>{})
                << "a temporary file stayed";
            fs::remove(target / "a.mdb");
        }
    }
}

// 转移到... from a disk that will not let the order go, into a category on
// another disk: the order is copied across, the original cannot be deleted,
// and the copy is removed again, so the order is where it was and nowhere
// else. When the copy cannot be removed either, the box names both files and
// which one to delete.
TEST(OrderCommandsOnADisk, AMoveWhoseOriginalStaysLeavesNoCopyBehind) {
    FolderWindow w({"新华=libXinhua.so\r\n", "教材\r\n", {}, {}});
    fs::permissions(w.folder.root(), fs::perms::others_exec, fs::perm_options::add);
    const fs::path from = w.Main() / "已下载" / "新华";
    const fs::path target = w.Main() / "教材" / "新华";
    platform::testing::SmallDisk source(from, 256 * 1024);
    platform::testing::SmallDisk other(target, 256 * 1024);
    if (!source.Mounted() || !other.Mounted())
        GTEST_SKIP() << source.Why();
    ::chmod(target.c_str(), 0777);  // another user may put the copy there
    const auto cause = [](int e) {
        return QString::fromStdString(platform::errortext::UserText(e));
    };
    const QString original = QString::fromStdString((from / "a.mdb").string());
    const QString copy = QString::fromStdString((target / "a.mdb").string());
    std::optional<platform::testing::Unprivileged> user;
    std::optional<platform::testing::ReadOnlyWhenOpened> copyRefused;
    struct Case {
        const char* name;
        std::function<void()> refuse;
        std::function<void()> allow;
        QString shown;
        bool copyStays;
    };
    const Case cases[] = {
        {"a read-only disk", [&] { source.ReadOnly(true); }, [&] { source.ReadOnly(false); },
         QStringLiteral("转移文件失败：%1。订单仍在原处。").arg(cause(EROFS)), false},
        // The source disk's folder is root's, 0755.
        {"a folder another user may not change", [&] { user.emplace(); }, [&] { user.reset(); },
         QStringLiteral("转移文件失败：%1。订单仍在原处。").arg(cause(EACCES)), false},
        // The other disk turns read-only as soon as the copy is read back.
        {"a copy that cannot be removed either",
         [&] {
             source.ReadOnly(true);
             copyRefused.emplace(other, target / "a.mdb");
         },
         [&] {
             copyRefused.reset();
             source.ReadOnly(false);
             other.ReadOnly(false);
         },
         QStringLiteral("转移文件失败：原订单无法删除（%1），复制出的订单也无法删除（%1）。"
                        "订单现在在两处：\n原订单：%2\n复制出的订单：%3\n"
                        "请删除复制出的订单 %3，以免重复订购。")
             .arg(cause(EROFS), original, copy),
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(from / "a.mdb", "the order");
        w.window->folders->BuildTree();
        w.ClickNode(w.Node({"已下载", "新华"}));
        FolderWindow::ClickCell(*w.window->sgList, 1, 1);
        w.prompts.Clear();
        c.refuse();
        if (copyRefused && !copyRefused->Watching()) {
            std::cout << c.name << " not tried: " << copyRefused->Why() << "\n";
            c.allow();
            continue;
        }
        ASSERT_TRUE(w.GridMenu(*w.window->sgList, w.window->mnuLists, {"转移到...", "教材"}));
        c.allow();
        EXPECT_EQ(w.Shown(), std::vector<QString>{c.shown});
        EXPECT_EQ(ReadFile(from / "a.mdb"), "the order");
        std::vector<std::string> copied;
        for (const auto& e : fs::directory_iterator(target))
            copied.push_back(e.path().filename().string());
        EXPECT_EQ(copied,
                  c.copyStays ? std::vector<std::string>{"a.mdb"} : std::vector<std::string>{});
        fs::remove(target / "a.mdb");
    }
}

TEST_F(OrderCommands, AStatusTextNamingAnOrderSaysWhereItWentOrThatItIsGone) {
    struct Case {
        const char* name;
        int row;
        QStringList menu;
        bool yes;      // the question answered 是
        QString text;  // what the status bar says then
    };
    const QString b = QString::fromStdString(Order("b.mdb").string());
    const Case cases[] = {
        {"moved",
         2,
         {"转移到...", "教材"},
         false,
         QStringLiteral("订单已移至：") +
             QString::fromStdString((w.Main() / "教材" / "新华" / "b.mdb").string())},
        {"deleted", 2, {"删除"}, true, QStringLiteral("订单文件已不在原处：") + b},
        // A copy leaves the order where it was.
        {"copied", 2, {"复制到...", "后建"}, false, QStringLiteral("订单已保存至：") + b},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(Order("b.mdb"), "b.mdb");
        w.ClickNode(w.Node({"已下载", "新华"}));
        w.window->status->Show(QStringLiteral("订单已保存至：") + b, b);
        FolderWindow::ClickCell(*w.window->sgList, c.row, 1);
        if (c.yes)
            w.prompts.Queue(QMessageBox::Yes);
        ASSERT_TRUE(ListMenu(c.menu));
        EXPECT_EQ(w.window->barStatusPanel1->text(), c.text);
    }
}

TEST_F(OrderCommands, DeleteAddressesOnlyTheCurrentRow) {
    FolderWindow::ClickCell(*w.window->sgList, 1, 1);
    FolderWindow::ClickCell(*w.window->sgList, 3, 1, Qt::ControlModifier);
    FolderWindow::ClickCell(*w.window->sgList, 2, 1, Qt::ControlModifier);
    ASSERT_EQ(w.List().Row(), 2);
    ASSERT_EQ(w.List().TickedCount(), 3);

    ASSERT_TRUE(ListMenu({"删除"}));  // answered No
    EXPECT_TRUE(fs::exists(Order("b.mdb")));
    w.prompts.Clear();
    w.prompts.Queue(QMessageBox::Yes);
    ASSERT_TRUE(ListMenu({"删除"}));
    ASSERT_EQ(w.prompts.Seen().size(), 1u);
    EXPECT_EQ(w.prompts.Seen()[0].text, QStringLiteral("确定要删除选定的订单吗？"));
    EXPECT_EQ(w.prompts.Seen()[0].caption, QStringLiteral("确认"));
    EXPECT_FALSE(fs::exists(Order("b.mdb")));
    EXPECT_TRUE(fs::exists(Order("a.mdb")));
    EXPECT_TRUE(fs::exists(Order("c.mdb")));
    EXPECT_EQ(ListedNames(), (std::vector<std::u16string>{u"a.mdb", u"c.mdb"}));
}

// An order gone since the list was shown is refused before the question, in
// the words of every other command; one that goes while the question is open
// is named after it.
TEST_F(OrderCommands, DeletingAnOrderThatIsGoneNamesItInsteadOfAsking) {
    const QString missing = QStringLiteral("订单文件不存在：");
    fs::remove(Order("c.mdb"));
    FolderWindow::ClickCell(*w.window->sgList, 3, 1);
    ASSERT_TRUE(ListMenu({"删除"}));
    EXPECT_EQ(w.Shown(),
              (std::vector<QString>{missing + QString::fromStdString(Order("c.mdb").string())}));
    EXPECT_EQ(ListedNames(), (std::vector<std::u16string>{u"a.mdb", u"b.mdb"}));

    w.prompts.Clear();
    FolderWindow::ClickCell(*w.window->sgList, 2, 1);
    w.prompts.whileOpen = [&](const Prompt& p) {
        if (p.kind == PromptKind::Question)
            fs::remove(Order("b.mdb"));
    };
    w.prompts.Queue(QMessageBox::Yes);
    ASSERT_TRUE(ListMenu({"删除"}));
    w.prompts.whileOpen = nullptr;
    EXPECT_EQ(w.Shown(),
              (std::vector<QString>{QStringLiteral("确定要删除选定的订单吗？"),
                                    missing + QString::fromStdString(Order("b.mdb").string())}));
    EXPECT_EQ(ListedNames(), (std::vector<std::u16string>{u"a.mdb"}));
}

TEST_F(OrderCommands, OrderCommandsKeepTheShownFolderAfterTheTreeIsRebuilt) {
    w.prompts.Queue(QMessageBox::Ok, QStringLiteral("新类"));
    ASSERT_TRUE(w.TreeMenu(w.Tree().topLevelItem(0), {"新建业务类别"}));
    EXPECT_EQ(w.window->folders->CurrentOrderPath(),
              QString::fromStdString(Order("a.mdb").string()));
    FolderWindow::ClickCell(*w.window->sgList, 3, 1);
    ASSERT_TRUE(ListMenu({"复制到...", "新类"}));
    EXPECT_EQ(ReadFile(w.Main() / "新类" / "新华" / "c.mdb"), "c.mdb");

    ASSERT_TRUE(ListMenu({"全选"}));
    EXPECT_EQ(w.List().TickedCount(), 3);
}

// Whatever the tree's and the list's commands do, the list then shows the
// selected node's folder as the disk has it, and nothing when no folder node
// is selected. The steps run in turn, each from where the last one left off.
TEST_F(OrderCommands, ListShowsTheSelectedFolderAsOnDiskAfterEveryCommand) {
    auto row = [&](const char* name) {
        for (int r = 1; r < w.List().RowCount(); ++r) {
            if (w.List().Cell(1, r) == platform::codepage::FromUtf8(name))
                FolderWindow::ClickCell(*w.window->sgList, r, 1);
        }
    };
    struct Step {
        const char* name;
        std::function<void()> act;
        std::vector<const char*> selected;  // category and folder; empty: nothing
        std::vector<std::u16string> listed;
    };
    const std::vector<Step> steps = {
        {"new category",
         [&] {
             w.prompts.Queue(QMessageBox::Ok, QStringLiteral("新类"));
             ASSERT_TRUE(w.TreeMenu(w.Tree().topLevelItem(0), {"新建业务类别"}));
         },
         {"已下载", "新华"},
         {u"a.mdb", u"b.mdb", u"c.mdb"}},
        {"move after the tree was rebuilt",
         [&] {
             row("b.mdb");
             ASSERT_TRUE(ListMenu({"转移到...", "教材"}));
         },
         {"已下载", "新华"},
         {u"a.mdb", u"c.mdb"}},
        {"an order gone behind the list's back, then a copy",
         [&] {
             fs::remove(Order("c.mdb"));
             row("a.mdb");
             ASSERT_TRUE(ListMenu({"复制到...", "新类"}));
         },
         {"已下载", "新华"},
         {u"a.mdb"}},
        {"delete an order that is gone",
         [&] {
             WriteFile(Order("d.mdb"), "d");
             w.ClickNode(w.Node({"已下载", "新华"}));
             fs::remove(Order("d.mdb"));
             row("d.mdb");
             w.prompts.Queue(QMessageBox::Yes);
             ASSERT_TRUE(ListMenu({"删除"}));
         },
         {"已下载", "新华"},
         {u"a.mdb"}},
        {"delete another category",
         [&] { ASSERT_TRUE(w.TreeMenu(w.Node({"后建"}), {"删除业务类别"})); },
         {"已下载", "新华"},
         {u"a.mdb"}},
        {"a category node selected, then a delete",
         [&] {
             w.ClickNode(w.Node({"教材"}));
             row("a.mdb");
             w.prompts.Queue(QMessageBox::Yes);
             ASSERT_TRUE(ListMenu({"删除"}));
         },
         {"已下载", "新华"},
         {}},
        // The provider's node stays, as every provider's does; its folder goes.
        {"delete the shown folder",
         [&] {
             w.ClickNode(w.Node({"教材", "新华"}));
             ASSERT_EQ(ListedNames(), (std::vector<std::u16string>{u"b.mdb"}));
             w.prompts.Queue(QMessageBox::Yes);
             ASSERT_TRUE(w.TreeMenu(w.Node({"教材", "新华"}), {"删除供应商"}));
         },
         {"教材", "新华"},
         {}},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        s.act();
        QTreeWidgetItem* node = w.Tree().currentItem();
        if (node && !node->isSelected())
            node = nullptr;
        if (s.selected.empty()) {
            EXPECT_EQ(node, nullptr);
            EXPECT_TRUE(w.window->folders->CurrentOrderPath().isEmpty());
        } else {
            EXPECT_EQ(node, w.Node({s.selected[0], s.selected[1]}));
            EXPECT_TRUE(node == nullptr || node->parent()->isExpanded())
                << "the selected node is out of sight";
        }
        EXPECT_EQ(ListedNames(), s.listed);
    }
    EXPECT_TRUE(fs::exists(w.Main() / "新类" / "新华" / "a.mdb"));
    EXPECT_FALSE(fs::exists(w.Main() / "教材" / "新华"));
}

}  // namespace
}  // namespace drovi
