// "订单上传": hands the selected order to its provider module, which sends it
// to the supplier's web service. When the upload has ended, the module posts
// WM_UPLOADDONE: after a reply that succeeded the order is filed under
// 已报订, and the window puts the reply's cookies into the active page and
// opens the supplier's order page; after a failure (or no reply in time) the
// module's message is shown and the order stays where it was.
//
// WM_UPLOADDONE names the module, not the order, so a module has one upload
// awaited at a time: a second is refused before the module hears of it, and
// the order awaited (with the folders that hold it) stays where it is until
// its upload has ended, so that the reply files the order that was sent.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace drovi {

class TfmIndex;
struct TDll;

/// WM_UPLOADDONE's lParam from a module whose upload failed after the whole
/// order was sent: the supplier may have it.
inline constexpr intptr_t kUploadOutcomeUnknown = 2;

class UploadCommand : public QObject {
    Q_OBJECT
public:
    explicit UploadCommand(TfmIndex& window);

    void btnUploadClick();
    /// \brief The end of the upload tagged `index` (the module's load index);
    /// `failed` is not 0 when it failed.
    void WMUploadDone(intptr_t index, intptr_t failed = 0);

    /// \brief Tells the user why `path` cannot be moved, renamed, deleted,
    /// replaced or added to while an upload of it (or of an order under it)
    /// is awaited, with `more` after the reason; true when it is refused.
    bool RefuseWhileUploading(const QString& path, const QString& more = {}) const;
    /// \brief The file names of the orders whose uploads are awaited.
    QStringList AwaitedOrders() const;

    /// \brief How long an upload is awaited at least before the window stops
    /// waiting for a module that never ends it (5 minutes). A module that
    /// names the time its upload may take is awaited a minute longer than
    /// that, when that is later.
    void SetAwaitLimit(std::chrono::milliseconds limit) { awaitLimit_ = limit; }

    /// \brief The order at `was` now lies at `now` (empty: nowhere), so that
    /// a late reply can say where the order it names is.
    void OrderMoved(const QString& was, const QString& now);

signals:
    /// The awaited uploads have changed: one ended or is no longer awaited.
    void awaitedChanged();

private:
    // An order sent to its supplier, and where it was when sent.
    struct Sent {
        uint64_t serial = 0;
        QString order;
        QString category;
        QString provider;
        // The order's records and those of them sent (status 已查重) when
        // it was sent; -1 when the order could not be read.
        int records = -1;
        int sentRecords = -1;
        QString Name() const;
    };
    // What is awaited from one module: the upload under way, and those the
    // window stopped waiting for (their replies may still come).
    struct Awaited {
        std::optional<Sent> current;
        std::vector<Sent> overdue;
    };
    // The upload under way of `path` or of an order under it; null when none.
    const Sent* AwaitedAt(const QString& path) const;
    // How long the upload just handed to `dll` is awaited.
    std::chrono::milliseconds AwaitLimit(const TDll& dll) const;
    // The upload `serial` of the module `tag` has had no end in time.
    void GiveUp(int tag, uint64_t serial);
    // Copies (or moves, from 已下载 and 已查重) the uploaded order into 已报订;
    // returns the status bar's text.
    QString FileUnderOrdered(const Sent& sent);
    // A reply that came after the window stopped waiting: nothing is filed.
    void LateReply(const Sent& sent);
    // The upload of the module `tag` no longer runs; `text` says how it ended.
    void Ended(int tag, const QString& text);

    TfmIndex& window_;
    std::map<int, Awaited> awaited_;  // by tag
    uint64_t lastSerial_ = 0;
    std::chrono::milliseconds awaitLimit_ = std::chrono::minutes(5);
};

}  // namespace drovi
