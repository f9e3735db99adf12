#include "zoom/svrbackend.h"

#include <dirent.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>
#include <yaz/backend.h>
#include <yaz/diagbib1.h>
#include <yaz/oid_db.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "platform/errortext.h"
#include "zoom/channel.h"

namespace zoom::svr {
namespace {

using channel::Frame;
using channel::Type;

// The link to the gateway. YAZ calls the handlers as plain C functions, so
// the one gate of the process is reached through a pointer set by Run.
//
// Each request carries a number of its own and waits for the answer that
// carries it. Several requests may be out at once (records read ahead). A
// request ends when its answer comes or when the answer time has passed since
// it was sent; then, or when it is no longer wanted, the gateway is told to
// forget it, and an answer that still comes for it is dropped.
class Gate {
public:
    // What came back for a request: its answer, or for a fetch the word that
    // its result set is gone.
    struct Answer {
        std::string payload;
        bool gone = false;
    };

    Gate(int fd, std::chrono::milliseconds timeout) : fd_(fd), timeout_(timeout) {}

    void Send(Type type, std::string payload, uint32_t seq = 0) {
        std::lock_guard lock(writeMutex_);
        channel::Write(fd_, Frame{type, seq, std::move(payload)});
    }

    // Sends requests together without waiting; their numbers, in order.
    std::vector<uint32_t> Requests(Type request, std::vector<std::string> payloads, Type answer) {
        std::vector<uint32_t> seqs;
        std::vector<Frame> frames;
        {
            std::lock_guard lock(mutex_);
            const auto deadline = Clock::now() + timeout_;
            for (std::string& payload : payloads) {
                uint32_t seq = ++lastSeq_;
                if (seq == 0)
                    seq = ++lastSeq_;
                outstanding_[seq] = Outstanding{answer, std::nullopt, deadline};
                seqs.push_back(seq);
                frames.push_back(Frame{request, seq, std::move(payload)});
            }
        }
        std::lock_guard lock(writeMutex_);
        channel::Write(fd_, frames);
        return seqs;
    }

    // Sends a request without waiting; its number.
    uint32_t Request(Type request, std::string payload, Type answer) {
        return Requests(request, {std::move(payload)}, answer).front();
    }

    // Waits for the answer to request `seq` until its time is up, then
    // forgets the request.
    std::optional<Answer> Wait(uint32_t seq) {
        std::optional<Answer> answer;
        {
            std::unique_lock lock(mutex_);
            auto it = outstanding_.find(seq);
            if (it == outstanding_.end())
                return std::nullopt;
            // The reader wakes this thread for this answer alone. The server
            // runs in one thread (-S), so one request is waited for at a time.
            waiting_ = seq;
            cv_.wait_until(lock, it->second.deadline,
                           [&] { return it->second.answer.has_value(); });
            waiting_ = 0;
            answer = std::move(it->second.answer);
            outstanding_.erase(it);
        }
        if (!answer)
            Send(Type::Cancel, {}, seq);
        return answer;
    }

    std::optional<Answer> Ask(Type request, std::string payload, Type answer) {
        return Wait(Request(request, std::move(payload), answer));
    }

    // Nobody will wait for request `seq`: its answer is dropped when it comes.
    void Forget(uint32_t seq) {
        bool unanswered = false;
        {
            std::lock_guard lock(mutex_);
            if (auto it = outstanding_.find(seq); it != outstanding_.end()) {
                unanswered = !it->second.answer;
                outstanding_.erase(it);
            }
        }
        if (unanswered)
            Send(Type::Cancel, {}, seq);
    }

    // Reads the gateway's frames on a thread of its own; a Stop or a closed
    // channel ends the process, which closes the listener with it.
    void ReadLoop() {
        channel::Reader reader(fd_);
        for (;;) {
            auto f = reader.Next();
            if (!f || f->type == Type::Stop)
                ::_exit(0);
            std::lock_guard lock(mutex_);
            auto it = outstanding_.find(f->seq);
            if (it == outstanding_.end() || it->second.answer)
                continue;
            if (it->second.type == f->type) {
                it->second.answer = Answer{std::move(f->payload), false};
            } else if (f->type == Type::ResultSetGone && it->second.type == Type::RecordAnswer) {
                it->second.answer = Answer{{}, true};
            } else {
                continue;  // a late answer to a request that timed out
            }
            if (f->seq == waiting_)
                cv_.notify_all();
        }
    }

private:
    using Clock = std::chrono::steady_clock;
    struct Outstanding {
        Type type;
        std::optional<Answer> answer;
        Clock::time_point deadline;
    };

    int fd_;
    std::chrono::milliseconds timeout_;
    std::mutex writeMutex_;
    std::mutex mutex_;
    std::condition_variable cv_;
    uint32_t lastSeq_ = 0;
    uint32_t waiting_ = 0;  // the request Wait waits for; 0 for none
    std::map<uint32_t, Outstanding> outstanding_;
};

// Records asked for ahead of the one being fetched, at most this many: the
// window answers them one after another without a round trip each. With the
// one being fetched they stay within what the gateway remembers.
constexpr int kReadAhead = static_cast<int>(channel::kMaxRecordRequests) - 1;

struct ServerState {
    Gate* gate = nullptr;
    std::atomic<int32_t> hitCount{0};
    // The host's record list the result set was made from, and whether the
    // host has said that it serves another one since. Touched only on YAZ's
    // thread.
    uint32_t recordList = 0;
    bool gone = false;
    // The range of the present being answered (YAZ then fetches its records
    // one by one) and the requests already out for records of it. Touched
    // only on YAZ's thread.
    int presentLast = 0;
    std::map<int, uint32_t> ahead;  // record number -> request

    void ForgetAhead() {
        for (const auto& [n, seq] : ahead)
            gate->Forget(seq);
        ahead.clear();
        presentLast = 0;
    }
};

ServerState& State() {
    static ServerState s;
    return s;
}

// Handed to YAZ as the backend handle of a refused association, so that its
// close does not end the admitted one.
int gRefusedMarker;

// The socket of the association whose Init is being handled, on YAZ's thread:
// among the connected TCP sockets of the process from the client's address,
// the one that received data last (YAZ has just read the Init from it). -1
// when that is not clear.
int AssociationSocket(std::string_view peerAddress) {
    DIR* dir = ::opendir("/proc/self/fd");
    if (!dir)
        return -1;
    int best = -1;
    unsigned bestAge = 0;
    bool tie = false;
    const int dirFd = ::dirfd(dir);
    while (const dirent* e = ::readdir(dir)) {
        int fd = -1;
        const std::string_view name = e->d_name;
        auto [p, ec] = std::from_chars(name.data(), name.data() + name.size(), fd);
        if (ec != std::errc() || p != name.data() + name.size() || fd == dirFd)
            continue;
        sockaddr_storage peer{};
        socklen_t len = sizeof peer;
        int type = 0, listening = 0;
        socklen_t optLen = sizeof type;
        if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &optLen) != 0 || type != SOCK_STREAM)
            continue;
        optLen = sizeof listening;
        if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &optLen) != 0 || listening)
            continue;
        if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0 ||
            (peer.ss_family != AF_INET && peer.ss_family != AF_INET6))
            continue;
        char host[NI_MAXHOST] = "";
        if (::getnameinfo(reinterpret_cast<sockaddr*>(&peer), len, host, sizeof host, nullptr, 0,
                          NI_NUMERICHOST) != 0 ||
            (!peerAddress.empty() && peerAddress != host))
            continue;
        tcp_info info{};
        optLen = sizeof info;
        if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &optLen) != 0)
            continue;
        if (best < 0 || info.tcpi_last_data_recv < bestAge) {
            best = fd;
            bestAge = info.tcpi_last_data_recv;
            tie = false;
        } else if (info.tcpi_last_data_recv == bestAge) {
            tie = true;
        }
    }
    ::closedir(dir);
    return tie ? -1 : best;
}

// The one association admitted at a time. Until its first search it is
// closed when it sends no request within the first-search limit, so that a
// client that opens an association and then says nothing does not keep every
// other client out; after its first search YAZ's idle limit applies.
class Admission {
public:
    explicit Admission(std::chrono::seconds firstSearchLimit) : limit_(firstSearchLimit) {}

    // The handle of a newly admitted association on socket `fd` (-1 when not
    // known); none while one is admitted already.
    void* Admit(int fd) {
        std::lock_guard lock(mutex_);
        if (admitted_)
            return nullptr;
        auto a = std::make_unique<int>(0);
        admitted_ = a.get();
        open_.push_back(std::move(a));
        fd_ = fd;
        watching_ = true;
        deadline_ = Clock::now() + limit_;
        cv_.notify_all();
        return admitted_;
    }

    // A request of association `handle`; false when it is no longer the
    // admitted one (it was closed for saying nothing).
    bool Touch(void* handle, bool search) {
        std::lock_guard lock(mutex_);
        if (handle != admitted_)
            return false;
        if (search)
            watching_ = false;
        deadline_ = Clock::now() + limit_;
        return true;
    }

    // YAZ closed association `handle`: true when it was the admitted one.
    bool Close(void* handle) {
        std::lock_guard lock(mutex_);
        std::erase_if(open_, [&](const auto& a) { return a.get() == handle; });
        if (handle != admitted_)
            return false;
        admitted_ = nullptr;
        watching_ = false;
        fd_ = -1;
        return true;
    }

    // Thread body: closes the admitted association when it has said nothing
    // in time. Its socket is shut down, so YAZ ends it as a client that went
    // away; a new client is admitted at once.
    template <class Closed>
    [[noreturn]] void Watch(Closed onClosed) {
        std::unique_lock lock(mutex_);
        for (;;) {
            if (!watching_) {
                cv_.wait(lock);
                continue;
            }
            if (Clock::now() < deadline_) {
                cv_.wait_until(lock, deadline_);
                continue;
            }
            watching_ = false;
            admitted_ = nullptr;
            if (fd_ >= 0)
                ::shutdown(fd_, SHUT_RDWR);
            fd_ = -1;
            lock.unlock();
            onClosed();
            lock.lock();
        }
    }

private:
    using Clock = std::chrono::steady_clock;
    std::chrono::seconds limit_;
    std::mutex mutex_;
    std::condition_variable cv_;
    // Handles of the associations YAZ holds; the admitted one among them.
    std::vector<std::unique_ptr<int>> open_;
    void* admitted_ = nullptr;
    int fd_ = -1;
    bool watching_ = false;
    Clock::time_point deadline_;
};

Admission* gAdmission = nullptr;

char* Dup(ODR odr, std::string_view text) {
    char* p = static_cast<char*>(odr_malloc(odr, text.size() + 1));
    std::memcpy(p, text.data(), text.size());
    p[text.size()] = '\0';
    return p;
}

int SearchUnguarded(bend_search_rr* rr) {
    rr->hits = 0;
    State().hitCount = 0;
    const Z_Query* q = rr->query;
    const Z_RPNQuery* rpn = nullptr;
    if (q && (q->which == Z_Query_type_1 || q->which == Z_Query_type_101))
        rpn = q->u.type_1;
    const Z_RPNStructure* s = rpn ? rpn->RPNStructure : nullptr;
    const Z_Operand* op = (s && s->which == Z_RPNStructure_simple) ? s->u.simple : nullptr;
    const Z_AttributesPlusTerm* apt =
        (op && op->which == Z_Operand_APT) ? op->u.attributesPlusTerm : nullptr;
    const Z_Term* term = apt ? apt->term : nullptr;
    if (!term || term->which != Z_Term_general || !term->u.general) {
        rr->errcode = YAZ_BIB1_PERMANENT_SYSTEM_ERROR;
        return 0;
    }
    State().ForgetAhead();
    State().gone = false;
    const std::string bytes(reinterpret_cast<const char*>(term->u.general->buf),
                            static_cast<size_t>(term->u.general->len));
    auto answer = State().gate->Ask(Type::CountRequest, bytes, Type::CountAnswer);
    if (!answer) {
        rr->errcode = YAZ_BIB1_PERMANENT_SYSTEM_ERROR;
        return 0;
    }
    const int32_t count = static_cast<int32_t>(channel::DecodeU32(answer->payload));
    State().recordList = channel::DecodeU32(std::string_view(answer->payload).substr(4));
    State().hitCount = count;
    rr->hits = count;
    return 0;
}

// The result set was made from records the host no longer serves: the whole
// present fails, so that no record of it is taken from the records served now.
void ResultSetGone(bend_fetch_rr* rr) {
    rr->surrogate_flag = 0;
    rr->errcode = YAZ_BIB1_RESULT_SET_NO_LONGER_EXISTS_UNILATERALLY_DELETED_BY_;
}

int FetchUnguarded(bend_fetch_rr* rr) {
    const int n = rr->number;
    // A record outside the hits the window announced is never asked for: the
    // window would not answer it, and an unanswered request would only wait.
    // Each failure is a diagnostic for this record alone: the other records of
    // the present are served.
    rr->surrogate_flag = 1;
    ServerState& state = State();
    if (state.gone) {
        ResultSetGone(rr);
        return 0;
    }
    if (n < 1 || n > state.hitCount) {
        rr->errcode = 0x5001;
        return 0;
    }
    // Records before this one are not fetched any more in this present.
    while (!state.ahead.empty() && state.ahead.begin()->first < n) {
        state.gate->Forget(state.ahead.begin()->second);
        state.ahead.erase(state.ahead.begin());
    }
    // This record, unless it was asked for ahead, and the records after it in
    // the present being answered, so that their answers are on their way
    // while this one is sent; all asked for together. Once asked for, the
    // records ahead are asked for again only when a quarter of them has been
    // taken: a batch of requests at a time, not one for every record, while
    // enough stay out that the answers keep coming.
    std::vector<int> wanted;
    if (!state.ahead.contains(n))
        wanted.push_back(n);
    const int last = std::min({state.presentLast, state.hitCount.load(), n + kReadAhead});
    const auto out = static_cast<int>(state.ahead.size()) - (wanted.empty() ? 1 : 0);
    if (!wanted.empty() || out < kReadAhead * 3 / 4) {
        for (int m = n + 1; m <= last; ++m) {
            if (!state.ahead.contains(m))
                wanted.push_back(m);
        }
    }
    std::vector<std::string> payloads;
    for (const int m : wanted)
        payloads.push_back(channel::EncodeU32(static_cast<uint32_t>(m)) +
                           channel::EncodeU32(state.recordList));
    if (!payloads.empty()) {
        const std::vector<uint32_t> seqs =
            state.gate->Requests(Type::RecordRequest, std::move(payloads), Type::RecordAnswer);
        for (size_t i = 0; i < wanted.size(); ++i)
            state.ahead.emplace(wanted[i], seqs[i]);
    }
    const auto it = state.ahead.find(n);
    const uint32_t seq = it->second;
    state.ahead.erase(it);
    auto answer = state.gate->Wait(seq);
    if (!answer) {
        rr->errcode = 0x5001;
        return 0;
    }
    if (answer->gone) {
        state.gone = true;
        state.ForgetAhead();
        ResultSetGone(rr);
        return 0;
    }
    const std::string& record = answer->payload;
    if (record.empty()) {
        rr->errcode = 0x5006;
        return 0;
    }
    rr->record = Dup(rr->stream, record);
    rr->len = static_cast<int>(record.size());
    rr->last_in_set = n >= State().hitCount ? 1 : 0;
    rr->basename = Dup(rr->stream, "Default");
    rr->output_format = odr_oiddup(
        rr->stream, HasEntry008(record) ? yaz_oid_recsyn_usmarc : yaz_oid_recsyn_unimarc);
    return 0;
}

// YAZ calls the handlers from C code: no exception may leave them. A handler
// that fails on the way answers with its request's system error.
int Search(void* handle, bend_search_rr* rr) {
    try {
        if (!gAdmission->Touch(handle, true)) {
            rr->hits = 0;
            rr->errcode = YAZ_BIB1_PERMANENT_SYSTEM_ERROR;
            return 0;
        }
        return SearchUnguarded(rr);
    } catch (...) {
        rr->hits = 0;
        rr->errcode = YAZ_BIB1_PERMANENT_SYSTEM_ERROR;
        return 0;
    }
}

int Fetch(void* handle, bend_fetch_rr* rr) {
    try {
        if (!gAdmission->Touch(handle, false)) {
            rr->errcode = 0x5001;
            return 0;
        }
        return FetchUnguarded(rr);
    } catch (...) {
        rr->surrogate_flag = 1;
        rr->errcode = 0x5001;
        return 0;
    }
}

int PresentUnguarded(bend_present_rr* rr) {
    // Requests out for records outside this present are not waited for.
    ServerState& state = State();
    const int first = rr->start;
    const int last = rr->number > 0 ? rr->start + rr->number - 1 : 0;
    for (auto it = state.ahead.begin(); it != state.ahead.end();) {
        if (it->first < first || it->first > last) {
            state.gate->Forget(it->second);
            it = state.ahead.erase(it);
        } else {
            ++it;
        }
    }
    state.presentLast = last;
    return 0;
}

int Present(void* handle, bend_present_rr* rr) {
    try {
        gAdmission->Touch(handle, false);
        return PresentUnguarded(rr);
    } catch (...) {
        // Without reading ahead the records are still fetched one by one.
        State().presentLast = 0;
        return 0;
    }
}

int Delete(void* handle, bend_delete_rr* rr) {
    gAdmission->Touch(handle, false);
    rr->delete_status = 1;  // result set did not exist
    if (rr->num_setnames > 0 && rr->statuses)
        rr->statuses[0] = 1;
    return 0;
}

int Scan(void* handle, bend_scan_rr* rr) {
    gAdmission->Touch(handle, false);
    rr->errcode = 0x1001;
    rr->errstring = Dup(rr->stream, "Service not support");
    return 0;
}

int Sort(void* handle, bend_sort_rr* rr) {
    gAdmission->Touch(handle, false);
    rr->errcode = 0x2001;
    rr->errstring = Dup(rr->stream, "Service not support");
    return 0;
}

int ExtendedServices(void* handle, bend_esrequest_rr* rr) {
    gAdmission->Touch(handle, false);
    rr->errcode = 0x3001;
    rr->errstring = Dup(rr->stream, "Service not support");
    return 0;
}

int Explain(void* handle, bend_explain_rr* rr) {
    gAdmission->Touch(handle, false);
    rr->explain_buf = Dup(rr->stream, "<explain>Library acquisitions record server</explain>");
    return 0;
}

bend_initresult* Init(bend_initrequest* q) {
    auto* r = static_cast<bend_initresult*>(odr_malloc(q->stream, sizeof(bend_initresult)));
    r->errcode = 0;
    r->errstring = nullptr;
    std::string peer = q->peer_name ? q->peer_name : "";
    peer = peer.size() > 4 ? peer.substr(4) : std::string();  // drop the "tcp:" prefix
    void* admitted = nullptr;
    try {
        admitted = gAdmission->Admit(AssociationSocket(peer));
    } catch (...) {
    }
    if (!admitted) {
        r->errcode = YAZ_BIB1_TEMPORARY_SYSTEM_ERROR;  // 2: one association at a time
        r->handle = &gRefusedMarker;
        return r;
    }
    r->handle = admitted;
    State().ForgetAhead();
    try {
        State().gate->Send(Type::Init, peer);
    } catch (...) {
        // The association stands; only its peer name stays unknown.
    }
    q->bend_search = Search;
    q->bend_fetch = Fetch;
    q->bend_present = Present;
    q->bend_delete = Delete;
    q->bend_scan = Scan;
    q->bend_sort = Sort;
    q->bend_esrequest = ExtendedServices;
    q->bend_explain = Explain;
    return r;
}

void CloseAssociation(void* handle) {
    if (!gAdmission->Close(handle))
        return;
    State().ForgetAhead();
    try {
        State().gate->Send(Type::Close, {});
    } catch (...) {
    }
}

void Started(statserv_options_block*) {
    try {
        State().gate->Send(Type::Ready, {});
    } catch (...) {
        ::_exit(1);  // the gateway learns of it from the closed channel
    }
}

}  // namespace

std::string ListenFailureText(std::string_view listen, int cause) {
    std::string text = "无法在 " + std::string(listen) + " 上监听";
    if (cause != 0)
        text += "（" + platform::errortext::UserText(cause) + "）";
    return text;
}

bool HasEntry008(std::string_view rec) {
    int entries = 0;
    for (size_t pos = 24; pos + 3 <= rec.size() && rec[pos] != '\x1E' && entries < 100;
         pos += 12, ++entries) {
        if (rec.substr(pos, 3) == "008")
            return true;
    }
    return false;
}

bool ParseOptions(int argc, char** argv, Options* out) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        if (i + 1 >= argc)
            return false;
        const std::string_view v = argv[++i];
        if (a == "--channel" || a == "--timeout-ms" || a == "--first-search-s") {
            long n = 0;
            auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
            if (ec != std::errc() || p != v.data() + v.size() || n < 0 || n > 0x7FFFFFFF)
                return false;
            if (a == "--channel") {
                out->channelFd = static_cast<int>(n);
            } else if (a == "--first-search-s") {
                out->firstSearchLimit = std::chrono::seconds(n);
            } else {
                out->answerTimeout = std::chrono::milliseconds(n);
            }
        } else if (a == "--listen") {
            out->listen = std::string(v);
        } else {
            return false;
        }
    }
    return out->channelFd >= 0;
}

int Run(const Options& options) {
    // No parent-death signal: it follows the thread that spawned us, not the
    // gateway's process. The channel ends when the gateway's process does,
    // and the reader then ends this process.
    Gate gate(options.channelFd, options.answerTimeout);
    State().gate = &gate;
    std::thread reader([&gate] {
        try {
            gate.ReadLoop();
        } catch (...) {
        }
        ::_exit(1);  // without its reader the server could not hear the gateway
    });
    reader.detach();  // ends the process when the gateway stops it

    Admission admission(options.firstSearchLimit);
    gAdmission = &admission;
    std::thread([&admission, &gate] {
        try {
            admission.Watch([&gate] { gate.Send(Type::Close, {}); });
        } catch (...) {
        }
        ::_exit(1);  // an association could then keep every other client out
    }).detach();

    statserv_options_block* control = statserv_getcontrol();
    control->bend_start = Started;
    statserv_setcontrol(control);

    std::vector<std::string> args = {"ZoomSvr",         "-S",          "-t", "60", "-v",
                                     "none,fatal,warn", options.listen};
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    errno = 0;
    const int rc =
        statserv_main(static_cast<int>(args.size()), argv.data(), Init, CloseAssociation);
    // What the failed bind or listen left; YAZ has logged its English text.
    const int cause = errno;
    gate.Send(Type::Failed, ListenFailureText(options.listen, cause));
    ::_exit(rc == 0 ? 1 : rc);
}

}  // namespace zoom::svr
