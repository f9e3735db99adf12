// An application folder of its own for each test, with a private copy of
// libFennwick.so, a stand-in launcher that records its arguments, and the
// system and runtime folders pointed at private folders. Objects are made
// the way a page's host makes them: through the registry and the COM layer.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "peers.h"
#include "platform/com/dispatch.h"

namespace bridgetest {

namespace fs = std::filesystem;

/// \brief The built deliverables (build/app).
fs::path BuiltAppDir();

class BridgeApp {
public:
    /// \brief A folder with the library, the launcher "Hollin" and
    /// Bin/Config.xml holding `configXml` (UTF-8).
    explicit BridgeApp(std::string_view configXml = "<Config/>");
    ~BridgeApp();
    BridgeApp(const BridgeApp&) = delete;
    BridgeApp& operator=(const BridgeApp&) = delete;

    const fs::path& dir() const { return app_; }
    const fs::path& systemDir() const { return system_; }
    fs::path library() const { return app_ / "libFennwick.so"; }

    void WriteConfig(std::string_view xml) const;
    /// \brief A launcher stand-in under `name` that records its arguments.
    void PutLauncher(std::string_view name = "Hollin") const;
    /// \brief Copies a built library (libKelvane.so...) into the folder.
    void CopyBuilt(std::string_view fileName) const;
    void WriteSystemFile(std::string_view name, std::string_view text) const;

    /// \brief Registers libzoom.so of the build and this folder's library as
    /// a registering program does (load with the init entry, then
    /// DllRegisterServer). The result of loading this library.
    platform::com::HRESULT Register() const;

    /// \brief An object by ProgID, through CLSIDFromProgID and CoCreateInstance.
    platform::com::ComPtr<platform::com::IDispatch> Create(
        std::u16string_view progId, platform::com::HRESULT* hr = nullptr) const;

    /// \brief The argument lists the launcher was started with so far, each
    /// waited for until `count` runs have been recorded.
    std::vector<std::vector<std::string>> LauncherRuns(size_t count) const;

private:
    zoomtest::TempDir root_;
    fs::path app_;
    fs::path system_;
};

/// \brief A late-bound call by name that must succeed; its result.
platform::com::Variant Call(const platform::com::ComPtr<platform::com::IDispatch>& object,
                            std::u16string_view name,
                            std::vector<platform::com::Variant> args = {});
/// \brief The same for a method answering text.
std::u16string CallText(const platform::com::ComPtr<platform::com::IDispatch>& object,
                        std::u16string_view name, std::vector<platform::com::Variant> args = {});

std::string Narrow(std::u16string_view text);

}  // namespace bridgetest
