// CMenuHook (coclass MenuHook, IMenuHook): the presence test and the
// download hand-over, for pages' context menus.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "bridge/ids.h"
#include "platform/com/dispatch.h"

namespace fennwick {

class CMenuHook : public platform::com::DispatchObject<CMenuHook> {
public:
    static constexpr const Guid& kInterfaceId = IID_IMenuHook;
    explicit CMenuHook(platform::com::ModuleLock& module) : DispatchObject(module) {}

    int32_t ifExist() { return 1; }
    int32_t sendUrl(std::u16string szUrl, std::u16string szCookie, std::u16string szRefer);

    static std::span<const platform::com::DispEntry<CMenuHook>> Methods();

private:
    ~CMenuHook() override = default;
    friend class platform::com::DispatchObject<CMenuHook>;
};

}  // namespace fennwick
