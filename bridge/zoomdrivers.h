// Late-bound drivers of the Z39.50 gateway's objects: each method is called
// through IDispatch by the gateway's dispatch id. A failed call throws
// AutomationError, which leaves the calling method as an automation
// exception to the script.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/com/dispatch.h"

namespace fennwick {

class AutomationError : public std::runtime_error {
public:
    explicit AutomationError(platform::com::HRESULT hr);
    platform::com::HRESULT code() const { return hr_; }

private:
    platform::com::HRESULT hr_;
};

/// \brief An IDispatch pointer, possibly empty.
class DispatchDriver {
public:
    /// \brief Creates an object of the class registered under `progId`; false
    /// (driver left empty) when it is not registered or cannot be made.
    bool CreateDispatch(std::u16string_view progId);
    void Attach(platform::com::ComPtr<platform::com::IDispatch> object) {
        object_ = std::move(object);
    }
    bool IsEmpty() const { return !object_; }

protected:
    platform::com::Variant Invoke(platform::com::DispId id,
                                  std::initializer_list<platform::com::Variant> args) const;

private:
    platform::com::ComPtr<platform::com::IDispatch> object_;
};

/// \brief IZoomConn.
class CZoomConnDriver : public DispatchDriver {
public:
    int32_t Connect(std::u16string_view host, std::u16string_view proxy) const;
    int32_t GetOptionLong(std::u16string_view name) const;
    void SetOption(std::u16string_view name, std::u16string_view value) const;
    /// \brief The result set's IDispatch.
    platform::com::ComPtr<platform::com::IDispatch> SearchPqf(std::u16string_view pqf) const;
};

/// \brief IZoomRs.
class CZoomRsDriver : public DispatchDriver {
public:
    int32_t GetSize() const;
};

}  // namespace fennwick
