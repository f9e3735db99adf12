// TZoom: the workbench's driver of the Z39.50 gateway. It creates the four
// gateway objects by class id, connects and searches by ISBN for the
// duplicate check, and runs the record server that serves the selected
// order's records, answering WM_SERVERREQUEST from the main window.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/com/dispatch.h"
#include "platform/messages.h"

namespace workbench {

/// \brief A failed call into the gateway, with its result code.
class ComError : public std::runtime_error {
public:
    ComError(platform::com::HRESULT hr, const std::string& what);
    platform::com::HRESULT code() const { return code_; }

private:
    platform::com::HRESULT code_;
};

/// \brief A gateway method by its fixed dispatch id; the name is for errors.
struct GatewayMethod {
    platform::com::DispId id;
    std::u16string_view name;
};

/// \brief A diagnostic a Z39.50 server sent in place of a record.
struct ZoomDiagnostic {
    std::u16string Set;  ///< "Bib-1"
    int32_t Code = 0;    ///< 0: no diagnostic
    std::u16string Message;
    std::u16string AddInfo;
    std::u16string RequestedSyntax;  ///< the syntax asked for (marvo.ini's Syntax); may be empty
    bool operator==(const ZoomDiagnostic&) const = default;
};

class TZoom {
public:
    /// Hits beyond this many are never fetched: a server answering a broad
    /// query with thousands of hits must not stall the duplicate check.
    static constexpr int32_t kMaxExaminedHits = 100;

    /// \brief Creates the four objects; throws ComError when the gateway is
    /// not registered or an object cannot be made.
    TZoom();
    /// \brief Frees the served records, then deletes the result set, closes
    /// the connection and stops the server, each step on its own.
    ~TZoom();
    TZoom(const TZoom&) = delete;
    TZoom& operator=(const TZoom&) = delete;

    bool Connect(std::u16string_view host, std::u16string_view user, std::u16string_view password);
    void SetDatabase(std::u16string_view name);
    /// \brief Searches `@attr 1=7 "<ISBN>"`; false without searching when not
    /// connected or no database is set. The earlier search's hits are gone in
    /// every case.
    bool SearchIsbn(std::u16string_view isbn);
    /// \brief Hits of the last search; -1 when not connected.
    int32_t RecordCount();
    /// \brief The number of hits the caller should examine (at most kMaxExaminedHits).
    int32_t ExaminedCount();
    /// \brief Record `index` (0-based) as record text ("FFFFFFFF<marc>..."), or empty.
    std::u16string RecordXml(int32_t index);
    /// \brief A hit as the duplicate check examines it.
    struct Hit {
        /// Record text ("FFFFFFFF<marc>..."); empty when the record could not
        /// be fetched (a surrogate diagnostic, a lost connection).
        std::u16string Text;
        /// The record syntax the server sent it in ("USmarc", "SUTRS"...);
        /// empty when it sent none.
        std::u16string Syntax;
        /// The record is a MARC record: its raw form has a label and a
        /// directory. Only then do title and price say anything.
        bool Marc = false;
        /// The server's diagnostic sent in place of the record; Code 0 when
        /// it sent none.
        ZoomDiagnostic Diag;
    };
    /// \brief Fetches record `index` (0-based) with its syntax; an index
    /// RecordXml would not fetch gives an empty, non-MARC hit.
    Hit FetchHit(int32_t index);
    /// \brief The connection's error code after the last search (0 = none), so
    /// that a failed search is not taken for a search without hits.
    int32_t LastError() const { return lastError_; }

    // ---- record server ----
    void AddServerRecord(std::u16string_view recordText);
    void ClearServerRecords();
    /// \brief Serves `recordTexts` in place of the records served so far.
    /// While the server runs and they differ, every result set a client made
    /// before is gone (its fetches are refused, never answered from these).
    void ReplaceServerRecords(const std::vector<std::u16string>& recordTexts);
    bool StartServer(platform::messages::Handle window);
    /// \brief Why the last StartServer failed, as the gateway says it.
    std::u16string ServerStartError() const { return serverStartError_; }
    bool AnswerQuery();
    bool AnswerRecord(intptr_t n);
    bool StopServer();
    /// \brief The main window's handler of WM_SERVERREQUEST: a count, one
    /// record, or a range of records, each answered by its number. True when
    /// every request was answered.
    bool HandleServerRequest(intptr_t wParam, intptr_t lParam);

    bool Connected = false;
    bool Serving = false;
    std::u16string ServerHost;
    std::u16string LoginUser;
    std::u16string LoginPassword;  // kept in memory only
    std::u16string DatabaseName;
    std::u16string ServerPort;               // empty = the host alone
    std::vector<std::string> ServerRecords;  // system code page

private:
    using Dispatch = platform::com::ComPtr<platform::com::IDispatch>;
    static platform::com::Variant Call(const Dispatch& object, const GatewayMethod& method,
                                       std::vector<platform::com::Variant> args = {});
    // Makes Rec record `index` of the last search; false when there is none.
    bool FetchRecord(int32_t index);
    static Dispatch NewObject(const platform::com::Guid& clsid, const platform::com::Guid& iid);

    Dispatch Conn, Rs, Rec, Svr;
    int32_t lastError_ = 0;
    std::u16string serverStartError_;
};

}  // namespace workbench
