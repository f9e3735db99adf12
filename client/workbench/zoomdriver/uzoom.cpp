#include "client/workbench/zoomdriver/uzoom.h"

#include <algorithm>

#include "platform/codepage.h"
#include "platform/com/client.h"
#include "platform/xmlescape.h"
#include "zoom/ids.h"

namespace workbench {
namespace com = platform::com;
namespace cp = platform::codepage;
using com::Variant;

namespace {

std::string Narrow(std::u16string_view s) {
    return cp::ToUtf8(s);
}

std::u16string Trimmed(std::u16string_view s) {
    const size_t b = s.find_first_not_of(u' ');
    if (b == std::u16string_view::npos)
        return {};
    const size_t e = s.find_last_not_of(u' ');
    return std::u16string(s.substr(b, e - b + 1));
}

using Method = GatewayMethod;
constexpr Method kConnConnect{1, u"Connect"};
constexpr Method kConnGetOptionLong{3, u"GetOptionLong"};
constexpr Method kConnSetOption{4, u"SetOption"};
constexpr Method kConnSetOptionLong{5, u"SetOptionLong"};
constexpr Method kConnClose{7, u"Close"};
constexpr Method kConnSearchPqf{8, u"SearchPqf"};
constexpr Method kRsGetSize{1, u"GetSize"};
constexpr Method kRsGetRecord{2, u"GetRecord"};
constexpr Method kRsDelete{3, u"Delete"};
constexpr Method kRecGetRaw{2, u"GetRaw"};
constexpr Method kRecGetOids{3, u"GetOIDs"};
constexpr Method kRecGetXml{4, u"GetXml"};
constexpr Method kRecGetDiagnostic{6, u"GetDiagnostic"};
constexpr Method kSvrStartup{1, u"Startup"};
constexpr Method kSvrSetRsCount{3, u"SetRsCount"};
constexpr Method kSvrCleanup{5, u"Cleanup"};
constexpr Method kSvrGetQuery{6, u"GetQuery"};
constexpr Method kSvrSetNumberedRecord{7, u"SetNumberedRecord"};
constexpr Method kSvrGetStartError{8, u"GetStartError"};
constexpr Method kSvrDropResultSets{9, u"DropResultSets"};
constexpr Method kSvrAnswerRanges{10, u"AnswerRanges"};

bool IsDigit(char16_t c) {
    return c >= u'0' && c <= u'9';
}

bool AllDigits(std::u16string_view s) {
    return std::all_of(s.begin(), s.end(), IsDigit);
}

// An ISO 2709 record: a label of 24 characters whose record length and base
// address are numbers, then a directory of numeric entries up to the field
// terminator. Plain text, XML and diagnostics have neither.
bool HasLabelAndDirectory(std::u16string_view raw) {
    constexpr size_t kLabel = 24;
    if (raw.size() <= kLabel || !AllDigits(raw.substr(0, 5)) || !AllDigits(raw.substr(12, 5)))
        return false;
    // An entry is the tag and the lengths the label's entry map gives (12 as
    // a rule: "4500").
    size_t entry = 12;
    if (const std::u16string_view map = raw.substr(20, 3); AllDigits(map))
        entry = 3 + static_cast<size_t>(map[0] - u'0') + (map[1] - u'0') + (map[2] - u'0');
    const size_t end = raw.find(u'\x1e', kLabel);
    if (end == std::u16string_view::npos || end == kLabel)
        return false;
    const std::u16string_view directory = raw.substr(kLabel, end - kLabel);
    return directory.size() % entry == 0 && AllDigits(directory);
}

// The text of element `name` in the gateway's "<OIDs>...</OIDs>" answer.
std::u16string ElementText(std::u16string_view xml, std::u16string_view name) {
    const std::u16string open = u"<" + std::u16string(name) + u">";
    const size_t b = xml.find(open);
    if (b == std::u16string_view::npos)
        return {};
    const size_t from = b + open.size();
    const size_t e = xml.find(u'<', from);
    return platform::xml::Unescaped(
        xml.substr(from, e == std::u16string_view::npos ? e : e - from));
}

}  // namespace

ComError::ComError(com::HRESULT hr, const std::string& what)
    : std::runtime_error(what), code_(hr) {}

TZoom::Dispatch TZoom::NewObject(const com::Guid& clsid, const com::Guid& iid) {
    com::HRESULT hr = com::E_FAIL;
    Dispatch object = com::CreateInstance<com::IDispatch>(clsid, iid, &hr);
    if (com::Failed(hr) || !object) {
        throw ComError(hr, "cannot create " + com::FormatGuid(clsid) +
                               ": the Z39.50 gateway is "
                               "not registered");
    }
    return object;
}

Variant TZoom::Call(const Dispatch& object, const Method& method, std::vector<Variant> args) {
    Variant result;
    const com::HRESULT hr =
        object ? object->Invoke(method.id, args, &result) : com::HRESULT{com::E_POINTER};
    if (com::Failed(hr))
        throw ComError(hr, "gateway call failed: " + Narrow(method.name));
    return result;
}

TZoom::TZoom()
    : Conn(NewObject(zoom::CLSID_ZoomConn, zoom::IID_IZoomConn)),
      Rs(NewObject(zoom::CLSID_ZoomRs, zoom::IID_IZoomRs)),
      Rec(NewObject(zoom::CLSID_ZoomRec, zoom::IID_IZoomRec)),
      Svr(NewObject(zoom::CLSID_ZoomSvr, zoom::IID_IZoomSvr)) {}

TZoom::~TZoom() {
    ServerRecords.clear();
    // Each step on its own: a failure of one must not leave the server running.
    try {
        if (Rs)
            Call(Rs, kRsDelete);
    } catch (...) {
    }
    try {
        if (Conn)
            Call(Conn, kConnClose);
    } catch (...) {
    }
    try {
        if (Svr)
            Call(Svr, kSvrCleanup);
    } catch (...) {
    }
}

bool TZoom::Connect(std::u16string_view host, std::u16string_view user,
                    std::u16string_view password) {
    LoginUser = user;
    LoginPassword = password;
    ServerHost = host;
    Call(Conn, kConnSetOption, {Variant(u"user"), Variant(LoginUser)});
    Call(Conn, kConnSetOption, {Variant(u"password"), Variant(LoginPassword)});
    // The hits that will be examined come with the search, in the element set
    // that RecordXml reads, so that they are found among the fetched records.
    Call(Conn, kConnSetOption, {Variant(u"elementSetName"), Variant(u"F")});
    Call(Conn, kConnSetOptionLong, {Variant(u"count"), Variant(kMaxExaminedHits)});
    const std::u16string target = ServerPort.empty() ? ServerHost : ServerHost + u":" + ServerPort;
    Connected = Call(Conn, kConnConnect, {Variant(target), Variant(u"")}).ToInt() == 0;
    return Connected;
}

void TZoom::SetDatabase(std::u16string_view name) {
    DatabaseName = name;
    Call(Conn, kConnSetOption, {Variant(u"databaseName"), Variant(DatabaseName)});
}

bool TZoom::SearchIsbn(std::u16string_view isbn) {
    // The hits of an earlier search never stand for this one: its result set
    // goes (a result set without one has no hits).
    Call(Rs, kRsDelete);
    lastError_ = 0;
    if (!Connected || Trimmed(DatabaseName).empty())
        return false;
    // The ISBN comes from order records: quotes and backslashes are escaped
    // so that it stays one term.
    std::u16string query = u"@attr 1=7 \"";
    for (char16_t c : isbn) {
        if (c == u'\\' || c == u'"')
            query.push_back(u'\\');
        query.push_back(c);
    }
    query.push_back(u'"');
    Dispatch result = Call(Conn, kConnSearchPqf, {Variant(query)}).ToDispatch();
    if (result)
        Rs = result;
    lastError_ = Call(Conn, kConnGetOptionLong, {Variant(u"errno")}).ToInt().value_or(0);
    return true;
}

int32_t TZoom::RecordCount() {
    if (!Connected)
        return -1;
    return Call(Rs, kRsGetSize).ToInt().value_or(0);
}

int32_t TZoom::ExaminedCount() {
    const int32_t n = RecordCount();
    return n < 0 ? n : std::min(n, kMaxExaminedHits);
}

bool TZoom::FetchRecord(int32_t index) {
    if (!Connected || index < 0 || index >= kMaxExaminedHits)
        return false;
    if (index >= RecordCount())
        return false;
    Dispatch rec = Call(Rs, kRsGetRecord, {Variant(index)}).ToDispatch();
    if (!rec)
        return false;
    Rec = rec;
    return true;
}

std::u16string TZoom::RecordXml(int32_t index) {
    if (!FetchRecord(index))
        return {};
    return Call(Rec, kRecGetXml).ToString().value_or(u"");
}

TZoom::Hit TZoom::FetchHit(int32_t index) {
    Hit hit;
    if (!FetchRecord(index))
        return hit;
    hit.Text = Call(Rec, kRecGetXml).ToString().value_or(u"");
    if (!hit.Text.empty())
        hit.Marc = HasLabelAndDirectory(Call(Rec, kRecGetRaw).ToString().value_or(u""));
    if (hit.Marc)
        return hit;
    hit.Syntax = ElementText(Call(Rec, kRecGetOids).ToString().value_or(u""), u"syntax");
    if (hit.Text.empty()) {
        const std::u16string diag = Call(Rec, kRecGetDiagnostic).ToString().value_or(u"");
        const std::u16string code = ElementText(diag, u"code");
        if (!code.empty() && code.size() < 10 && AllDigits(code)) {
            hit.Diag.Set = ElementText(diag, u"set");
            hit.Diag.Code = std::stoi(cp::ToUtf8(code));
            hit.Diag.Message = ElementText(diag, u"message");
            hit.Diag.AddInfo = ElementText(diag, u"addinfo");
            hit.Diag.RequestedSyntax = ElementText(diag, u"requestedSyntax");
        }
    }
    return hit;
}

void TZoom::AddServerRecord(std::u16string_view recordText) {
    ServerRecords.push_back(cp::ToGbk(recordText));
}

void TZoom::ClearServerRecords() {
    ServerRecords.clear();
}

void TZoom::ReplaceServerRecords(const std::vector<std::u16string>& recordTexts) {
    std::vector<std::string> records;
    records.reserve(recordTexts.size());
    for (const auto& text : recordTexts)
        records.push_back(cp::ToGbk(text));
    // Before any answer from the new records: the window answers on this
    // thread, so no request is answered in between.
    if (Serving && records != ServerRecords)
        Call(Svr, kSvrDropResultSets);
    ServerRecords = std::move(records);
}

bool TZoom::StartServer(platform::messages::Handle window) {
    Call(Svr, kSvrCleanup);
    // The records a present wants come in one message: HandleServerRequest
    // answers them all.
    Call(Svr, kSvrAnswerRanges, {Variant(int32_t{1})});
    Serving = Call(Svr, kSvrStartup, {Variant(window), Variant(int32_t{0}), Variant(int32_t{0})})
                  .ToInt() == 0;
    serverStartError_ =
        Serving ? std::u16string() : Call(Svr, kSvrGetStartError).ToString().value_or(u"");
    return Serving;
}

bool TZoom::AnswerQuery() {
    Call(Svr, kSvrGetQuery);  // every search matches all offered records
    Call(Svr, kSvrSetRsCount, {Variant(static_cast<int32_t>(ServerRecords.size()))});
    return true;
}

bool TZoom::AnswerRecord(intptr_t n) {
    if (n < 1 || static_cast<size_t>(n) > ServerRecords.size())
        return false;
    // With its number, so that a request left unanswered or answered late
    // never takes the answer meant for another.
    Call(Svr, kSvrSetNumberedRecord,
         {Variant(static_cast<int32_t>(n)),
          Variant(cp::FromGbk(ServerRecords[static_cast<size_t>(n) - 1]))});
    return true;
}

bool TZoom::StopServer() {
    ServerRecords.clear();
    Call(Svr, kSvrCleanup);
    Serving = false;
    return true;
}

bool TZoom::HandleServerRequest(intptr_t wParam, intptr_t lParam) {
    if (wParam == zoom::SERVERREQUEST_COUNT)
        return AnswerQuery();
    if (wParam == zoom::SERVERREQUEST_RECORD)
        return AnswerRecord(lParam);
    if (wParam == zoom::SERVERREQUEST_RECORDS) {
        bool all = true;
        for (uint32_t i = 0; i < zoom::RangeCount(lParam); ++i)
            all = AnswerRecord(intptr_t{zoom::RangeFirst(lParam)} + i) && all;
        return all;
    }
    return false;
}

}  // namespace workbench
