/*
 * Turns typed calls on a connection or a result set into IDispatch calls by number. Failures take
 * one path: Invoke throws AutomationError for an empty driver or a failed HRESULT, and IntOf
 * throws it for a result that is no integer. CreateDispatch reports failure by its return value
 * instead. The object SearchPqf returns can be attached to a CZoomRsDriver to read its size.
 */
#include "bridge/zoomdrivers.h"

#include <cstdio>

#include "platform/com/client.h"

namespace fennwick {

namespace com = platform::com;

namespace {

// Dispatch ids of the gateway's interfaces.
constexpr com::DispId kConnConnect = 1;
constexpr com::DispId kConnGetOptionLong = 3;
constexpr com::DispId kConnSetOption = 4;
constexpr com::DispId kConnSearchPqf = 8;
// Ids belong to one interface, so this 1 does not clash with kConnConnect.
constexpr com::DispId kRsGetSize = 1;

std::string Describe(com::HRESULT hr) {
    char text[64];
    std::snprintf(text, sizeof text, "automation call failed (0x%08X)", static_cast<unsigned>(hr));
    return text;
}

// Throws instead of falling back to 0, which a caller of GetSize would take for an empty result
// set.
int32_t IntOf(const com::Variant& v) {
    if (const auto n = v.ToInt())
        return *n;
    throw AutomationError(com::DISP_E_TYPEMISMATCH);
}

}  // namespace

AutomationError::AutomationError(com::HRESULT hr) : std::runtime_error(Describe(hr)), hr_(hr) {}

bool DispatchDriver::CreateDispatch(std::u16string_view progId) {
    // Dropped first, so a failed creation leaves the driver empty, not holding the earlier object.
    object_.Reset();
    com::Guid clsid;
    if (com::Failed(com::CLSIDFromProgID(progId, &clsid)))
        return false;
    object_ = com::CreateInstance<com::IDispatch>(clsid, com::IID_IDispatch);
    return static_cast<bool>(object_);
}

com::Variant DispatchDriver::Invoke(com::DispId id,
                                    std::initializer_list<com::Variant> args) const {
    if (!object_)
        throw AutomationError(com::E_POINTER);
    com::Variant result;
    const com::HRESULT hr =
        object_->Invoke(id, std::span<const com::Variant>(args.begin(), args.size()), &result);
    if (com::Failed(hr))
        throw AutomationError(hr);
    return result;
}

int32_t CZoomConnDriver::Connect(std::u16string_view host, std::u16string_view proxy) const {
    return IntOf(Invoke(kConnConnect, {com::Variant(host), com::Variant(proxy)}));
}

int32_t CZoomConnDriver::GetOptionLong(std::u16string_view name) const {
    return IntOf(Invoke(kConnGetOptionLong, {com::Variant(name)}));
}

void CZoomConnDriver::SetOption(std::u16string_view name, std::u16string_view value) const {
    Invoke(kConnSetOption, {com::Variant(name), com::Variant(value)});
}

com::ComPtr<com::IDispatch> CZoomConnDriver::SearchPqf(std::u16string_view pqf) const {
    return Invoke(kConnSearchPqf, {com::Variant(pqf)}).ToDispatch();
}

int32_t CZoomRsDriver::GetSize() const {
    return IntOf(Invoke(kRsGetSize, {}));
}

}  // namespace fennwick
