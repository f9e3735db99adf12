/*
 * Publishes the object's methods for calls by name and passes download requests to the shared
 * hand-over.
 */
#include "bridge/menuhook.h"

#include "bridge/checkdup.h"

namespace fennwick {

namespace com = platform::com;

std::span<const com::DispEntry<CMenuHook>> CMenuHook::Methods() {
    // Position sets the dispatch id: ifExist is 1, sendUrl is 2.
    static constexpr com::DispEntry<CMenuHook> table[] = {
        com::Method<&CMenuHook::ifExist>(u"ifExist"),
        com::Method<&CMenuHook::sendUrl>(u"sendUrl"),
    };
    return table;
}

int32_t CMenuHook::sendUrl(std::u16string szUrl, std::u16string szCookie, std::u16string szRefer) {
    HandOverDownload(szUrl, szCookie, szRefer);
    return 0;
}

}  // namespace fennwick
