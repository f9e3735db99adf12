#include "zoom/zoomsvr.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <thread>
#include <vector>

#include "platform/codepage.h"
#include "platform/com/server.h"
#include "platform/messages.h"
#include "platform/net/socket.h"
#include "platform/profile.h"
#include "zoom/channel.h"
#include "zoom/hostsettings.h"
#include "zoom/module.h"

extern char** environ;

namespace zoom {
namespace cp = platform::codepage;
namespace com = platform::com;
using channel::Frame;
using channel::Type;

namespace {

constexpr int kChildChannelFd = 3;
constexpr auto kStartWait = std::chrono::seconds(30);
constexpr auto kStopWait = std::chrono::milliseconds(3000);

std::filesystem::path HelperPath() {
    return com::ModulePathOf(reinterpret_cast<const void*>(&HelperPath)).parent_path() / "zoomsvrd";
}

// Waits for the helper to end, at most `wait`; then ends it by force.
void Reap(pid_t pid, std::chrono::milliseconds wait) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        int status = 0;
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid || (r < 0 && errno != EINTR))
            return;
        if (std::chrono::steady_clock::now() >= deadline)
            break;
        ::usleep(5000);
    }
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

// Encoded records kept for an order being served; past this many bytes, or
// past this record number, records are encoded on every fetch again.
constexpr size_t kMaxEncodedBytes = 256u << 20;
constexpr uint32_t kMaxEncodedRecords = 1u << 20;
// The blocks they are kept in; a larger record has a block of its own.
constexpr size_t kKeptBlock = 1u << 20;

// Requests the window has not answered are remembered one by one up to this
// many of each kind; older ones only as answers still owed.
constexpr size_t kMaxPending = 4 * channel::kMaxRecordRequests;
static_assert(kMaxPending > channel::kMaxRecordRequests);

}  // namespace

void CZoomSvr::Asked::Remember(Pending request) {
    requests.push_back(request);
    while (requests.size() > kMaxPending) {
        // Its answer is still owed: the answers in turn that come first are
        // its own, whether the helper waits for it or not.
        ++forgottenOwed;
        forgottenPosted = requests.front().posted;
        requests.pop_front();
    }
}

void CZoomSvr::Asked::HandledBefore(uint64_t posted) {
    while (!requests.empty() && requests.front().posted < posted)
        requests.pop_front();
    if (forgottenPosted < posted)
        forgottenOwed = 0;
}

std::optional<CZoomSvr::Pending> CZoomSvr::Asked::TakeNumbered(uint32_t number) {
    auto it = std::find_if(requests.begin(), requests.end(),
                           [&](const Pending& r) { return r.waited && r.number == number; });
    if (it != requests.end()) {
        const Pending taken = *it;
        requests.erase(it);
        return taken;
    }
    it = std::find_if(requests.begin(), requests.end(),
                      [&](const Pending& r) { return r.number == number; });
    if (it != requests.end())
        requests.erase(it);  // a late answer: its request is settled
    return std::nullopt;
}

std::optional<CZoomSvr::Pending> CZoomSvr::Asked::TakeInTurn(Asked& other) {
    if (forgottenOwed > 0) {
        --forgottenOwed;
        return std::nullopt;
    }
    if (requests.empty())
        return std::nullopt;  // nothing was asked: an answer to nobody
    const Pending oldest = requests.front();
    requests.pop_front();
    other.HandledBefore(oldest.posted);
    if (!oldest.waited)
        return std::nullopt;  // the late answer of a request given up on
    return oldest;
}

bool CZoomSvr::Asked::Unwait(uint32_t seq) {
    for (Pending& r : requests) {
        if (r.seq == seq) {
            const bool was = r.waited;
            r.waited = false;
            return was;
        }
    }
    return false;
}

// Destroying the helper stops it: asked first, ended by force when it does not
// go; then the reader sees the channel end and the channel is closed.
struct CZoomSvr::Helper {
    pid_t pid = -1;
    platform::net::Fd channel;
    std::thread reader;

    Helper() = default;
    Helper(const Helper&) = delete;
    Helper& operator=(const Helper&) = delete;
    ~Helper() {
        if (pid > 0) {
            channel::Write(channel.get(), Frame{Type::Stop, 0, {}});
            Reap(pid, kStopWait);
        }
        if (channel.valid())
            ::shutdown(channel.get(), SHUT_RDWR);
        if (reader.joinable())
            reader.join();
    }
};

// The window's record answers go out on a thread of their own, in the order
// they were given: a record not encoded yet is encoded there, so that the
// window hands over the records of a present one after another without
// waiting for each encoding, and the answers that came meanwhile are written
// to the helper together.
class CZoomSvr::Sender {
public:
    explicit Sender(CZoomSvr& owner) : owner_(owner), thread_([this] { Run(); }) {}
    // Answers not taken yet are dropped; those being sent are sent first.
    ~Sender() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
            answers_.clear();
        }
        cv_.notify_all();
        thread_.join();
    }
    void Post(uint32_t seq, uint32_t number, std::u16string text) {
        {
            std::lock_guard lock(mutex_);
            answers_.push_back(Answer{seq, number, std::move(text)});
        }
        cv_.notify_one();
    }

private:
    struct Answer {
        uint32_t seq = 0, number = 0;
        std::u16string text;
    };

    void Run() {
        for (;;) {
            std::deque<Answer> taken;
            {
                std::unique_lock lock(mutex_);
                cv_.wait(lock, [&] { return stop_ || !answers_.empty(); });
                if (stop_)
                    return;
                taken.swap(answers_);
            }
            try {
                std::vector<channel::Frame> frames;
                frames.reserve(taken.size());
                for (const Answer& a : taken)
                    frames.push_back(channel::Frame{channel::Type::RecordAnswer, a.seq,
                                                    owner_.Encoded(a.number, a.text)});
                std::lock_guard lock(owner_.writeMutex_);
                channel::Write(owner_.helper_->channel.get(), frames);
            } catch (...) {
                // Out of memory: the requests go unanswered and time out.
            }
        }
    }

    CZoomSvr& owner_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<Answer> answers_;
    bool stop_ = false;
    std::thread thread_;
};

std::string ServedRecordBytes(std::u16string_view recordText, int resultCodePage) {
    const std::u16string iso = toolkit::RecordTextToIso(recordText);
    if (iso.empty())
        return {};
    std::string bytes = cp::Encode(iso, resultCodePage == cp::kUtf8 ? cp::kUtf8 : cp::kSystem);
    // The toolkit counts lengths in characters; peers split records by bytes.
    if (!toolkit::FixByteLengths(bytes))
        return {};
    return bytes;
}

CZoomSvr::CZoomSvr(com::ModuleLock& module) : DispatchObject(module) {}

CZoomSvr::~CZoomSvr() {
    Cleanup();
}

std::span<const com::DispEntry<CZoomSvr>> CZoomSvr::Methods() {
    static constexpr com::DispEntry<CZoomSvr> table[] = {
        com::Method<&CZoomSvr::Startup>(u"Startup"),
        com::Method<&CZoomSvr::GetPeerName>(u"GetPeerName"),
        com::Method<&CZoomSvr::SetRsCount>(u"SetRsCount"),
        com::Method<&CZoomSvr::SetRecord>(u"SetRecord"),
        com::Method<&CZoomSvr::Cleanup>(u"Cleanup"),
        com::Method<&CZoomSvr::GetQuery>(u"GetQuery"),
        com::Method<&CZoomSvr::SetNumberedRecord>(u"SetNumberedRecord"),
        com::Method<&CZoomSvr::GetStartError>(u"GetStartError"),
        com::Method<&CZoomSvr::DropResultSets>(u"DropResultSets"),
        com::Method<&CZoomSvr::AnswerRanges>(u"AnswerRanges"),
    };
    return table;
}

std::u16string CZoomSvr::GetStartError() {
    return startError_;
}

int32_t CZoomSvr::Startup(int32_t lParentWnd, int32_t lQueryCP, int32_t lResultCP) {
    std::unique_lock lifecycle(lifecycle_);
    if (helper_) {
        startError_ = u"服务已在运行";
        return -1;
    }
    startError_ = u"无法启动服务程序 zoomsvrd";
    const auto ini = MarvoIniPath();
    const std::string listen =
        cp::ToUtf8(platform::profile::GetString(ini, u"ZoomSvr", u"listen", u"tcp:@:210"));
    const int timeoutMs = platform::profile::GetInt(ini, u"ZoomSvr", u"answerTimeoutMs", 10000);
    // Seconds an association may stay silent before its first search.
    int idleSeconds = platform::profile::GetInt(ini, u"ZoomSvr", u"idleTimeout", 300);
    if (idleSeconds < 1)
        idleSeconds = 300;

    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
        return -1;
    auto helper = std::make_unique<Helper>();
    helper->channel = platform::net::Fd(fds[0]);
    platform::net::Fd childEnd(fds[1]);
    if (childEnd.get() == kChildChannelFd) {
        // dup2 onto the same number would keep close-on-exec set.
        childEnd = platform::net::Fd(::fcntl(fds[1], F_DUPFD_CLOEXEC, 10));
        if (!childEnd.valid())
            return -1;
    }
    const std::string helperPath = HelperPath().string();
    std::vector<std::string> args = {helperPath,
                                     "--channel",
                                     std::to_string(kChildChannelFd),
                                     "--listen",
                                     listen,
                                     "--timeout-ms",
                                     std::to_string(timeoutMs < 0 ? 0 : timeoutMs),
                                     "--first-search-s",
                                     std::to_string(idleSeconds)};
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, childEnd.get(), kChildChannelFd);
    const int rc =
        ::posix_spawn(&helper->pid, helperPath.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    childEnd.Reset();
    if (rc != 0) {
        helper->pid = -1;
        return -1;
    }

    // Serving has started only when the helper says it listens; a helper that
    // fails (address in use, no permission) says so or ends without a word.
    // Destroying `helper` on the way out stops and reaps it.
    auto first = channel::Read(helper->channel.get(),
                               std::chrono::duration_cast<std::chrono::milliseconds>(kStartWait));
    if (!first || first->type != Type::Ready) {
        if (first && first->type == Type::Failed)
            startError_ = cp::FromUtf8(first->payload);
        return -1;
    }
    startError_.clear();
    // Everything the reader thread and the window's answers use is set
    // before the reader starts.
    parentWindow_ = lParentWnd;
    ForgetEncoded();
    queryCodePage_ = lQueryCP == cp::kUtf8 ? cp::kUtf8 : cp::kSystem;
    resultCodePage_ = lResultCP == cp::kUtf8 ? cp::kUtf8 : cp::kSystem;
    associationOpen_ = false;
    {
        std::lock_guard lock(mutex_);
        counts_ = {};
        records_ = {};
    }
    sender_ = std::make_unique<Sender>(*this);
    helper_ = std::move(helper);
    helper_->reader = std::thread([this, fd = helper_->channel.get()] {
        try {
            ReadLoop(fd);
        } catch (...) {
            // Out of memory: the server stops asking the window; the helper
            // then times its requests out.
        }
    });
    return 0;
}

namespace {

// Record request `b` is for the record after `a`'s, of the same result set.
bool Follows(const Frame& a, const Frame& b) {
    const std::string_view x = a.payload, y = b.payload;
    return b.type == Type::RecordRequest && x.size() >= 8 && y.size() >= 8 &&
           channel::DecodeU32(y) == channel::DecodeU32(x) + 1 && y.substr(4, 4) == x.substr(4, 4);
}

}  // namespace

void CZoomSvr::ReadLoop(int fd) {
    channel::Reader reader(fd);
    std::optional<Frame> next;  // read while gathering requests, not handled yet
    for (;;) {
        auto f = next ? std::exchange(next, std::nullopt) : reader.Next();
        if (!f)
            return;  // the helper ended, or Cleanup shut the channel
        switch (f->type) {
            case Type::Init: {
                std::lock_guard lock(mutex_);
                peerName_ = cp::FromGbk(f->payload);
                associationOpen_ = true;
                break;
            }
            case Type::Close:
                associationOpen_ = false;
                break;
            case Type::CountRequest: {
                {
                    std::lock_guard lock(mutex_);
                    lastQuery_ = cp::Decode(f->payload, queryCodePage_);
                    counts_.Remember(Pending{f->seq, 0, ++posted_, true});
                }
                platform::messages::Post(parentWindow_, WM_SERVERREQUEST, SERVERREQUEST_COUNT, 0);
                break;
            }
            case Type::RecordRequest: {
                // Requests for records one after another that came together
                // are asked of a window that answers ranges in one message.
                std::vector<Frame> requests;
                requests.push_back(std::move(*f));
                while (answersRanges_ && reader.Buffered()) {
                    auto more = reader.Next();
                    if (!more)
                        break;
                    if (!Follows(requests.back(), *more)) {
                        next = std::move(more);
                        break;
                    }
                    requests.push_back(std::move(*more));
                }
                AskRecords(fd, requests);
                break;
            }
            case Type::Cancel: {
                // The window's answer is still owed: it is dropped when it comes.
                std::lock_guard lock(mutex_);
                if (!counts_.Unwait(f->seq))
                    records_.Unwait(f->seq);
                break;
            }
            default:
                break;
        }
    }
}

void CZoomSvr::AskRecords(int fd, const std::vector<Frame>& requests) {
    const uint32_t first = channel::DecodeU32(requests.front().payload);
    bool gone = false;
    {
        std::lock_guard lock(mutex_);
        gone =
            channel::DecodeU32(std::string_view(requests.front().payload).substr(4)) != recordList_;
        for (size_t i = 0; i < requests.size() && !gone; ++i)
            records_.Remember(
                Pending{requests[i].seq, first + static_cast<uint32_t>(i), ++posted_, true});
    }
    // A result set of records no longer served is refused at once; the
    // window is not asked.
    if (gone) {
        std::vector<Frame> refused;
        for (const Frame& r : requests)
            refused.push_back(Frame{Type::ResultSetGone, r.seq, {}});
        std::lock_guard lock(writeMutex_);
        channel::Write(fd, refused);
    } else if (answersRanges_) {
        platform::messages::Post(parentWindow_, WM_SERVERREQUEST, SERVERREQUEST_RECORDS,
                                 RecordRange(first, static_cast<uint32_t>(requests.size())));
    } else {
        platform::messages::Post(parentWindow_, WM_SERVERREQUEST, SERVERREQUEST_RECORD,
                                 static_cast<intptr_t>(first));
    }
}

void CZoomSvr::AnswerRanges(int32_t bOn) {
    answersRanges_ = bOn != 0;
}

std::optional<CZoomSvr::Pending> CZoomSvr::TakeRecordAnswer(std::optional<uint32_t> number) {
    std::lock_guard lock(mutex_);
    return number ? records_.TakeNumbered(*number) : records_.TakeInTurn(counts_);
}

void CZoomSvr::Send(uint8_t type, uint32_t seq, std::string payload) {
    std::lock_guard lock(writeMutex_);
    channel::Write(helper_->channel.get(), Frame{static_cast<Type>(type), seq, std::move(payload)});
}

std::u16string CZoomSvr::GetPeerName() {
    std::lock_guard lock(mutex_);
    return peerName_;
}

std::u16string CZoomSvr::GetQuery() {
    std::lock_guard lock(mutex_);
    return lastQuery_;
}

void CZoomSvr::SetRsCount(int32_t lCount) {
    std::shared_lock lifecycle(lifecycle_);
    hitCount_ = lCount;
    if (!helper_)
        return;
    uint32_t list = 0;
    std::optional<uint32_t> seq;
    {
        // The count is of the list served now: the result set belongs to it.
        std::lock_guard lock(mutex_);
        if (const auto taken = counts_.TakeInTurn(records_))
            seq = taken->seq;
        list = recordList_;
    }
    if (seq)
        Send(static_cast<uint8_t>(Type::CountAnswer), *seq,
             channel::EncodeU32(static_cast<uint32_t>(lCount < 0 ? 0 : lCount)) +
                 channel::EncodeU32(list));
}

void CZoomSvr::SetRecord(std::u16string szRecord) {
    std::shared_lock lifecycle(lifecycle_);
    if (!helper_)
        return;
    if (const auto request = TakeRecordAnswer(std::nullopt))
        AnswerRecord(*request, std::move(szRecord));
}

void CZoomSvr::SetNumberedRecord(int32_t lNumber, std::u16string szRecord) {
    std::shared_lock lifecycle(lifecycle_);
    if (!helper_ || lNumber < 1)
        return;
    if (const auto request = TakeRecordAnswer(static_cast<uint32_t>(lNumber)))
        AnswerRecord(*request, std::move(szRecord));
}

void CZoomSvr::DropResultSets() {
    std::shared_lock lifecycle(lifecycle_);
    if (!helper_)
        return;
    // Encodings of the records served so far are kept no longer.
    ForgetEncoded();
    std::vector<uint32_t> waiting;
    {
        std::lock_guard lock(mutex_);
        ++recordList_;
        // Fetches waiting for the window get their answer now; the window's
        // own answers to them, made from the new list, are dropped.
        for (Pending& r : records_.requests) {
            if (r.waited) {
                r.waited = false;
                waiting.push_back(r.seq);
            }
        }
    }
    for (const uint32_t seq : waiting)
        Send(static_cast<uint8_t>(Type::ResultSetGone), seq, {});
}

namespace {

// What a kept encoding was made from: the record text's size and hash.
uint64_t Fingerprint(std::u16string_view text) {
    return std::hash<std::u16string_view>{}(text) ^ (uint64_t{text.size()} << 40);
}

}  // namespace

void CZoomSvr::AnswerRecord(const Pending& request, std::u16string text) {
    sender_->Post(request.seq, request.number, std::move(text));
}

std::string CZoomSvr::Encoded(uint32_t number, std::u16string_view text) {
    const uint64_t fingerprint = Fingerprint(text);
    const bool keep = number >= 1 && number <= kMaxEncodedRecords;
    if (keep) {
        std::lock_guard lock(encodedMutex_);
        if (number <= encoded_.size()) {
            const Kept& kept = encoded_[number - 1];
            if (!kept.bytes.empty() && kept.fingerprint == fingerprint)
                return std::string(kept.bytes);
        }
    }
    std::string bytes = ServedRecordBytes(text, resultCodePage_);
    if (keep && !bytes.empty()) {
        std::lock_guard lock(encodedMutex_);
        // Bytes a record had before stay in their block until all are forgotten.
        if (encodedBytes_ + bytes.size() <= kMaxEncodedBytes) {
            if (blockSize_ - blockUsed_ < bytes.size()) {
                blockSize_ = std::max(kKeptBlock, bytes.size());
                blockUsed_ = 0;
                keptBlocks_.push_back(std::make_unique_for_overwrite<char[]>(blockSize_));
            }
            char* at = keptBlocks_.back().get() + blockUsed_;
            std::copy(bytes.begin(), bytes.end(), at);
            blockUsed_ += bytes.size();
            encodedBytes_ += bytes.size();
            if (encoded_.size() < number)
                encoded_.resize(number);
            encoded_[number - 1] = Kept{fingerprint, std::string_view(at, bytes.size())};
        }
    }
    return bytes;
}

void CZoomSvr::ForgetEncoded() {
    std::lock_guard lock(encodedMutex_);
    std::vector<Kept>().swap(encoded_);
    keptBlocks_.clear();
    blockSize_ = blockUsed_ = 0;
    encodedBytes_ = 0;
}

void CZoomSvr::Cleanup() {
    std::unique_lock lifecycle(lifecycle_);
    if (!helper_)
        return;
    // The helper is asked to end; it stops listening at once, whatever its
    // association is doing, and the window is not called any more.
    sender_.reset();  // it writes to the helper's channel
    helper_.reset();
    associationOpen_ = false;
    ForgetEncoded();
    std::lock_guard lock(mutex_);
    counts_ = {};
    records_ = {};
}

}  // namespace zoom
