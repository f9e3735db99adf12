#include "zoom/zoomconn.h"

#include <chrono>

#include "platform/codepage.h"
#include "zoom/hostsettings.h"
#include "zoom/module.h"
#include "zoom/socks5.h"
#include "zoom/zoomrs.h"

namespace zoom {
namespace cp = platform::codepage;
namespace com = platform::com;

namespace {

// The errors YAZ keeps on a connection until it is made again: those of the
// connection itself rather than of one operation.
bool IsConnectionError(int error) {
    switch (error) {
        case ZOOM_ERROR_CONNECT:
        case ZOOM_ERROR_MEMORY:
        case ZOOM_ERROR_DECODE:
        case ZOOM_ERROR_CONNECTION_LOST:
        case ZOOM_ERROR_INIT:
        case ZOOM_ERROR_INTERNAL:
        case ZOOM_ERROR_UNSUPPORTED_PROTOCOL:
            return true;
        default:
            return false;
    }
}

}  // namespace

// A live connection and, when it goes through a proxy, its tunnel; the
// connection is destroyed before the tunnel it talks through.
struct CZoomConn::Session {
    ZOOM_connection connection = nullptr;
    std::unique_ptr<Socks5Tunnel> tunnel;
    ~Session() {
        if (connection)
            ZOOM_connection_destroy(connection);
        tunnel.reset();
    }
};

CZoomConn::CZoomConn(com::ModuleLock& module)
    : DispatchObject(module),
      options_(ZOOM_options_create()),
      lastError_(std::make_shared<std::atomic<int32_t>>(0)),
      accessPoints_(AccessPoints::Load("zoom.xml")) {
    if (!options_)
        throw std::bad_alloc();
}

CZoomConn::~CZoomConn() {
    session_.reset();
    ZOOM_options_destroy(options_);
}

std::span<const com::DispEntry<CZoomConn>> CZoomConn::Methods() {
    static constexpr com::DispEntry<CZoomConn> table[] = {
        com::Method<&CZoomConn::Connect>(u"Connect"),
        com::Method<&CZoomConn::GetOption>(u"GetOption"),
        com::Method<&CZoomConn::GetOptionLong>(u"GetOptionLong"),
        com::Method<&CZoomConn::SetOption>(u"SetOption"),
        com::Method<&CZoomConn::SetOptionLong>(u"SetOptionLong"),
        com::Method<&CZoomConn::Search>(u"Search"),
        com::Method<&CZoomConn::Close>(u"Close"),
        com::Method<&CZoomConn::SearchPqf>(u"SearchPqf"),
    };
    return table;
}

int32_t CZoomConn::Connect(std::u16string szHostName, std::u16string /*szProxy*/) {
    const HostSettings settings = ReadHostSettings(MarvoIniPath(), szHostName);
    preferredSyntax_ = settings.preferredSyntax;
    queryCodePage_ = settings.utf8Queries ? cp::kUtf8 : cp::kSystem;

    // A new connection replaces the old one, which is closed now rather than
    // left open beside it.
    session_.reset();
    ZOOM_options_set(options_, "implementationName", "Quillmark zClient 1.0");
    ZOOM_options_set_int(options_, "async", 0);

    auto session = std::make_unique<Session>();
    std::string host = cp::ToGbk(settings.host);
    int port = settings.port;
    const int timeoutSeconds =
        settings.timeoutSeconds.value_or(ZOOM_options_get_int(options_, "timeout", 30));
    if (settings.proxy) {
        Socks5Status status = Socks5Status::Ok;
        const uint16_t targetPort = (port > 0 && port <= 65535) ? static_cast<uint16_t>(port) : 0;
        if (targetPort == 0)
            return kErrorConnect;
        session->tunnel = Socks5Tunnel::Open(*settings.proxy, host, targetPort,
                                             std::chrono::seconds(timeoutSeconds), &status);
        // Without a tunnel YAZ is not started at all: the target is reachable
        // only through the proxy.
        if (!session->tunnel)
            return kErrorConnect;
        host = session->tunnel->Address();
        port = 0;
    }
    session->connection = ZOOM_connection_create(options_);
    if (!session->connection)
        return kErrorConnect;
    // The host's own wait, on this connection only: a later Connect to
    // another host does not inherit it.
    if (settings.timeoutSeconds) {
        ZOOM_connection_option_set(session->connection, "timeout",
                                   std::to_string(*settings.timeoutSeconds).c_str());
    }
    ZOOM_connection_connect(session->connection, host.c_str(), port);
    const int error = ZOOM_connection_error(session->connection, nullptr, nullptr);
    session_ = std::move(session);
    return error;
}

std::u16string CZoomConn::GetOption(std::u16string szName) {
    const char* v = ZOOM_options_get(options_, cp::ToGbk(szName).c_str());
    return v ? cp::FromGbk(v) : std::u16string();
}

int32_t CZoomConn::GetOptionLong(std::u16string szName) {
    if (cp::EqualsNoCase(szName, u"errno"))
        return lastError_->load();
    return ZOOM_options_get_int(options_, cp::ToGbk(szName).c_str(), 0);
}

void CZoomConn::SetOption(std::u16string szName, std::u16string szValue) {
    ZOOM_options_set(options_, cp::ToGbk(szName).c_str(), cp::ToGbk(szValue).c_str());
}

void CZoomConn::SetOptionLong(std::u16string szName, int32_t nValue) {
    ZOOM_options_set_int(options_, cp::ToGbk(szName).c_str(), nValue);
}

com::ComPtr<com::IDispatch> CZoomConn::Search(std::u16string szDbnames, std::u16string szAccessPt,
                                              std::u16string szQuery) {
    if (!szDbnames.empty()) {
        ZOOM_options_set(options_, "databaseName", cp::ToGbk(szDbnames).c_str());
    }
    return SearchPqf(BuildSearchQuery(accessPoints_, szAccessPt, szQuery));
}

void CZoomConn::Close() {
    session_.reset();
}

com::ComPtr<com::IDispatch> CZoomConn::SearchPqf(std::u16string szPqf) {
    com::ComPtr<CZoomRs> rs = CZoomRs::Create(ZoomModule());
    rs->SetOwner(lastError_);
    const std::string pqf = cp::Encode(szPqf, queryCodePage_);

    ZOOM_query query = ZOOM_query_create();
    if (!query)
        throw std::bad_alloc();
    struct QueryGuard {
        ZOOM_query q;
        ~QueryGuard() { ZOOM_query_destroy(q); }
    } guard{query};
    if (ZOOM_query_prefix(query, pqf.c_str()) != 0) {
        lastError_->store(kErrorInvalidQuery);
        return rs;
    }
    // Searching needs a connection; without one the search fails as a
    // connection that could not be made.
    if (!session_ || !session_->connection) {
        lastError_->store(kErrorConnect);
        return rs;
    }
    ZOOM_connection c = session_->connection;
    // YAZ closes a connection whose answer did not come in time, or that was
    // lost, and would then end every later search at once, unsent, with no
    // hits and no error. Such a search fails instead: with the connection
    // error YAZ keeps (connection errors are sticky), else as a connection
    // lost, so that the caller connects again rather than read "no hit".
    if (ZOOM_connection_get_socket(c) < 0) {
        const int kept = ZOOM_connection_error(c, nullptr, nullptr);
        lastError_->store(IsConnectionError(kept) ? kept : kErrorConnectionLost);
        return rs;
    }
    // The records a search brings with it are asked in the syntax and the
    // element set its hits are read in (GetRecord's full records unless the
    // caller named a set), so that they are the records kept and no hit is
    // fetched a second time. The result set takes both from the connection.
    if (!preferredSyntax_.empty())
        ZOOM_connection_option_set(c, "preferredRecordSyntax", preferredSyntax_.c_str());
    const char* elementSet = ZOOM_options_get(options_, "elementSetName");
    ZOOM_connection_option_set(c, "elementSetName",
                               elementSet && *elementSet ? elementSet : kFullElementSet);
    ZOOM_resultset set = ZOOM_connection_search(c, query);
    rs->SetResultSet(set);
    while (ZOOM_event(1, &c) > 0) {
    }
    lastError_->store(ZOOM_connection_error(c, nullptr, nullptr));
    return rs;
}

}  // namespace zoom
