#include "platform/module.h"

#include <dlfcn.h>

#include <utility>

namespace platform {
namespace {

std::string TakeDlError(const char* fallback) {
    const char* e = ::dlerror();
    return e ? std::string(e) : std::string(fallback);
}

}  // namespace

Module::Module(const std::filesystem::path& path) {
    Load(path);
}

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
    error_.clear();
    if (path.empty()) {
        error_ = "empty library name";
        return false;
    }
    ::dlerror();
    handle_ = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_)
        error_ = TakeDlError("cannot load library");
    return handle_ != nullptr;
}

void Module::Close() {
    if (handle_)
        ::dlclose(handle_);
    handle_ = nullptr;
}

void* Module::Symbol(const char* name) {
    if (!handle_) {
        error_ = "library not loaded";
        return nullptr;
    }
    ::dlerror();
    void* p = ::dlsym(handle_, name);
    if (!p) {
        error_ = TakeDlError("symbol not found");
    } else {
        error_.clear();
    }
    return p;
}

}  // namespace platform
