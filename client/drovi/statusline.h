// The text panel of the status bar: what the window says of its work.
//
// Work that runs (a download, an upload) has a text for as long as it runs.
// A text said meanwhile (a download that failed, an order saved) passes: a
// few seconds later the running text comes back. When several run, the one
// started last is shown. A finished text that names an order follows the
// order: when the order moves, the text says where it went; when it is
// gone, the text says so.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <chrono>
#include <utility>
#include <vector>

class QLabel;

namespace drovi {

class StatusLine : public QObject {
    Q_OBJECT
public:
    explicit StatusLine(QLabel& panel);

    /// \brief Work `work` runs and says `text`, from now until it ends.
    void Running(const QString& work, const QString& text);
    /// \brief Work `work` has ended; the caller says how next (Show), and
    /// the text of other work that still runs comes back after that.
    void Ended(const QString& work);
    /// \brief The text of the work that runs (the last started); empty when none.
    QString RunningText() const;

    /// \brief Shows a finished text; `order` is the order file it names, if any.
    void Show(const QString& text, const QString& order = {});
    /// \brief The text that should stand in for `text`, a text shown before
    /// (a link's address took the panel meanwhile): the running text while
    /// work runs, the order's new place when `text` named where it was.
    QString Refreshed(const QString& text) const;

    /// \brief The order at `was` now lies at `now` (empty: nowhere).
    void OrderMoved(const QString& was, const QString& now);
    /// \brief A finished text naming an order that is no longer on disk says so.
    void ForgetGoneOrder();

    /// \brief How long a text said while work runs stays (5 seconds).
    void SetPassingTime(std::chrono::milliseconds time) { passingTime_ = time; }

signals:
    /// The panel has been given `text` by this line.
    void shown(const QString& text);

private:
    void Put(const QString& text);
    void Replace(const QString& text, const QString& order);

    QLabel& panel_;
    std::vector<std::pair<QString, QString>> running_;  // work, text; the last started last
    QString finished_;                                  // the last finished text, kept up to date
    QString order_;                                     // the order file finished_ names
    QStringList replaced_;  // earlier forms of finished_ (where the order was)
    QTimer passing_;
    std::chrono::milliseconds passingTime_ = std::chrono::seconds(5);
};

}  // namespace drovi
