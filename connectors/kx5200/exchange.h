// The login and search exchanges with a library-system server, as the
// duplicate check uses them. Texts are "<server>/<rest>"; the server name
// picks the server, the rest travels in the request.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "connectors/kx5200/session.h"

namespace kx5200 {

inline constexpr uint32_t KX_SEARCH_FLAGS = 0x405;
inline constexpr uint32_t KX_SEARCH_MORE = 0x8000;
inline constexpr size_t kLoginReplyLimit = 256;
inline constexpr size_t kSearchReplyLimit = 8192;

struct ExchangeResult {
    int result = -1;        ///< the server's result (or the local list's length)
    bool answered = false;  ///< false: the exchange itself failed, `result` is -1
};

/// \brief Splits at the first "/": the server name and the rest (empty
/// when there is no "/").
std::pair<std::string_view, std::string_view> SplitServer(std::string_view text);

/// \brief KX_LOGIN with the database part taken from `loginText`. On an
/// answer other than -1 `reply` holds the prefixed record list (host order).
ExchangeResult Login(CKx5200Session& session, std::string_view user, std::string_view password,
                     std::string_view loginText, std::vector<uint8_t>& reply,
                     size_t limit = kLoginReplyLimit);

/// \brief KX_SEARCH with the search part taken from `searchText`. On an
/// answer above 0 `reply` holds the prefixed record list (host order). A
/// failed exchange leaves its kind in the session's last error code.
ExchangeResult Search(CKx5200Session& session, std::string_view searchText,
                      std::vector<uint8_t>& reply, uint32_t flags,
                      size_t limit = kSearchReplyLimit);

}  // namespace kx5200
