// Fetched records are outside input: decoding them must stay inside the bytes.
#include <yaz/marcdisp.h>
#include <yaz/wrbuf.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "zoom/recorddecode.h"
#include "zoom/svrbackend.h"

// Results of the first calls are dropped: they run so that a read outside the input shows up under
// a sanitizer. Only the rewriting is compared with a reference.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::string blanked = zoom::BlankControls(bytes);
    zoom::IsNonChineseMarc21(blanked);
    zoom::DecodeFieldByField(blanked, [](unsigned char c) { return c >= 0xE0; });
    const std::u16string text =
        zoom::DecodeRecordBytes(blanked, [](unsigned char c) { return c == 0xA1; });
    // The converter returns each run unchanged, so the search for runs is exercised without a
    // conversion table.
    zoom::ConvertEaccRuns(text, [](std::u16string_view run) { return std::u16string(run); });
    zoom::svr::HasEntry008(bytes);
    // A record taken as plain is rewritten exactly as YAZ rewrites it.
    if (const auto rewritten = zoom::RewrittenIso2709(bytes)) {
        yaz_marc_t mt = yaz_marc_create();
        yaz_marc_xml(mt, YAZ_MARC_ISO2709);
        WRBUF out = wrbuf_alloc();
        const bool read = yaz_marc_decode_wrbuf(mt, bytes.data(), static_cast<int>(size), out) > 0;
        // A trap ends the process, which makes the fuzzer keep the input. It fires when YAZ cannot
        // read the record as well as when the bytes differ.
        if (!read || std::string_view(wrbuf_buf(out), wrbuf_len(out)) != *rewritten)
            __builtin_trap();
        wrbuf_destroy(out);
        yaz_marc_destroy(mt);
    }
    return 0;
}
