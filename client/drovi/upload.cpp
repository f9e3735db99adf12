#include "client/drovi/upload.h"

#include <QLabel>
#include <QLineEdit>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QUrl>
#include <QWebEngineView>
#include <filesystem>
#include <vector>

#include "client/drovi/browsertabs.h"
#include "client/drovi/dllloader.h"
#include "client/drovi/dupcheck.h"
#include "client/drovi/mainwindow.h"
#include "client/drovi/orderfolders.h"
#include "client/drovi/prompts.h"
#include "client/drovi/recordgrid.h"
#include "client/workbench/grid/gridview.h"
#include "client/workbench/grid/stringgridex.h"
#include "platform/errortext.h"

namespace drovi {
namespace fs = std::filesystem;

namespace {

const QString kOrdered = QStringLiteral("已报订");

fs::path PathOf(const QString& text) {
    return fs::path(text.toStdString());
}

QString TextOf(const fs::path& path) {
    return QString::fromStdString(path.string());
}

// True when `path` names `order` or a folder above it.
bool IsAtOrUnder(const QString& order, const QString& path) {
    const fs::path o = PathOf(order).lexically_normal();
    const fs::path p = PathOf(path).lexically_normal();
    if (o.empty() || p.empty())
        return false;
    auto oi = o.begin();
    for (const fs::path& part : p) {
        if (part.empty())
            continue;  // a trailing separator
        if (oi == o.end() || *oi != part)
            return false;
        ++oi;
    }
    return true;
}

QString Quoted(const QString& name) {
    return QStringLiteral("“%1”").arg(name);
}

// The box for an order the supplier has taken that could not be filed: it
// must not be sent again, and the user must find it.
QString FilingFailedText(const QString& name, const QString& reason, const fs::path& order) {
    std::error_code ec;
    const QString where = fs::exists(order, ec) ? QStringLiteral("订单文件在：")
                                                : QStringLiteral("订单文件已不在原处：");
    return QStringLiteral(
               "供应商已收到订单%1，但订单未能归入“已报订”：%2\n%3%4\n请勿再次上传此订单。")
        .arg(Quoted(name), reason, where, TextOf(order));
}

}  // namespace

QString UploadCommand::Sent::Name() const {
    return QString::fromStdString(PathOf(order).filename().string());
}

UploadCommand::UploadCommand(TfmIndex& window) : window_(window) {
    connect(window_.btnUpload, &QToolButton::clicked, this, &UploadCommand::btnUploadClick);
}

const UploadCommand::Sent* UploadCommand::AwaitedAt(const QString& path) const {
    for (const auto& [tag, awaited] : awaited_) {
        if (awaited.current && IsAtOrUnder(awaited.current->order, path))
            return &*awaited.current;
    }
    return nullptr;
}

QStringList UploadCommand::AwaitedOrders() const {
    QStringList names;
    for (const auto& [tag, awaited] : awaited_) {
        if (awaited.current)
            names.append(awaited.current->Name());
    }
    return names;
}

bool UploadCommand::RefuseWhileUploading(const QString& path, const QString& more) const {
    const Sent* sent = AwaitedAt(path);
    if (!sent)
        return false;
    Prompts::Info(
        QStringLiteral("订单%1正在上传，请等上传结束后再操作。").arg(Quoted(sent->Name())) + more);
    return true;
}

void UploadCommand::ShowStatus(const QString& text) {
    window_.barStatusPanel1->setText(text);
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
        if (order.isEmpty() || window_.folders->RefuseIfGone(order) ||
            window_.dupcheck->RefuseWhileChecking(order))
            return;
        // The module's reply names the module only: while one upload is
        // awaited, another would take its reply.
        const int tag = window_.Loader->IndexOf(dll.Name);
        if (auto it = awaited_.find(tag); it != awaited_.end() && it->second.current) {
            Prompts::Info(QStringLiteral("有上传任务正在执行，请稍候再试！"));
            return;
        }

        // The cookies the browser holds for the page the user is on.
        QString cookie;
        if (const QWebEngineView* page = window_.browser->ActivePage())
            cookie = window_.browser->CookiesFor(page->url());
        // Awaited from before the call: the module may end it at once.
        const Sent sent{++lastSerial_, order, window_.SelCategory, window_.SelProvider};
        awaited_[tag].current = sent;
        QTimer::singleShot(awaitLimit_, this,
                           [this, tag, serial = sent.serial] { GiveUp(tag, serial); });
        ShowStatus(QStringLiteral("正在上传：%1…").arg(sent.Name()));
        QString refused;
        try {
            refused = QString::fromUtf8(
                dll.UploadOrder(tag, order.toUtf8().constData(), cookie.toUtf8().constData(), ""));
        } catch (const std::exception& e) {
            window_.Log(QStringLiteral("[Error] UploadOrder: ") + QString::fromUtf8(e.what()));
            refused = QStringLiteral("服务器中断连接，请重试。");
        }
        if (!refused.isEmpty()) {
            // Nothing was sent: nothing is awaited.
            if (auto it = awaited_.find(tag); it != awaited_.end() && it->second.current &&
                                              it->second.current->serial == sent.serial) {
                it->second.current.reset();
                if (it->second.overdue.empty())
                    awaited_.erase(it);
            }
            ShowStatus(QStringLiteral("订单未上传：%1：%2").arg(sent.Name(), refused));
            Prompts::Info(refused);
            return;
        }
        window_.Log(QStringLiteral("订单上传中：") + order);
    } catch (const std::exception& e) {
        Prompts::Error(QString::fromUtf8(e.what()), QStringLiteral("提示"), &window_);
    }
}

void UploadCommand::GiveUp(int tag, uint64_t serial) {
    auto it = awaited_.find(tag);
    if (it == awaited_.end() || !it->second.current || it->second.current->serial != serial)
        return;
    // The module has not ended the upload: the order may be handled again,
    // and the module may be given the next upload. A reply that comes later
    // is filed only when it can belong to no other upload.
    const Sent sent = *it->second.current;
    it->second.current.reset();
    it->second.overdue.push_back(sent);
    window_.Log(QStringLiteral("[Error] 订单上传没有结果：") + sent.order);
    ShowStatus(QStringLiteral("订单上传没有结果：%1，订单留在原处。").arg(sent.Name()));
}

QString UploadCommand::FileUnderOrdered(const Sent& sent) {
    const QString name = sent.Name();
    if (sent.category == kOrdered) {
        window_.folders->ShowOrderList();
        return QStringLiteral("订单已上传：%1。").arg(name);
    }
    const bool move =
        sent.category == QStringLiteral("已下载") || sent.category == QStringLiteral("已查重");
    const fs::path order = PathOf(sent.order);
    const fs::path target =
        window_.AppPath("Main") / kOrdered.toStdString() / sent.provider.toStdString();
    const Transfer t = TransferOrder(order, target, move);
    const fs::path filed = target / order.filename();
    QString status = QStringLiteral("订单已上传：%1，已归入“已报订”。").arg(name);
    switch (t.Result) {
        case TransferResult::Done:
            if (move)
                window_.grid->OrderChanged(sent.order, TextOf(filed));
            break;
        case TransferResult::SourceKept:
            window_.Log(QStringLiteral("[Error] 订单未能从原处删除：%1：%2")
                            .arg(sent.order, QString::fromStdString(t.Error.message())));
            Prompts::Info(QStringLiteral("文件被占用，无法转移文件。\n供应商已收到订单%1，"
                                         "订单已归入“已报订”：%2\n原订单文件仍在：%3\n"
                                         "请勿再次上传此订单。")
                              .arg(Quoted(name), TextOf(filed), sent.order));
            status = QStringLiteral("订单已上传：%1，已归入“已报订”，原文件未能删除。").arg(name);
            break;
        case TransferResult::TargetExists:
        case TransferResult::CopyFailed: {
            window_.Log(QStringLiteral("[Error] 订单未能归入“已报订”：%1：%2")
                            .arg(sent.order, QString::fromStdString(t.Error.message())));
            const QString reason =
                t.Result == TransferResult::TargetExists
                    ? QStringLiteral("“已报订”中已有同名订单。")
                    : QString::fromStdString(platform::errortext::UserText(t.Error));
            Prompts::Info(FilingFailedText(name, reason, order));
            status = QStringLiteral("订单已上传：%1，但未能归入“已报订”。").arg(name);
            break;
        }
    }
    window_.folders->ShowOrderList();
    return status;
}

void UploadCommand::WMUploadDone(intptr_t index, intptr_t failed) {
    const int tag = static_cast<int>(index);
    const TDll dll = window_.Loader->GetByIndex(tag);
    // The uploads this reply may belong to: the one under way and those the
    // window stopped waiting for. The module has none left running after it.
    std::vector<Sent> sent;
    if (auto it = awaited_.find(tag); it != awaited_.end()) {
        sent = std::move(it->second.overdue);
        if (it->second.current)
            sent.push_back(*it->second.current);
        awaited_.erase(it);
    }
    QStringList names;
    for (const Sent& s : sent)
        names.append(Quoted(s.Name()));
    if (failed != 0) {
        // The order stays where it was; the module says what went wrong.
        QString why =
            dll.Module && dll.GetUploadError ? QString::fromUtf8(dll.GetUploadError()) : QString();
        if (why.isEmpty())
            why = QStringLiteral("订单上传失败，请重试。");
        window_.Log(QStringLiteral("[Error] ") + why);
        ShowStatus(sent.size() == 1
                       ? QStringLiteral("订单未上传：%1：%2").arg(sent.front().Name(), why)
                       : why);
        Prompts::Info(why);
        return;
    }
    if (sent.size() == 1) {
        try {
            ShowStatus(FileUnderOrdered(sent.front()));
        } catch (const std::exception& e) {
            Prompts::Error(QString::fromUtf8(e.what()), QStringLiteral("提示"), &window_);
        }
    } else if (sent.size() > 1) {
        // A guess could file an order the supplier does not have.
        window_.Log(QStringLiteral("[Error] 无法确定供应商回复的是哪一个订单：") +
                    names.join(QStringLiteral("、")));
        Prompts::Info(QStringLiteral("供应商回复了一次订单上传，但无法确定是哪一个订单（%1）。"
                                     "这些订单都留在原处，未归入“已报订”；"
                                     "请在供应商的网站上核对后再处理。")
                          .arg(names.join(QStringLiteral("、"))));
        ShowStatus(QStringLiteral("订单上传结果不明：%1，订单留在原处。")
                       .arg(names.join(QStringLiteral("、"))));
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
