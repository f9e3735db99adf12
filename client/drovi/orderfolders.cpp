/*
 * Keeps the tree of categories and order folders, the list of order files, and the context menus
 * of both. The tree is built from Bin/Tree.bin, the provider list and the folders on disk. A click
 * on an order folder stores its names in the window's SelCategory and SelProvider, and the list
 * and the copy, move and delete order commands work from that pair. Commands that change something
 * end in ShowOrderList, which lists the folder again or, when its node is gone, empties the list
 * and the pair. BuildMenus must run before BuildTree, which fills the copy and move submenus.
 */
#include "client/drovi/orderfolders.h"

#include <QAction>
#include <QMenu>
#include <QPoint>
#include <QTreeWidget>
#include <QTreeWidgetItem>
#include <algorithm>

#include "client/core/bom.h"
#include "client/drovi/dllloader.h"
#include "client/drovi/dupcheck.h"
#include "client/drovi/mainwindow.h"
#include "client/drovi/prompts.h"
#include "client/drovi/recordgrid.h"
#include "client/drovi/statusline.h"
#include "client/drovi/upload.h"
#include "client/workbench/grid/gridview.h"
#include "client/workbench/settings/dossier.h"
#include "platform/codepage.h"
#include "platform/errortext.h"
#include "platform/fsutil.h"

namespace drovi {
namespace fs = std::filesystem;
namespace cp = platform::codepage;
namespace fsutil = platform::fsutil;

namespace {

// In bytes (1 MiB); handed to ReadFile when BuildTree reads Bin/Tree.bin.
constexpr size_t kMaxCategoryListSize = 1024 * 1024;

std::u16string U16(const QString& s) {
    return s.toStdU16String();
}

// Asked of a name before it becomes one component of a path under Main/, so that category,
// provider and file names are each checked on their own.
bool IsPlainName(const QString& name) {
    return fsutil::IsSafeName(name.toStdString());
}

// Counts the ancestors: 0 for the root, 1 for a category, 2 for an order folder. NodeKindAtDepth
// relies on this numbering.
int Depth(const QTreeWidgetItem* item) {
    int depth = 0;
    for (const QTreeWidgetItem* p = item->parent(); p; p = p->parent())
        ++depth;
    return depth;
}

// A null item gives kNone, so handlers can pass SelectedNode() straight in. Once the kind is
// kOrderFolder, both the node and its parent are known to exist.
TreeNodeKind KindOf(const QTreeWidgetItem* item) {
    return item ? NodeKindAtDepth(Depth(item)) : TreeNodeKind::kNone;
}

}  // namespace

// ---- rules -----------------------------------------------------------------

QString QStringOf(std::u16string_view text) {
    // The length is passed along because a view need not end in a null character.
    return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

// Compares the text of the paths only and never asks the disk: "Main/A/../A/x.mdb" equals
// "Main/A/x.mdb", but two links to one file differ. An empty path matches nothing, not even
// another empty one.
bool SameFilePath(const QString& a, const QString& b) {
    return !a.isEmpty() && !b.isEmpty() &&
           fs::path(a.toStdString()).lexically_normal() ==
               fs::path(b.toStdString()).lexically_normal();
}

bool IsFixedCategory(std::u16string_view text) {
    return std::find(kFixedCategories.begin(), kFixedCategories.end(), text) !=
           kFixedCategories.end();
}

// Every line ends in CRLF, the last one included, and an empty list writes an empty file. The
// content is put together in full first, so the file is replaced in a single write.
std::error_code WriteLineFile(const fs::path& file, std::span<const std::u16string> lines) {
    std::string bytes;
    for (const auto& line : lines)
        bytes += cp::ToGbk(line) + "\r\n";
    return fsutil::WriteFileAtomic(file, bytes);
}

// The name is kept in Bin/Tree.bin as GBK. A character GBK cannot hold would be read back as
// something else, and the category would no longer match its folder, so only names that survive
// the round trip pass.
bool IsUsableCategoryName(std::u16string_view name) {
    return fsutil::IsSafeName(cp::ToUtf8(name)) && cp::FromGbk(cp::ToGbk(name)) == name;
}

// An empty result means the name can be used. The test against the fixed categories takes the
// trimmed text, so a system folder's name with spaces around it is refused too; the second test
// takes the name as typed, because that is what nuiNewClassClick stores.
QString CategoryNameProblem(const QString& name) {
    // A category named like a folder of the system would sit beside it in
    // the tree and in 转移到...: an order moved there would look ordered.
    const QString bare = name.trimmed();
    if (IsFixedCategory(U16(bare))) {
        return QStringLiteral("“%1”是系统文件夹的名称，不能用作业务类别名称，请换一个名称。")
            .arg(bare);
    }
    // The name becomes a folder under Main/ and a line of Bin/Tree.bin.
    if (!IsUsableCategoryName(U16(name)))
        return QStringLiteral("业务类别名称不能用作文件夹名：%1").arg(name);
    return {};
}

TreeNodeKind NodeKindAtDepth(int depth) {
    switch (depth) {
        case 0:
            return TreeNodeKind::kRoot;
        case 1:
            return TreeNodeKind::kCategory;
        case 2:
            return TreeNodeKind::kOrderFolder;
        default:
            return TreeNodeKind::kNone;
    }
}

// The root shows only "new category", a category shows "new" and "delete category", and an order
// folder shows only "delete provider". NewCategory and DeleteProvider are always opposites.
TreeMenuVisibility TreeMenuVisibilityFor(TreeNodeKind kind) {
    TreeMenuVisibility v;
    v.NewCategory = kind == TreeNodeKind::kRoot || kind == TreeNodeKind::kCategory;
    v.DeleteCategory = kind == TreeNodeKind::kCategory;
    v.DeleteProvider = !v.NewCategory;
    return v;
}

// No value means the question does not arise for this kind of node, and mnuTreePopup then leaves
// the action's state alone. For an order folder the answer is false under a fixed category.
std::optional<bool> DeleteProviderEnabled(TreeNodeKind kind, std::u16string_view parentText) {
    if (kind != TreeNodeKind::kOrderFolder)
        return std::nullopt;
    return !IsFixedCategory(parentText);
}

// The fields are separated by CRLF. The leading separator leaves the first field empty, so the
// file name lands in column 1, where CurrentFileName reads it; the two must change together.
std::u16string OrderListRowText(std::u16string_view fileName) {
    std::u16string row = u"\r\n";
    row += fileName;
    row += u"\r\n100%\r\n0000-00-00 00:00:00";
    return row;
}

// Empty lines are dropped and the last line needs no CRLF. For "a\r\n\r\nb" pos goes 0, 3, 5: "a"
// is taken, the empty line at 3 is skipped, and "b" runs to the end at 6. pos then becomes 8, past
// the text, which is why the loop tests with < and not for equality.
std::vector<std::u16string> SplitListing(std::u16string_view text) {
    std::vector<std::u16string> names;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find(u"\r\n", pos);
        if (end == std::u16string_view::npos)
            end = text.size();
        if (end > pos)
            names.emplace_back(text.substr(pos, end - pos));
        pos = end + 2;
    }
    return names;
}

// ---- the window's side -----------------------------------------------------

OrderFolders::OrderFolders(TfmIndex& window) : window_(window) {
    // The menus and the tree widget must already exist in the window when this object is
    // constructed.
    BuildMenus();
    QTreeWidget* tree = window_.TreeView;
    connect(tree, &QTreeWidget::itemClicked, this, [this] { TreeViewClick(); });
    // The order matters: TreeViewContextPopup selects the node under the mouse and sets which
    // entries are visible, and popup() then raises aboutToShow, whose handler reads that
    // selection. The position is relative to the viewport, hence the mapping through it.
    connect(tree, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        TreeViewContextPopup(pos);
        window_.mnuTree->popup(window_.TreeView->viewport()->mapToGlobal(pos));
    });
    connect(window_.mnuTree, &QMenu::aboutToShow, this, [this] { mnuTreePopup(); });
}

void OrderFolders::BuildMenus() {
    QMenu* tree = window_.mnuTree;
    nuiExpand = tree->addAction(QStringLiteral("展开"), this, [this] { nuiExpandClick(); });
    tree->setDefaultAction(nuiExpand);
    tree->addSeparator();
    nuiNewClass =
        tree->addAction(QStringLiteral("新建业务类别"), this, [this] { nuiNewClassClick(); });
    nuiDeleteOperation = tree->addAction(QStringLiteral("删除业务类别"), this,
                                         [this] { nuiDeleteOperationClick(); });
    nuiDeleteProvider =
        tree->addAction(QStringLiteral("删除供应商"), this, [this] { nuiDeleteProviderClick(); });

    QMenu* list = window_.mnuLists;
    // The grid is looked up when the entry is clicked, not here, so it may be created after this
    // object.
    nuiMore = list->addAction(QStringLiteral("详细信息"), this,
                              [this] { window_.grid->sgListDblClick(); });
    list->setDefaultAction(nuiMore);
    list->addSeparator();
    // Both submenus stay empty until BuildTree adds one entry per user category.
    nuiCopyTo = list->addMenu(QStringLiteral("复制到..."));
    nuiMoveTo = list->addMenu(QStringLiteral("转移到..."));
    nuiDelete = list->addAction(QStringLiteral("删除"), this, [this] { nuiDeleteClick(); });
    list->addSeparator();
    nuiSelectAll = list->addAction(QStringLiteral("全选"), this, [this] { nuiSelectAllClick(); });
}

void OrderFolders::SetupOrderList() {
    StringGridView& view = *window_.sgList;
    TStringGridEx& list = view.Grid();
    view.SetImageList(window_.ilStatus);
    list.SetImageCount(static_cast<int>(window_.ilStatus.size()));
    // The titles are emptied first so that a repeated call does not add the columns a second time.
    list.SetTitles({});
    for (const OrderListColumn& c : kOrderListColumns)
        list.AddTitle(c.Title);
    for (size_t i = 0; i < kOrderListColumns.size(); ++i) {
        list.SetColWidth(static_cast<int>(i), kOrderListColumns[i].Width);
        list.SetColAlign(static_cast<int>(i), kOrderListColumns[i].Align);
    }
    // Ticking every row and deleting the ticked ones is how the list is emptied, here as in
    // ShowFolder and ShowOrderList.
    list.TickAll();
    list.DeleteTickedRows();
}

// Deletes every node, so an item pointer held from before must not be used afterwards. The
// selection goes with them; callers follow up with ShowOrderList to bring it back.
void OrderFolders::BuildTree() {
    QTreeWidget* tree = window_.TreeView;
    TDossier& dossier = *window_.Dossier;
    tree->clear();
    // The file's lines replace the list in memory, so a change to Categories has to be saved
    // before the tree is built, or it is lost here. When the file cannot be read, the list in
    // memory stays as it is.
    if (auto bytes = fsutil::ReadFile(window_.AppFolder / "Bin" / "Tree.bin", kMaxCategoryListSize))
        window_.Categories = ReadProviderLines(*bytes);

    // A negative state marks a plain folder node: it gets neither a state nor an icon. A state
    // beyond the icon list is still stored, just without a picture.
    auto addNode = [&](QTreeWidgetItem* parent, const QString& text, int state) {
        auto* item = new QTreeWidgetItem(QStringList{text});
        if (state >= 0) {
            item->setData(0, kStateRole, state);
            if (state < window_.ilTree.size())
                item->setIcon(0, window_.ilTree[state]);
        }
        if (parent)
            parent->addChild(item);
        else
            tree->addTopLevelItem(item);
        return item;
    };

    // Every category shows one node per provider, whether or not its folder
    // is on disk yet: the folder is made when it is needed (a click on the
    // node, an order copied or moved there).
    QStringList providers;
    // Lines that do not parse or have no name are left out, and a name that appears twice gives
    // one node.
    for (const QString& line : window_.Providers) {
        if (auto p = ParseProviderLine(line);
            p && !p->Name.isEmpty() && !providers.contains(p->Name))
            providers.append(p->Name);
    }
    QTreeWidgetItem* root = addNode(nullptr, QStringOf(kTreeRootText), kRootState);
    // Fixed categories take their state from their position: index 0 gets state 1, index 1 gets
    // state 2. The state, not the text, is what later tells a user category from a fixed one.
    for (size_t i = 0; i < kFixedCategories.size(); ++i) {
        QTreeWidgetItem* category =
            addNode(root, QStringOf(kFixedCategories[i]), static_cast<int>(i) + 1);
        for (const QString& provider : providers)
            addNode(category, provider, -1);
        category->setExpanded(false);
    }

    // Only user categories are offered as targets, so the submenus are refilled along with the
    // tree.
    nuiCopyTo->clear();
    nuiMoveTo->clear();
    for (const QString& name : window_.Categories) {
        QTreeWidgetItem* category = addNode(root, name, kUserCategoryState);
        for (const QString& provider : providers)
            addNode(category, provider, -1);
        // A business category also shows the other folders found in it, so
        // that orders under a provider no longer listed stay within reach.
        dossier.ClearParts();
        // The dossier is shared and its parts add up to one path. Without clearing it before each
        // category, the second name would be appended to the first.
        dossier.AddPart(U16(name));
        for (const std::u16string& folder : SplitListing(dossier.GetFoldersText())) {
            if (!providers.contains(QStringOf(folder)))
                addNode(category, QStringOf(folder), -1);
        }
        category->setExpanded(false);
        // The name is captured by value because the action outlives this loop, and also the list
        // being walked.
        nuiCopyTo->addAction(name, this, [this, name] { CopyOrderTo(name); });
        nuiMoveTo->addAction(name, this, [this, name] { MoveOrderTo(name); });
    }
    dossier.ClearParts();
    root->setExpanded(true);
}

// The tree can have a current item that is not selected. Such an item does not count, so the menu
// commands do nothing without a visible selection.
QTreeWidgetItem* OrderFolders::SelectedNode() const {
    QTreeWidgetItem* item = window_.TreeView->currentItem();
    return item && item->isSelected() ? item : nullptr;
}

// A click on the root or a category changes nothing: the list goes on showing the folder chosen
// last.
void OrderFolders::TreeViewClick() {
    QTreeWidgetItem* node = SelectedNode();
    if (window_.TreeView->topLevelItemCount() == 0 || KindOf(node) != TreeNodeKind::kOrderFolder) {
        return;
    }
    window_.SelCategory = node->parent()->text(0);
    window_.SelProvider = node->text(0);
    ShowFolder(window_.SelCategory, window_.SelProvider, true);
}

// Refreshes the list from SelCategory and SelProvider, not from the tree's selection, so it also
// works right after BuildTree. It is the common last step of the commands that change categories,
// folders or orders.
void OrderFolders::ShowOrderList() {
    QTreeWidgetItem* node = window_.SelCategory.isEmpty() || window_.SelProvider.isEmpty()
                                ? nullptr
                                : FolderNode(window_.SelCategory, window_.SelProvider);
    if (node) {
        // A rebuilt tree has lost its selection: the node of the list's folder
        // is selected again, in sight.
        if (SelectedNode() != node) {
            // Setting the current item does not raise itemClicked, so TreeViewClick does not run
            // and the folder is listed only once, below.
            window_.TreeView->setCurrentItem(node);
            node->parent()->setExpanded(true);
        }
        // A refresh creates no folders; only a click on the node does.
        ShowFolder(window_.SelCategory, window_.SelProvider, false);
    } else {
        // The folder is gone from the tree (deleted, or its category removed).
        window_.SelCategory.clear();
        window_.SelProvider.clear();
        TStringGridEx& list = window_.sgList->Grid();
        list.TickAll();
        list.DeleteTickedRows();
    }
    // Done in both cases, because an order can vanish from a folder that still stands as well as
    // together with its folder.
    window_.grid->LetGoIfGone();
    window_.status->ForgetGoneOrder();
}

// Matches by text, and goes on to a later category of the same name if the first has no such
// folder. Null when the tree is empty or nothing matches.
QTreeWidgetItem* OrderFolders::FolderNode(const QString& category, const QString& folder) const {
    QTreeWidgetItem* root = window_.TreeView->topLevelItem(0);
    for (int i = 0; root && i < root->childCount(); ++i) {
        QTreeWidgetItem* c = root->child(i);
        for (int j = 0; c->text(0) == category && j < c->childCount(); ++j) {
            if (c->child(j)->text(0) == folder)
                return c->child(j);
        }
    }
    return nullptr;
}

// Adds the node in place, without building the tree again. Every user category node with this name
// is brought up to date, as a name can stand in the list more than once; fixed categories are
// passed over by their state, and a folder already shown is not added twice.
void OrderFolders::AddFolderNodes(const QString& category, const QString& folder) {
    QTreeWidgetItem* root = window_.TreeView->topLevelItem(0);
    for (int i = 0; root && i < root->childCount(); ++i) {
        QTreeWidgetItem* c = root->child(i);
        if (c->text(0) != category || c->data(0, kStateRole).toInt() != kUserCategoryState)
            continue;
        bool shown = false;
        for (int j = 0; j < c->childCount() && !shown; ++j)
            shown = c->child(j)->text(0) == folder;
        if (!shown)
            c->addChild(new QTreeWidgetItem(QStringList{folder}));
    }
}

// With make set, the folder is ensured after each part, so the category's folder exists before the
// provider's is created inside it. The parts stay set on return, which is why each user of the
// dossier here begins with ClearParts.
void OrderFolders::ShowFolder(const QString& category, const QString& folder, bool make) {
    TDossier& dossier = *window_.Dossier;
    dossier.ClearParts();
    dossier.AddPart(U16(category));
    if (make)
        dossier.EnsureFolder();
    dossier.AddPart(U16(folder));
    if (make)
        dossier.EnsureFolder();
    dossier.SetExtension(u"mdb");
    const std::u16string files = dossier.GetFilesText();

    TStringGridEx& list = window_.sgList->Grid();
    list.TickAll();
    list.DeleteTickedRows();
    for (const std::u16string& name : SplitListing(files))
        list.AddRow(OrderListRowText(name));
}

// Reads the grid's current row, not the ticked ones, so copy, move and delete act on one order at
// a time.
QString OrderFolders::CurrentFileName() const {
    const TStringGridEx& list = window_.sgList->Grid();
    return QStringOf(list.Cell(1, list.Row())).trimmed();
}

// Gives no value when either name cannot serve as a path component. Otherwise the result is
// Main/category/provider under the application folder, whether or not it exists on disk.
std::optional<fs::path> OrderFolders::CurrentFolder() const {
    if (!IsPlainName(window_.SelCategory) || !IsPlainName(window_.SelProvider))
        return std::nullopt;
    return window_.AppFolder / "Main" / window_.SelCategory.toStdString() /
           window_.SelProvider.toStdString();
}

// Empty when no order can be named from the current row and folder; nuiDeleteClick then stops
// without a message.
QString OrderFolders::CurrentOrderPath() const {
    const QString file = CurrentFileName();
    const std::optional<fs::path> folder = CurrentFolder();
    if (file.isEmpty() || !folder || !IsPlainName(file))
        return {};
    return QString::fromStdString((*folder / file.toStdString()).string());
}

// True means the user has been told, the list has been refreshed and the caller must stop. An
// empty path is not refused here.
bool OrderFolders::RefuseIfGone(const QString& path) {
    if (path.isEmpty())
        return false;
    std::error_code ec;
    // If the check itself fails, the file counts as present, so the operation that follows can
    // report the real reason instead of this one claiming the order is gone.
    if (fs::exists(fs::path(path.toStdString()), ec) || ec)
        return false;
    Prompts::Info(QStringLiteral("订单文件不存在：") + path, QStringLiteral("提示"), &window_);
    ShowOrderList();
    return true;
}

// ---- tree menu ---------------------------------------------------------------

void OrderFolders::TreeViewContextPopup(const QPoint& pos) {
    QTreeWidgetItem* node = window_.TreeView->itemAt(pos);
    if (!node)
        return;
    const TreeMenuVisibility v = TreeMenuVisibilityFor(KindOf(node));
    nuiNewClass->setVisible(v.NewCategory);
    nuiDeleteOperation->setVisible(v.DeleteCategory);
    nuiDeleteProvider->setVisible(v.DeleteProvider);
    // The tree commands work on the selected node, so the right-clicked one is selected here.
    // SelCategory and SelProvider stay as they are, and so does the order list.
    window_.TreeView->setCurrentItem(node);
}

// The parent's text is read only for an order folder, the one kind that surely has a category
// above it.
void OrderFolders::mnuTreePopup() {
    QTreeWidgetItem* node = SelectedNode();
    const TreeNodeKind kind = KindOf(node);
    const std::optional<bool> enabled = DeleteProviderEnabled(
        kind, kind == TreeNodeKind::kOrderFolder ? U16(node->parent()->text(0)) : std::u16string());
    if (enabled)
        nuiDeleteProvider->setEnabled(*enabled);
}

void OrderFolders::nuiExpandClick() {
    if (QTreeWidgetItem* node = SelectedNode())
        node->setExpanded(true);
}

// Writes the whole list every time. A failure is reported but not returned, so callers carry on
// with BuildTree, which reads the file again.
void OrderFolders::SaveCategories() {
    std::vector<std::u16string> lines;
    for (const QString& c : window_.Categories)
        lines.push_back(U16(c));
    if (std::error_code ec = WriteLineFile(window_.AppFolder / "Bin" / "Tree.bin", lines)) {
        Prompts::Info(QStringLiteral("保存业务类别失败：%1")
                          .arg(QString::fromStdString(platform::errortext::UserText(ec))));
    }
}

void OrderFolders::nuiNewClassClick() {
    QString name;
    for (;;) {
        const std::optional<QString> answer =
            Prompts::Input(QStringLiteral("请输入"), name, &window_);
        if (!answer)
            return;
        name = *answer;
        const QString problem = CategoryNameProblem(name);
        if (problem.isEmpty())
            break;
        // Refused at entry: the box comes back with what was typed, to be
        // put right or cancelled.
        Prompts::Info(problem, QStringLiteral("提示"), &window_);
    }
    // The new name is saved before BuildTree below reads the file back; the other way round it
    // would disappear from the list.
    window_.Categories.append(name);
    SaveCategories();
    const fs::path folder = window_.AppFolder / "Main" / name.toStdString();
    std::error_code ec;
    // Makes Main as well when it is missing. A folder that could not be made here gets another
    // chance when its node is clicked or an order is sent to it.
    fs::create_directories(folder, ec);
    for (const QString& line : window_.Providers) {
        const std::optional<ProviderLine> p = ParseProviderLine(line);
        if (p && IsPlainName(p->Name))
            fs::create_directory(folder / p->Name.toStdString(), ec);  // a failure is ignored
    }
    BuildTree();
    ShowOrderList();
}

// Takes the category off the list only. Its folder under Main and the orders in it stay on disk,
// and creating a category of the same name brings them back into the tree.
void OrderFolders::nuiDeleteOperationClick() {
    QTreeWidgetItem* node = SelectedNode();
    if (KindOf(node) != TreeNodeKind::kCategory)
        return;
    // A fixed category's node removes nothing, even when a user category
    // bears the same name.
    if (node->data(0, kStateRole).toInt() == kUserCategoryState) {
        const qsizetype at = window_.Categories.indexOf(node->text(0));
        if (at >= 0)
            window_.Categories.removeAt(at);
    }
    SaveCategories();
    BuildTree();
    ShowOrderList();
}

// Deletes the folder on disk but leaves the provider list alone. A provider still in that list
// therefore keeps its node after the rebuild; only a folder shown because it was found on disk
// disappears.
void OrderFolders::nuiDeleteProviderClick() {
    QTreeWidgetItem* node = SelectedNode();
    if (KindOf(node) != TreeNodeKind::kOrderFolder || IsFixedCategory(U16(node->parent()->text(0))))
        return;
    const fs::path folder = window_.AppFolder / "Main" / node->parent()->text(0).toStdString() /
                            node->text(0).toStdString();
    // Comes before the question, so the user is not asked about a folder that cannot go yet
    // because an upload from it is awaited.
    if (window_.upload->RefuseWhileUploading(QString::fromStdString(folder.string())))
        return;
    if (!Prompts::Ask(QStringLiteral("确定删除选定的供应商吗？"), QStringLiteral("确认"), &window_))
        return;
    window_.Dossier->ClearParts();
    // The parts are cleared first because the path given here already names both levels, category
    // and folder.
    window_.Dossier->DeleteFolder(U16(node->parent()->text(0) + QLatin1Char('/') + node->text(0)));
    BuildTree();
    ShowOrderList();
}

// ---- order-list menu -------------------------------------------------------

namespace {

// A copy or move that failed: the Part's words for a target that exists (or
// names that cannot be paths), else the system's reason and where the order is.
QString TransferFailedText(bool move, const std::error_code& ec) {
    // invalid_argument is also what TransferOrder starts from, so a refused name ends in this
    // text.
    if (ec == std::errc::file_exists || ec == std::errc::invalid_argument) {
        return move ? QStringLiteral("转移文件失败，可能目标文件已经存在。")
                    : QStringLiteral("复制失败，可能目标文件已经存在。");
    }
    const QString cause = QString::fromStdString(platform::errortext::UserText(ec));
    return move ? QStringLiteral("转移文件失败：%1。订单仍在原处。").arg(cause)
                : QStringLiteral("复制失败：%1。订单未复制。").arg(cause);
}

// A move whose source could not be deleted and whose copy could not be
// removed again: the order is in both folders, and one must go before it is
// ordered twice. The move did not happen: the copy is the one to delete.
QString BothKeptText(const fs::path& from, const fs::path& to, const Transfer& t) {
    // The copy's path, %4, appears twice: where the copy lies, and in the advice on which one to
    // delete. All four values go into one arg() call, so a percent sign inside a path is not taken
    // for a placeholder.
    return QStringLiteral(
               "转移文件失败：原订单无法删除（%1），复制出的订单也无法删除（%2）。"
               "订单现在在两处：\n原订单：%3\n复制出的订单：%4\n"
               "请删除复制出的订单 %4，以免重复订购。")
        .arg(QString::fromStdString(platform::errortext::UserText(t.Error)),
             QString::fromStdString(platform::errortext::UserText(t.UndoError)),
             QString::fromStdString(from.string()), QString::fromStdString(to.string()));
}

}  // namespace

void OrderFolders::TransferOrder(const QString& category, bool move) {
    const QString file = CurrentFileName();
    const std::optional<fs::path> folder = CurrentFolder();
    // Starts as a failure, so that when a name is refused and the block is skipped, the message at
    // the end still appears.
    std::error_code ec = std::make_error_code(std::errc::invalid_argument);
    if (folder && IsPlainName(file) && IsPlainName(category)) {
        const fs::path from = *folder / file.toStdString();
        const fs::path to = window_.AppFolder / "Main" / category.toStdString() /
                            window_.SelProvider.toStdString() / file.toStdString();
        // An order under a running duplicate check stays where it is.
        if (move && window_.dupcheck->RefuseWhileChecking(QString::fromStdString(from.string())))
            return;
        // So does an order whose upload is awaited, and none replaces it.
        if ((move && window_.upload->RefuseWhileUploading(QString::fromStdString(from.string()))) ||
            window_.upload->RefuseWhileUploading(QString::fromStdString(to.string())))
            return;
        // Checked before the target folder is made, so an order that has vanished leaves no empty
        // folder behind.
        if (RefuseIfGone(QString::fromStdString(from.string())))
            return;
        // The order lands in the category whatever became of the provider's
        // folder there: it is made when missing, as creating the category
        // makes it, and the tree shows it.
        const fs::path target = to.parent_path();
        // True only when a folder was really created. An existing one gives false without an
        // error, and then no node needs adding.
        const bool made = fs::create_directories(target, ec);
        if (ec) {
            window_.Log(QStringLiteral("[Error] %1订单：无法建立文件夹 %2：%3")
                            .arg(move ? QStringLiteral("转移") : QStringLiteral("复制"),
                                 QString::fromStdString(target.string()),
                                 QString::fromStdString(ec.message())));
            Prompts::Info(
                (move ? QStringLiteral("转移文件失败：无法建立文件夹 %1（%2），订单未转移。")
                      : QStringLiteral("复制失败：无法建立文件夹 %1（%2），订单未复制。"))
                    .arg(QString::fromStdString(target.string()),
                         QString::fromStdString(platform::errortext::UserText(ec))));
            ShowOrderList();
            return;
        }
        // The tree is not built again here: that would delete the menu
        // item whose click runs this command.
        if (made)
            AddFolderNodes(category, window_.SelProvider);
        // The preset result stands when the source is not a regular file, so that case is reported
        // as a missing file.
        Transfer t{TransferResult::CopyFailed,
                   std::make_error_code(std::errc::no_such_file_or_directory)};
        if (fs::is_regular_file(from, ec))
            t = drovi::TransferOrder(from, target, move ? TransferKind::Move : TransferKind::Copy);
        // Replaces whatever the file check left in ec. From here ec is the transfer's own outcome,
        // which decides on the log line, the call to OrderMoved and the closing message.
        ec = t.Error;
        if (ec) {
            window_.Log(
                QStringLiteral("[Error] %1 %2 -> %3: %4")
                    .arg(move ? QStringLiteral("Move") : QStringLiteral("Copy"),
                         QString::fromStdString(from.string()), QString::fromStdString(to.string()),
                         QString::fromStdString(platform::errortext::SystemText(ec.value()))));
        }
        // The record grid, the status bar and a late upload reply follow a moved order.
        if (move && !ec)
            window_.OrderMoved(QString::fromStdString(from.string()),
                               QString::fromStdString(to.string()));
        // Returns early because the general failure text says the order is still in its old place
        // only, while here it lies in both.
        if (t.Result == TransferResult::BothKept) {
            window_.Log(QStringLiteral("[Error] Copy not removed: %1: %2")
                            .arg(QString::fromStdString(to.string()),
                                 QString::fromStdString(
                                     platform::errortext::SystemText(t.UndoError.value()))));
            Prompts::Info(BothKeptText(from, to, t));
            ShowOrderList();
            return;
        }
    }
    if (ec)
        Prompts::Info(TransferFailedText(move, ec));
    // Comes after OrderMoved, so the grid and the status bar already follow a moved order when
    // ShowOrderList makes them let go of orders that are gone.
    ShowOrderList();
}

void OrderFolders::CopyOrderTo(const QString& category) {
    TransferOrder(category, false);
}

void OrderFolders::MoveOrderTo(const QString& category) {
    TransferOrder(category, true);
}

void OrderFolders::nuiDeleteClick() {
    const QString order = CurrentOrderPath();
    if (order.isEmpty() || window_.upload->RefuseWhileUploading(order))
        return;
    // An order gone since the list showed it is named, not asked about; so is
    // one that goes while the question is open.
    if (RefuseIfGone(order))
        return;
    if (!Prompts::Ask(QStringLiteral("确定要删除选定的订单吗？"), QStringLiteral("确认"), &window_))
        return;
    // Asked after the answer, so a duplicate check that began while the question was open also
    // keeps the order in place.
    if (RefuseIfGone(order) || window_.dupcheck->RefuseWhileChecking(order))
        return;
    std::error_code ec;
    // remove() returns false with no error when there was nothing to delete, so the message has
    // two forms: one with the system's reason, one without.
    if (!fs::remove(fs::path(order.toStdString()), ec) || ec) {
        Prompts::Info(ec ? QStringLiteral("删除文件失败：%1。订单未删除。")
                               .arg(QString::fromStdString(platform::errortext::UserText(ec)))
                         : QStringLiteral("删除文件失败，可能文件被占用。"));
    }
    ShowOrderList();  // the grid lets go of the order
}

// Ticks the rows only. The current row, which the order commands in this menu go by, is not set
// here.
void OrderFolders::nuiSelectAllClick() {
    window_.sgList->Grid().TickAll();
}

}  // namespace drovi
