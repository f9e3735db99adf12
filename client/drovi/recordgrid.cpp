/*
 * Shows the records of one order database as grid rows and edits them there. SetupColumns turns
 * the column settings into a GridLayout; OpenOrder opens the file on the window's GridStore, and
 * FillGridFromStore writes one row per record with its ordinal in the order column. The edit
 * commands go the other way: from ticks to row, from row to ordinal, from ordinal to store index,
 * and then the grid is rebuilt from the store. Layout, titles and store must agree, so the columns
 * are set up before an order is opened.
 */
#include "client/drovi/recordgrid.h"

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QStackedWidget>
#include <algorithm>
#include <filesystem>
#include <string>

#include "client/core/bom.h"
#include "client/core/dataaccess.h"
#include "client/core/mrcfield.h"
#include "client/drovi/mainwindow.h"
#include "client/drovi/orderfolders.h"
#include "client/drovi/prompts.h"
#include "client/drovi/upload.h"
#include "client/workbench/grid/gridview.h"
#include "client/workbench/settings/columnconfig.h"
#include "platform/codepage.h"
#include "platform/errortext.h"

namespace drovi {
namespace cp = platform::codepage;

// ---- rules -----------------------------------------------------------------

GridLayout GridLayoutFrom(const TColumnConfig& config) {
    // OrderColumn starts at 0, so without an ordinal entry the first column shows ordinals and its
    // own field is not read.
    GridLayout layout;
    for (int i = 0; i < config.Count(); ++i) {
        const RColumnConfig entry = config.Get(i);
        GridColumn c;
        c.Title = entry.Alias;
        c.Fields = entry.Fields;
        c.Width = entry.Width;
        c.Mergeable = entry.Gather;
        // Type and alignment are matched without regard to ASCII case: "Price" is numeric like
        // "price". Unknown words fall back to text and to left.
        const std::u16string type = cp::AsciiLower(entry.DataType);
        c.Type = type == u"integer" || type == u"price" ? 1 : 0;
        const std::u16string align = cp::AsciiLower(entry.Alignment);
        c.Align = align == u"center" ? 2 : align == u"right" ? 3 : 1;
        // This match is exact, unlike the two above: "%order%" would be taken for an ordinary
        // field path.
        if (entry.Fields == kOrderField)
            layout.OrderColumn = i;
        layout.Columns.push_back(std::move(c));
    }
    return layout;
}

// Old rows go by ticking them all and deleting the ticked ones. Titles are cleared before new ones
// are added, so that layout column i becomes grid column i, the order in which GridRowWriter
// writes its cells.
void SetupGridColumns(TStringGridEx& grid, const GridLayout& layout) {
    grid.TickAll();
    grid.DeleteTickedRows();
    grid.SetTitles({});
    for (size_t i = 0; i < layout.Columns.size(); ++i) {
        const GridColumn& c = layout.Columns[i];
        const int col = static_cast<int>(i);
        grid.AddTitle(c.Title);
        grid.SetColWidth(col, c.Width);
        grid.SetMergeable(col, c.Mergeable);
        grid.SetColType(col, c.Type);
        grid.SetColAlign(col, c.Align);
    }
}

namespace {

// Reads the grid's columns out of record texts, all of one record in one walk.
class GridRowWriter {
public:
    // Keeps a reference to the layout, which must outlive the writer and must not change
    // meanwhile: the reader's specs are built here once.
    explicit GridRowWriter(const GridLayout& layout) : layout_(layout), reader_(Specs(layout)) {}

    // The row of one record as AddRow takes it, in `row`.
    void Write(std::u16string_view record, int recNo, std::u16string& row) {
        reader_.Read(record, values_);
        row.clear();
        for (size_t i = 0; i < layout_.Columns.size(); ++i) {
            // The ordinal is counted from 1: record number 0 gives "1". RecordIndexOfRow takes the
            // 1 off again.
            if (static_cast<int>(i) == layout_.OrderColumn) {
                row += cp::Widen(std::to_string(recNo + 1));
            } else {
                row += values_[i];
            }
            // Each cell ends with a line break, the last one too, so an empty value still holds
            // its place and later cells stay under their titles.
            row += u"\r\n";
        }
    }

private:
    static std::vector<std::u16string> Specs(const GridLayout& layout) {
        // One spec per column, even for the ordinal column, keeps values_[i] in step with column
        // i.
        std::vector<std::u16string> specs;
        for (size_t i = 0; i < layout.Columns.size(); ++i) {
            // The ordinal column reads nothing from the record.
            specs.push_back(static_cast<int>(i) == layout.OrderColumn ? std::u16string()
                                                                      : layout.Columns[i].Fields);
        }
        return specs;
    }

    const GridLayout& layout_;
    core::TMarcReader reader_;
    std::vector<std::u16string> values_;
};

}  // namespace

std::u16string GridRowText(const GridLayout& layout, std::u16string_view record, int recNo) {
    std::u16string row;
    GridRowWriter(layout).Write(record, recNo, row);
    return row;
}

// Returns no result: a caller clears the store's error first and asks HasError afterwards, as
// OpenOrder does. It ends on the first record, where FillGridFromStore starts reading.
void OpenOrderStore(core::TModifier& store, std::u16string_view file) {
    store.SetLogin(u"", u"");  // order databases carry no password
    store.Close();
    store.SetFileName(file);
    store.LoadTableNames();
    store.SetTableName(u"tbDownload");
    store.LoadColumns();
    store.Open();
    store.First();
}

// Leaves the store at its end, so a second fill needs First before it. One writer serves the whole
// walk and reuses its buffers.
void FillGridFromStore(TStringGridEx& grid, core::TModifier& store, const GridLayout& layout) {
    grid.TickAll();
    grid.DeleteTickedRows();
    GridRowWriter writer(layout);
    std::u16string row;
    while (!store.Eof()) {
        // The record and its number are both read before Next moves the store on; otherwise a row
        // would carry its neighbour's ordinal.
        writer.Write(store.GetCurrentRecord(), store.RecNo(), row);
        grid.AddRow(row);
        store.Next();
    }
}

// A cell "3" gives index 2. An ordinal below 1 gives -1, which callers must check before they
// address the store.
int RecordIndexOfRow(const TStringGridEx& grid, int row, int orderColumn) {
    const int ordinal = core::ExtractInt(grid.Cell(orderColumn, row));
    return ordinal >= 1 ? ordinal - 1 : -1;
}

// "A001.mdb" becomes "A001", while "abcd", just four characters long, stays whole. The ending
// itself is not looked at.
std::u16string OrderNameOf(std::u16string_view fileName) {
    if (fileName.size() > 4)
        fileName.remove_suffix(4);
    return std::u16string(fileName);
}

TickGuard GuardTicks(const TStringGridEx& grid) {
    // The blank row of an empty grid holds no record.
    if (grid.Placeholder() || !grid.GetTicked(grid.Row()))
        return TickGuard::kNothing;
    // The current row is known to be ticked here, so a count of two or more means that another row
    // is ticked as well.
    return grid.TickedCount() >= 2 ? TickGuard::kSeveral : TickGuard::kCurrentOnly;
}

std::u16string QuantityProblem(std::u16string_view text) {
    const auto digits = [](std::u16string_view t) {
        return !t.empty() &&
               std::all_of(t.begin(), t.end(), [](char16_t c) { return c >= u'0' && c <= u'9'; });
    };
    // "-5" is called negative, but a lone "-" has no digits after it and falls through to the
    // message for non-integers.
    if (text.starts_with(u'-') && digits(text.substr(1)))
        return u"订数不能是负数，记录未修改。";
    if (!digits(text))
        return u"订数必须是整数，记录未修改。";
    // Nine digits at most, as a 32-bit number holds any of them; zeros in
    // front make no number larger.
    const size_t first = std::min(text.find_first_not_of(u'0'), text.size());
    // "000000000012" passes, with first = 10 and two digits left; "1234567890" has ten and is
    // refused. For "000" the search finds nothing, min turns that into the length 3, and zero
    // digits remain.
    if (text.size() - first > 9)
        return u"订数太大（最多 999999999），记录未修改。";
    return {};
}

// ---- the window's side -----------------------------------------------------

namespace {

// An edit of a record that failed: what failed, the system's reason when
// there is one, and that the record is as it was.
QString FailedEditText(const QString& failed, const QString& kept, const std::error_code& cause) {
    // Without a system reason the two texts are joined by a comma: "修改订数失败，记录未修改。" With one, the
    // reason stands between them as a sentence of its own.
    if (!cause)
        return failed + QStringLiteral("，") + kept;
    return failed + QStringLiteral("：") +
           QString::fromStdString(platform::errortext::UserText(cause)) + QStringLiteral("。") +
           kept;
}

}  // namespace

// The window's mnuGrid and sgList must exist before this runs, because the menu items and the
// double-click handler are attached to them here.
RecordGrid::RecordGrid(TfmIndex& window) : window_(window) {
    QMenu* menu = window_.mnuGrid;
    nuiInput = menu->addAction(QStringLiteral("修改订数"), this, [this] { nuiInputClick(); });
    menu->setDefaultAction(nuiInput);
    menu->addSeparator();
    nuiDeleteRecord =
        menu->addAction(QStringLiteral("删除"), this, [this] { nuiDeleteRecordClick(); });
    nuiGridSelectAll =
        menu->addAction(QStringLiteral("全选"), this, [this] { nuiGridSelectAllClick(); });
    window_.sgList->Grid().OnDblClick = [this] { sgListDblClick(); };
}

// Without a column configuration the layout is empty and the grid gets no columns. The order
// column is copied to the window because SingleTickedRecord reads it there; both copies must
// change together.
void RecordGrid::SetupColumns() {
    layout_ = window_.ColumnConfig ? GridLayoutFrom(*window_.ColumnConfig) : GridLayout{};
    window_.OrderColumn = layout_.OrderColumn;
    SetupGridColumns(window_.sgData->Grid(), layout_);
}

// Takes the titles away too, unlike ForgetOrder, but leaves layout_ and the store as they are.
// SetupColumns brings the columns back.
void RecordGrid::Clear() {
    TStringGridEx& grid = window_.sgData->Grid();
    grid.TickAll();
    grid.DeleteTickedRows();
    grid.SetTitles({});
}

void RecordGrid::sgListDblClick() {
    // The record page comes to the front before the row is checked, so a double click on the
    // header or a blank row switches the page too.
    window_.pnRecordOrWeb->setCurrentWidget(window_.PnMore);
    const TStringGridEx& list = window_.sgList->Grid();
    if (list.HeaderHit() || QStringOf(list.Cell(1, list.Row())).trimmed().isEmpty())
        return;
    const QString path = window_.folders->CurrentOrderPath();
    if (!path.isEmpty())
        OpenOrder(path);
}

bool RecordGrid::OpenOrder(const QString& path) {
    // A row whose order is gone: the list and the grid show the disk again.
    if (window_.folders->RefuseIfGone(path))
        return false;
    const std::u16string file = path.toStdU16String();
    const std::u16string fileName =
        std::filesystem::path(path.toStdString()).filename().u16string();
    // For "/orders/A001.mdb" the label ends in "A001". It is set before the file is opened;
    // ForgetOrder resets it if the opening fails.
    window_.lbSerialNum->setText(QStringLiteral("批号：") + QStringOf(OrderNameOf(fileName)));
    core::TDataAccess& store = *window_.GridStore;
    // An error left from earlier work on this store would otherwise make a good order look
    // unreadable below.
    store.ClearError();
    OpenOrderStore(store, file);
    if (store.HasError()) {
        // A file that holds no order that can be read: said once, and the
        // grid shows no order rather than an empty one.
        const QString why = QStringOf(store.ErrorText());
        window_.Log(QStringLiteral("[Error] ") + why);
        ForgetOrder();
        Prompts::Info(why, QStringLiteral("提示"), &window_);
        return false;
    }
    FillGridFromStore(window_.sgData->Grid(), store, layout_);
    return true;
}

void RecordGrid::OrderChanged(const QString& was, const QString& now) {
    if (!window_.GridStore || was.isEmpty())
        return;
    // Changes to an order other than the one shown leave the grid alone.
    if (!SameFilePath(QStringOf(window_.GridStore->FileName()), was))
        return;
    // With an error code is_regular_file returns false instead of throwing, so a path that cannot
    // be examined takes the ForgetOrder branch.
    std::error_code ec;
    if (!now.isEmpty() &&
        std::filesystem::is_regular_file(std::filesystem::path(now.toStdString()), ec))
        OpenOrder(now);
    else
        ForgetOrder();
}

void RecordGrid::LetGoIfGone() {
    if (!window_.GridStore || window_.GridStore->FileName().empty())
        return;
    // A file that cannot be looked at just now is not taken for gone.
    std::error_code ec;
    if (!std::filesystem::exists(window_.GridStore->FilePath(), ec) && !ec)
        ForgetOrder();
}

// The titles stay, so the next order needs no new SetupColumns. GridStore must not be null here;
// OrderChanged and LetGoIfGone check that before they call.
void RecordGrid::ForgetOrder() {
    TStringGridEx& grid = window_.sgData->Grid();
    grid.TickAll();
    grid.DeleteTickedRows();
    window_.lbSerialNum->setText(QStringLiteral("批号："));
    window_.GridStore->Close();
    window_.GridStore->SetFileNameAsIs(u"");
}

// The ordinal comes from the store's current position, so the store must stand on the very record
// passed in.
void RecordGrid::AddGridRow(std::u16string_view record) {
    window_.sgData->Grid().AddRow(GridRowText(layout_, record, window_.GridStore->RecNo()));
}

// Rows take their ordinals from the store as it stands after the edit, so no row keeps a number
// from before a deletion. Ticks are lost with the old rows.
void RecordGrid::ReloadRecordGrid() {
    core::TDataAccess& store = *window_.GridStore;
    TStringGridEx& grid = window_.sgData->Grid();
    grid.TickAll();
    grid.DeleteTickedRows();
    store.Open();
    store.First();
    FillGridFromStore(grid, store, layout_);
}

// An engaged result may still hold -1, when the row's cell has no ordinal. Callers therefore check
// both for a value and for a negative index.
std::optional<int> RecordGrid::SingleTickedRecord(const QString& refusal) const {
    const TStringGridEx& grid = window_.sgData->Grid();
    switch (GuardTicks(grid)) {
        case TickGuard::kNothing:
            return std::nullopt;
        case TickGuard::kSeveral:
            Prompts::Info(refusal, QStringLiteral("提示"), &window_);
            return std::nullopt;
        case TickGuard::kCurrentOnly:
            break;
    }
    return RecordIndexOfRow(grid, grid.Row(), window_.OrderColumn);
}

// The path comes from the store, not from the list's current row, which may have moved to another
// order since this one was opened.
QString RecordGrid::ShownOrderPath() const {
    return window_.GridStore ? QString::fromStdString(window_.GridStore->FilePath().string())
                             : QString();
}

bool RecordGrid::RefuseWhileUploading() const {
    return window_.upload && window_.GridStore &&
           window_.upload->RefuseWhileUploading(ShownOrderPath());
}

void RecordGrid::nuiInputClick() {
    const std::optional<int> index =
        SingleTickedRecord(QStringLiteral("不支持批量修改，请选择单条记录！"));
    // Path and index are taken before the input box opens. The same path is checked again if the
    // edit fails, since the file may vanish while the box waits.
    const QString order = ShownOrderPath();
    if (!index || RefuseWhileUploading() || window_.folders->RefuseIfGone(order))
        return;
    const std::optional<QString> answer =
        Prompts::Input(QStringLiteral("请输入新的订数"), {}, &window_);
    if (!answer || answer->trimmed().isEmpty())
        return;
    const std::u16string quantity = answer->trimmed().toStdU16String();
    if (const std::u16string problem = QuantityProblem(quantity); !problem.empty()) {
        Prompts::Info(QString::fromStdU16String(problem), QStringLiteral("提示"), &window_);
        return;
    }
    core::TDataAccess& store = *window_.GridStore;
    // Cleared so that SystemError below speaks of this edit and not of an earlier one.
    store.ClearError();
    // A row without an ordinal addresses no record (never the store's current one).
    if (*index < 0 || !store.SetFieldValue(*index, u"iBookCount", quantity)) {
        // The order may have gone while the quantity was asked for.
        if (!window_.folders->RefuseIfGone(order))
            Prompts::Info(FailedEditText(QStringLiteral("修改订数失败"),
                                         QStringLiteral("记录未修改。"), store.SystemError()),
                          QStringLiteral("提示"), &window_);
        return;
    }
    store.Open();
    ReloadRecordGrid();
}

void RecordGrid::nuiDeleteRecordClick() {
    const std::optional<int> index =
        SingleTickedRecord(QStringLiteral("不支持批量删除，请选择单条记录！"));
    const QString order = ShownOrderPath();
    if (!index || RefuseWhileUploading() || window_.folders->RefuseIfGone(order))
        return;
    if (!Prompts::Ask(QStringLiteral("确定要删除选中的记录吗？"), QStringLiteral("确认"), &window_))
        return;
    core::TDataAccess& store = *window_.GridStore;
    store.ClearError();
    // A negative index skips the store. A failure without a system reason shows no box; the reload
    // below then shows the records the store still holds.
    if (*index >= 0 && !store.DeleteRecord(*index)) {
        // The order may have gone while the question was asked.
        if (window_.folders->RefuseIfGone(order))
            return;
        // A disk that refused: the record stays, and the box says why.
        if (const std::error_code cause = store.SystemError())
            Prompts::Info(FailedEditText(QStringLiteral("删除记录失败"),
                                         QStringLiteral("记录未删除。"), cause),
                          QStringLiteral("提示"), &window_);
    }
    ReloadRecordGrid();
}

// With two or more rows ticked, the edit and delete commands answer with their refusal until the
// ticks are reduced to the current row.
void RecordGrid::nuiGridSelectAllClick() {
    window_.sgData->Grid().TickAll();
}

}  // namespace drovi
