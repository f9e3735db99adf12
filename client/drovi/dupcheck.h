// The duplicate check of the selected order against the library's Z39.50
// catalogue: each record is searched by its ISBN, the hits are compared with
// it by title and price, and the verdict goes into the record's iStatus. The
// searches run one at a time on a worker thread, so the window keeps
// painting and the progress moves while the server answers; the order's
// store is read and written on the GUI thread between searches.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "client/workbench/settings/config.h"
#include "client/workbench/zoomdriver/uzoom.h"

namespace core {
class TDataAccess;
}

namespace drovi {

class TfmIndex;
class TfmStep;

inline constexpr std::u16string_view kFinishedText = u"查重操作完毕！";
/// Shown when a command would touch the order that is being checked.
inline constexpr std::u16string_view kOrderBusyText = u"该订单正在查重，请等查重完毕后再操作。";

// ---- the check without a window ----

/// Status words the check writes into column iStatus.
inline constexpr std::u16string_view kStatusChecked = u"已查重";
inline constexpr std::u16string_view kStatusSuspected = u"疑似重复";
inline constexpr std::u16string_view kStatusColumn = u"iStatus";

/// What the check found for one record.
enum class Verdict {
    NoDuplicate,  ///< searched; no hit with the same title and price
    Suspected,    ///< a hit has the same title and the same price
    NotChecked,   ///< the search or a fetch failed: the record keeps its status
};

/// \brief The status word for a verdict; empty for NotChecked.
std::u16string_view StatusWord(Verdict verdict);

/// \brief An order record's price that is no number: a point and no digit
/// ("CNY."). It ends the check.
class PriceError : public std::runtime_error {
public:
    explicit PriceError(std::u16string_view price);
};

/// \brief The price in a free text, as the record core reads it (0 without
/// a digit), except that a point without a digit throws PriceError.
double StrictPrice(std::u16string_view price);

/// \brief What a hit is compared by: the title 200$a, character for
/// character, and the price 010$d as a number (0 without one).
struct BookKey {
    std::u16string Title;
    double Price = 0;

    /// \brief The key of a catalogue hit.
    static BookKey Of(std::u16string_view recordText);
    /// \brief The key of an ordered book; its price is read by StrictPrice.
    static BookKey OfOrdered(std::u16string_view recordText);
    bool operator==(const BookKey&) const = default;
};

/// \brief Why a record was left unchecked, beside its verdict.
struct CheckNote {
    /// Set when a hit was a record but no MARC record: the syntax the
    /// server sent it in (kUnknownSyntax when it named none).
    std::u16string ForeignSyntax;
    /// Set when the server sent a diagnostic in place of a hit: the first one.
    workbench::ZoomDiagnostic Diagnostic;
};
inline constexpr std::u16string_view kUnknownSyntax = u"未知";

/// \brief Searches the library's catalogue for the records of one order.
/// Used by one thread at a time.
class CatalogueSearch {
public:
    explicit CatalogueSearch(workbench::TZoom& zoom) : zoom_(zoom) {}

    /// \brief Connects to the configured server and selects its database;
    /// false when the server cannot be reached.
    bool Connect(const config::ZServerSettings& server);
    /// \brief Searches the record's ISBN (010$a, also when empty) and compares
    /// every examined hit with it. A hit that is no MARC record (not fetched,
    /// a diagnostic, another syntax) says nothing about the book: unless
    /// another hit is the same book, the record is NotChecked, and `note`
    /// says why. Throws PriceError for a price that is no number.
    Verdict Check(std::u16string_view recordText, CheckNote* note = nullptr);

private:
    // Searches an ISBN; true when the catalogue answered. A connection that
    // was lost (or closed after an answer came too late) is made again once
    // for the search.
    bool Search(std::u16string_view isbn);

    workbench::TZoom& zoom_;
    config::ZServerSettings server_;
};

/// \brief Collects a check's verdicts and writes them into iStatus in
/// batches, one transaction each, so that the store's disk syncs are paid
/// once per batch instead of once per record. A batch is written when it is
/// full or a second after the last write.
class StatusWriter {
public:
    static constexpr size_t kBatch = 200;
    static constexpr std::chrono::milliseconds kInterval{1000};

    explicit StatusWriter(core::TDataAccess& store) : store_(store) {}

    /// \brief Queues the word of a checked record (NotChecked is not written)
    /// and writes the batch when it is full. The number of records whose
    /// write failed.
    int Add(int recNo, Verdict verdict);
    /// \brief Writes what is queued; the number of records whose write failed.
    int Flush();

private:
    core::TDataAccess& store_;
    std::vector<std::pair<int, std::u16string>> pending_;
    std::chrono::steady_clock::time_point lastWrite_ = std::chrono::steady_clock::now();
};

/// \brief Opens an order's store for reading: the template and the order's
/// file (in the given order), table tbDownload, its columns, the first record.
void OpenOrderStore(core::TDataAccess& store, const std::filesystem::path& order,
                    bool templateFirst);

/// \brief Why the hits of a catalogue could not be compared: the syntax it
/// sent, and that marvo.ini's Syntax asks for MARC. For the log and the box.
std::u16string ForeignSyntaxText(std::u16string_view syntax);

/// \brief Why hits could not be read: the diagnostic the server sent in their
/// place, named by its set, number and text; for a diagnostic about the record
/// syntax also marvo.ini's Syntax that asked for it and what to set there.
/// For the log and the box.
std::u16string DiagnosticText(const workbench::ZoomDiagnostic& diagnostic);

/// \brief The text of the closing box: "查重操作完毕！", followed by how many
/// records could not be checked when there were any, and, when hits came in
/// a syntax other than MARC, ForeignSyntaxText, when the server sent a
/// diagnostic in place of hits, DiagnosticText.
std::u16string FinishedText(int notChecked, std::u16string_view foreignSyntax = {},
                            const workbench::ZoomDiagnostic& diagnostic = {});

/// \brief The closing box's words for `unsaved` records that were searched
/// but whose verdicts the order file `order` did not take, for the system's
/// reason `cause` (none when it gave none), and what to do then.
std::u16string UnsavedText(int unsaved, std::u16string_view order, const std::error_code& cause);

/// How an order file is taken into another folder.
enum class TransferKind {
    Copy,  ///< copied; the order stays where it is
    /// Filed where it belongs: renamed into place, or, where its folder
    /// refuses that or across file systems, copied and the source deleted
    /// after the copy was read back equal. A source that cannot be deleted
    /// stays beside its copy (SourceKept).
    File,
    /// Moved as a whole or not at all: renamed into place, or across file
    /// systems copied and the source deleted; a copy whose source cannot be
    /// deleted is removed again.
    Move,
};

/// How a transfer of an order file into another folder ended.
enum class TransferResult {
    Done,          ///< the order is in the target (and gone from its folder when moved)
    TargetExists,  ///< an order of that name is there already; nothing changed
    CopyFailed,    ///< the order is where it was and nowhere else (`Error` says why)
    SourceKept,    ///< filed: copied and verified, but the source could not be deleted
    /// moved: the source could not be deleted (`Error`), nor could the copy
    /// be removed again (`UndoError`): the order is in both folders
    BothKept,
};

struct Transfer {
    TransferResult Result = TransferResult::Done;
    std::error_code Error{};
    std::error_code UndoError{};
};

/// \brief Takes `order` into `folder` under the same name, creating the
/// folder when missing and never replacing a file there.
Transfer TransferOrder(const std::filesystem::path& order, const std::filesystem::path& folder,
                       TransferKind kind);

/// \brief Tells the user how a transfer of `order` into `category` failed;
/// `sourceKeptText` is the text for a copy whose source could not be deleted
/// (and, for a move, that could not be removed again).
void ReportTransfer(const Transfer& transfer, const std::filesystem::path& order,
                    const QString& category, const QString& sourceKeptText);

/// \brief Runs jobs one after another on a thread of its own, so that a
/// search that waits on the network never holds up the window. A job must
/// own what it works with: the worker may leave it running (see below).
class SearchWorker {
public:
    SearchWorker();
    /// \brief Drops the queued jobs and ends the thread. A job under way is
    /// not waited for: a catalogue that holds its answer back must not hold
    /// up a window that closes. The thread then ends on its own once that
    /// job has ended, and this library stays loaded for it.
    ~SearchWorker();
    SearchWorker(const SearchWorker&) = delete;
    SearchWorker& operator=(const SearchWorker&) = delete;

    void Post(std::function<void()> job);

private:
    struct Queue;
    std::shared_ptr<Queue> queue_;
    std::thread thread_;
};

// ---- the command ----

class DupCheck : public QObject {
    Q_OBJECT
public:
    explicit DupCheck(TfmIndex& window);
    ~DupCheck() override;

    /// \brief " Z39.50查重": checks the order of the order list's current row.
    void btnCheckDulClick();
    /// \brief A check is running.
    bool Busy() const;
    /// \brief A check is running on this order file.
    bool BusyWith(const QString& orderPath) const;
    /// \brief When a check runs on `orderPath`, says so in a box and returns
    /// true: the caller's command then leaves the order alone.
    bool RefuseWhileChecking(const QString& orderPath) const;

signals:
    /// One more record has been checked (`done` of `total`).
    void recordChecked(int done, int total);
    /// The check has ended and the order list shows the folder again.
    void finished();

private:
    struct Run;
    struct Searcher;
    struct Link;

    void ConnectDone();
    void CheckNext();
    void CheckDone();
    // A batch of status words could not be written: said once with the
    // reason, counted apart from the records whose search failed.
    void CountFailedWrites(int failed);
    // Steps after the last record: the closing box, the move out of 已下载.
    void Finish();
    // Ends the command on an ordered price that is no number.
    void EndOnPriceError();
    // Ends the command: the error (if any) in a box, the order list again.
    void End(const QString& error);
    // Runs `job` on the worker, then `done` with its result on the GUI thread.
    void OnWorker(std::function<void()> job, std::function<void()> done);

    TfmIndex& window_;
    std::shared_ptr<Link> link_;
    std::unique_ptr<Run> run_;
    std::unique_ptr<SearchWorker> worker_;
};

}  // namespace drovi
