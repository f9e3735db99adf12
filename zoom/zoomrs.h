// CZoomRs (coclass ZoomRs, IZoomRs) and CZoomRec (coclass ZoomRec, IZoomRec).
#pragma once

#include <yaz/zoom.h>

#include <memory>
#include <optional>
#include <span>
#include <string>

#include "platform/com/dispatch.h"
#include "zoom/ids.h"
#include "zoom/zoomconn.h"

namespace zoom {

/// The element sets GetRecord and BriefRecord fetch.
inline constexpr const char* kFullElementSet = "F";
inline constexpr const char* kBriefElementSet = "B";

class CZoomRs : public platform::com::DispatchObject<CZoomRs> {
public:
    static constexpr const Guid& kInterfaceId = IID_IZoomRs;
    explicit CZoomRs(platform::com::ModuleLock& module) : DispatchObject(module) {}

    int32_t GetSize();
    platform::com::ComPtr<platform::com::IDispatch> GetRecord(int32_t nWhich);
    void Delete();
    platform::com::ComPtr<platform::com::IDispatch> BriefRecord(int32_t nWhich);

    static std::span<const platform::com::DispEntry<CZoomRs>> Methods();

    /// \brief Set by the connection's search.
    void SetOwner(ErrorCell owner) { owner_ = std::move(owner); }
    void SetResultSet(ZOOM_resultset set);

private:
    ~CZoomRs() override;
    friend class platform::com::DispatchObject<CZoomRs>;
    platform::com::ComPtr<platform::com::IDispatch> Fetch(int32_t nWhich, const char* elementSet);
    /// Records presented at once when a fetch finds its record missing: the
    /// result set's "presentChunk" option when positive, else the default.
    size_t FetchRange() const;
    static constexpr size_t kDefaultFetchRange = 20;

    ZOOM_resultset set_ = nullptr;
    ErrorCell owner_;
};

class CZoomRec : public platform::com::DispatchObject<CZoomRec> {
public:
    static constexpr const Guid& kInterfaceId = IID_IZoomRec;
    explicit CZoomRec(platform::com::ModuleLock& module);

    std::u16string GetRender();
    std::u16string GetRaw();
    std::u16string GetOIDs();
    std::u16string GetXml();
    int32_t AutoCvtEacc(int32_t bAuto);
    /// \brief When the server sent a diagnostic in place of the record:
    /// "<Diagnostic><set>..</set><code>..</code><message>..</message>
    /// <addinfo>..</addinfo><requestedSyntax>..</requestedSyntax></Diagnostic>",
    /// with the syntax the record was asked in (empty when none was asked);
    /// empty for a record and without one.
    std::u16string GetDiagnostic();

    static std::span<const platform::com::DispEntry<CZoomRec>> Methods();

    /// \brief Keeps a copy of `record` (a result set's), fetched in
    /// `requestedSyntax`; the result set may go before this object.
    void SetRecord(ZOOM_record record, std::string requestedSyntax = {});

private:
    ~CZoomRec() override;
    friend class platform::com::DispatchObject<CZoomRec>;

    // The record's raw ISO 2709 form, made once for GetRaw and GetXml.
    const std::string& RawBytes();

    class Held;
    std::unique_ptr<Held> record_;
    std::optional<std::string> raw_;
    std::string requestedSyntax_;
    int32_t autoCvtEacc_ = 1;
};

/// \brief The record bytes of GetXml turned into record text, without the
/// "FFFFFFFF" prefix: controls blanked, decoded, EACC runs converted when asked.
std::u16string RecordBytesToText(std::string_view raw, bool convertEacc);

}  // namespace zoom
