#include "client/drovi/ordersweep.h"

#include <QStringList>
#include <QTimer>
#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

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

void SweepOrderFolders(TfmIndex& window) {
    const fs::path main = window.AppPath("Main");
    for (const fs::path& file : fsutil::RemoveLeftoverTemporaries(main))
        window.Log(QStringLiteral("已删除中断的操作留下的临时文件：%1").arg(Shown(main, file)));
    const std::vector<OrderInTwoFolders> twice = FindOrdersInTwoFolders(main);
    if (twice.empty())
        return;
    QStringList lines;
    for (const OrderInTwoFolders& o : twice) {
        const QString line = QStringLiteral("订单同时在两个文件夹中：%1 和 %2，两份都已保留。")
                                 .arg(Shown(main, o.From), Shown(main, o.To));
        window.Log(line);
        lines << Shown(main, o.From) + QStringLiteral("  ⇄  ") + Shown(main, o.To);
    }
    const QString text =
        QStringLiteral(
            "以下订单同时在两个文件夹中，可能是上次转移订单时程序被中断。两份都已保留，"
            "请核对后删除多余的一份：\n") +
        lines.join(QLatin1Char('\n'));
    // Shown once the window is up, not in the middle of building it.
    QTimer::singleShot(0, &window, [text, owner = &window] {
        Prompts::Info(text, QStringLiteral("提示"), owner);
    });
}

}  // namespace drovi
