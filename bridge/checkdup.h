// CCheckDup (coclass CheckDup, ICheckDup): answers page script whether a
// book is already held, over Z39.50 or through the catalogue connectors, and
// hands downloads over to the launcher.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "bridge/connector.h"
#include "bridge/ids.h"
#include "platform/com/dispatch.h"

namespace fennwick {

class CCheckDup : public platform::com::DispatchObject<CCheckDup> {
public:
    static constexpr const Guid& kInterfaceId = IID_ICheckDup;
    explicit CCheckDup(platform::com::ModuleLock& module);

    int32_t ifExist();
    /// \brief The check by the method in Kelvane.ini [Kelvane] Default.
    std::u16string openUrl(std::u16string szUrl);
    std::u16string sru(std::u16string szUrl);
    std::u16string z3950(std::u16string szUrl);
    int32_t downLoad(std::u16string szUrl, std::u16string szCookie, std::u16string szRefer);
    std::u16string sendHttpRequest(std::u16string szHttpRequest);
    std::u16string kx5200(std::u16string szUrl);

    static std::span<const platform::com::DispEntry<CCheckDup>> Methods();

private:
    ~CCheckDup() override = default;
    friend class platform::com::DispatchObject<CCheckDup>;

    std::u16string KelvaneCheck(const std::u16string& query);

    ConnectorLibrary m_hKelvane{kKelvaneFileName};
    ConnectorLibrary m_hKx5200{kKx5200FileName};
};

/// \brief Starts the launcher of the application folder with the three texts;
/// the work of downLoad and sendUrl.
void HandOverDownload(std::u16string_view url, std::u16string_view cookie,
                      std::u16string_view referer);

}  // namespace fennwick
