// The duplicate check against a library-system server: title and ISBN from
// the check query, one login per session, all result pages collected, the
// answer "none", "<n> got" or "fail".
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "connectors/kx5200/session.h"

namespace kx5200 {

struct CheckSettings {
    std::filesystem::path serverIni;  ///< kx5200.ini
    std::string user;                 ///< server user name (GBK)
    std::string password;             ///< its password (GBK); never logged
    Timeouts timeouts;
    int maxPages = 64;  ///< result pages of one search at most
};

/// Longest search text, continuation token included.
inline constexpr size_t kMaxSearchText = 255;

class CKx5200Check {
public:
    explicit CKx5200Check(CheckSettings settings);
    ~CKx5200Check();
    CKx5200Check(const CKx5200Check&) = delete;
    CKx5200Check& operator=(const CKx5200Check&) = delete;

    /// \brief Runs the check for an 8-bit (GBK) query. Answers -1 with
    /// "fail" in `result`, or the number of records found (0 with "none").
    int Check(std::string& result, std::string_view query);

    /// The current session, kept across checks (nullptr before the first).
    CKx5200Session* Session() const { return session_.get(); }

private:
    int Run(std::string& result);
    int SearchAll(std::vector<int32_t>& hits, std::string_view field, std::string_view term);
    void NewSession();
    bool LogIn();
    std::string SearchText(std::string_view field, std::string_view term) const;

    CheckSettings settings_;
    std::unique_ptr<CKx5200Session> session_;
    std::string host_;
    std::string db_;
    std::string title_;
    std::string isbn_;
};

}  // namespace kx5200
