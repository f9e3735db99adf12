#include "connectors/kx5200/check.h"

#include <algorithm>
#include <random>
#include <unordered_set>

#include "connectors/kx5200/exchange.h"
#include "connectors/kx5200/querystring.h"
#include "connectors/kx5200/recordlist.h"

namespace kx5200 {
namespace {

constexpr std::string_view kTitleField = "200$a";
constexpr std::string_view kIsbnField = "010$a";
constexpr std::string_view kIsbnAltField = "010$z";

std::string Value(std::string_view query, std::string_view key) {
    return std::string(QueryValue(query, key).value_or(std::string_view{}));
}

std::string Got(long count) {
    return std::to_string(count) + " got";
}

uint32_t NewTag() {
    std::random_device random;
    return random();
}

}  // namespace

CKx5200Check::CKx5200Check(CheckSettings settings) : settings_(std::move(settings)) {}

CKx5200Check::~CKx5200Check() = default;

std::string CKx5200Check::SearchText(std::string_view field, std::string_view term) const {
    std::string text = host_;
    text += '/';
    text += db_;
    text += '/';
    text += field;
    text += '/';
    text += term;
    return text;
}

void CKx5200Check::NewSession() {
    session_.reset();
    session_ = std::make_unique<CKx5200Session>(LoadServerAddresses(settings_.serverIni), NewTag(),
                                                settings_.timeouts);
}

bool CKx5200Check::LogIn() {
    std::vector<uint8_t> reply;
    const ExchangeResult login =
        Login(*session_, settings_.user, settings_.password, host_, reply, kLoginReplyLimit);
    return login.answered && login.result > 0;
}

int CKx5200Check::Check(std::string& result, std::string_view query) {
    result = "fail";
    host_ = Value(query, "host");
    db_ = Value(query, "db");
    title_ = Value(query, "title");
    isbn_ = Value(query, "isbn");
    if (host_.empty() && db_.empty())
        return -1;
    if (title_.empty() && isbn_.empty())
        return -1;

    // The server user's password goes only to servers named in kx5200.ini;
    // a page cannot send it elsewhere (an empty server name is not listed).
    const std::vector<std::string> listed = LoadServerAddresses(settings_.serverIni);
    if (!IsListedServer(listed, SplitServer(host_).first))
        return -1;

    // "||" introduces the continuation token, so no part may hold it; a text
    // that would pass its limit is refused rather than cut.
    for (const std::string* part : {&host_, &db_, &title_, &isbn_}) {
        if (part->find("||") != std::string::npos)
            return -1;
    }
    if (!title_.empty() && SearchText(kTitleField, title_).size() > kMaxSearchText)
        return -1;
    if (!isbn_.empty() && SearchText(kIsbnField, isbn_).size() > kMaxSearchText)
        return -1;
    if (host_.size() > kMaxSearchText)
        return -1;

    if (!session_) {
        NewSession();
        // A failed first login keeps the session; the server's status words
        // lead later searches to log in again.
        if (!LogIn())
            return -1;
    }
    return Run(result);
}

int CKx5200Check::Run(std::string& result) {
    std::vector<int32_t> titleHits;
    if (!title_.empty()) {
        const int n = SearchAll(titleHits, kTitleField, title_);
        if (n < 0)
            return -1;
        if (n == 0) {
            result = "none";
            return 0;
        }
        if (isbn_.empty()) {
            result = Got(n);
            return n;
        }
    }

    std::vector<int32_t> isbnHits;
    int n = SearchAll(isbnHits, kIsbnField, isbn_);
    if (n == 0)
        n = SearchAll(isbnHits, kIsbnAltField, isbn_);
    if (n < 0)
        return -1;
    if (n == 0) {
        result = "none";
        return 0;
    }
    if (!title_.empty()) {
        const std::unordered_set<int32_t> byTitle(titleHits.begin(), titleHits.end());
        std::erase_if(isbnHits, [&](int32_t record) { return !byTitle.contains(record); });
        n = static_cast<int>(isbnHits.size());
    }
    result = n > 0 ? Got(n) : "none";
    return n;
}

int CKx5200Check::SearchAll(std::vector<int32_t>& hits, std::string_view field,
                            std::string_view term) {
    // The token always follows the search text as first built, so a term
    // that itself ends in "|" is never cut by the next token.
    const std::string base = SearchText(field, term);
    std::string text = base;
    std::vector<uint8_t> reply;
    uint32_t flags = KX_SEARCH_FLAGS;
    bool retried = false;
    int pages = 0;
    for (;;) {
        const ExchangeResult page = Search(*session_, text, reply, flags, kSearchReplyLimit);
        if (page.answered && page.result > 0) {
            std::string token;
            if (ParseHits(hits, reply, token) != HitsStatus::Ok) {
                session_->SetLastError(KX_ERR_BADLIST);
                return -1;
            }
            if (token.empty())
                return static_cast<int>(hits.size());
            // A server that keeps sending tokens must not hold the caller forever.
            if (++pages >= settings_.maxPages)
                return -1;
            text = SetToken(base, token);
            if (text.size() > kMaxSearchText)
                return -1;
            flags |= KX_SEARCH_MORE;
            retried = false;
            continue;
        }
        if (retried)
            return -1;

        switch (session_->LastError()) {
            case KX_ERR_CONNECT:
            case KX_ERR_SEND:
            case KX_STATUS_RENEW:
                NewSession();
                if (!LogIn())
                    return -1;
                break;
            case KX_STATUS_LOGIN:
                if (!LogIn())
                    return -1;
                break;
            default:
                // An exchange that failed here, or a request the server
                // refused, is a failure; only an empty answer means no hits
                // (beyond those of the pages before).
                if (!page.answered || page.result < 0)
                    return -1;
                return static_cast<int>(hits.size());
        }
        retried = true;
    }
}

}  // namespace kx5200
