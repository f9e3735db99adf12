/*
 * Wraps ZOOM result sets and their records as two dispatch objects. CZoomRs owns the ZOOM result
 * set and, for a hit number, finds the record in ZOOM's cache or presents a range of records from
 * the server. The record found is copied into a CZoomRec, which from then on depends on neither
 * the result set nor the connection. A failed fetch still returns a CZoomRec, but an empty one
 * whose text getters return empty strings, and the error goes into the cell shared with the
 * connection. GetRaw and GetXml both start from the same cached raw bytes and differ in how they
 * decode them.
 */
#include "zoom/zoomrs.h"

#include <yaz/oid_db.h>
#include <yaz/proto.h>
#include <yaz/record_render.h>
#include <yaz/wrbuf.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "platform/codepage.h"
#include "platform/xmlescape.h"
#include "zoom/module.h"
#include "zoom/recorddecode.h"

namespace zoom {
namespace cp = platform::codepage;
namespace com = platform::com;

namespace {

// ZOOM's 8-bit texts up to their first NUL, in the system code page.
std::u16string FromZoomText(const char* text, int len) {
    // A negative len means the text is NUL-terminated. With len 4, the bytes "AB", NUL, "C" give
    // "AB"; without a NUL, find returns npos and substr keeps everything.
    if (!text)
        return {};
    std::string_view bytes =
        len >= 0 ? std::string_view(text, static_cast<size_t>(len)) : std::string_view(text);
    bytes = bytes.substr(0, bytes.find('\0'));
    return cp::FromGbk(bytes);
}

}  // namespace

// A record's own copy, read as ZOOM reads a record (ZOOM_record_get renders
// its parts the same way). A database record of octets, as MARC records
// come, is copied part by part; anything else (a diagnostic, a structured
// record) is ZOOM's clone, which encodes and decodes the whole record.
class CZoomRec::Held {
public:
    explicit Held(ZOOM_record source) {
        int len = 0;
        const auto* ext = reinterpret_cast<const Z_External*>(ZOOM_record_get(source, "ext", &len));
        if (!ext || ext->which != Z_External_octet || !ext->u.octet_aligned) {
            clone_ = ZOOM_record_clone(source);
            if (!clone_)
                throw std::bad_alloc();
            return;
        }
        odr_.reset(odr_createmem(ODR_DECODE));
        wrbuf_.reset(wrbuf_alloc());
        if (!odr_ || !wrbuf_)
            throw std::bad_alloc();
        ODR o = odr_.get();
        // Strings from ZOOM_record_get belong to the source record, so each one kept is duplicated
        // into the ODR memory, which lives as long as this object.
        schema_ = odr_strdup_null(o, ZOOM_record_get(source, "schema", nullptr));
        // odr_malloc does not clear its memory. The assignment zeroes the fields that are not
        // copied, so that rendering sees them as absent.
        auto* copy = static_cast<Z_External*>(odr_malloc(o, sizeof(Z_External)));
        *copy = Z_External{};
        copy->direct_reference =
            ext->direct_reference ? odr_oiddup(o, ext->direct_reference) : nullptr;
        copy->descriptor = odr_strdup_null(o, ext->descriptor);
        copy->which = Z_External_octet;
        copy->u.octet_aligned =
            odr_create_Odr_oct(o, ext->u.octet_aligned->buf, ext->u.octet_aligned->len);
        npr_ = static_cast<Z_NamePlusRecord*>(odr_malloc(o, sizeof(Z_NamePlusRecord)));
        *npr_ = Z_NamePlusRecord{};
        npr_->databaseName = odr_strdup_null(o, ZOOM_record_get(source, "database", nullptr));
        npr_->which = Z_NamePlusRecord_databaseRecord;
        npr_->u.databaseRecord = copy;
    }
    ~Held() {
        // Only the clone needs explicit release. npr_ and schema_ point into odr_'s memory and
        // must not be freed separately.
        if (clone_)
            ZOOM_record_destroy(clone_);
    }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;

    // As ZOOM_record_get.
    const char* Get(const char* type, int* len) {
        if (clone_)
            return ZOOM_record_get(clone_, type, len);
        // The result may lie in wrbuf_, which later renderings reuse, so a caller should copy the
        // text before calling Get again.
        return yaz_record_render(npr_, schema_, wrbuf_.get(), type, len);
    }
    // As ZOOM_record_error; a database record has none.
    int Error(const char** message, const char** addinfo, const char** set) {
        return clone_ ? ZOOM_record_error(clone_, message, addinfo, set) : 0;
    }

private:
    // After construction exactly one of clone_ and npr_ is set, and clone_ decides which way Get
    // and Error go.
    ZOOM_record clone_ = nullptr;
    std::unique_ptr<odr, void (*)(ODR)> odr_{nullptr, odr_destroy};
    std::unique_ptr<wrbuf, void (*)(WRBUF)> wrbuf_{nullptr, wrbuf_destroy};
    Z_NamePlusRecord* npr_ = nullptr;
    const char* schema_ = nullptr;
};

namespace {

// The record's "raw" form: for a MARC record YAZ reads it and writes it again
// as ISO 2709. For a record that reads plainly that rewriting is made here,
// without YAZ's reading and writing.
template <class Record>
std::string RawIso2709(Record& record) {
    int len = 0;
    const auto* ext = reinterpret_cast<const Z_External*>(record.Get("ext", &len));
    // The kind is tested before u.octet_aligned is read, because u is a union and the member means
    // nothing for other kinds.
    if (ext && ext->which == Z_External_octet && ext->u.octet_aligned &&
        ext->u.octet_aligned->buf && ext->u.octet_aligned->len > 0 &&
        yaz_oid_is_iso2709(ext->direct_reference)) {
        const std::string_view octets(ext->u.octet_aligned->buf,
                                      static_cast<size_t>(ext->u.octet_aligned->len));
        if (auto rewritten = RewrittenIso2709(octets))
            return std::move(*rewritten);
    }
    const char* raw = record.Get("raw", &len);
    // Without a positive length there is no raw form, and the caller gets an empty string.
    if (!raw || len <= 0)
        return {};
    return std::string(raw, static_cast<size_t>(len));
}

std::string XmlEscape(std::string_view text) {
    return platform::xml::Escaped(text, platform::xml::kMarkup);
}

}  // namespace

// ---- CZoomRs --------------------------------------------------------------

CZoomRs::~CZoomRs() {
    if (set_)
        ZOOM_resultset_destroy(set_);
}

std::span<const com::DispEntry<CZoomRs>> CZoomRs::Methods() {
    // The table is static because the returned span only points to it.
    static constexpr com::DispEntry<CZoomRs> table[] = {
        com::Method<&CZoomRs::GetSize>(u"GetSize"),
        com::Method<&CZoomRs::GetRecord>(u"GetRecord"),
        com::Method<&CZoomRs::Delete>(u"Delete"),
        com::Method<&CZoomRs::BriefRecord>(u"BriefRecord"),
    };
    return table;
}

// Takes ownership of `set` and destroys the set held before, so the handle passed must not be the
// one already held. Null just empties the object.
void CZoomRs::SetResultSet(ZOOM_resultset set) {
    if (set_)
        ZOOM_resultset_destroy(set_);
    set_ = set;
}

int32_t CZoomRs::GetSize() {
    if (!set_)
        return 0;
    const size_t n = ZOOM_resultset_size(set_);
    // ZOOM counts in size_t. A count of 0x80000000 would turn negative as int32_t, so it is
    // reported as 0x7FFFFFFF.
    return n > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int32_t>(n);
}

void CZoomRs::Delete() {
    SetResultSet(nullptr);
}

com::ComPtr<com::IDispatch> CZoomRs::GetRecord(int32_t nWhich) {
    return Fetch(nWhich, kFullElementSet);
}

com::ComPtr<com::IDispatch> CZoomRs::BriefRecord(int32_t nWhich) {
    return Fetch(nWhich, kBriefElementSet);
}

// Needs a non-null set_. A chunk of "50" gives 50, while "0", "-5" or "abc" give the default of
// 20.
size_t CZoomRs::FetchRange() const {
    const char* text = ZOOM_resultset_option_get(set_, "presentChunk");
    const int chunk = text ? std::atoi(text) : 0;
    return chunk > 0 ? static_cast<size_t>(chunk) : kDefaultFetchRange;
}

com::ComPtr<com::IDispatch> CZoomRs::Fetch(int32_t nWhich, const char* elementSet) {
    com::ComPtr<CZoomRec> rec = CZoomRec::Create(ZoomModule());
    ZOOM_record found = nullptr;
    const int32_t size = GetSize();
    // Hit numbers start at 0. Without a result set size is 0, so no number passes.
    if (set_ && nWhich >= 0 && nWhich < size) {
        const auto n = static_cast<size_t>(nWhich);
        // Set before the lookups and the present, since all of them work with the element set
        // current at that moment.
        ZOOM_resultset_option_set(set_, "elementSetName", elementSet);
        found = ZOOM_resultset_record_immediate(set_, n);
        if (!found) {
            // Callers read hits one after another: a record not here yet is
            // presented together with those after it, so that reading n hits
            // costs one round trip per range rather than one per record.
            const size_t count = std::min(FetchRange(), static_cast<size_t>(size) - n);
            // With a null array ZOOM only fills its cache, from which the next line takes the
            // record.
            ZOOM_resultset_records(set_, nullptr, n, count);
            found = ZOOM_resultset_record_immediate(set_, n);
        }
    }
    if (found) {
        const char* syntax = ZOOM_resultset_option_get(set_, "preferredRecordSyntax");
        rec->SetRecord(found, syntax ? syntax : "");
    } else if (owner_) {
        owner_->store(kErrorInvalidQuery);
    }
    return rec;
}

// ---- CZoomRec -------------------------------------------------------------

CZoomRec::CZoomRec(com::ModuleLock& module) : DispatchObject(module) {}

// Defined here because destroying the unique_ptr needs the complete Held type, which the header
// only declares.
CZoomRec::~CZoomRec() = default;

std::span<const com::DispEntry<CZoomRec>> CZoomRec::Methods() {
    static constexpr com::DispEntry<CZoomRec> table[] = {
        com::Method<&CZoomRec::GetRender>(u"GetRender"),
        com::Method<&CZoomRec::GetRaw>(u"GetRaw"),
        com::Method<&CZoomRec::GetOIDs>(u"GetOIDs"),
        com::Method<&CZoomRec::GetXml>(u"GetXml"),
        com::Method<&CZoomRec::AutoCvtEacc>(u"AutoCvtEacc"),
        com::Method<&CZoomRec::GetDiagnostic>(u"GetDiagnostic"),
    };
    return table;
}

void CZoomRec::SetRecord(ZOOM_record record, std::string requestedSyntax) {
    // The copy is made first: if it throws, the former record and its cached bytes stay as they
    // were. Afterwards the cache must go, as it belongs to the former record.
    record_ = std::make_unique<Held>(record);
    raw_.reset();
    requestedSyntax_ = std::move(requestedSyntax);
}

// Needs record_ to be set, which both callers check. An empty result is cached too, and the
// reference holds until the next SetRecord.
const std::string& CZoomRec::RawBytes() {
    if (!raw_)
        raw_ = RawIso2709(*record_);
    return *raw_;
}

std::u16string CZoomRec::GetRender() {
    if (!record_)
        return {};
    int len = 0;
    const char* text = record_->Get("render", &len);
    return FromZoomText(text, len);
}

std::u16string CZoomRec::GetRaw() {
    if (!record_)
        return {};
    const std::string& bytes = RawBytes();
    std::u16string raw = FromZoomText(bytes.data(), static_cast<int>(bytes.size()));
    // Runs of EACC are introduced by an escape character, so text without one skips the
    // conversion.
    if (autoCvtEacc_ && raw.find(u'\x1b') != std::u16string::npos)
        raw = ConvertEaccRuns(raw, &toolkit::EaccToUnicode);
    return raw;
}

std::u16string CZoomRec::GetOIDs() {
    if (!record_)
        return {};
    const char* database = record_->Get("database", nullptr);
    const char* syntax = record_->Get("syntax", nullptr);
    char oidBuf[OID_STR_MAX] = "";
    // The result may point into oidBuf, which therefore has to live until the text is built. A
    // syntax name YAZ does not know leaves the oid element empty.
    const char* oid = syntax ? oid_name_to_dotstring(CLASS_RECSYN, syntax, oidBuf) : nullptr;
    const std::string text = "<OIDs><database>" + XmlEscape(database ? database : "unknown") +
                             "</database><syntax>" + XmlEscape(syntax ? syntax : "") +
                             "</syntax><oid>" + XmlEscape(oid ? oid : "") + "</oid></OIDs>";
    // Escaping comes before decoding and cannot split a character: the second byte of a GBK pair
    // is at least 0x40, above "&", "<" and ">".
    return cp::FromGbk(text);
}

std::u16string CZoomRec::GetXml() {
    if (!record_)
        return {};
    const std::string& raw = RawBytes();
    // An empty raw form gives an empty string, not a bare prefix.
    if (raw.empty())
        return {};
    return u"FFFFFFFF" + RecordBytesToText(raw, autoCvtEacc_ != 0);
}

int32_t CZoomRec::AutoCvtEacc(int32_t bAuto) {
    // Returns the former setting; any nonzero value means on. The cached bytes are unconverted, so
    // a change takes effect at the next GetRaw or GetXml without fetching again.
    return std::exchange(autoCvtEacc_, bAuto);
}

std::u16string CZoomRec::GetDiagnostic() {
    if (!record_)
        return {};
    const char* message = nullptr;
    const char* addinfo = nullptr;
    const char* set = nullptr;
    const int code = record_->Error(&message, &addinfo, &set);
    // Code 0 means no diagnostic, which is also what Held reports for each record it copied part
    // by part.
    if (code == 0)
        return {};
    const std::string text = "<Diagnostic><set>" + XmlEscape(set ? set : "") + "</set><code>" +
                             std::to_string(code) + "</code><message>" +
                             XmlEscape(message ? message : "") + "</message><addinfo>" +
                             XmlEscape(addinfo ? addinfo : "") + "</addinfo><requestedSyntax>" +
                             XmlEscape(requestedSyntax_) + "</requestedSyntax></Diagnostic>";
    return cp::FromGbk(text);
}

std::u16string RecordBytesToText(std::string_view raw, bool convertEacc) {
    const std::string blanked = BlankControls(raw);
    std::u16string decoded = DecodeRecordBytes(blanked, &toolkit::IsExtLatin);
    // Conversion works on decoded characters, so it follows decoding, and it precedes
    // IsoToRecordText so that the record text is built from the converted characters.
    if (convertEacc && decoded.find(u'\x1b') != std::u16string::npos)
        decoded = ConvertEaccRuns(decoded, &toolkit::EaccToUnicode);
    return toolkit::IsoToRecordText(decoded);
}

}  // namespace zoom
