// A loaded shared library (LoadLibrary / GetProcAddress / FreeLibrary).
#pragma once

#include <filesystem>
#include <mutex>
#include <string>

namespace platform {

/// \brief Owns one dlopen handle; the library is closed when the object goes
/// away. Failures keep the dlerror() text for the caller to show or log.
///
/// Symbol, Function and Error may be called from several threads at once;
/// Load, Close and moving must not overlap with any other call.
class Module {
public:
    Module() = default;
    /// \brief Loads `path` with RTLD_NOW | RTLD_LOCAL; see IsLoaded and Error.
    explicit Module(const std::filesystem::path& path);
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;
    Module(Module&& other) noexcept;
    Module& operator=(Module&& other) noexcept;
    ~Module();

    /// \brief Loads `path`, closing what was loaded before. False on failure.
    bool Load(const std::filesystem::path& path);
    /// \brief Closes the library; its symbols must no longer be used.
    void Close();

    bool IsLoaded() const { return handle_ != nullptr; }
    /// \brief The dlerror() text of the last failed Load or Symbol, else empty.
    std::string Error() const;

    /// \brief The address of an exported symbol, or nullptr (see Error).
    void* Symbol(const char* name) const;

    /// \brief The exported function `name` as a pointer of type F (an
    /// extern "C" function type), or nullptr.
    template <class F>
    F* Function(const char* name) const {
        return reinterpret_cast<F*>(Symbol(name));
    }

private:
    void SetError(std::string text) const;

    void* handle_ = nullptr;
    mutable std::mutex errorMutex_;
    mutable std::string error_;
};

}  // namespace platform
