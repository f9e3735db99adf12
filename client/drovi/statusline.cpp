/*
 * Decides what the status panel shows when running work and finished results compete for it.
 * Running and Show write at once through Put; a finished text shown while work runs starts a timer
 * that brings the newest running text back. Callers use Ended before Show, or the work's own
 * result would pass like an interim text.
 */
#include "client/drovi/statusline.h"

#include "client/drovi/orderfolders.h"

#include <QLabel>
#include <algorithm>
#include <filesystem>
#include <system_error>

namespace drovi {
namespace fs = std::filesystem;

StatusLine::StatusLine(QLabel& panel) : panel_(panel) {
    passing_.setSingleShot(true);
    connect(&passing_, &QTimer::timeout, this, [this] {
        // Only the passing text gives way, not a link's address.
        if (!running_.empty() && panel_.text() == finished_)
            Put(running_.back().second);
    });
}

void StatusLine::Put(const QString& text) {
    panel_.setText(text);
    emit shown(text);
}

void StatusLine::Running(const QString& work, const QString& text) {
    // Dropping the old entry first keeps one per work and moves restarted work to the end, the
    // place that is shown.
    std::erase_if(running_, [&](const auto& r) { return r.first == work; });
    running_.emplace_back(work, text);
    passing_.stop();
    Put(text);
}

void StatusLine::Ended(const QString& work) {
    std::erase_if(running_, [&](const auto& r) { return r.first == work; });
}

QString StatusLine::RunningText() const {
    return running_.empty() ? QString() : running_.back().second;
}

void StatusLine::Show(const QString& text, const QString& order) {
    finished_ = text;
    order_ = order;
    replaced_.clear();
    Put(text);
    if (running_.empty())
        passing_.stop();
    else
        passing_.start(passingTime_);
}

QString StatusLine::Refreshed(const QString& text) const {
    if (!running_.empty())
        return running_.back().second;
    return replaced_.contains(text) ? finished_ : text;
}

void StatusLine::Replace(const QString& text, const QString& order) {
    // Compared before finished_ changes, so a panel showing something else is left alone. After
    // moves from A to B to C, replaced_ holds both older texts, and Refreshed turns either into
    // the latest.
    if (panel_.text() == finished_)
        Put(text);
    replaced_.append(finished_);
    finished_ = text;
    order_ = order;
}

void StatusLine::OrderMoved(const QString& was, const QString& now) {
    if (!SameFilePath(order_, was) || SameFilePath(was, now))
        return;
    if (now.isEmpty())
        Replace(QStringLiteral("订单文件已不在原处：") + was, {});
    else
        Replace(QStringLiteral("订单已移至：") + now, now);
}

void StatusLine::ForgetGoneOrder() {
    if (order_.isEmpty())
        return;
    // A file that cannot be looked at just now is not taken for gone.
    std::error_code ec;
    // The message is built from order_ before Replace clears it.
    if (!fs::exists(fs::path(order_.toStdString()), ec) && !ec)
        OrderMoved(order_, {});
}

}  // namespace drovi
