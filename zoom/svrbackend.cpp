#include "zoom/svrbackend.h"

#include <unistd.h>
#include <yaz/backend.h>
#include <yaz/diagbib1.h>
#include <yaz/oid_db.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "zoom/channel.h"

namespace zoom::svr {
namespace {

using channel::Frame;
using channel::Type;

// The link to the gateway. YAZ calls the handlers as plain C functions, so
// the one gate of the process is reached through a pointer set by Run.
//
// Each request carries a number of its own and waits for the answer that
// carries it. Several requests may be out at once (records read ahead); an
// answer to a request nobody waits for any more is dropped.
class Gate {
public:
    Gate(int fd, std::chrono::milliseconds timeout) : fd_(fd), timeout_(timeout) {}

    void Send(Type type, std::string payload, uint32_t seq = 0) {
        std::lock_guard lock(writeMutex_);
        channel::Write(fd_, Frame{type, seq, std::move(payload)});
    }

    // Sends a request without waiting; its number.
    uint32_t Request(Type request, std::string payload, Type answer) {
        uint32_t seq;
        {
            std::lock_guard lock(mutex_);
            seq = ++lastSeq_;
            if (seq == 0)
                seq = ++lastSeq_;
            outstanding_[seq] = Outstanding{answer, std::nullopt};
        }
        Send(request, std::move(payload), seq);
        return seq;
    }

    // Waits a bounded time for the answer to request `seq`, then forgets it.
    std::optional<std::string> Wait(uint32_t seq) {
        std::unique_lock lock(mutex_);
        auto it = outstanding_.find(seq);
        if (it == outstanding_.end())
            return std::nullopt;
        cv_.wait_for(lock, timeout_, [&] { return it->second.answer.has_value(); });
        std::optional<std::string> answer = std::move(it->second.answer);
        outstanding_.erase(it);
        return answer;
    }

    std::optional<std::string> Ask(Type request, std::string payload, Type answer) {
        return Wait(Request(request, std::move(payload), answer));
    }

    // Nobody will wait for request `seq`: its answer is dropped when it comes.
    void Forget(uint32_t seq) {
        std::lock_guard lock(mutex_);
        outstanding_.erase(seq);
    }

    // Reads the gateway's frames on a thread of its own; a Stop or a closed
    // channel ends the process, which closes the listener with it.
    void ReadLoop() {
        for (;;) {
            auto f = channel::Read(fd_, std::chrono::milliseconds(-1));
            if (!f || f->type == Type::Stop)
                ::_exit(0);
            std::lock_guard lock(mutex_);
            auto it = outstanding_.find(f->seq);
            if (it != outstanding_.end() && it->second.type == f->type && !it->second.answer) {
                it->second.answer = std::move(f->payload);
                cv_.notify_all();
            }
            // Anything else is a late answer to a request that timed out.
        }
    }

private:
    struct Outstanding {
        Type type;
        std::optional<std::string> answer;
    };

    int fd_;
    std::chrono::milliseconds timeout_;
    std::mutex writeMutex_;
    std::mutex mutex_;
    std::condition_variable cv_;
    uint32_t lastSeq_ = 0;
    std::map<uint32_t, Outstanding> outstanding_;
};

// Records asked for ahead of the one being fetched, at most this many: the
// window answers them one after another without a round trip each, and the
// gateway keeps well fewer unanswered requests than it can remember.
constexpr int kReadAhead = 32;

struct ServerState {
    Gate* gate = nullptr;
    std::atomic<bool> associationOpen{false};
    std::atomic<int32_t> hitCount{0};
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
int gAdmittedMarker;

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
    const std::string bytes(reinterpret_cast<const char*>(term->u.general->buf),
                            static_cast<size_t>(term->u.general->len));
    auto answer = State().gate->Ask(Type::CountRequest, bytes, Type::CountAnswer);
    if (!answer) {
        rr->errcode = YAZ_BIB1_PERMANENT_SYSTEM_ERROR;
        return 0;
    }
    const int32_t count = static_cast<int32_t>(channel::DecodeU32(*answer));
    State().hitCount = count;
    rr->hits = count;
    return 0;
}

int FetchUnguarded(bend_fetch_rr* rr) {
    const int n = rr->number;
    // A record outside the hits the window announced is never asked for: the
    // window would not answer it, and an unanswered request would only wait.
    if (n < 1 || n > State().hitCount) {
        rr->errcode = 0x5001;
        return 0;
    }
    ServerState& state = State();
    const auto request = [&](int number) {
        return state.gate->Request(Type::RecordRequest,
                                   channel::EncodeU32(static_cast<uint32_t>(number)),
                                   Type::RecordAnswer);
    };
    uint32_t seq;
    if (auto it = state.ahead.find(n); it != state.ahead.end()) {
        seq = it->second;
        state.ahead.erase(it);
    } else {
        seq = request(n);
    }
    // The records after this one in the present being answered are asked for
    // now, so that their answers are on their way while this one is sent.
    const int last = std::min({state.presentLast, state.hitCount.load(), n + kReadAhead});
    for (int m = n + 1; m <= last; ++m) {
        if (!state.ahead.contains(m))
            state.ahead.emplace(m, request(m));
    }
    auto answer = state.gate->Wait(seq);
    if (!answer) {
        rr->errcode = 0x5001;
        return 0;
    }
    if (answer->empty()) {
        rr->errcode = 0x5006;
        return 0;
    }
    rr->record = Dup(rr->stream, *answer);
    rr->len = static_cast<int>(answer->size());
    rr->last_in_set = n >= State().hitCount ? 1 : 0;
    rr->basename = Dup(rr->stream, "Default");
    rr->output_format = odr_oiddup(
        rr->stream, HasEntry008(*answer) ? yaz_oid_recsyn_usmarc : yaz_oid_recsyn_unimarc);
    return 0;
}

// YAZ calls the handlers from C code: no exception may leave them. A handler
// that fails on the way answers with its request's system error.
int Search(void*, bend_search_rr* rr) {
    try {
        return SearchUnguarded(rr);
    } catch (...) {
        rr->hits = 0;
        rr->errcode = YAZ_BIB1_PERMANENT_SYSTEM_ERROR;
        return 0;
    }
}

int Fetch(void*, bend_fetch_rr* rr) {
    try {
        return FetchUnguarded(rr);
    } catch (...) {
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

int Present(void*, bend_present_rr* rr) {
    try {
        return PresentUnguarded(rr);
    } catch (...) {
        // Without reading ahead the records are still fetched one by one.
        State().presentLast = 0;
        return 0;
    }
}

int Delete(void*, bend_delete_rr* rr) {
    rr->delete_status = 1;  // result set did not exist
    if (rr->num_setnames > 0 && rr->statuses)
        rr->statuses[0] = 1;
    return 0;
}

int Scan(void*, bend_scan_rr* rr) {
    rr->errcode = 0x1001;
    rr->errstring = Dup(rr->stream, "Service not support");
    return 0;
}

int Sort(void*, bend_sort_rr* rr) {
    rr->errcode = 0x2001;
    rr->errstring = Dup(rr->stream, "Service not support");
    return 0;
}

int ExtendedServices(void*, bend_esrequest_rr* rr) {
    rr->errcode = 0x3001;
    rr->errstring = Dup(rr->stream, "Service not support");
    return 0;
}

int Explain(void*, bend_explain_rr* rr) {
    rr->explain_buf = Dup(rr->stream, "<explain>Library acquisitions record server</explain>");
    return 0;
}

bend_initresult* Init(bend_initrequest* q) {
    auto* r = static_cast<bend_initresult*>(odr_malloc(q->stream, sizeof(bend_initresult)));
    r->errcode = 0;
    r->errstring = nullptr;
    bool expected = false;
    if (!State().associationOpen.compare_exchange_strong(expected, true)) {
        r->errcode = YAZ_BIB1_TEMPORARY_SYSTEM_ERROR;  // 2: one association at a time
        r->handle = &gRefusedMarker;
        return r;
    }
    r->handle = &gAdmittedMarker;
    try {
        std::string peer = q->peer_name ? q->peer_name : "";
        peer = peer.size() > 4 ? peer.substr(4) : std::string();  // drop the "tcp:" prefix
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
    if (handle != &gAdmittedMarker)
        return;
    State().ForgetAhead();
    State().associationOpen = false;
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
        if (a == "--channel" || a == "--timeout-ms") {
            long n = 0;
            auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
            if (ec != std::errc() || p != v.data() + v.size() || n < 0 || n > 0x7FFFFFFF)
                return false;
            if (a == "--channel") {
                out->channelFd = static_cast<int>(n);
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

    statserv_options_block* control = statserv_getcontrol();
    control->bend_start = Started;
    statserv_setcontrol(control);

    std::vector<std::string> args = {"ZoomSvr",         "-S",          "-t", "60", "-v",
                                     "none,fatal,warn", options.listen};
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const int rc =
        statserv_main(static_cast<int>(args.size()), argv.data(), Init, CloseAssociation);
    gate.Send(Type::Failed, "the server could not listen on " + options.listen);
    ::_exit(rc == 0 ? 1 : rc);
}

}  // namespace zoom::svr
