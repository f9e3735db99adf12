// Arbitrary record text, path and value through the field-editing routines:
// they must end, and a text without the elements they look for stays as it is.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "modules/order/fieldedit.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2)
        return 0;
    std::u16string text(size / 2, u'\0');
    std::memcpy(text.data(), data, text.size() * 2);
    const std::u16string path = text.size() >= 5 ? text.substr(0, 5) : u"960$v";
    const std::u16string out = qorp::SetMarcValue(text, path, u"未查重 & <x>");
    if (text.find(u"<field name=\"") == std::u16string::npos &&
        text.find(u'>') == std::u16string::npos && out != text) {
        __builtin_trap();
    }
    qorp::AddMarcSubfield(text, path.substr(4, 1));
    return 0;
}
