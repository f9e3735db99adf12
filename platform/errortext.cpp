#include "platform/errortext.h"

#include <locale.h>
#include <netdb.h>
#include <string.h>

#include <cstdint>

#include "platform/fsutil.h"

namespace platform::errortext {
namespace {

// libc.mo is a few hundred kilobytes; anything far larger is not a catalogue.
constexpr size_t kMaxCatalogue = 16u << 20;

constexpr uint32_t kMagic = 0x950412de;
constexpr uint32_t kMagicSwapped = 0xde120495;

uint32_t Swap(uint32_t v) {
    return (v >> 24) | ((v >> 8) & 0xff00) | ((v << 8) & 0xff0000) | (v << 24);
}

// The 32-bit word at `offset`, in the file's byte order; none past the end.
std::optional<uint32_t> Word(std::string_view bytes, size_t offset, bool swapped) {
    if (offset > bytes.size() || bytes.size() - offset < 4)
        return std::nullopt;
    uint32_t v = 0;
    ::memcpy(&v, bytes.data() + offset, 4);
    return swapped ? Swap(v) : v;
}

// String `index` of the table at `table`: its length and offset, the string
// itself up to its first NUL (a plural message holds its forms after it).
std::optional<std::string_view> TableString(std::string_view bytes, size_t table, uint32_t index,
                                            bool swapped) {
    const size_t entry = table + size_t{index} * 8;
    const auto length = Word(bytes, entry, swapped);
    const auto offset = Word(bytes, entry + 4, swapped);
    if (!length || !offset || *offset > bytes.size() || bytes.size() - *offset <= *length)
        return std::nullopt;  // the string and its closing NUL must be inside
    const std::string_view s = bytes.substr(*offset, *length);
    return s.substr(0, s.find('\0'));
}

const Catalogue& LibcCatalogue() {
    static const Catalogue catalogue = Catalogue::Load(std::string(kLibcCatalogue));
    return catalogue;
}

// The C locale, for texts that the C library translates by the thread's locale.
class CLocale {
public:
    CLocale() : locale_(::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr))) {}
    ~CLocale() {
        if (locale_)
            ::freelocale(locale_);
    }
    CLocale(const CLocale&) = delete;
    CLocale& operator=(const CLocale&) = delete;
    locale_t get() const { return locale_; }

private:
    locale_t locale_;
};

}  // namespace

Catalogue Catalogue::Load(const std::filesystem::path& file) {
    const auto bytes = platform::fsutil::ReadFile(file, kMaxCatalogue);
    return bytes ? Parse(*bytes) : Catalogue();
}

Catalogue Catalogue::Parse(std::string_view bytes) {
    Catalogue out;
    const auto magic = Word(bytes, 0, false);
    if (!magic || (*magic != kMagic && *magic != kMagicSwapped))
        return out;
    const bool swapped = *magic == kMagicSwapped;
    const auto revision = Word(bytes, 4, swapped);
    const auto count = Word(bytes, 8, swapped);
    const auto ids = Word(bytes, 12, swapped);
    const auto translations = Word(bytes, 16, swapped);
    if (!revision || (*revision >> 16) > 1 || !count || !ids || !translations ||
        *count > bytes.size() / 8)
        return out;
    // Every string of a catalogue stands in its file once: strings that
    // overlap could make a small file a huge catalogue.
    size_t held = 0;
    for (uint32_t i = 0; i < *count; ++i) {
        const auto id = TableString(bytes, *ids, i, swapped);
        const auto text = TableString(bytes, *translations, i, swapped);
        if (!id || !text)
            return Catalogue();  // a table that leaves the file: not a catalogue
        held += id->size() + text->size();
        if (held > bytes.size())
            return Catalogue();
        if (!id->empty() && !text->empty())
            out.texts_.emplace(*id, *text);
    }
    return out;
}

std::optional<std::string> Catalogue::Find(std::string_view id) const {
    const auto it = texts_.find(std::string(id));
    if (it == texts_.end())
        return std::nullopt;
    return it->second;
}

std::string SystemText(int errnoValue) {
    const char* text = ::strerrordesc_np(errnoValue);
    return text ? text : "Unknown error " + std::to_string(errnoValue);
}

std::string ResolverSystemText(int eaiCode) {
    static const CLocale c;
    if (!c.get())
        return ::gai_strerror(eaiCode);
    // The thread reads the C library's texts in the C locale for a moment.
    const locale_t before = ::uselocale(c.get());
    std::string text = ::gai_strerror(eaiCode);
    ::uselocale(before);
    return text;
}

std::string UserTextOf(std::string_view systemText) {
    if (auto chinese = LibcCatalogue().Find(systemText))
        return *chinese;
    return std::string(systemText);
}

std::string UserText(int errnoValue) {
    return UserTextOf(SystemText(errnoValue));
}

std::string UserText(const std::error_code& ec) {
    if (ec.category() == std::generic_category() || ec.category() == std::system_category())
        return UserText(ec.value());
    return ec.message();
}

std::string ResolverUserText(int eaiCode) {
    return UserTextOf(ResolverSystemText(eaiCode));
}

}  // namespace platform::errortext
