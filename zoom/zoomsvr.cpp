#include "zoom/zoomsvr.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <vector>

#include "platform/codepage.h"
#include "platform/com/server.h"
#include "platform/messages.h"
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

// Requests the window never answers would pile up; the oldest are forgotten.
constexpr size_t kMaxPending = 64;

void Remember(std::deque<uint32_t>& queue, uint32_t seq) {
    queue.push_back(seq);
    while (queue.size() > kMaxPending)
        queue.pop_front();
}

}  // namespace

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
    };
    return table;
}

int32_t CZoomSvr::Startup(int32_t lParentWnd, int32_t lQueryCP, int32_t lResultCP) {
    if (helper_ > 0)
        return -1;
    const auto ini = MarvoIniPath();
    const std::string listen =
        cp::ToUtf8(platform::profile::GetString(ini, u"ZoomSvr", u"listen", u"tcp:@:210"));
    const int timeoutMs = platform::profile::GetInt(ini, u"ZoomSvr", u"answerTimeoutMs", 10000);

    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
        return -1;
    int childEnd = fds[1];
    if (childEnd == kChildChannelFd) {
        childEnd = ::fcntl(fds[1], F_DUPFD_CLOEXEC, 10);
        ::close(fds[1]);
        if (childEnd < 0) {
            ::close(fds[0]);
            return -1;
        }
    }
    const std::string helper = HelperPath().string();
    std::vector<std::string> args = {helper,
                                     "--channel",
                                     std::to_string(kChildChannelFd),
                                     "--listen",
                                     listen,
                                     "--timeout-ms",
                                     std::to_string(timeoutMs < 0 ? 0 : timeoutMs)};
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, childEnd, kChildChannelFd);
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, helper.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(childEnd);
    if (rc != 0) {
        ::close(fds[0]);
        return -1;
    }

    // Serving has started only when the helper says it listens; a helper that
    // fails (address in use, no permission) ends without saying so.
    auto first =
        channel::Read(fds[0], std::chrono::duration_cast<std::chrono::milliseconds>(kStartWait));
    if (!first || first->type != Type::Ready) {
        ::close(fds[0]);
        ::kill(pid, SIGTERM);
        Reap(pid, kStopWait);
        return -1;
    }
    helper_ = pid;
    channel_ = fds[0];
    parentWindow_ = lParentWnd;
    queryCodePage_ = lQueryCP == cp::kUtf8 ? cp::kUtf8 : cp::kSystem;
    resultCodePage_ = lResultCP == cp::kUtf8 ? cp::kUtf8 : cp::kSystem;
    associationOpen_ = false;
    reader_ = std::thread([this, fd = channel_] { ReadLoop(fd); });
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
                    Remember(pendingCounts_, f->seq);
                }
                platform::messages::Post(parentWindow_, WM_SERVERREQUEST, SERVERREQUEST_COUNT, 0);
                break;
            }
            case Type::RecordRequest: {
                {
                    std::lock_guard lock(mutex_);
                    Remember(pendingRecords_, f->seq);
                }
                platform::messages::Post(parentWindow_, WM_SERVERREQUEST, SERVERREQUEST_RECORD,
                                         static_cast<intptr_t>(channel::DecodeU32(f->payload)));
                break;
            }
            default:
                break;
        }
    }
}

void CZoomSvr::Answer(uint8_t type, std::string payload) {
    if (channel_ < 0)
        return;
    uint32_t seq;
    {
        std::lock_guard lock(mutex_);
        auto& queue =
            static_cast<Type>(type) == Type::CountAnswer ? pendingCounts_ : pendingRecords_;
        if (queue.empty())
            return;  // nothing was asked: an answer to nobody
        seq = queue.front();
        queue.pop_front();
    }
    channel::Write(channel_, Frame{static_cast<Type>(type), seq, std::move(payload)});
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
    hitCount_ = lCount;
    Answer(static_cast<uint8_t>(Type::CountAnswer),
           channel::EncodeU32(static_cast<uint32_t>(lCount < 0 ? 0 : lCount)));
}

void CZoomSvr::SetRecord(std::u16string szRecord) {
    Answer(static_cast<uint8_t>(Type::RecordAnswer), ServedRecordBytes(szRecord, resultCodePage_));
}

void CZoomSvr::Cleanup() {
    if (helper_ <= 0)
        return;
    // Ask the helper to end; it stops listening at once, whatever its
    // association is doing, and the window is not called any more.
    channel::Write(channel_, Frame{Type::Stop, 0, {}});
    Reap(helper_, kStopWait);
    ::shutdown(channel_, SHUT_RDWR);
    if (reader_.joinable())
        reader_.join();
    ::close(channel_);
    channel_ = -1;
    helper_ = -1;
    associationOpen_ = false;
    pendingCounts_.clear();
    pendingRecords_.clear();
}

}  // namespace zoom
