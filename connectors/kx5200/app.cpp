// The library's process-wide state and its export: the server user read
// from Kelvane.ini once, and one check object whose session lives until the
// library is unloaded.
#include <sys/stat.h>

#include <cstdio>
#include <exception>
#include <mutex>
#include <optional>
#include <string>

#include "connectors/kx5200/check.h"
#include "connectors/kx5200/ikx5200.h"
#include "platform/codepage.h"
#include "platform/paths.h"
#include "platform/profile.h"
#include "platform/protect.h"

namespace kx5200 {
namespace {

namespace cp = platform::codepage;

constexpr size_t kMaxQueryBytes = 2047;
constexpr size_t kResultUnits = 128;
constexpr size_t kMaxProfileValue = 255;

std::string ReadDefault(const std::filesystem::path& ini, std::u16string_view key,
                        std::u16string_view fallback) {
    std::u16string value = platform::profile::GetString(ini, u"Default", key, u"");
    if (value.size() > kMaxProfileValue)
        value.resize(kMaxProfileValue);
    if (value.empty())
        value = fallback;
    return cp::ToGbk(value);
}

// [Default] pass: stored protected for the user (as the settings documents
// store passwords), or, as older files hold it, in clear. A file that holds a
// password should be readable by its owner only; say so when it is not.
std::string ReadPassword(const std::filesystem::path& ini) {
    std::u16string stored = platform::profile::GetString(ini, u"Default", u"pass", u"");
    if (stored.empty())
        return {};
    struct stat st {};
    if (::stat(ini.c_str(), &st) == 0 && (st.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        std::fprintf(stderr,
                     "IKx5200: %s holds a password and can be read by others; "
                     "make it readable by its owner only (chmod 600)\n",
                     ini.c_str());
    }
    std::u16string password = platform::protect::Unprotect(cp::ToUtf8(stored));
    if (password.size() > kMaxProfileValue)
        password.resize(kMaxProfileValue);
    return cp::ToGbk(password);
}

class Kx5200App {
public:
    Kx5200App() : check_(Settings()) {}

    int CheckDuplicate(std::string& result, std::string_view query) {
        std::lock_guard lock(mutex_);
        return check_.Check(result, query);
    }

private:
    static CheckSettings Settings() {
        // Kelvane.ini lies beside the connector libraries.
        std::filesystem::path dir =
            platform::paths::ModuleDirOf(reinterpret_cast<const void*>(&::CheckDuplicate));
        if (dir.empty())
            dir = platform::paths::ExeDir();
        const std::filesystem::path kelvaneIni = dir / "Kelvane.ini";
        CheckSettings settings;
        settings.serverIni = platform::paths::SystemDir() / "kx5200.ini";
        settings.user = ReadDefault(kelvaneIni, u"user", u"public");
        settings.password = ReadPassword(kelvaneIni);
        return settings;
    }

    std::mutex mutex_;
    CKx5200Check check_;
};

Kx5200App& App() {
    static Kx5200App app;
    return app;
}

void WriteResult(char16_t* out, std::string_view result8) {
    std::u16string text = cp::FromGbk(result8);
    if (text.size() > kResultUnits - 1)
        text.resize(kResultUnits - 1);
    std::char_traits<char16_t>::copy(out, text.data(), text.size());
    out[text.size()] = u'\0';
}

}  // namespace
}  // namespace kx5200

extern "C" int CheckDuplicate(char16_t* result, const char16_t* query) {
    if (!result)
        return -1;
    try {
        std::string answer = "fail";
        int rc = -1;
        if (query) {
            const std::string query8 = kx5200::cp::ToGbk(std::u16string_view(query));
            if (query8.size() <= kx5200::kMaxQueryBytes) {
                rc = kx5200::App().CheckDuplicate(answer, query8) < 0 ? -1 : 0;
            }
        }
        if (rc < 0)
            answer = "fail";
        kx5200::WriteResult(result, answer);
        return rc;
    } catch (...) {
        std::char_traits<char16_t>::copy(result, u"fail", 5);
        return -1;
    }
}
