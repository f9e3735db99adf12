/*
 * Builds a throwaway application folder and drives the module in it through registration, object
 * creation and late-bound calls. The constructor points the process environment at the temporary
 * root, so Register must come before Create, which looks classes up by ProgID in that root's
 * registry. The launcher is a shell script that leaves one file per run, and LauncherRuns turns
 * those files back into argument lists.
 */
#include "bridge_app.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>

#include "platform/codepage.h"
#include "platform/com/client.h"

namespace bridgetest {

namespace com = platform::com;

namespace {

// Records each run's arguments, NUL-separated, in a file of its own that
// appears whole (written under another name, then renamed).
constexpr std::string_view kLauncherScript =
    "#!/bin/sh\n"
    "dir=$(dirname \"$0\")\n"
    "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > \"$dir/run.tmp.$$\"\n"
    "mv \"$dir/run.tmp.$$\" \"$dir/run.$$\"\n";

// A folder the init entry refuses shows up as the load's failure. S_OK says less about the
// registry, since the bridge's DllRegisterServer returns it even when nothing could be written.
com::HRESULT RegisterModule(const fs::path& library) {
    platform::Module module;
    std::string error;
    const com::HRESULT hr = com::LoadServerModule(library, module, &error);
    if (com::Failed(hr))
        return hr;
    auto registerServer = module.Function<com::HRESULT()>("DllRegisterServer");
    if (!registerServer)
        return com::CO_E_ERRORINDLL;
    return registerServer();
}

}  // namespace

fs::path BuiltAppDir() {
    return OSTREL_BUILD_APP_DIR;
}

// root_ is declared first, so its path exists when app_ and system_ are built. The variables
// belong to the whole process: a second live BridgeApp takes them over, and destroying either one
// clears them for both.
BridgeApp::BridgeApp(std::string_view configXml)
    : app_(root_.path() / "app"), system_(root_.path() / "system") {
    fs::create_directories(app_ / "Bin");
    fs::create_directories(system_);
    fs::create_directories(root_.path() / "run");
    ::setenv("OSTREL_SYSTEM_DIR", system_.c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (root_.path() / "run").c_str(), 1);
    ::setenv("OSTREL_APP_DIR", app_.c_str(), 1);
    fs::copy_file(BuiltAppDir() / "libFennwick.so", library());
    PutLauncher();
    WriteConfig(configXml);
}

BridgeApp::~BridgeApp() {
    ::unsetenv("OSTREL_SYSTEM_DIR");
    ::unsetenv("XDG_RUNTIME_DIR");
    ::unsetenv("OSTREL_APP_DIR");
}

void BridgeApp::WriteConfig(std::string_view xml) const {
    zoomtest::WriteText(app_ / "Bin" / "Config.xml", std::string(xml));
}

void BridgeApp::PutLauncher(std::string_view name) const {
    const fs::path file = app_ / name;
    zoomtest::WriteText(file, std::string(kLauncherScript));
    // The launcher is started directly, not through a shell, so the script needs its execute bit.
    fs::permissions(file, fs::perms::owner_all);
}

void BridgeApp::CopyBuilt(std::string_view fileName) const {
    fs::copy_file(BuiltAppDir() / fileName, app_ / fileName, fs::copy_options::overwrite_existing);
}

void BridgeApp::WriteSystemFile(std::string_view name, std::string_view text) const {
    zoomtest::WriteText(system_ / name, std::string(text));
}

com::HRESULT BridgeApp::Register() const {
    if (const com::HRESULT hr = RegisterModule(BuiltAppDir() / "libzoom.so"); hr != com::S_OK)
        return hr;
    return RegisterModule(library());
}

com::ComPtr<com::IDispatch> BridgeApp::Create(std::u16string_view progId, com::HRESULT* hr) const {
    com::Guid clsid;
    com::HRESULT r = com::CLSIDFromProgID(progId, &clsid);
    com::ComPtr<com::IDispatch> object;
    if (com::Succeeded(r))
        object = com::CreateInstance<com::IDispatch>(clsid, com::IID_IDispatch, &r);
    // Holds the lookup's code when the ProgID is unknown, otherwise the creation's.
    if (hr)
        *hr = r;
    return object;
}

std::vector<std::vector<std::string>> BridgeApp::LauncherRuns(size_t count) const {
    auto runs = [this] {
        std::vector<fs::path> files;
        for (const auto& e : fs::directory_iterator(app_)) {
            const std::string name = e.path().filename().string();
            // A run.tmp. file may still be growing; only the renamed one is complete.
            if (name.starts_with("run.") && !name.starts_with("run.tmp."))
                files.push_back(e.path());
        }
        return files;
    };
    // The module does not wait for the launcher, so files may appear after the call has returned.
    // The wait's outcome is not looked at, so callers check the number of lists.
    zoomtest::WaitUntil([&] { return runs().size() >= count; });
    std::vector<std::vector<std::string>> out;
    for (const fs::path& file : runs()) {
        std::vector<std::string> args;
        const std::string bytes = zoomtest::ReadText(file);
        size_t start = 0;
        // Each argument ends in a NUL, so the bytes a, NUL, NUL, b, NUL give "a", "" and "b";
        // empty arguments are kept.
        for (size_t end; (end = bytes.find('\0', start)) != std::string::npos; start = end + 1)
            args.push_back(bytes.substr(start, end - start));
        out.push_back(std::move(args));
    }
    return out;
}

com::Variant Call(const com::ComPtr<com::IDispatch>& object, std::u16string_view name,
                  std::vector<com::Variant> args) {
    com::Variant result;
    EXPECT_TRUE(object);
    // EXPECT_TRUE does not leave the function, so a null object must be stopped here before it is
    // dereferenced.
    if (!object)
        return result;
    EXPECT_EQ(com::CallByName(object.Get(), name, args, &result), com::S_OK) << Narrow(name);
    return result;
}

std::u16string CallText(const com::ComPtr<com::IDispatch>& object, std::u16string_view name,
                        std::vector<com::Variant> args) {
    // The marker keeps a result without text from passing as an expected empty string.
    return Call(object, name, std::move(args)).ToString().value_or(u"<no text>");
}

std::string Narrow(std::u16string_view text) {
    return platform::codepage::ToUtf8(text);
}

}  // namespace bridgetest
