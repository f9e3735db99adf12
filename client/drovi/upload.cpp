#include "client/drovi/upload.h"

#include <QLabel>
#include <QLineEdit>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QUrl>
#include <QWebEngineView>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <vector>

#include "client/core/dataaccess.h"
#include "client/core/mrcfield.h"
#include "client/drovi/browsertabs.h"
#include "client/drovi/dllloader.h"
#include "client/drovi/dupcheck.h"
#include "client/drovi/mainwindow.h"
#include "client/drovi/orderfolders.h"
#include "client/drovi/prompts.h"
#include "client/drovi/recordgrid.h"
#include "client/drovi/statusline.h"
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

// The status bar's name for the upload of the module `tag`.
QString UploadWork(int tag) {
    return QStringLiteral("upload:%1").arg(tag);
}

// How much longer than a module's own time for an upload the window waits.
constexpr std::chrono::minutes kReplyMargin(1);

// Said whenever the supplier may have an order whose upload did not end well.
const QString kAskTheSupplier =
    QStringLiteral("供应商可能已收到订单，再次上传前请先向供应商核实，以免重复订购。");

// Where an order is, for a box: its file, or that it is no longer there.
QString WhereText(const fs::path& order) {
    std::error_code ec;
    return (fs::exists(order, ec) ? QStringLiteral("订单文件在：")
                                  : QStringLiteral("订单文件已不在原处：")) +
           TextOf(order);
}

// The box for an order the supplier has taken that could not be filed: it
// must not be sent again, and the user must find it.
QString FilingFailedText(const QString& name, const QString& reason, const fs::path& order) {
    return QStringLiteral(
               "供应商已收到订单%1，但订单未能归入“已报订”：%2\n%3\n请勿再次上传此订单。")
        .arg(Quoted(name), reason, WhereText(order));
}

// The records an upload sends: those whose status is 已查重. Counted when
// the order is sent (it is not changed while its upload is awaited).
std::pair<int, int> CountRecords(const QString& order) {
    core::TDataAccess store;
    OpenOrderStore(store, PathOf(order), true);
    if (store.HasError() || !store.IsActive())
        return {-1, -1};
    int records = 0;
    int checked = 0;
    for (; !store.Eof(); store.Next()) {
        ++records;
        if (core::GetMarcValue(store.GetCurrentRecord(), core::CnmarcPaths::Status) ==
            kStatusChecked)
            ++checked;
    }
    store.Close();
    return {records, checked};
}

// The status bar's text for an order sent: how many of its records went
// (those not 已查重 stay behind), and, with `filed`, that it is in 已报订.
QString UploadedText(const QString& name, int records, int sent, bool filed) {
    const QString ordered = QStringLiteral("已归入“已报订”");
    QString text = QStringLiteral("订单已上传：") + name;
    if (records < 0 || sent < 0)
        return text + (filed ? QStringLiteral("，") + ordered : QString()) + QStringLiteral("。");
    text += QStringLiteral("，已发送 %1 条记录").arg(sent);
    if (sent >= records)
        return text + (filed ? QStringLiteral("，") + ordered : QString()) + QStringLiteral("。");
    text += QStringLiteral("；另有 %1 条记录不是“已查重”，没有发送。").arg(records - sent);
    if (filed)
        text +=
            QStringLiteral("整个订单（%1 条记录）").arg(records) + ordered + QStringLiteral("。");
    return text;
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

void UploadCommand::Ended(int tag, const QString& text) {
    window_.status->Ended(UploadWork(tag));
    window_.status->Show(text);
}

void UploadCommand::OrderMoved(const QString& was, const QString& now) {
    for (auto& [tag, awaited] : awaited_) {
        for (Sent& sent : awaited.overdue) {
            if (SameFilePath(sent.order, was))
                sent.order = now.isEmpty() ? was : now;
        }
    }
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
        const auto [records, checked] = CountRecords(order);
        const Sent sent{++lastSerial_,       order,   window_.SelCategory,
                        window_.SelProvider, records, checked};
        awaited_[tag].current = sent;
        window_.status->Running(UploadWork(tag), QStringLiteral("正在上传：%1…").arg(sent.Name()));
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
            Ended(tag, QStringLiteral("订单未上传：%1：%2").arg(sent.Name(), refused));
            Prompts::Info(refused);
            return;
        }
        window_.Log(QStringLiteral("订单上传中：") + order);
        QTimer::singleShot(AwaitLimit(dll), this,
                           [this, tag, serial = sent.serial] { GiveUp(tag, serial); });
    } catch (const std::exception& e) {
        Prompts::Error(QString::fromUtf8(e.what()), QStringLiteral("提示"), &window_);
    }
}

std::chrono::milliseconds UploadCommand::AwaitLimit(const TDll& dll) const {
    // The module ends its upload within its own time; the window gives up on
    // it only once that has passed, with room for the reply to arrive.
    if (!dll.GetUploadTimeout)
        return awaitLimit_;
    const int32_t seconds = dll.GetUploadTimeout();
    if (seconds <= 0)
        return awaitLimit_;
    return std::max<std::chrono::milliseconds>(awaitLimit_,
                                               std::chrono::seconds(seconds) + kReplyMargin);
}

void UploadCommand::GiveUp(int tag, uint64_t serial) {
    auto it = awaited_.find(tag);
    if (it == awaited_.end() || !it->second.current || it->second.current->serial != serial)
        return;
    // The module has not ended the upload: the order may be handled again,
    // and the module may be given the next upload. A reply that comes later
    // files nothing: the order may have changed since.
    const Sent sent = *it->second.current;
    it->second.current.reset();
    it->second.overdue.push_back(sent);
    window_.Log(QStringLiteral("[Error] 订单上传没有结果：") + sent.order);
    Ended(tag, QStringLiteral("订单上传没有结果：%1，订单留在原处。").arg(sent.Name()) +
                   kAskTheSupplier);
    emit awaitedChanged();
}

void UploadCommand::LateReply(const Sent& sent) {
    window_.Log(QStringLiteral("[Error] 供应商的回复在停止等待之后才到，订单未归入“已报订”：") +
                sent.order);
    Prompts::Info(QStringLiteral("供应商已收到订单%1，但回复在程序停止等待之后才到。订单在此期间"
                                 "可能已被修改或移动，所以没有归入“已报订”。\n%2\n"
                                 "请勿再次上传此订单；请核对订单后自行将它转入“已报订”。")
                      .arg(Quoted(sent.Name()), WhereText(PathOf(sent.order))));
    window_.status->Show(
        QStringLiteral("订单已上传：%1，但回复来得太晚，订单未归入“已报订”。").arg(sent.Name()));
}

QString UploadCommand::FileUnderOrdered(const Sent& sent) {
    const QString name = sent.Name();
    if (sent.category == kOrdered) {
        window_.folders->ShowOrderList();
        return UploadedText(name, sent.records, sent.sentRecords, false);
    }
    const bool move =
        sent.category == QStringLiteral("已下载") || sent.category == QStringLiteral("已查重");
    const fs::path order = PathOf(sent.order);
    const fs::path target =
        window_.AppPath("Main") / kOrdered.toStdString() / sent.provider.toStdString();
    const Transfer t = TransferOrder(order, target, move ? TransferKind::File : TransferKind::Copy);
    const fs::path filed = target / order.filename();
    QString status = UploadedText(name, sent.records, sent.sentRecords, true);
    switch (t.Result) {
        case TransferResult::Done:
            if (move)
                window_.OrderMoved(sent.order, TextOf(filed));
            break;
        case TransferResult::SourceKept:
        case TransferResult::BothKept:
            window_.Log(QStringLiteral("[Error] 订单未能从原处删除：%1：%2")
                            .arg(sent.order, QString::fromStdString(t.Error.message())));
            Prompts::Info(
                QStringLiteral("无法转移文件：原订单文件无法删除（%1）。\n供应商已收到订单%2，"
                               "订单已归入“已报订”：\n%3\n原订单文件仍在：\n%4\n"
                               "请勿再次上传此订单。")
                    .arg(QString::fromStdString(platform::errortext::UserText(t.Error)),
                         Quoted(name), TextOf(filed), sent.order));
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
    bool current = false;  // the last of `sent` is the upload under way
    if (auto it = awaited_.find(tag); it != awaited_.end()) {
        sent = std::move(it->second.overdue);
        current = it->second.current.has_value();
        if (current)
            sent.push_back(*it->second.current);
        awaited_.erase(it);
        window_.status->Ended(UploadWork(tag));
        emit awaitedChanged();
    }
    QStringList names;
    for (const Sent& s : sent)
        names.append(Quoted(s.Name()));
    if (failed != 0) {
        // The order stays where it was; the module says what went wrong.
        // After the whole order went out the supplier may have it.
        const bool unknown = failed == kUploadOutcomeUnknown;
        QString why =
            dll.Module && dll.GetUploadError ? QString::fromUtf8(dll.GetUploadError()) : QString();
        if (why.isEmpty())
            why = unknown ? QStringLiteral("订单上传失败。") + kAskTheSupplier
                          : QStringLiteral("订单上传失败，请重试。");
        window_.Log(QStringLiteral("[Error] ") + why);
        if (sent.size() != 1)
            window_.status->Show(why);
        else if (unknown)
            window_.status->Show(
                QStringLiteral("订单上传结果不明：%1，订单留在原处。").arg(sent.front().Name()) +
                kAskTheSupplier);
        else
            window_.status->Show(
                QStringLiteral("订单未上传：%1：%2").arg(sent.front().Name(), why));
        Prompts::Info(why);
        return;
    }
    if (sent.size() == 1 && current) {
        try {
            window_.status->Show(FileUnderOrdered(sent.front()));
        } catch (const std::exception& e) {
            Prompts::Error(QString::fromUtf8(e.what()), QStringLiteral("提示"), &window_);
        }
    } else if (sent.size() == 1) {
        LateReply(sent.front());
    } else if (sent.size() > 1) {
        // A guess could file an order the supplier does not have.
        window_.Log(QStringLiteral("[Error] 无法确定供应商回复的是哪一个订单：") +
                    names.join(QStringLiteral("、")));
        Prompts::Info(QStringLiteral("供应商回复了一次订单上传，但无法确定是哪一个订单（%1）。"
                                     "这些订单都留在原处，未归入“已报订”；"
                                     "请在供应商的网站上核对后再处理。")
                          .arg(names.join(QStringLiteral("、"))));
        window_.status->Show(QStringLiteral("订单上传结果不明：%1，订单留在原处。")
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
