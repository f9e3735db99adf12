// CZoomConn: one Z39.50 client connection (coclass ZoomConn, IZoomConn).
#pragma once

#include <yaz/zoom.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "platform/com/dispatch.h"
#include "zoom/ids.h"
#include "zoom/query.h"

namespace zoom {

class Socks5Tunnel;

/// \brief The last error of a connection, shared with the result sets made
/// from it, so that a result set may outlive its connection safely.
using ErrorCell = std::shared_ptr<std::atomic<int32_t>>;

class CZoomConn : public platform::com::DispatchObject<CZoomConn> {
public:
    static constexpr const Guid& kInterfaceId = IID_IZoomConn;
    explicit CZoomConn(platform::com::ModuleLock& module);

    int32_t Connect(std::u16string szHostName, std::u16string szProxy);
    std::u16string GetOption(std::u16string szName);
    int32_t GetOptionLong(std::u16string szName);
    void SetOption(std::u16string szName, std::u16string szValue);
    void SetOptionLong(std::u16string szName, int32_t nValue);
    platform::com::ComPtr<platform::com::IDispatch> Search(std::u16string szDbnames,
                                                           std::u16string szAccessPt,
                                                           std::u16string szQuery);
    void Close();
    platform::com::ComPtr<platform::com::IDispatch> SearchPqf(std::u16string szPqf);

    static std::span<const platform::com::DispEntry<CZoomConn>> Methods();

private:
    ~CZoomConn() override;
    friend class platform::com::DispatchObject<CZoomConn>;

    struct Session;
    ZOOM_options options_ = nullptr;
    std::unique_ptr<Session> session_;
    ErrorCell lastError_;
    int queryCodePage_ = 0;
    std::string preferredSyntax_;
    AccessPoints accessPoints_;
};

}  // namespace zoom
