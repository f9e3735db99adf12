// The provider module loader: the supplier modules named in Bin/Provider.bin,
// each offering the six exports Create, Destroy, TypeTrans, UploadOrder,
// GetURL and GetCookie. A module is registered only when all six are found;
// its load index (the tag of an upload) counts registered modules only.
#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/messages.h"

namespace platform {
class Module;
}

namespace drovi {

/// One registered provider module, handed out as a copy. `Module` is null in
/// an empty TDll; callers test it before calling an entry point. The entry
/// points stay valid until the loader unloads the module.
struct TDll {
    using CreateFn = int32_t(int32_t window);
    using DestroyFn = bool();
    using TypeTransFn = const char*(const char* source, const char* database, const char* reserved);
    using UploadOrderFn = const char*(int32_t tag, const char* database, const char* cookie,
                                      const char* reserved);
    using TextFn = const char*();
    using SecondsFn = int32_t();

    QString Name;
    const platform::Module* Module = nullptr;
    CreateFn* Create = nullptr;
    DestroyFn* Destroy = nullptr;
    TypeTransFn* TypeTrans = nullptr;
    TextFn* GetURL = nullptr;
    TextFn* GetCookie = nullptr;
    UploadOrderFn* UploadOrder = nullptr;
    /// Optional: why the module's last upload failed (null when the module
    /// does not say; the window then says it in its own words).
    TextFn* GetUploadError = nullptr;
    /// Optional: the longest, in seconds, that the module's upload under way
    /// may take until it posts WM_UPLOADDONE (null when the module does not say).
    SecondsFn* GetUploadTimeout = nullptr;
};

/// A line of the provider list: the name before the first "=", the module
/// file after it.
struct ProviderLine {
    QString Name;
    QString ModuleFile;
};

/// \brief Splits a provider-list line; nullopt for a line without "=".
std::optional<ProviderLine> ParseProviderLine(const QString& line);

/// \brief The lines of an 8-bit provider list (system code page); lines end
/// with CR LF, LF or CR.
QStringList ReadProviderLines(std::string_view bytes);

/// \brief A module file name that stays inside Bin/: not empty, no separator
/// ("/" or "\\"), not "." or "..", no control character.
bool IsPlainModuleFileName(const QString& file);

class TDllLoader {
public:
    explicit TDllLoader(platform::messages::Handle ownerWindow = 0);
    ~TDllLoader();
    TDllLoader(const TDllLoader&) = delete;
    TDllLoader& operator=(const TDllLoader&) = delete;

    void SetOwnerWindow(platform::messages::Handle window) { ownerWindow_ = window; }
    platform::messages::Handle OwnerWindow() const { return ownerWindow_; }

    /// \brief Loads one module and binds its exports; one box for a module
    /// that cannot be loaded, one box per missing export (the module is
    /// then closed again). On success calls its Create with the owner
    /// window and appends it.
    void Load(const std::filesystem::path& path, const QString& name);
    /// \brief Loads every provider line's module from `binFolder`, in order,
    /// after unloading what was loaded. A module file that is not a plain
    /// file name is refused with the load box and never opened; lines
    /// without "=" are skipped.
    void LoadAll(const QStringList& providerLines, const std::filesystem::path& binFolder);
    /// \brief In load order: Destroy, then the objects the module left for
    /// deletion are deleted, then the library is closed. The list ends empty.
    void UnloadAll();

    TDll FindByName(const QString& name) const;
    TDll GetByIndex(int index) const;
    int IndexOf(const QString& name) const;
    int Count() const { return static_cast<int>(entries_.size()); }

private:
    struct Entry {
        TDll dll;
        std::unique_ptr<platform::Module> module;
    };
    std::vector<Entry> entries_;
    platform::messages::Handle ownerWindow_ = 0;
};

}  // namespace drovi
