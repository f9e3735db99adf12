// CZoomSvr (coclass ZoomSvr, IZoomSvr): a Z39.50 record server that asks a
// window of its host for hit counts and records.
//
// YAZ's frontend server runs in the helper program zoomsvrd, beside this
// library; the object talks to it over a socketpair. For every search the
// object posts WM_SERVERREQUEST (SERVERREQUEST_COUNT) to the parent window,
// for every fetch WM_SERVERREQUEST (SERVERREQUEST_RECORD, n); the window
// answers with SetRsCount or SetRecord. The helper waits a bounded time for
// each answer (10 seconds unless marvo.ini's [ZoomSvr] answerTimeoutMs says
// otherwise) and listens where [ZoomSvr] listen says (default tcp:@:210). One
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
#include <span>
#include <string>
#include <unordered_map>

#include "platform/com/dispatch.h"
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
    /// \brief Why the last Startup failed ("" after one that succeeded).
    std::u16string GetStartError();

    static std::span<const platform::com::DispEntry<CZoomSvr>> Methods();

private:
    ~CZoomSvr() override;
    friend class platform::com::DispatchObject<CZoomSvr>;
    void ReadLoop(int fd);
    void Answer(uint8_t type, std::string payload);
    // The oldest request of a kind not answered yet; none when nothing was asked.
    std::optional<uint32_t> TakePending(uint8_t type);
    void Send(uint8_t type, uint32_t seq, std::string payload);
    // Encodes a record for request `seq` (on an encoder thread), keeps it and
    // sends it.
    void EncodeAndSend(uint32_t seq, const std::u16string& text);

    // The running helper process, our end of its channel and the thread that
    // reads the channel; none while the server is stopped.
    struct Helper;
    std::unique_ptr<Helper> helper_;
    int32_t parentWindow_ = 0;
    std::u16string startError_;
    int queryCodePage_ = 0;
    int resultCodePage_ = 0;

    std::mutex mutex_;  // guards what the reader thread writes
    std::u16string lastQuery_;
    std::u16string peerName_;
    // Requests posted to the window and not answered yet, oldest first. The
    // window handles its messages in order, so an answer belongs to the oldest
    // request of its kind; a late answer thus goes to the request it was
    // meant for, which the helper has given up on, and never to a newer one.
    std::deque<uint32_t> pendingCounts_;
    std::deque<uint32_t> pendingRecords_;
    std::atomic<bool> associationOpen_{false};
    int32_t hitCount_ = 0;

    std::mutex writeMutex_;  // one frame at a time on the helper's channel

    // Served records in their wire form, by record text: a record is encoded
    // once while one order is served (Startup to Cleanup), not on every
    // fetch; bounded in size. Records not encoded yet are encoded on a few
    // threads of their own, so that the window hands over the records of a
    // present one after another without waiting for each encoding.
    std::mutex encodedMutex_;
    std::unordered_map<std::u16string, std::string> encoded_;
    size_t encodedBytes_ = 0;
    class Encoders;
    std::unique_ptr<Encoders> encoders_;
};

/// \brief A served record in its wire form: record text to ISO 2709, encoded
/// in the result code page (65001 UTF-8, else the system code page), with
/// label and directory recounted in bytes. Empty when the text is refused.
std::string ServedRecordBytes(std::u16string_view recordText, int resultCodePage);

}  // namespace zoom
