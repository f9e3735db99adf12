// The order folders under Main/, the tree of categories and providers, and the order list.
//
// Orders are files Main/<category>/<provider>/<order>.mdb. The categories are
// the three fixed ones (已下载, 已查重, 已报订) and the user categories listed
// in Bin/Tree.bin. Each shows one node per provider of Bin/Provider.bin,
// whether its folder is on disk or not (a missing folder is made when it is
// needed); a user category also shows the other folders it holds. A click on a
// provider (or folder) node lists its orders; the order commands (copy, move,
// delete) and those of the other areas address the order of the list's
// current row in the folder whose list is shown (SelCategory/SelProvider).
#pragma once

#include <QObject>
#include <QString>
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

class QAction;
class QMenu;
class QPoint;
class QTreeWidgetItem;

namespace drovi {

class TfmIndex;

// ---- rules of the folder tree and its files (no window needed) -------------

/// \brief The text of the tree's root node.
inline constexpr std::u16string_view kTreeRootText = u"Ostrel采访系统";

/// \brief The fixed categories in the tree's order; their state indexes are
/// 1, 2 and 3 (the root has 0, every user category 4).
inline constexpr std::array<std::u16string_view, 3> kFixedCategories = {u"已下载", u"已查重",
                                                                        u"已报订"};
inline constexpr int kRootState = 0;
inline constexpr int kUserCategoryState = 4;

/// \brief UTF-16 text of the record core and the folder manager as a QString.
QString QStringOf(std::u16string_view text);

/// \brief True when both texts name the same file, read lexically ("a/./b"
/// and "a/b" alike); false when either is empty.
bool SameFilePath(const QString& a, const QString& b);

/// \brief True for "已下载", "已查重" and "已报订".
bool IsFixedCategory(std::u16string_view text);

/// \brief Writes the lines in the system code page, each followed by CR LF,
/// replacing the file atomically.
std::error_code WriteLineFile(const std::filesystem::path& file,
                              std::span<const std::u16string> lines);

/// \brief True when a new category name can become a folder under Main/ and a
/// line of Bin/Tree.bin: one safe path component (no separator, not "." or
/// "..", no control character or character a folder name cannot hold, no
/// trailing blank or dot) that the system code page holds, so the line reads
/// back as the name written.
bool IsUsableCategoryName(std::u16string_view name);

/// \brief Why `name` cannot be a new category: the name of a fixed category
/// (blanks at either end aside), or not usable as a category name
/// (IsUsableCategoryName); empty when it can.
QString CategoryNameProblem(const QString& name);

/// \brief Where a tree node stands: the root, a category (a child of the
/// root) or an order folder (a provider or folder node below a category).
enum class TreeNodeKind { kNone, kRoot, kCategory, kOrderFolder };

/// \brief The kind of a node from its depth (the root's is 0).
TreeNodeKind NodeKindAtDepth(int depth);

struct TreeMenuVisibility {
    bool NewCategory = false;
    bool DeleteCategory = false;
    bool DeleteProvider = false;
    bool operator==(const TreeMenuVisibility&) const = default;
};

/// \brief Which category items the tree menu shows for the node under the mouse.
TreeMenuVisibility TreeMenuVisibilityFor(TreeNodeKind kind);

/// \brief Whether "删除供应商" is enabled for the selected node; nullopt leaves
/// it as it was (the node is not an order folder).
std::optional<bool> DeleteProviderEnabled(TreeNodeKind kind, std::u16string_view parentText);

/// One column of the order list.
struct OrderListColumn {
    std::u16string_view Title;
    int Width;
    int Align;  // the grid's alignment: 1 left, 2 centre
};

inline constexpr std::array<OrderListColumn, 4> kOrderListColumns = {{
    {u"", 32, 2},
    {u"订单编号", 300, 1},
    {u"下载进度", 80, 2},
    {u"开始时间", 120, 2},
}};

/// \brief The order list's row for an order file, as AddRow takes it.
std::u16string OrderListRowText(std::u16string_view fileName);

/// \brief The names of a listing text (each name followed by CR LF).
std::vector<std::u16string> SplitListing(std::u16string_view text);

// ---- the tree, the order list and their menus ------------------------------

class OrderFolders : public QObject {
    Q_OBJECT
public:
    /// The item data roles of a tree node: its state index (the image of ilTree).
    static constexpr int kStateRole = 0x0100 + 1;  // Qt::UserRole + 1

    explicit OrderFolders(TfmIndex& window);

    void SetupOrderList();
    void BuildTree();
    void TreeViewClick();
    /// \brief Shows the views as the disk has them, after every command that
    /// may change the folders or the orders: the tree selects the node of the
    /// folder whose list is shown (SelCategory/SelProvider) and the list is
    /// read again from that folder; when the tree no longer holds that folder,
    /// the list is empty and addresses no folder. The record grid lets go of
    /// an order that is no longer on disk.
    void ShowOrderList();
    /// \brief The order file of the order list's current row in the current
    /// folder; empty when there is none.
    QString CurrentOrderPath() const;
    /// \brief When the order file `path` is no longer on disk, names it in a
    /// box ("订单文件不存在：" and the path) and shows the views as the disk
    /// has them (ShowOrderList: the list read again, the record grid letting
    /// go of an order that is gone); true then, and the caller's command
    /// leaves the order alone. A file that cannot be looked at just now is not
    /// taken for gone; an empty path is never gone.
    bool RefuseIfGone(const QString& path);

    // ---- tree events and commands ----
    /// \brief A right click at `pos` (tree viewport pixels): selects the node
    /// there and sets which category items the menu shows.
    void TreeViewContextPopup(const QPoint& pos);
    /// \brief The tree menu opens: enables or disables "删除供应商".
    void mnuTreePopup();
    void nuiExpandClick();
    void nuiNewClassClick();
    void nuiDeleteOperationClick();
    void nuiDeleteProviderClick();

    // ---- order-list commands ----
    void CopyOrderTo(const QString& category);
    void MoveOrderTo(const QString& category);
    void nuiDeleteClick();
    void nuiSelectAllClick();

    // Items of mnuTree, in order (a separator after "展开").
    QAction* nuiExpand = nullptr;
    QAction* nuiNewClass = nullptr;
    QAction* nuiDeleteOperation = nullptr;
    QAction* nuiDeleteProvider = nullptr;
    // Items of mnuLists, in order (separators after "详细信息" and "删除").
    QAction* nuiMore = nullptr;
    QMenu* nuiCopyTo = nullptr;
    QMenu* nuiMoveTo = nullptr;
    QAction* nuiDelete = nullptr;
    QAction* nuiSelectAll = nullptr;

private:
    void BuildMenus();
    QTreeWidgetItem* SelectedNode() const;
    /// The file name in column 1 of the order list's current row, trimmed.
    QString CurrentFileName() const;
    /// Main/<SelCategory>/<SelProvider>; nullopt when either is not a plain name.
    std::optional<std::filesystem::path> CurrentFolder() const;
    void TransferOrder(const QString& category, bool move);
    void SaveCategories();
    /// Lists the orders of Main/<category>/<folder>; with `make` the folders
    /// are made first when missing (a click on the node), else a missing one
    /// lists nothing.
    void ShowFolder(const QString& category, const QString& folder, bool make);
    /// The tree's node of a folder of a category; null when it has none.
    QTreeWidgetItem* FolderNode(const QString& category, const QString& folder) const;
    /// Shows a folder just made in a user category under each node of that
    /// category, as building the tree would.
    void AddFolderNodes(const QString& category, const QString& folder);

    TfmIndex& window_;
};

}  // namespace drovi
