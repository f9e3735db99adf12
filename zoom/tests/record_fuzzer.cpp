// Fetched records are outside input: decoding them must stay inside the bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "zoom/recorddecode.h"
#include "zoom/svrbackend.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::string blanked = zoom::BlankControls(bytes);
    zoom::IsNonChineseMarc21(blanked);
    zoom::DecodeFieldByField(blanked, [](unsigned char c) { return c >= 0xE0; });
    const std::u16string text =
        zoom::DecodeRecordBytes(blanked, [](unsigned char c) { return c == 0xA1; });
    zoom::ConvertEaccRuns(text, [](std::u16string_view run) { return std::u16string(run); });
    zoom::svr::HasEntry008(bytes);
    return 0;
}
