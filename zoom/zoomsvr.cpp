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

// Encoded records kept for an order being served; past this the records are
// encoded on every fetch again.
constexpr size_t kMaxEncodedBytes = 256u << 20;
constexpr size_t kMaxEncoders = 4;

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

std::optional<uint32_t> CZoomSvr::Asked::TakeNumbered(uint32_t number) {
    auto it = std::find_if(requests.begin(), requests.end(),
                           [&](const Pending& r) { return r.waited && r.number == number; });
    if (it != requests.end()) {
        const uint32_t seq = it->seq;
        requests.erase(it);
        return seq;
    }
    it = std::find_if(requests.begin(), requests.end(),
                      [&](const Pending& r) { return r.number == number; });
    if (it != requests.end())
        requests.erase(it);  // a late answer: its request is settled
    return std::nullopt;
}

std::optional<uint32_t> CZoomSvr::Asked::TakeInTurn(Asked& other) {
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
    return oldest.seq;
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

// Jobs are taken in the order they came; the helper matches each answer to
// its request by number, so they may be sent in any order.
class CZoomSvr::Encoders {
public:
    Encoders(CZoomSvr& owner, size_t threads) : owner_(owner) {
        for (size_t i = 0; i < threads; ++i)
            threads_.emplace_back([this] { Run(); });
    }
    // Jobs not started are dropped; the running ones finish first.
    ~Encoders() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
            jobs_.clear();
        }
        cv_.notify_all();
        for (auto& t : threads_)
            t.join();
    }
    void Submit(uint32_t seq, std::u16string text) {
        {
            std::lock_guard lock(mutex_);
            jobs_.emplace_back(seq, std::move(text));
        }
        cv_.notify_one();
    }

private:
    void Run() {
        for (;;) {
            std::pair<uint32_t, std::u16string> job;
            {
                std::unique_lock lock(mutex_);
                cv_.wait(lock, [&] { return stop_ || !jobs_.empty(); });
                if (stop_)
                    return;
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            try {
                owner_.EncodeAndSend(job.first, job.second);
            } catch (...) {
                // Out of memory: the request goes unanswered and times out.
            }
        }
    }

    CZoomSvr& owner_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::pair<uint32_t, std::u16string>> jobs_;
    bool stop_ = false;
    std::vector<std::thread> threads_;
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
    encoded_.clear();
    encodedBytes_ = 0;
    queryCodePage_ = lQueryCP == cp::kUtf8 ? cp::kUtf8 : cp::kSystem;
    resultCodePage_ = lResultCP == cp::kUtf8 ? cp::kUtf8 : cp::kSystem;
    associationOpen_ = false;
    {
        std::lock_guard lock(mutex_);
        counts_ = {};
        records_ = {};
    }
    encoders_ = std::make_unique<Encoders>(
        *this, std::clamp<size_t>(std::thread::hardware_concurrency() / 2, 1, kMaxEncoders));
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

void CZoomSvr::ReadLoop(int fd) {
    for (;;) {
        auto f = channel::Read(fd, std::chrono::milliseconds(-1));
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
                const uint32_t number = channel::DecodeU32(f->payload);
                const std::string_view list = std::string_view(f->payload).substr(4);
                bool gone = false;
                {
                    std::lock_guard lock(mutex_);
                    gone = channel::DecodeU32(list) != recordList_;
                    if (!gone)
                        records_.Remember(Pending{f->seq, number, ++posted_, true});
                }
                // A result set of records no longer served is refused at once;
                // the window is not asked.
                if (gone) {
                    std::lock_guard lock(writeMutex_);
                    channel::Write(fd, Frame{Type::ResultSetGone, f->seq, {}});
                } else {
                    platform::messages::Post(parentWindow_, WM_SERVERREQUEST, SERVERREQUEST_RECORD,
                                             static_cast<intptr_t>(number));
                }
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

std::optional<uint32_t> CZoomSvr::TakeRecordAnswer(std::optional<uint32_t> number) {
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
        seq = counts_.TakeInTurn(records_);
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
    if (const auto seq = TakeRecordAnswer(std::nullopt))
        AnswerRecord(*seq, std::move(szRecord));
}

void CZoomSvr::SetNumberedRecord(int32_t lNumber, std::u16string szRecord) {
    std::shared_lock lifecycle(lifecycle_);
    if (!helper_ || lNumber < 1)
        return;
    if (const auto seq = TakeRecordAnswer(static_cast<uint32_t>(lNumber)))
        AnswerRecord(*seq, std::move(szRecord));
}

void CZoomSvr::DropResultSets() {
    std::shared_lock lifecycle(lifecycle_);
    if (!helper_)
        return;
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

void CZoomSvr::AnswerRecord(uint32_t seq, std::u16string text) {
    {
        std::lock_guard lock(encodedMutex_);
        if (auto it = encoded_.find(text); it != encoded_.end()) {
            Send(static_cast<uint8_t>(Type::RecordAnswer), seq, it->second);
            return;
        }
    }
    encoders_->Submit(seq, std::move(text));
}

void CZoomSvr::EncodeAndSend(uint32_t seq, const std::u16string& text) {
    std::string bytes = ServedRecordBytes(text, resultCodePage_);
    {
        std::lock_guard lock(encodedMutex_);
        const size_t cost = text.size() * sizeof(char16_t) + bytes.size();
        if (encodedBytes_ + cost <= kMaxEncodedBytes && encoded_.emplace(text, bytes).second)
            encodedBytes_ += cost;
    }
    Send(static_cast<uint8_t>(Type::RecordAnswer), seq, std::move(bytes));
}

void CZoomSvr::Cleanup() {
    std::unique_lock lifecycle(lifecycle_);
    if (!helper_)
        return;
    // The helper is asked to end; it stops listening at once, whatever its
    // association is doing, and the window is not called any more.
    encoders_.reset();  // they write to the helper's channel
    helper_.reset();
    associationOpen_ = false;
    encoded_.clear();
    encodedBytes_ = 0;
    std::lock_guard lock(mutex_);
    counts_ = {};
    records_ = {};
}

}  // namespace zoom
