#include "client/drovi/upload.h"

#include <QLineEdit>
#include <QToolButton>
#include <QTreeWidget>
#include <QUrl>
#include <QWebEngineView>
#include <optional>

#include "client/drovi/browsertabs.h"
#include "client/drovi/dllloader.h"
#include "client/drovi/dupcheck.h"
#include "client/drovi/mainwindow.h"
#include "client/drovi/orderfolders.h"
#include "client/drovi/prompts.h"
#include "client/drovi/recordgrid.h"
#include "client/workbench/grid/gridview.h"
#include "client/workbench/grid/stringgridex.h"

namespace drovi {
namespace fs = std::filesystem;

namespace {

const QString kOrdered = QStringLiteral("已报订");

}  // namespace

UploadCommand::UploadCommand(TfmIndex& window) : window_(window) {
    connect(window_.btnUpload, &QToolButton::clicked, this, &UploadCommand::btnUploadClick);
}

void UploadCommand::btnUploadClick() {
    try {
        // Only a provider node (below a category) names a module.
        const QTreeWidgetItem* node = window_.TreeView->currentItem();
        if (!node || !node->parent() || !node->parent()->parent())
            return;
        const TDll dll = window_.Loader->FindByName(node->text(0));
        if (!dll.Module) {
            Prompts::Info(QStringLiteral("请选择一个供应商"));
            return;
        }
        const TStringGridEx& grid = window_.sgList->Grid();
        if (!grid.GetTicked(grid.Row())) {
            Prompts::Info(QStringLiteral("请选择订单。"));
            return;
        }
        if (QString::fromStdU16String(grid.Cell(1, grid.Row())).trimmed().isEmpty())
            return;
        const QString order = window_.folders->CurrentOrderPath();
        if (order.isEmpty() || window_.dupcheck->RefuseWhileChecking(order))
            return;

        // The cookies the browser holds for the page the user is on.
        QString cookie;
        if (const QWebEngineView* page = window_.browser->ActivePage())
            cookie = window_.browser->CookiesFor(page->url());
        const int tag = window_.Loader->IndexOf(dll.Name);
        QString refused;
        try {
            refused = QString::fromUtf8(
                dll.UploadOrder(tag, order.toUtf8().constData(), cookie.toUtf8().constData(), ""));
        } catch (const std::exception&) {
            Prompts::Info(QStringLiteral("服务器中断连接，请重试。"));
            return;
        }
        if (!refused.isEmpty()) {
            Prompts::Info(refused);
            return;
        }
        // Filed only once the supplier has answered that it took the order.
        pending_.insert(tag, Pending{order, window_.SelCategory, window_.SelProvider});
        window_.Log(QStringLiteral("订单上传中：") + order);
    } catch (const std::exception& e) {
        Prompts::Error(QString::fromUtf8(e.what()), QStringLiteral("提示"), &window_);
    }
}

void UploadCommand::FileUnderOrdered(const Pending& sent) {
    const QString& category = sent.category;
    if (category != kOrdered) {
        const bool move =
            category == QStringLiteral("已下载") || category == QStringLiteral("已查重");
        const fs::path order(sent.order.toStdString());
        const fs::path target =
            window_.AppPath("Main") / kOrdered.toStdString() / sent.provider.toStdString();
        const Transfer t = TransferOrder(order, target, move);
        ReportTransfer(t, order, kOrdered, QStringLiteral("文件被占用，无法转移文件。"));
        if (move && t.Result == TransferResult::Done) {
            const fs::path filed = target / order.filename();
            window_.grid->OrderChanged(sent.order, QString::fromStdString(filed.string()));
        }
    }
    window_.folders->ShowOrderList();
}

void UploadCommand::WMUploadDone(intptr_t index, intptr_t failed) {
    const int tag = static_cast<int>(index);
    const TDll dll = window_.Loader->GetByIndex(tag);
    const std::optional<Pending> sent =
        pending_.contains(tag) ? std::optional<Pending>(pending_.take(tag)) : std::nullopt;
    if (failed != 0) {
        // The order stays where it was; the module says what went wrong.
        QString why =
            dll.Module && dll.GetUploadError ? QString::fromUtf8(dll.GetUploadError()) : QString();
        if (why.isEmpty())
            why = QStringLiteral("订单上传失败，请重试。");
        window_.Log(QStringLiteral("[Error] ") + why);
        Prompts::Info(why);
        return;
    }
    if (sent) {
        try {
            FileUnderOrdered(*sent);
        } catch (const std::exception& e) {
            Prompts::Error(QString::fromUtf8(e.what()), QStringLiteral("提示"), &window_);
        }
    }
    try {
        const QWebEngineView* page = window_.browser->ActivePage();
        if (!page)
            return;
        if (!dll.Module)
            return;
        const QUrl pageUrl = page->url();
        // One cookie per line, set for the page's own address.
        const QString cookies = QString::fromUtf8(dll.GetCookie());
        const QString url = QString::fromUtf8(dll.GetURL());
        QStringList lines;
        for (const QString& line : cookies.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            const QString cookie = line.trimmed();
            if (!cookie.isEmpty())
                lines.append(cookie);
        }
        // The order page is requested with the reply's cookies.
        window_.browser->SetCookiesThen(pageUrl, lines, [this, url] {
            window_.edtAddress->setText(url);
            window_.browser->btnGoClick();
        });
    } catch (const std::exception& e) {
        window_.Log(QStringLiteral("订单上传回复处理失败：%1").arg(QString::fromUtf8(e.what())));
    }
}

}  // namespace drovi
