/*
 * Owns one dlopen handle and records the outcome of the latest Load or Symbol as text. Both
 * discard any pending dlerror text before calling the loader, so what they store belongs to their
 * own call, and success stores an empty text. The mutex guards only that text, not the handle.
 */
#include "platform/module.h"

#include <dlfcn.h>

#include <utility>

namespace platform {
namespace {

// dlerror() keeps its text per thread, so reading it needs no lock.
std::string TakeDlError(const char* fallback) {
    // dlerror returns null when no error is pending, for example when a symbol exists but its
    // address is null, and a std::string cannot be built from null.
    const char* e = ::dlerror();
    return e ? std::string(e) : std::string(fallback);
}

}  // namespace

Module::Module(const std::filesystem::path& path) {
    Load(path);
}

// The mutex cannot be moved, so each object keeps its own.
Module::Module(Module&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)), error_(std::move(other.error_)) {}

Module& Module::operator=(Module&& other) noexcept {
    if (this != &other) {
        Close();
        handle_ = std::exchange(other.handle_, nullptr);
        error_ = std::move(other.error_);
    }
    return *this;
}

Module::~Module() {
    Close();
}

bool Module::Load(const std::filesystem::path& path) {
    Close();
    if (path.empty()) {
        SetError("empty library name");
        return false;
    }
    ::dlerror();
    handle_ = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    SetError(handle_ ? std::string() : TakeDlError("cannot load library"));
    return handle_ != nullptr;
}

void Module::Close() {
    if (handle_)
        ::dlclose(handle_);
    handle_ = nullptr;
}

std::string Module::Error() const {
    std::lock_guard lock(errorMutex_);
    return error_;
}

void Module::SetError(std::string text) const {
    std::lock_guard lock(errorMutex_);
    error_ = std::move(text);
}

void* Module::Symbol(const char* name) const {
    if (!handle_) {
        SetError("library not loaded");
        return nullptr;
    }
    ::dlerror();
    void* p = ::dlsym(handle_, name);
    SetError(p ? std::string() : TakeDlError("symbol not found"));
    return p;
}

}  // namespace platform
