/*
 * Carries out one login or search with the server named at the front of a text and hands back its
 * record list. Login and Search split the text, answer locally when the server name is missing,
 * and otherwise build an item list for Run, which sends it and decodes the reply. Run works in the
 * session's own send and receive buffers, so exchanges on one session must not overlap. The
 * session's last error tells the caller why a search failed.
 */
#include "connectors/kx5200/exchange.h"

#include <span>

#include "connectors/kx5200/itemlist.h"
#include "connectors/kx5200/recordlist.h"

namespace kx5200 {
namespace {

// Decides whether Run records a send or receive failure: a search sets the session's last error, a
// login leaves the earlier code in place.
enum class Kind { Login, Search };

// Counts the terminating zero that AddString appends, so "abc" gives 4 and an empty text 1.
int32_t TextLength(std::string_view text) {
    return static_cast<int32_t>(text.size() + 1);
}

// Encodes, sends, receives and decodes one login or search exchange, then
// checks the record list and hands it on prefixed with the server name.
ExchangeResult Run(CKx5200Session& session, CKx5200Server& server, Kind kind, uint32_t function,
                   const KxItemList& request, std::string_view serverName, bool completeOnly,
                   std::vector<uint8_t>& reply, size_t limit) {
    // Starts as unanswered with result -1, which is what the early returns below report.
    ExchangeResult out;
    std::vector<uint8_t>& sendBuffer = session.SendBuffer();
    if (KxItemList::Encode(function, request, sendBuffer) < 0) {
        session.SetLastError(KX_ERR_ENCODE);
        return out;
    }
    int error = 0;
    if (server.SendAll(sendBuffer, error) != 0) {
        if (kind == Kind::Search)
            session.SetLastError(KX_ERR_SEND);
        return out;
    }
    std::vector<uint8_t>& receiveBuffer = session.ReceiveBuffer();
    size_t length = 0;
    if (server.ReceiveMessage(receiveBuffer, length, error) != 0) {
        if (kind == Kind::Search)
            session.SetLastError(KX_ERR_RECEIVE);
        return out;
    }

    KxItemList answer;
    // Decode reads by the declared types, so they must be set first: the result, then the record
    // list.
    answer.ExpectType(ItemType::Int);
    answer.ExpectType(ItemType::Bytes);
    const int decoded =
        KxItemList::Decode(std::span<const uint8_t>(receiveBuffer).first(length), answer);
    // Stored before the decode is judged, because a reply without usable items can still carry the
    // status word that makes the caller log in again.
    session.SetLastError(static_cast<int>(answer.Status()));
    if (decoded != 2)
        return out;

    const int result = answer.Value(0);
    // With -1 the list is not looked at. With 0 it is checked but not copied, so `reply` keeps its
    // former content and callers must test the result first.
    if (result != -1) {
        std::span<uint8_t> list = answer.MutableBytes(1);
        if (!KxItemList::FixRecordList(list)) {
            session.SetLastError(KX_ERR_BADLIST);
            return out;
        }
        if (result != 0) {
            const PrefixResult copied = PrefixRecords(reply, limit, list, serverName);
            // A search list that lost pairs would give wrong counts; a login
            // list is not read further.
            if (copied.total < 0 || (completeOnly && !copied.complete)) {
                session.SetLastError(KX_ERR_REFORMAT);
                return out;
            }
        }
    }
    // A negative result also counts as answered; that separates a refusal by the server from a
    // failed exchange.
    out.result = result;
    out.answered = true;
    return out;
}

}  // namespace

// Both parts are views into `text`, which must outlive them. Further slashes stay in the rest:
// "a/b/c" gives "a" and "b/c".
std::pair<std::string_view, std::string_view> SplitServer(std::string_view text) {
    const size_t slash = text.find('/');
    if (slash == std::string_view::npos)
        return {text, {}};
    return {text.substr(0, slash), text.substr(slash + 1)};
}

ExchangeResult Login(CKx5200Session& session, std::string_view user, std::string_view password,
                     std::string_view loginText, std::vector<uint8_t>& reply, size_t limit) {
    const auto [serverName, databasePart] = SplitServer(loginText);
    if (serverName.empty()) {
        if (limit < 22)
            return {};
        reply = LocalLoginList();
        return {static_cast<int>(reply.size()), true};
    }
    CKx5200Server* server = session.GetServer(serverName);
    if (!server)
        return {};

    KxItemList request;
    // Items travel in the order they are added, and the chain stops at the first one that does not
    // fit.
    const bool built = request.AddInt(server->SessionId()) == 0 && request.AddString(user) == 0 &&
                       request.AddString(password) == 0 && request.AddString(databasePart) == 0 &&
                       request.AddInt(TextLength(databasePart)) == 0 &&
                       request.AddInt(static_cast<int32_t>(kLoginReplyLimit)) == 0;
    if (!built) {
        session.SetLastError(KX_ERR_ENCODE);
        return {};
    }
    return Run(session, *server, Kind::Login, KX_LOGIN, request, serverName, false, reply, limit);
}

ExchangeResult Search(CKx5200Session& session, std::string_view searchText,
                      std::vector<uint8_t>& reply, uint32_t flags, size_t limit) {
    const auto [serverName, searchPart] = SplitServer(searchText);
    if (serverName.empty()) {
        reply = session.ListServers(limit);
        if (reply.empty())
            return {};
        return {static_cast<int>(reply.size()), true};
    }
    CKx5200Server* server = session.GetServer(serverName);
    if (!server)
        return {};
    // Without a search part no request is sent; the answer is made from the server name alone.
    if (searchPart.empty()) {
        reply = EchoServerList(serverName);
        if (reply.size() > limit)
            return {};
        return {static_cast<int>(reply.size()), true};
    }

    // Room for the server-name prefixes that the list gains on its way out.
    const int64_t wanted =
        static_cast<int64_t>(limit) - 3 * static_cast<int64_t>(serverName.size()) - 3;
    // With a limit of 8192 and a server name of 5 characters, `wanted` is 8192 - 15 - 3 = 8174. It
    // is signed because a long name can push it below zero, which is sent as 0.
    KxItemList request;
    const bool built = request.AddInt(server->SessionId()) == 0 &&
                       request.AddString(searchPart) == 0 &&
                       request.AddInt(TextLength(searchPart)) == 0 &&
                       request.AddInt(static_cast<int32_t>(wanted > 0 ? wanted : 0)) == 0 &&
                       request.AddInt(static_cast<int32_t>(flags)) == 0;
    if (!built) {
        session.SetLastError(KX_ERR_ENCODE);
        return {};
    }
    return Run(session, *server, Kind::Search, KX_SEARCH, request, serverName, true, reply, limit);
}

}  // namespace kx5200
