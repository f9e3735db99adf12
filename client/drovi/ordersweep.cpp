#include "client/drovi/ordersweep.h"

#include <QDateTime>
#include <QFileInfo>
#include <QStringList>
#include <QTimer>
#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "client/core/dataaccess.h"
#include "client/drovi/dupcheck.h"
#include "client/drovi/mainwindow.h"
#include "client/drovi/prompts.h"
#include "platform/fsutil.h"

namespace drovi {
namespace fs = std::filesystem;
namespace fsutil = platform::fsutil;

namespace {

// The folders an order moves between by the workstation's own commands.
// The check moves orders out of 已下载, the upload out of 已下载 and 已查重.
constexpr std::array<std::pair<std::string_view, std::string_view>, 3> kMoves = {{
    {"已下载", "已查重"},
    {"已下载", "已报订"},
    {"已查重", "已报订"},
}};

QString Shown(const fs::path& main, const fs::path& file) {
    return QString::fromStdString(file.lexically_relative(main).string());
}

// The largest order file compared byte for byte; a larger one is compared by its records.
constexpr size_t kMaxComparedBytes = size_t{64} << 20;

// The records of an order database as the workstation reads them, in table
// order; nullopt when the file is no order database that can be read.
std::optional<std::vector<std::u16string>> Records(const fs::path& order) {
    core::TDataAccess store;
    OpenOrderStore(store, order, true);
    if (!store.IsActive())
        return std::nullopt;
    std::vector<std::u16string> records;
    records.reserve(static_cast<size_t>(store.RecordCount()));
    for (int i = 0; i < store.RecordCount(); ++i)
        records.push_back(store.GetRecord(i));
    store.Close();
    return records;
}

// How the librarian tells one of two orders of one name from the other.
QString Described(const fs::path& main, const fs::path& order) {
    const std::optional<std::vector<std::u16string>> records = Records(order);
    const QString count =
        records ? QStringLiteral("%1 条记录").arg(records->size()) : QStringLiteral("无法读取记录");
    const QDateTime changed = QFileInfo(QString::fromStdString(order.string())).lastModified();
    return QStringLiteral("%1（%2，修改于 %3）")
        .arg(Shown(main, order), count, changed.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
}

}  // namespace

std::vector<OrderInTwoFolders> FindOrdersInTwoFolders(const fs::path& main) {
    std::vector<OrderInTwoFolders> found;
    for (const auto& [from, to] : kMoves) {
        const fs::path fromFolder = main / from;
        const fs::path toFolder = main / to;
        for (const std::string& provider :
             fsutil::ListDir(fromFolder, "*", fsutil::EntryKind::Folders)) {
            for (const std::string& order :
                 fsutil::ListDir(fromFolder / provider, "*.mdb", fsutil::EntryKind::Files)) {
                std::error_code ec;
                const fs::path there = toFolder / provider / order;
                if (fs::is_regular_file(there, ec))
                    found.push_back({fromFolder / provider / order, there});
            }
        }
    }
    std::sort(
        found.begin(), found.end(),
        [](const OrderInTwoFolders& a, const OrderInTwoFolders& b) { return a.From < b.From; });
    return found;
}

OrdersAlike CompareOrders(const fs::path& a, const fs::path& b) {
    const std::optional<std::string> bytesA = fsutil::ReadFile(a, kMaxComparedBytes);
    if (bytesA) {
        const std::optional<std::string> bytesB = fsutil::ReadFile(b, kMaxComparedBytes);
        if (bytesB && *bytesA == *bytesB)
            return OrdersAlike::kSame;
    }
    const std::optional<std::vector<std::u16string>> recordsA = Records(a);
    const std::optional<std::vector<std::u16string>> recordsB = Records(b);
    if (!recordsA || !recordsB)
        return OrdersAlike::kUnknown;
    return recordsA == recordsB ? OrdersAlike::kSame : OrdersAlike::kDifferent;
}

void SweepOrderFolders(TfmIndex& window) {
    const fs::path main = window.AppPath("Main");
    for (const fs::path& file : fsutil::RemoveLeftoverTemporaries(main))
        window.Log(QStringLiteral("已删除中断的操作留下的临时文件：%1").arg(Shown(main, file)));
    const std::vector<OrderInTwoFolders> twice = FindOrdersInTwoFolders(main);
    if (twice.empty())
        return;
    QStringList moved;
    QStringList twoOrders;
    QStringList unreadable;
    for (const OrderInTwoFolders& o : twice) {
        const OrdersAlike alike = CompareOrders(o.From, o.To);
        if (alike == OrdersAlike::kSame) {
            window.Log(QStringLiteral("订单同时在两个文件夹中：%1 和 %2，两份都已保留。")
                           .arg(Shown(main, o.From), Shown(main, o.To)));
            moved << Shown(main, o.From) + QStringLiteral("  ⇄  ") + Shown(main, o.To);
            continue;
        }
        const QString from = Described(main, o.From);
        const QString to = Described(main, o.To);
        if (alike == OrdersAlike::kDifferent) {
            window.Log(
                QStringLiteral("两份不同的订单同名：%1  ⇄  %2，两份都已保留。").arg(from, to));
            // One line each: a path is not broken where the box wraps a long line.
            twoOrders << from + QStringLiteral("\n  ⇄  ") + to;
        } else {
            window.Log(QStringLiteral("同名的两份订单中有无法读取的一份：%1  ⇄  %2，两份都已保留。")
                           .arg(from, to));
            unreadable << from + QStringLiteral("\n  ⇄  ") + to;
        }
    }
    QStringList paragraphs;
    if (!moved.isEmpty())
        // What left them is not known here (a move cut short, an original
        // its folder would not let go of): only what the two files hold is said.
        paragraphs << QStringLiteral(
                          "以下订单同时在两个文件夹中，两份的记录相同。两份都已保留，"
                          "请核对后删除多余的一份：\n") +
                          moved.join(QLatin1Char('\n'));
    if (!twoOrders.isEmpty())
        paragraphs
            << QStringLiteral(
                   "以下每组是同名的两份不同的订单（记录不同），并非转移订单时中断留下的副本。"
                   "两份都已保留，都不是多余的；可按记录数和修改时间区分：\n") +
                   twoOrders.join(QLatin1Char('\n'));
    if (!unreadable.isEmpty())
        paragraphs << QStringLiteral(
                          "以下每组同名的两份订单中至少有一份无法读取，无法判断两份是否是同一订单。"
                          "两份都已保留，请先核对，不要据此删除任何一份：\n") +
                          unreadable.join(QLatin1Char('\n'));
    const QString text = paragraphs.join(QStringLiteral("\n\n"));
    // Shown once the window is up, not in the middle of building it.
    QTimer::singleShot(0, &window, [text, owner = &window] {
        Prompts::Info(text, QStringLiteral("提示"), owner);
    });
}

}  // namespace drovi
