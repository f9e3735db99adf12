// Identifiers of the gateway's type library, classes and interfaces.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/com/guid.h"

namespace zoom {

using platform::com::Guid;
using platform::com::GuidOf;

inline constexpr Guid LIBID_Zoom = GuidOf("{C5C862D4-1A6F-11D9-895C-0050BAC1BFD6}");

inline constexpr Guid CLSID_ZoomConn = GuidOf("{C5C862E5-1A6F-11D9-895C-0050BAC1BFD6}");
inline constexpr Guid IID_IZoomConn = GuidOf("{C5C862E4-1A6F-11D9-895C-0050BAC1BFD6}");
inline constexpr Guid CLSID_ZoomRs = GuidOf("{C5C862E8-1A6F-11D9-895C-0050BAC1BFD6}");
inline constexpr Guid IID_IZoomRs = GuidOf("{C5C862E7-1A6F-11D9-895C-0050BAC1BFD6}");
inline constexpr Guid CLSID_ZoomRec = GuidOf("{C5C862ED-1A6F-11D9-895C-0050BAC1BFD6}");
inline constexpr Guid IID_IZoomRec = GuidOf("{C5C862EC-1A6F-11D9-895C-0050BAC1BFD6}");
inline constexpr Guid CLSID_ZoomSvr = GuidOf("{800EBE5D-DBB8-44F8-AF70-BFB671E5781B}");
inline constexpr Guid IID_IZoomSvr = GuidOf("{C48FDB3E-39D3-4DE7-A3BF-669401468F31}");

inline constexpr std::u16string_view kProgIdZoomConn = u"zoom.ZoomConn";
inline constexpr std::u16string_view kProgIdZoomRs = u"zoom.ZoomRs";
inline constexpr std::u16string_view kProgIdZoomRec = u"zoom.ZoomRec";
inline constexpr std::u16string_view kProgIdZoomSvr = u"zoom.ZoomSvr";

/// The window message of the record server and its requests.
inline constexpr unsigned WM_SERVERREQUEST = 0x1011;
inline constexpr int SERVERREQUEST_COUNT = 0;
inline constexpr int SERVERREQUEST_RECORD = 1;
/// Records lParam names (RecordRange) are wanted, each answered by its number;
/// asked only of a window that said it answers ranges (IZoomSvr AnswerRanges).
inline constexpr int SERVERREQUEST_RECORDS = 2;

/// \brief The lParam of SERVERREQUEST_RECORDS: `count` records from `first`
/// (counted from 1), the first in the low 32 bits, the count in the high.
constexpr intptr_t RecordRange(uint32_t first, uint32_t count) {
    return static_cast<intptr_t>((uint64_t{count} << 32) | first);
}
constexpr uint32_t RangeFirst(intptr_t range) {
    return static_cast<uint32_t>(static_cast<uint64_t>(range));
}
constexpr uint32_t RangeCount(intptr_t range) {
    return static_cast<uint32_t>(static_cast<uint64_t>(range) >> 32);
}

/// Error codes the gateway sets itself (YAZ's client codes).
inline constexpr int kErrorConnect = 10000;
/// A connection that was lost or closed after a time-out: connect again.
inline constexpr int kErrorConnectionLost = 10004;
inline constexpr int kErrorInvalidQuery = 10010;

}  // namespace zoom
