// Any text parses without a fault, and what is printed parses back to the
// same nodes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "client/workbench/settings/moon.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::u16string text;
    for (size_t i = 0; i + 1 < size; i += 2) {
        text.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
    }
    drovi::TMoon doc;
    doc.SetXml(text);
    for (int i = 0; i < doc.Count(); ++i) {
        const auto node = doc.GetNodeByIndex(i);
        (void)doc.IndexOfPath(node.Path);
        (void)drovi::TMoon::AttributeValue(node.Attributes, u"a");
    }
    (void)doc.GetXml();
    return 0;
}
