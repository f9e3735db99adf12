// CZoomSvr (coclass ZoomSvr, IZoomSvr): a Z39.50 record server that asks a
// window of its host for hit counts and records.
//
// YAZ's frontend server runs in the helper program zoomsvrd, beside this
// library; the object talks to it over a socketpair. For every search the
// object posts WM_SERVERREQUEST (SERVERREQUEST_COUNT) to the parent window,
// for every fetch WM_SERVERREQUEST (SERVERREQUEST_RECORD, n); the window
// answers with SetRsCount, and with SetNumberedRecord (n, record) or
// SetRecord. A window that says it answers ranges (AnswerRanges) is asked for
// the records that the helper wants together in one message
// (SERVERREQUEST_RECORDS) and answers each by its number. A host that serves
// another record list from some moment on says so with DropResultSets: the
// result sets clients made before are gone, and their fetches are refused
// (Bib-1 27) instead of answered from the new list. The helper waits a
// bounded time for each answer (10 seconds from the request unless
// marvo.ini's [ZoomSvr] answerTimeoutMs says otherwise; a
// record not answered in time fails alone, with a diagnostic for that record)
// and listens where [ZoomSvr] listen says (default tcp:@:210). One
// association is admitted at a time; one that sends no request for
// [ZoomSvr] idleTimeout seconds (default 300) before its first search is
// closed, after it the association's idle limit is 60 minutes.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/com/dispatch.h"
#include "zoom/channel.h"
#include "zoom/ids.h"

namespace zoom {

class CZoomSvr : public platform::com::DispatchObject<CZoomSvr> {
public:
    static constexpr const Guid& kInterfaceId = IID_IZoomSvr;
    explicit CZoomSvr(platform::com::ModuleLock& module);

    int32_t Startup(int32_t lParentWnd, int32_t lQueryCP, int32_t lResultCP);
    std::u16string GetPeerName();
    void SetRsCount(int32_t lCount);
    void SetRecord(std::u16string szRecord);
    void Cleanup();
    std::u16string GetQuery();
    /// \brief SetRecord for the request of record `lNumber`: the answer goes
    /// to the oldest request for that record still waited for, whatever the
    /// window left unanswered or answered late before it.
    void SetNumberedRecord(int32_t lNumber, std::u16string szRecord);
    /// \brief Why the last Startup failed ("" after one that succeeded).
    std::u16string GetStartError();
    /// \brief The host serves another record list from now on: every result
    /// set made before is gone. Its fetches, those waiting for the window's
    /// answer too, get Bib-1 diagnostic 27 at once, and answers the window
    /// still gives to their requests are dropped. A new search makes a result
    /// set of the new list.
    void DropResultSets();
    /// \brief With `bOn` non-zero the window answers ranges: records asked
    /// for together come in one SERVERREQUEST_RECORDS (lParam: RecordRange),
    /// each answered by SetNumberedRecord, instead of a SERVERREQUEST_RECORD
    /// each. Off when the object is made.
    void AnswerRanges(int32_t bOn);

    static std::span<const platform::com::DispEntry<CZoomSvr>> Methods();

private:
    ~CZoomSvr() override;
    friend class platform::com::DispatchObject<CZoomSvr>;
    void ReadLoop(int fd);
    // Asks the window for the records that `requests` (record requests of
    // one result set for records one after another) want; refuses them at
    // once when their result set is gone.
    void AskRecords(int fd, const std::vector<channel::Frame>& requests);
    struct Pending;
    // The request a record answer of the window belongs to: by its number
    // when it gives one, else the oldest it has not answered. None when the
    // answer belongs to nobody waiting for it (dropped).
    std::optional<Pending> TakeRecordAnswer(std::optional<uint32_t> number);
    void AnswerRecord(const Pending& request, std::u16string text);
    void Send(uint8_t type, uint32_t seq, std::string payload);
    // Record `number` in its wire form, made from `text`: kept from an
    // earlier answer of the same text, or encoded now and kept.
    std::string Encoded(uint32_t number, std::u16string_view text);

    // The running helper process, our end of its channel and the thread that
    // reads the channel; none while the server is stopped.
    struct Helper;
    std::unique_ptr<Helper> helper_;
    // Held by Startup and Cleanup alone, and shared by the window's answers,
    // which a host may give on a thread other than the one that starts and
    // stops the server: an answer never meets a server being stopped.
    std::shared_mutex lifecycle_;
    int32_t parentWindow_ = 0;
    std::u16string startError_;
    int queryCodePage_ = 0;
    int resultCodePage_ = 0;

    std::mutex mutex_;  // guards what the reader thread writes
    std::u16string lastQuery_;
    std::u16string peerName_;
    // The record list the host serves, counted by DropResultSets; every
    // count answer names it, and a fetch from a result set made from an
    // earlier one is refused.
    uint32_t recordList_ = 0;

    // Requests posted to the window and not answered by it yet, oldest first.
    // A numbered answer belongs to the oldest request for its record. One
    // without a number belongs to the oldest request of its kind, since the
    // window handles its messages in turn and answers inside the handler:
    // also when the helper no longer waits for that request (it timed out, or
    // its result set is gone), so that a late answer is dropped, never given
    // to a later request. For the same reason an answer in turn tells that
    // the window has handled every request posted before it: those of the
    // other kind still remembered will never be answered.
    struct Pending {
        uint32_t seq;
        uint32_t number;  // record number; 0 for a count
        uint64_t posted;  // when the window was asked, over both kinds
        bool waited;      // the helper still waits for the answer
    };
    struct Asked {
        std::deque<Pending> requests;
        // Answers still owed for requests too old to be remembered one by
        // one (the oldest of all), and when the last of them was posted.
        size_t forgottenOwed = 0;
        uint64_t forgottenPosted = 0;
        void Remember(Pending request);
        // The window answered in turn a request of the other kind posted at
        // `posted`: requests posted before it are forgotten.
        void HandledBefore(uint64_t posted);
        // The oldest request for record `number` the helper waits for; when
        // none, the answer settles the oldest one it no longer waits for.
        std::optional<Pending> TakeNumbered(uint32_t number);
        // The oldest request (or owed answer), if the helper still waits for it.
        std::optional<Pending> TakeInTurn(Asked& other);
        // Nobody waits for request `seq`; true when it was waited for.
        bool Unwait(uint32_t seq);
    };
    Asked counts_, records_;
    uint64_t posted_ = 0;
    std::atomic<bool> associationOpen_{false};
    std::atomic<bool> answersRanges_{false};
    std::atomic<int32_t> hitCount_{0};

    std::mutex writeMutex_;  // one frame at a time on the helper's channel

    // Served records in their wire form, by record number (the row of the
    // order served): a record is encoded once while one order is served
    // (Startup to Cleanup, or to DropResultSets), not on every fetch; bounded
    // in size. Each is kept with a fingerprint of the record text it was made
    // from, not the text: a window that gives other text for a number, having
    // taken other records without saying so, gets that text encoded. The
    // bytes lie one after another in large blocks, apart from the encoder's
    // passing allocations, so that they take little more than their size.
    struct Kept {
        uint64_t fingerprint = 0;
        std::string_view bytes;  // in keptBlocks_; empty: none kept
    };
    std::mutex encodedMutex_;
    std::vector<Kept> encoded_;  // record n at n - 1
    std::vector<std::unique_ptr<char[]>> keptBlocks_;
    size_t blockSize_ = 0, blockUsed_ = 0;  // of the last block
    size_t encodedBytes_ = 0;               // bytes put into the blocks
    void ForgetEncoded();
    // The record answers' own thread: encodes them and writes them to the helper.
    class Sender;
    std::unique_ptr<Sender> sender_;
};

/// \brief A served record in its wire form: record text to ISO 2709, encoded
/// in the result code page (65001 UTF-8, else the system code page), with
/// label and directory recounted in bytes. Empty when the text is refused.
std::string ServedRecordBytes(std::u16string_view recordText, int resultCodePage);

}  // namespace zoom
