/*
 * Lets page script in a web view create and call automation objects over a Qt web channel. An
 * injected script turns `ostrel.create` and calls on its proxies into numbered requests;
 * PageBridge checks the page's origin on the GUI thread and posts a job to the shared
 * ScriptWorker, whose answer comes back to the GUI thread and settles the page's promise through
 * `finished`. Objects never leave the worker: a page holds only an integer handle, the bridge
 * keeps the set of handles its page owns, and the worker keeps the table from handle to object. A
 * generation counter drops answers meant for an earlier document.
 */
#include "client/workbench/scripthost/scripthost.h"

#include <QFile>
#include <QMetaObject>
#include <QObject>
#include <QRegularExpression>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/com/client.h"
#include "platform/com/dispatch.h"
#include "platform/com/registry.h"
#include "platform/profile.h"

namespace workbench::scripthost {

namespace com = platform::com;
namespace registry = platform::registry;

namespace {

constexpr std::u16string_view kCatSafeForScripting = u"{7DD95801-9882-11CF-9FA9-00AA006C42C4}";
constexpr std::u16string_view kCatSafeForInitialising = u"{7DD95802-9882-11CF-9FA9-00AA006C42C4}";

// PageScript spells this name out as `channel.objects.ostrelHost`, so the two must change
// together.
const char kChannelObject[] = "ostrelHost";

// The cast to unsigned makes a negative code print as its eight-digit bit pattern: -2147352562
// becomes 0x8002000e.
QString HResultText(const char* what, com::HRESULT hr) {
    return QStringLiteral("%1 (0x%2)")
        .arg(QLatin1String(what))
        .arg(static_cast<quint32>(hr), 8, 16, QLatin1Char('0'));
}

std::optional<com::Variant> ToVariant(const QVariant& v) {
    // Null arguments become an empty Variant instead of a failure, so the arguments after them
    // keep their positions.
    if (v.isNull() || !v.isValid())
        return com::Variant();
    switch (v.typeId()) {
        case QMetaType::Bool:
            return com::Variant(v.toBool());
        case QMetaType::QString:
            return com::Variant(v.toString().toStdU16String());
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::LongLong:
        case QMetaType::ULongLong:
        // Whole numbers that fit 32 bits are passed as integers whatever numeric type the channel
        // chose: 40.0 goes out as the integer 40, while 2.5 and 3000000000 stay doubles. The range
        // test must come before the cast, since converting an out-of-range double to int32_t is
        // undefined.
        case QMetaType::Double: {
            const double d = v.toDouble();
            if (std::isfinite(d) && d == std::trunc(d) &&
                d >= std::numeric_limits<int32_t>::min() &&
                d <= std::numeric_limits<int32_t>::max())
                return com::Variant(static_cast<int32_t>(d));
            return com::Variant(d);
        }
        default:
            return std::nullopt;  // arrays and objects have no automation form here
    }
}

// An empty optional means the result has no form a page can receive, and `call` then rejects the
// request. That is distinct from an empty Variant, which succeeds and resolves to null.
std::optional<QVariant> FromVariant(const com::Variant& v) {
    switch (v.type()) {
        case com::Variant::Type::Empty:
            return QVariant::fromValue(nullptr);
        case com::Variant::Type::Int:
            return QVariant(*v.ToInt());
        case com::Variant::Type::Double:
            return QVariant(QString::fromStdU16String(*v.ToString()).toDouble());
        case com::Variant::Type::Bool:
            // Compared with zero, not one, so that any nonzero form of true counts.
            return QVariant(*v.ToInt() != 0);
        case com::Variant::Type::String:
            return QVariant(QString::fromStdU16String(*v.ToString()));
        case com::Variant::Type::Dispatch:
            return std::nullopt;  // objects are created by ProgID only, never handed out
    }
    return std::nullopt;
}

}  // namespace

// One thread that runs jobs in the order they were posted, and the objects
// those jobs created. The object table is touched only on that thread.
class ScriptWorker {
public:
    ScriptWorker() : thread_([this] { Run(); }) {}
    // The flag is set under the mutex so that the worker cannot miss it between testing its
    // condition and going to sleep. The join then blocks until every job already queued has run,
    // so destroying the worker during a slow call waits for that call. It must not happen on the
    // worker thread itself, which cannot join itself.
    ~ScriptWorker() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wake_.notify_one();
        thread_.join();
    }
    ScriptWorker(const ScriptWorker&) = delete;
    ScriptWorker& operator=(const ScriptWorker&) = delete;

    void Post(std::function<void()> job) {
        {
            std::lock_guard lock(mutex_);
            jobs_.push_back(std::move(job));
        }
        wake_.notify_one();
    }

    // Handles come from one counter for all pages because the object table is shared: if one page
    // gets 1, the next create gets 2 even on another page. Only uniqueness matters, hence the
    // relaxed order.
    int NewHandle() { return nextHandle_.fetch_add(1, std::memory_order_relaxed); }

    /// \brief Runs `fn` on the GUI thread. Safe from the worker thread: the
    /// receiver lives until the thread has been joined.
    void Answer(std::function<void()> fn) {
        // Queued, so `fn` runs later from the receiver's event loop. Answers still waiting when
        // the receiver is destroyed are discarded by Qt.
        QMetaObject::invokeMethod(&receiver_, std::move(fn), Qt::QueuedConnection);
    }

    // Worker thread only.
    std::map<int, com::ComPtr<com::IDispatch>> objects;

private:
    void Run() {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock lock(mutex_);
                // With stop set and two jobs queued, the wait returns at once, both jobs run in
                // turn, and only the third pass finds the queue empty and leaves the loop.
                wake_.wait(lock, [this] { return stop_ || !jobs_.empty(); });
                if (jobs_.empty())
                    break;  // stopping, and everything posted has run
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            // The job runs outside the lock, so Post never waits for a slow call. An exception
            // that escaped the thread function would end the process.
            try {
                job();
            } catch (...) {
                // Each job answers its own request; a failure here has no page left to tell.
            }
        }
        objects.clear();  // released on the thread that used them
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    bool stop_ = false;
    std::atomic<int> nextHandle_{1};
    QObject receiver_;    // on the thread that made the worker (the GUI thread)
    std::thread thread_;  // last: starts after the members it uses exist
};

QString OriginOf(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    if ((scheme != u"http" && scheme != u"https") || url.host().isEmpty())
        return {};
    QString origin = scheme + QStringLiteral("://") + url.host().toLower();
    const int port = url.port();
    // QUrl reports -1 when the address names no port.
    if (port != -1 && !(scheme == u"http" && port == 80) && !(scheme == u"https" && port == 443))
        origin += QLatin1Char(':') + QString::number(port);
    return origin;
}

QStringList ReadAllowedOrigins(const std::filesystem::path& bridgeIni, const QString& homePage) {
    QStringList origins;
    // Both sources pass through here, so an address without an origin, such as about:blank, adds
    // nothing and a repeated origin is listed once, at its first position.
    auto add = [&origins](const QUrl& url) {
        const QString origin = OriginOf(url);
        if (!origin.isEmpty() && !origins.contains(origin))
            origins.append(origin);
    };
    add(QUrl(homePage));
    const QString listed =
        QString::fromStdU16String(platform::profile::GetString(bridgeIni, u"Pages", u"Allow", u""));
    static const QRegularExpression separators(QStringLiteral("[,\\s]+"));
    for (const QString& entry : listed.split(separators, Qt::SkipEmptyParts)) {
        // Strict parsing leaves a malformed entry invalid, so it is skipped instead of being
        // repaired into an address nobody wrote.
        const QUrl url(entry, QUrl::StrictMode);
        // Only a bare origin counts: a path or query would suggest a narrower
        // grant than the origin check can give.
        if (url.isValid() && (url.path().isEmpty() || url.path() == u"/") && !url.hasQuery() &&
            url.userInfo().isEmpty())
            add(url);
    }
    return origins;
}

// Only the presence of the two category keys counts; no value under them is read. A class with
// just one of them is turned away.
bool IsMarkedSafe(const std::u16string& clsid) {
    const registry::Tree tree = registry::Load();
    const std::u16string categories =
        registry::Join({registry::kClassesRoot, u"CLSID", clsid, u"Implemented Categories"});
    return tree.HasKey(registry::Join({categories, kCatSafeForScripting})) &&
           tree.HasKey(registry::Join({categories, kCatSafeForInitialising}));
}

// ---- ScriptHost -----------------------------------------------------------

ScriptHost::ScriptHost(QObject* parent)
    : QObject(parent), worker_(std::make_shared<ScriptWorker>()) {}

// Each bridge shares ownership of the worker, so the worker outlives the host while a page
// remains. Such a bridge sees its host pointer become null and refuses further requests.
ScriptHost::~ScriptHost() = default;

// The bridges ask IsAllowed for each request, so a new list applies to pages already open. While a
// source is set, this list is stored but not consulted.
void ScriptHost::SetAllowedOrigins(const QStringList& origins) {
    allowed_ = origins;
}

void ScriptHost::SetAllowlistSource(std::function<QStringList()> source) {
    source_ = std::move(source);
}

bool ScriptHost::IsAllowed(const QUrl& pageUrl) const {
    const QString origin = OriginOf(pageUrl);
    // Refused before the lookup, so that an empty entry in the list could not match a page without
    // an origin.
    if (origin.isEmpty())
        return false;
    return source_ ? source_().contains(origin) : allowed_.contains(origin);
}

QString ScriptHost::PageScript() {
    // Qt's library has to come first, as the script after it uses the QWebChannel constructor it
    // defines.
    QFile api(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    QString script;
    if (api.open(QIODevice::ReadOnly))
        script = QString::fromUtf8(api.readAll());
    // Each request files its promise under a fresh number before the host is asked, so
    // `finished(3, true, 42)` resolves promise 3 and forgets it; an unknown number is ignored.
    // `reset` goes out before any request of the new document. The proxy turns every string
    // property into a remote method except `then`: were that a function, promise resolution would
    // take the proxy for a promise and call `then` on the object.
    script += QStringLiteral(R"JS(
(function () {
    "use strict";
    if (window.top !== window || typeof qt === "undefined" || !qt.webChannelTransport)
        return;
    var pending = {};
    var nextRequest = 1;
    var host = new Promise(function (resolve) {
        new QWebChannel(qt.webChannelTransport, function (channel) {
            var h = channel.objects.ostrelHost;
            h.reset();
            h.finished.connect(function (request, ok, value) {
                var p = pending[request];
                if (!p)
                    return;
                delete pending[request];
                if (ok)
                    p.resolve(value);
                else
                    p.reject(new Error(value));
            });
            resolve(h);
        });
    });
    function send(fn) {
        return host.then(function (h) {
            return new Promise(function (resolve, reject) {
                var request = nextRequest++;
                pending[request] = { resolve: resolve, reject: reject };
                fn(h, request);
            });
        });
    }
    function wrap(handle) {
        return new Proxy({}, {
            get: function (target, name) {
                if (typeof name !== "string" || name === "then")
                    return undefined;
                return function () {
                    var args = Array.prototype.slice.call(arguments);
                    return send(function (h, request) { h.call(request, handle, name, args); });
                };
            }
        });
    }
    Object.defineProperty(window, "ostrel", {
        value: Object.freeze({
            create: function (progId) {
                return send(function (h, request) { h.create(request, String(progId)); })
                    .then(wrap);
            }
        }),
        writable: false,
        configurable: false
    });
})();
)JS");
    return script;
}

// Call this before loading the address: the script is injected when a document is created, so one
// already loaded does not receive it.
void ScriptHost::Attach(QWebEnginePage* page) {
    if (!page)
        return;
    auto* channel = new QWebChannel(page);
    auto* bridge = new PageBridge(*this, *page, worker_);
    // The page owns the channel and the channel owns the bridge, so destroying the page also runs
    // the bridge's destructor, which releases the page's objects.
    bridge->setParent(channel);
    channel->registerObject(QString::fromLatin1(kChannelObject), bridge);
    // Page script itself is the caller, so the channel lives in the main
    // world; the allowlist is the guard.
    page->setWebChannel(channel, QWebEngineScript::MainWorld);

    QWebEngineScript script;
    script.setName(QStringLiteral("ostrel-script-host"));
    script.setSourceCode(PageScript());
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    // Must be the world given to setWebChannel, as the transport object exists only there.
    script.setWorldId(QWebEngineScript::MainWorld);
    script.setRunsOnSubFrames(false);
    page->scripts().insert(script);
}

// ---- PageBridge ------------------------------------------------------------

PageBridge::PageBridge(ScriptHost& host, QWebEnginePage& page, std::shared_ptr<ScriptWorker> worker)
    : host_(&host), page_(&page), worker_(std::move(worker)) {}

// The release is posted while `worker_` is still held. If this was the last reference, dropping it
// afterwards runs the queue to its end before the thread is joined.
PageBridge::~PageBridge() {
    ReleaseAll();
}

// Returns true once it has answered the request itself, so the caller must return without
// answering again. The address is read from the page object, not taken from the request, because
// page script can reach the bridge without going through `ostrel`.
bool PageBridge::Refuse(int request) {
    if (host_ && page_ && host_->IsAllowed(page_->url()))
        return false;
    emit finished(request, false, QStringLiteral("refused: this page may not use host objects"));
    return true;
}

// The handles are copied into the job because `handles_` belongs to the GUI thread. Jobs run in
// order, so the erase also catches an object whose create is still queued: that create runs first,
// then its entry goes.
void PageBridge::ReleaseAll() {
    if (handles_.empty())
        return;
    std::vector<int> handles(handles_.begin(), handles_.end());
    handles_.clear();
    ScriptWorker* worker = worker_.get();
    worker_->Post([worker, handles] {
        for (int h : handles)
            worker->objects.erase(h);
    });
}

// Request numbers start at 1 again in each document. Without the new generation, a late answer to
// the old document's request 1 would settle the new document's request 1.
void PageBridge::reset() {
    ++generation_;
    ReleaseAll();
}

void PageBridge::create(int request, const QString& progId) {
    try {
        if (Refuse(request))
            return;
        const int handle = worker_->NewHandle();
        // Recorded before the job is posted, so that a reset in between releases the object too.
        handles_.insert(handle);
        const int generation = generation_;
        // A plain pointer is enough, since the worker's destructor joins only after its jobs have
        // run. A shared pointer in the job could make the worker thread drop the last reference
        // and try to join itself.
        ScriptWorker* worker = worker_.get();
        // The bridge may be gone by the time the answer arrives. The pointer is tested only on the
        // GUI thread, where the bridge is destroyed.
        QPointer<PageBridge> self(this);
        worker_->Post([worker, self, request, handle, generation, id = progId.toStdU16String()] {
            auto answer = [&](bool ok, QVariant value) {
                worker->Answer([self, request, ok, value, generation, handle] {
                    // After a reset the handle set has already been emptied, so there is nothing
                    // to take back here.
                    if (!self || self->generation_ != generation)
                        return;
                    if (!ok)
                        self->handles_.erase(handle);
                    emit self->finished(request, ok, value);
                });
            };
            com::Guid clsid;
            if (com::Failed(com::CLSIDFromProgID(id, &clsid))) {
                answer(false, QStringLiteral("no such class"));
                return;
            }
            // Tested before CreateInstance, so no instance of an unmarked class is made.
            if (!IsMarkedSafe(com::FormatGuidU16(clsid))) {
                answer(false,
                       QStringLiteral("refused: the class is not marked safe for scripting"));
                return;
            }
            com::HRESULT hr = com::S_OK;
            auto object = com::CreateInstance<com::IDispatch>(clsid, com::IID_IDispatch, &hr);
            if (!object) {
                answer(false, HResultText("the object could not be created", hr));
                return;
            }
            // Stored before the answer is sent, so a call that uses the handle finds its object.
            worker->objects[handle] = std::move(object);
            answer(true, handle);
        });
    } catch (...) {
        // Answers even on an exception, or the page's promise would stay pending.
        emit finished(request, false, QStringLiteral("the host failed"));
    }
}

void PageBridge::call(int request, int handle, const QString& method, const QVariantList& args) {
    try {
        if (Refuse(request))
            return;
        // The worker's table holds the objects of all pages. This test stops a page from using a
        // handle that belongs to another.
        if (!handles_.count(handle)) {
            emit finished(request, false, QStringLiteral("no such object"));
            return;
        }
        // Converted before anything is posted, so one unsupported argument rejects the request
        // without touching the object.
        std::vector<com::Variant> converted;
        for (const QVariant& a : args) {
            auto v = ToVariant(a);
            if (!v) {
                emit finished(request, false, QStringLiteral("unsupported argument type"));
                return;
            }
            converted.push_back(std::move(*v));
        }
        const int generation = generation_;
        ScriptWorker* worker = worker_.get();
        QPointer<PageBridge> self(this);
        worker_->Post([worker, self, request, handle, generation, name = method.toStdU16String(),
                       converted = std::move(converted)] {
            bool ok = false;
            QVariant value;
            // The entry can be absent although the bridge knew the handle: its create may have
            // failed on the worker while that answer was still on its way to the GUI thread.
            auto it = worker->objects.find(handle);
            if (it == worker->objects.end()) {
                value = QStringLiteral("no such object");
            } else {
                com::Variant result;
                const com::HRESULT hr = com::CallByName(it->second.Get(), name, converted, &result);
                if (com::Failed(hr)) {
                    value = HResultText("the call failed", hr);
                } else if (auto v = FromVariant(result)) {
                    ok = true;
                    value = *v;
                } else {
                    value = QStringLiteral("the result cannot be passed to a page");
                }
            }
            worker->Answer([self, request, ok, value, generation] {
                if (self && self->generation_ == generation)
                    emit self->finished(request, ok, value);
            });
        });
    } catch (...) {
        emit finished(request, false, QStringLiteral("the host failed"));
    }
}

}  // namespace workbench::scripthost
