// A loaded shared library (LoadLibrary / GetProcAddress / FreeLibrary).
#pragma once

#include <filesystem>
#include <string>

namespace platform {

/// \brief Owns one dlopen handle; the library is closed when the object goes
/// away. Failures keep the dlerror() text for the caller to show or log.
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
    const std::string& Error() const { return error_; }

    /// \brief The address of an exported symbol, or nullptr (see Error).
    void* Symbol(const char* name);

    /// \brief The exported function `name` as a pointer of type F (an
    /// extern "C" function type), or nullptr.
    template <class F>
    F* Function(const char* name) {
        return reinterpret_cast<F*>(Symbol(name));
    }

private:
    void* handle_ = nullptr;
    std::string error_;
};

}  // namespace platform
