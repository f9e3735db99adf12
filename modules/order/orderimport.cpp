#include "modules/order/orderimport.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <fstream>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "client/core/dataaccess.h"
#include "modules/order/datamarc.h"
#include "modules/order/fieldedit.h"
#include "platform/codepage.h"
#include "platform/errortext.h"
#include "platform/fd.h"
#include "platform/fsutil.h"

namespace qorp {
namespace {

namespace fs = std::filesystem;

std::u16string U(const fs::path& p) {
    return platform::codepage::FromUtf8(p.string());
}

std::u16string Number(int n) {
    return platform::codepage::Widen(std::to_string(n));
}

// The temporary order of an import is ".<order>.mdb.importing-" and eight
// lower-case hex digits; SQLite keeps its journal beside it. The order store
// keeps the longest order name short enough for both.
using core::kImportingDigits;
using core::kImportingMark;
using core::kJournalSuffix;
constexpr std::string_view kOrderExtension = ".mdb";

// An order the disk would not take (full, read-only, no permission, a name
// too long): the system's reason, and the order. The supplier's file is not
// to blame, and nothing of the order is kept.
std::u16string NotSavedText(const fs::path& database, const std::error_code& cause) {
    return u"无法保存订单（" + platform::codepage::FromUtf8(platform::errortext::UserText(cause)) +
           u"）：" + U(database);
}

// True for the names NewOrder gives its temporary orders, and no others.
bool IsImportingName(std::string_view name) {
    constexpr size_t tail = kImportingMark.size() + kImportingDigits;
    if (name.size() < 1 + kOrderExtension.size() + tail || name.front() != '.')
        return false;
    const std::string_view order = name.substr(1, name.size() - 1 - tail);
    return name.substr(name.size() - tail, kImportingMark.size()) == kImportingMark &&
           platform::codepage::EqualsNoCase(order.substr(order.size() - kOrderExtension.size()),
                                            kOrderExtension) &&
           platform::fsutil::IsLowerHex(name.substr(name.size() - kImportingDigits));
}

// True while `file` still names the file open as `fd`: a name removed, or
// made again for another file, no longer does.
bool StillNames(int fd, const fs::path& file) {
    struct stat held {};
    struct stat named {};
    return ::fstat(fd, &held) == 0 && ::lstat(file.c_str(), &named) == 0 &&
           held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

// Removes a temporary order that no import holds, and its journal. The name
// goes only while it still names the file that was locked, and the lock is
// kept until both names are gone. The number of files removed.
int RemoveUnheld(const fs::path& file) {
    platform::Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    struct stat held {};
    if (!fd || ::fstat(fd.get(), &held) != 0 || !S_ISREG(held.st_mode))
        return 0;
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0)
        return 0;  // a running import holds it
    if (!StillNames(fd.get(), file))
        return 0;  // gone meanwhile, or the name is another file's now
    int removed = ::unlink(file.c_str()) == 0 ? 1 : 0;
    removed += ::unlink((file.string() + std::string(kJournalSuffix)).c_str()) == 0 ? 1 : 0;
    return removed;
}

// A new order is built under a temporary name beside the order and takes the
// order's name only when the import has stored its records, so an import
// that fails, or is killed, leaves no order database behind: at most its
// temporary file, which the next start removes (RemoveImportLeftovers). An
// order that exists already is appended to in place, in one transaction.
//
// A cleaner in another process removes a temporary order only while it holds
// the file's lock and the name still names the file it locked. The import
// makes its file, locks it, and keeps it only when the name still names the
// file it locked: a cleaner that met the file before the lock has removed
// it, or will, and the import makes another. Once it has its file, no
// cleaner can take it.
class NewOrder {
public:
    enum class Taken { Yes, NotMade, NotHeld };

    explicit NewOrder(const fs::path& database) : database_(database), work_(database) {
        std::error_code ec;
        isNew_ = fs::symlink_status(database, ec).type() == fs::file_type::not_found;
    }
    ~NewOrder() {
        // Only a file this import holds is its own to remove.
        if (lock_) {
            ::unlink(work_.c_str());
            ::unlink((work_.string() + std::string(kJournalSuffix)).c_str());
        }
    }
    NewOrder(const NewOrder&) = delete;
    NewOrder& operator=(const NewOrder&) = delete;

    /// \brief For a new order: makes the temporary order, an empty order
    /// database, and holds it for this import. `named` is called once each
    /// file made is there, before it is held.
    Taken Take(const std::function<void(const fs::path&)>& named) {
        if (!isNew_)
            return Taken::Yes;
        constexpr int kAttempts = 8;
        std::random_device random;
        for (int attempt = 0; attempt < kAttempts; ++attempt) {
            char suffix[kImportingDigits + 1];
            std::snprintf(suffix, sizeof suffix, "%08x", random());
            // Hidden, and not named like an order, so no order list shows it.
            work_ = database_.parent_path() /
                    ("." + database_.filename().string() + std::string(kImportingMark) + suffix);
            platform::Fd fd(
                ::open(work_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
            if (!fd) {
                if (errno == EEXIST)
                    continue;
                cause_ = std::error_code(errno, std::generic_category());
                return Taken::NotMade;
            }
            if (named)
                named(work_);
            if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
                if (errno == EWOULDBLOCK)
                    continue;             // a cleaner holds it, and removes it
                ::unlink(work_.c_str());  // no cleaner can lock it either
                return Taken::NotHeld;
            }
            if (!StillNames(fd.get(), work_))
                continue;  // a cleaner removed it before the lock
            lock_ = std::move(fd);
            return core::FormatOrderDatabase(work_, cause_) ? Taken::Yes : Taken::NotMade;
        }
        return Taken::NotHeld;
    }
    /// \brief The file the import writes: the order itself, or the temporary one.
    const fs::path& WorkFile() const { return work_; }
    /// \brief Gives a new order its name; never replaces a file of that
    /// name. False when the name could not be given.
    bool Commit() {
        if (!isNew_)
            return true;
        if (::link(work_.c_str(), database_.c_str()) != 0) {
            cause_ = std::error_code(errno, std::generic_category());
            return false;
        }
        return true;  // the destructor removes the temporary name
    }
    /// \brief The system's reason when Take or Commit failed for one.
    const std::error_code& Cause() const { return cause_; }

private:
    fs::path database_;
    fs::path work_;
    bool isNew_ = false;
    platform::Fd lock_;  // held while the import runs
    std::error_code cause_;
};

// Stamped records travel from the reading thread to the storing one in
// batches; a batch's strings are reused once it has been stored.
constexpr size_t kBatchRecords = 32;
constexpr size_t kQueuedBatches = 4;  // so memory stays flat however long the file

struct Batch {
    std::vector<std::u16string> texts;    // as the reader delivered them
    std::vector<std::u16string> records;  // stamped
    std::vector<core::EncodedRow> rows;   // the records' rows, when there is an encoder
    size_t count = 0;                     // records in use
};

class RecordQueue {
public:
    /// \brief Reader side: waits for room. False when the storing side has stopped.
    bool Push(Batch&& batch) {
        std::unique_lock lock(mutex_);
        notFull_.wait(lock, [this] { return full_.size() < kQueuedBatches || closed_; });
        if (closed_)
            return false;
        full_.push_back(std::move(batch));
        notEmpty_.notify_one();
        return true;
    }
    /// \brief Reader side: a stored batch to fill again, or a new one.
    Batch Spare() {
        std::lock_guard lock(mutex_);
        if (spare_.empty())
            return {};
        Batch batch = std::move(spare_.back());
        spare_.pop_back();
        batch.count = 0;
        return batch;
    }
    /// \brief Reader side: no more batches.
    void Finish() {
        std::lock_guard lock(mutex_);
        finished_ = true;
        notEmpty_.notify_one();
    }
    /// \brief Storing side: the next batch; false once the reader has
    /// finished and every batch has been taken.
    bool Pop(Batch& batch) {
        std::unique_lock lock(mutex_);
        notEmpty_.wait(lock, [this] { return !full_.empty() || finished_ || closed_; });
        if (full_.empty() || closed_)
            return false;
        batch = std::move(full_.front());
        full_.pop_front();
        notFull_.notify_one();
        return true;
    }
    void Recycle(Batch&& batch) {
        std::lock_guard lock(mutex_);
        spare_.push_back(std::move(batch));
    }
    /// \brief Taking side: takes nothing more; the giving side stops at its
    /// next record.
    void Close() {
        std::lock_guard lock(mutex_);
        closed_ = true;
        stopped_ = true;
        notFull_.notify_all();
        notEmpty_.notify_all();
    }
    /// \brief Giving side: whether the taking side has closed the queue.
    bool Stopped() const { return stopped_; }

private:
    std::mutex mutex_;
    std::condition_variable notFull_;
    std::condition_variable notEmpty_;
    std::deque<Batch> full_;
    std::vector<Batch> spare_;
    bool finished_ = false;
    bool closed_ = false;
    std::atomic<bool> stopped_ = false;  // closed_, read without the lock
};

// What the import did, as one text; empty when the file was stored whole:
// every record stored as its own numbers frame it.
std::u16string Summary(const ImportResult& r) {
    std::u16string text;
    const int failed = r.failed + r.skipped;
    if (failed == 0 && r.damaged == 0 && r.byFields == 0 && r.unlisted == 0 && r.mislabelled == 0)
        return text;
    text = u"导入 " + Number(r.imported) + u" 条记录";
    if (failed > 0)
        text += u"，" + Number(failed) + u" 条记录导入失败";
    if (r.damaged > 0)
        text += u"，" + Number(r.damaged) + u" 条损坏的记录已跳过";
    if (r.byFields > 0)
        text +=
            u"，" + Number(r.byFields) + u" 条记录的长度数字与内容不符，已按字段顺序读取，请核对";
    if (r.mislabelled > 0)
        text += u"，" + Number(r.mislabelled) +
                u" 条记录的记录长度或数据基地址与内容不符，已按记录目录读取，请核对";
    if (r.unlisted > 0)
        text += u"，" + Number(r.unlisted) + u" 个不在记录目录中的字段未导入";
    return text + u"。";
}

}  // namespace

ImportResult ImportOrder(const fs::path& source, const fs::path& database,
                         const fs::path& programDir, std::unique_ptr<MarcCollection> reader,
                         const ImportProbes& probes) {
    ImportResult result;
    // The order database is named by the caller; it may only be created among
    // the orders, never anywhere else on the disk.
    if (!platform::fsutil::IsUnder(programDir / "Main", database) || database.filename().empty()) {
        result.error = u"订单数据库不在 Main 文件夹中: " + U(database);
        return result;
    }
    {
        std::error_code ec;
        if (!fs::is_regular_file(source, ec) ||
            !std::ifstream(source, std::ios::binary).is_open()) {
            result.error = u"无法读取文件: " + U(source);
            return result;
        }
        if (fs::file_size(source, ec) == 0 && !ec) {
            result.error = u"文件为空: " + U(source);
            return result;
        }
        // Whether the file holds MARC records is for the reader to say: it
        // passes over whatever stands before the first record.
    }

    // The store names the order's file so.
    NewOrder order(
        platform::codepage::ToUtf8(core::TModifier::AddDefaultExtension(U(database), u"mdb")));
    switch (order.Take(probes.temporaryNamed)) {
        case NewOrder::Taken::Yes:
            break;
        case NewOrder::Taken::NotMade:
            // The store's own words for a file it cannot make, for no reason known.
            result.error = order.Cause() ? NotSavedText(database, order.Cause())
                                         : u"无法连接文件: " + U(database);
            return result;
        case NewOrder::Taken::NotHeld:
            result.error = u"无法锁定订单的临时文件: " + U(order.WorkFile());
            return result;
    }
    TDataMarc marc(reader ? std::move(reader) : std::make_unique<Iso2709Collection>());
    core::TDataAccess store;
    store.SetLogin(u"", u"");
    const fs::path templateFile = programDir / "Bin" / "cnmarc.xml";
    store.LoadTemplate(templateFile);
    store.SetFileName(U(database));  // the name its error texts give
    store.SetFileNameAsIs(U(order.WorkFile()));
    store.LoadTableNames();
    store.SetTableName(u"tbDownload");
    store.SetKeepSource(true);
    store.BuildColumnsFromTemplate();
    // A column the disk would not take would leave its values out of every record.
    if (store.HasError() || store.SystemError()) {
        result.error =
            store.SystemError() ? NotSavedText(database, store.SystemError()) : store.ErrorText();
        return result;
    }
    // Without a template the records are still stored, each with its source only.
    const bool noTemplate = store.ColumnCount() == 0;

    marc.SetFileName(U(source));
    marc.Open();
    if (marc.HasError()) {
        result.error = marc.ErrorText();
        return result;
    }
    store.PrepareAppend();
    if (store.HasError() || store.SystemError()) {
        result.error =
            store.SystemError() ? NotSavedText(database, store.SystemError()) : store.ErrorText();
        return result;
    }
    // Three stages, each on a thread of its own, joined by bounded queues of
    // batches: the file is read; each record is stamped and its row made
    // ready; this thread inserts the rows, in the order the reader delivers
    // the records. Batches go back to the reader for reuse.
    const std::unique_ptr<core::RowEncoder> encoder = store.NewRowEncoder();
    RecordQueue read;
    RecordQueue encoded;
    std::exception_ptr readError;
    std::exception_ptr encodeError;
    std::thread reading([&marc, &read, &readError] {
        try {
            Batch batch = read.Spare();
            marc.First();
            while (!marc.Eof() && !read.Stopped()) {
                std::u16string text = marc.GetCurrentRecord();
                if (!text.empty()) {
                    if (batch.count == batch.records.size()) {
                        batch.texts.emplace_back();
                        batch.records.emplace_back();
                        batch.rows.emplace_back();
                    }
                    batch.texts[batch.count] = std::move(text);
                    if (++batch.count == kBatchRecords) {
                        if (!read.Push(std::move(batch)))
                            break;  // the later stages have stopped
                        batch = read.Spare();
                    }
                }
                marc.Next();
            }
            if (batch.count > 0)
                read.Push(std::move(batch));
        } catch (...) {
            readError = std::current_exception();
        }
        read.Finish();
    });
    const std::function<void(int)>& probe = probes.recordReady;
    std::thread encoding([&read, &encoded, &encodeError, &probe, encoder = encoder.get()] {
        try {
            Batch batch;
            int made = 0;
            while (read.Pop(batch)) {
                for (size_t i = 0; i < batch.count; ++i) {
                    SetMarcValueInto(batch.records[i], batch.texts[i], u"960$v", u"未查重");
                    if (encoder)
                        encoder->Encode(batch.records[i], batch.rows[i]);
                    if (probe)
                        probe(++made);
                }
                if (!encoded.Push(std::move(batch)))
                    break;
            }
        } catch (...) {
            encodeError = std::current_exception();
        }
        read.Close();  // the reader stops at its next record when this stage ended early
        encoded.Finish();
    });
    {
        // However this stage ends, the others are stopped and joined first.
        struct JoinStages {
            RecordQueue& read;
            RecordQueue& encoded;
            std::thread& reading;
            std::thread& encoding;
            ~JoinStages() {
                encoded.Close();
                read.Close();
                encoding.join();
                reading.join();
            }
        } join{read, encoded, reading, encoding};
        Batch batch;
        while (encoded.Pop(batch)) {
            for (size_t i = 0; i < batch.count; ++i) {
                const bool stored = encoder ? store.AppendEncoded(batch.rows[i])
                                            : store.AppendRecord(batch.records[i]);
                if (stored) {
                    ++result.imported;
                } else {
                    ++result.failed;
                }
            }
            read.Recycle(std::move(batch));
        }
    }
    if (encodeError)
        std::rethrow_exception(encodeError);
    if (readError)
        std::rethrow_exception(readError);
    result.skipped = marc.Reader().SkippedRecords();
    result.damaged = marc.Reader().DamagedRecords();
    result.byFields = marc.Reader().ByFieldsRecords();
    result.unlisted = marc.Reader().UnlistedFields();
    result.mislabelled = marc.Reader().MislabelledRecords();
    // What the appends left in the error state is counted in `failed`;
    // an error from here on means the run was not committed. A disk that
    // refused a record refuses the run: nothing of it is stored.
    std::error_code diskCause = store.SystemError();
    store.ClearError();
    store.Close();
    marc.Close();
    if (!diskCause)
        diskCause = store.SystemError();
    if (diskCause) {
        result.error = NotSavedText(database, diskCause);
        result.imported = 0;
    } else if (store.HasError()) {
        result.error = store.ErrorText();
        result.imported = 0;
    } else if (result.imported > 0 && !order.Commit()) {
        result.error = order.Cause() == std::errc::file_exists
                           ? u"订单数据库已存在: " + U(database)
                           : NotSavedText(database, order.Cause());
        result.imported = 0;
    } else if (result.imported + result.failed + result.damaged == 0 ||
               (result.imported + result.failed == 0 && !marc.Reader().FoundLabel())) {
        result.error = u"不是 MARC 文件: " + U(source);
    } else if (result.imported == 0) {
        result.error = u"文件中没有可导入的记录: " + U(source);
        if (const std::u16string s = Summary(result); !s.empty())
            result.error += u"（" + s + u"）";
    } else {
        result.error = Summary(result);
    }
    if (noTemplate) {
        const std::u16string note =
            u"记录模板无法读取: " + U(templateFile) + u"，记录只保存了原文。";
        result.error = result.error.empty() ? note : note + result.error;
    }
    return result;
}

int RemoveImportLeftovers(const fs::path& programDir) {
    std::error_code ec;
    std::vector<fs::path> orders;
    std::vector<fs::path> journals;
    for (fs::recursive_directory_iterator
             it(programDir / "Main", fs::directory_options::skip_permission_denied, ec),
         end;
         !ec && it != end; it.increment(ec)) {
        std::error_code sec;
        if (it->symlink_status(sec).type() != fs::file_type::regular || sec)
            continue;
        const std::string name = it->path().filename().string();
        if (IsImportingName(name)) {
            orders.push_back(it->path());
        } else if (name.ends_with(kJournalSuffix) && IsImportingName(std::string_view(name).substr(
                                                         0, name.size() - kJournalSuffix.size()))) {
            journals.push_back(it->path());
        }
    }
    int removed = 0;
    for (const fs::path& order : orders)
        removed += RemoveUnheld(order);
    // A journal goes with its order; alone only once its order has gone.
    for (const fs::path& journal : journals) {
        const std::string name = journal.string();
        struct stat st {};
        if (::lstat(name.substr(0, name.size() - kJournalSuffix.size()).c_str(), &st) != 0 &&
            errno == ENOENT && ::unlink(name.c_str()) == 0)
            ++removed;
    }
    return removed;
}

}  // namespace qorp
