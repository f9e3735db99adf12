/*
 * Turns Chinese text into pinyin, using the table linked into the library and picking one reading
 * where a character has several. Convert walks the text: ReadingsOf looks a character up,
 * ChooseFromSettings tries the ini file, and Ask is reached only if the settings and the
 * always-first flag both leave the choice open. CharacterSettings writes the keys that
 * ChooseFromSettings reads, so key names and length limits must stay in step. The table index, the
 * asker and the dialog entry are shared by the whole process. The CCvtCode methods wrap Convert
 * and carry the always-first flag from call to call.
 */
#include "marc/pinyin.h"

#include "marc/cvtcode.h"
#include "marc/elements-p.h"

#include <dlfcn.h>

#include <algorithm>
#include <mutex>
#include <unordered_map>

#include "platform/codepage.h"
#include "platform/paths.h"
#include "platform/profile.h"

// The table text, linked in as it is committed (see pinyintable.S).
extern "C" const char ravelt_pinyin_begin[];
extern "C" const char ravelt_pinyin_end[];

namespace ravelt::pinyin {
namespace {

namespace cp = platform::codepage;

constexpr size_t kReadingUnits = 15;  // a single reading: 16 units with the NUL
constexpr size_t kListUnits = 511;    // a phrase list: 512 units
// Only this many leading units of a stored phrase are compared; the rest of a longer one is
// ignored.
constexpr size_t kPhraseUnits = 31;
constexpr char16_t kSeparator = u'\x11';

std::string_view TableText() {
    // The end label stands before the two closing NUL bytes, so the view leaves them out and every
    // scan must stop on its size.
    return {ravelt_pinyin_begin, static_cast<size_t>(ravelt_pinyin_end - ravelt_pinyin_begin)};
}

// Each line's two GBK bytes to where its readings start. Only line starts are
// indexed: the bytes of a character never match inside another line.
const std::unordered_map<uint16_t, size_t>& Index() {
    // Built by the first caller, with the language guarding the initialization, and only read
    // afterwards, so threads can share it without a lock.
    static const std::unordered_map<uint16_t, size_t> index = [] {
        std::unordered_map<uint16_t, size_t> m;
        const std::string_view t = TableText();
        size_t pos = 0;
        while (pos + 2 <= t.size()) {
            const uint16_t key = static_cast<uint16_t>((static_cast<unsigned char>(t[pos]) << 8) |
                                                       static_cast<unsigned char>(t[pos + 1]));
            // If a character has several lines, emplace keeps the first. A line at offset 100
            // starting with bytes D6 D0 is stored as 0xD6D0 -> 102.
            m.emplace(key, pos + 2);
            // Searching from pos, not from pos + 2, keeps an empty line from swallowing the line
            // after it.
            const size_t eol = t.find('\n', pos);
            if (eol == std::string_view::npos)
                break;
            pos = eol + 1;
        }
        return m;
    }();
    return index;
}

// Folds ASCII letters only; other characters must match exactly.
bool EqualsNoCase(std::u16string_view a, std::u16string_view b) {
    return cp::AsciiLower(std::u16string(a)) == cp::AsciiLower(std::u16string(b));
}

std::u16string Get(const std::filesystem::path& ini, std::u16string_view section,
                   std::u16string_view key, size_t units) {
    std::u16string v = platform::profile::GetString(ini, section, key, u"");
    // An overlong value is cut to the limit, not rejected. A missing key gives an empty string,
    // which callers take as "not set".
    if (v.size() > units)
        v.resize(units);
    return v;
}

char16_t AdjustCase(char16_t c, bool upper) {
    if (upper && c >= u'a' && c <= u'z')
        return static_cast<char16_t>(c - u'a' + u'A');
    if (!upper && c >= u'A' && c <= u'Z')
        return static_cast<char16_t>(c - u'A' + u'a');
    return c;
}

std::mutex& AskerMutex() {
    static std::mutex m;
    return m;
}

Asker& InstalledAsker() {
    static Asker asker;
    return asker;
}

// The reading dialog of the toolkit's Qt library, when it can be loaded.
using DialogEntry = int (*)(const Question*, Answer*);

DialogEntry DialogLibrary() {
    // The outcome is kept even when loading fails, so a missing dialog library is looked for once
    // per process and not for every character.
    static DialogEntry entry = []() -> DialogEntry {
        // ReadingsOf lies in this library, so its address leads to the file this code was loaded
        // from, and the dialog library is sought in the same directory.
        Dl_info info{};
        if (::dladdr(reinterpret_cast<const void*>(&ReadingsOf), &info) == 0 || !info.dli_fname)
            return nullptr;
        const auto path =
            std::filesystem::path(info.dli_fname).parent_path() / "libravelt_pinyin_dialog.so";
        // Kept for the life of the process, as a host keeps a loaded dialog.
        void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        // Nothing checks the signature behind the cast: the name and the DialogEntry type must
        // match RaveltAskReading, and both libraries must agree on the layout of Question and
        // Answer.
        return handle ? reinterpret_cast<DialogEntry>(::dlsym(handle, "RaveltAskReading"))
                      : nullptr;
    }();
    return entry;
}

std::optional<Answer> Ask(const Question& q) {
    // The asker is copied under the lock and called after its release. A question may stay open
    // for long, and an asker that calls SetAsker would otherwise deadlock.
    Asker asker;
    {
        std::lock_guard lock(AskerMutex());
        asker = InstalledAsker();
    }
    if (asker)
        return asker(q);
    if (DialogEntry entry = DialogLibrary()) {
        Answer a;
        // A return of 0 means nothing was asked and `a` holds no answer. It ends as nullopt, for
        // which Convert takes the first reading.
        if (entry(&q, &a) != 0)
            return a;
    }
    return std::nullopt;
}

}  // namespace

std::vector<std::u16string> ReadingsOf(char16_t character) {
    const std::string bytes = cp::ToGbk(std::u16string_view(&character, 1));
    // Table keys are two bytes, so a character that GBK encodes in any other length, such as an
    // ASCII letter, has no readings.
    if (bytes.size() != 2)
        return {};
    const uint16_t key = static_cast<uint16_t>((static_cast<unsigned char>(bytes[0]) << 8) |
                                               static_cast<unsigned char>(bytes[1]));
    const auto it = Index().find(key);
    if (it == Index().end())
        return {};
    const std::string_view t = TableText();
    size_t pos = it->second;
    // Blanks before the first reading; 128 in a row give none.
    size_t blanks = 0;
    while (pos < t.size() && t[pos] == ' ' && blanks < 128)
        ++pos, ++blanks;
    if (blanks >= 128)
        return {};
    std::vector<std::string> readings;
    std::string current;
    size_t taken = 0;
    // Reads at most 100 bytes of the line, separators included. A reading that crosses this limit
    // is kept as far as it was read.
    for (; pos < t.size() && taken < 100; ++pos, ++taken) {
        const char c = t[pos];
        if (c == '\r' || c == '\n' || c == '\0')
            break;
        if (c == ';' || c == ' ') {
            // Runs of separators add no empty reading, which is what makes r[0] below valid.
            // "Zhong; chong" gives "zhong" and "chong".
            if (!current.empty())
                readings.push_back(std::move(current));
            current.clear();
            continue;
        }
        current += c;
    }
    if (!current.empty())
        readings.push_back(std::move(current));
    std::vector<std::u16string> out;
    for (std::string& r : readings) {
        if (r[0] >= 'A' && r[0] <= 'Z')
            r[0] = static_cast<char>(r[0] - 'A' + 'a');
        out.push_back(cp::FromGbk(r));
    }
    return out;
}

void SetAsker(Asker asker) {
    std::lock_guard lock(AskerMutex());
    // A question already being asked runs on its own copy, so the change takes effect from the
    // next question.
    InstalledAsker() = std::move(asker);
}

bool IsSurnamePosition(std::u16string_view text, size_t position, std::u16string_view subfieldId) {
    if (EqualsNoCase(subfieldId, u"701$a") || EqualsNoCase(subfieldId, u"702$a") ||
        EqualsNoCase(subfieldId, u"surname")) {
        return position == 0;
    }
    if (EqualsNoCase(subfieldId, u"200$f") || EqualsNoCase(subfieldId, u"200$g")) {
        // In these subfields a name may also start after a comma or a closing bracket, with or
        // without one blank. In "AB, CD" position 4 counts because the two units before it are ",
        // ". The position must not exceed the text's length.
        if (position == 0)
            return true;
        const char16_t before = text[position - 1];
        if (before == u',' || before == u']' || before == u'，' || before == u'］')
            return true;
        if (position >= 2) {
            const std::u16string_view two = text.substr(position - 2, 2);
            return two == u", " || two == u"] ";
        }
    }
    return false;
}

bool PhraseMatches(std::u16string_view list, std::u16string_view text, size_t position) {
    if (position >= text.size())
        return false;
    const char16_t character = text[position];
    size_t start = 0;
    // Only text that ends in ";" is tried, so an unfinished last entry, such as one cut off by the
    // length limit in Get, is ignored.
    for (size_t semi = list.find(u';'); semi != std::u16string_view::npos;
         start = semi + 1, semi = list.find(u';', start)) {
        std::u16string_view phrase = list.substr(start, semi - start);
        if (phrase.size() > kPhraseUnits)
            phrase = phrase.substr(0, kPhraseUnits);
        // The phrase is laid over the text so that its first occurrence of the character falls on
        // `position`. With phrase "BC", text "ABCD" and position 2, k is 1 and the comparison
        // starts at 1. If k exceeds the position, the phrase would start before the text.
        const size_t k = phrase.find(character);
        if (k == std::u16string_view::npos || k > position)
            continue;
        if (text.substr(position - k, phrase.size()) == phrase)
            return true;
    }
    return false;
}

// The first source that decides wins: surname reading, subfield reading, phrases in table order,
// then the default.
std::optional<std::u16string> ChooseFromSettings(const Question& q) {
    const std::u16string& ch = q.character;
    if (q.surnamePosition) {
        if (std::u16string s = Get(q.ini, ch, u"Surname", kReadingUnits); !s.empty())
            return s;
    }
    const std::u16string def = Get(q.ini, ch, u"!", kReadingUnits);
    if (!q.subfieldId.empty()) {
        if (std::u16string s = Get(q.ini, ch, q.subfieldId, kReadingUnits); !s.empty())
            return s;
    }
    bool otherHasPhrases = false;
    for (const std::u16string& reading : q.readings) {
        // The default's own phrases are not consulted; it can only win below, once no other
        // reading's phrase has matched.
        if (EqualsNoCase(reading, def))
            continue;
        const std::u16string list = Get(q.ini, ch, reading, kListUnits);
        if (list.empty())
            continue;
        if (PhraseMatches(list, q.text, q.position))
            return reading;
        otherHasPhrases = true;
    }
    // A default decides only if some other reading has phrases and none of them matched. With a
    // default alone the result is nullopt, and Convert goes on to the always-first flag or the
    // question.
    if (!def.empty() && otherHasPhrases)
        return def;
    return std::nullopt;
}

std::optional<std::u16string> Convert(long caseMode, std::u16string_view text,
                                      std::u16string_view subfieldId,
                                      const std::filesystem::path& ini, bool& alwaysFirst) {
    std::u16string out;
    bool afterSyllable = false;
    bool afterMark = false;
    bool firstSyllable = true;
    for (size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        if (c >= 0x0001 && c <= 0x00FE) {
            if (c == u',' || c == u';' || c == u'.' || c == u':' || c == u'/') {
                out += c;
                afterMark = true;
            } else {
                // Sets Latin text off from the syllable before it. Punctuation from the list above
                // follows a syllable directly, and a separator already in the text is not doubled.
                if (afterSyllable && c != kSeparator)
                    out += kSeparator;
                out += c;
                afterMark = false;
            }
            afterSyllable = false;
            continue;
        }
        std::vector<std::u16string> readings = ReadingsOf(c);
        if (readings.empty()) {
            out += c;
            // A character without readings is copied and treated like punctuation, so the next
            // syllable joins it without a separator.
            afterMark = true;
            afterSyllable = false;
            continue;
        }
        // Two characters read "zhong" and "guo" give "zhong", U+0011, "guo". Nothing is added at
        // the start, after punctuation or after an existing separator.
        if (!out.empty() && out.back() != kSeparator && !afterMark && (afterSyllable || i != 0))
            out += kSeparator;
        afterSyllable = true;
        afterMark = false;

        std::u16string reading;
        if (readings.size() == 1) {
            reading = readings.front();
        } else {
            Question q{std::u16string(1, c),
                       readings,
                       std::u16string(text),
                       i,
                       std::u16string(subfieldId),
                       IsSurnamePosition(text, i, subfieldId),
                       ini};
            if (std::optional<std::u16string> chosen = ChooseFromSettings(q)) {
                reading = *chosen;
            } else if (alwaysFirst) {
                reading = readings.front();
            } else {
                std::optional<Answer> a = Ask(q);
                if (!a) {
                    reading = readings.front();  // nobody to ask
                } else if (a->verdict == Verdict::kStop) {
                    // Stop drops the text converted so far, unlike Cancel, which leaves out only
                    // this character.
                    return std::nullopt;
                } else if (a->verdict == Verdict::kCancel) {
                    continue;
                } else {
                    if (a->alwaysFirst)
                        alwaysFirst = true;
                    reading = a->reading;
                }
            }
        }
        // An answer may carry an empty reading, and reading[0] below needs at least one unit.
        if (reading.empty())
            continue;
        // Mode 0 capitalizes the first syllable of the text, mode 1 every syllable, and other
        // values none: "Zhong guo", "Zhong Guo", "zhong guo", with U+0011 in place of the blank.
        // Only the first letter is touched.
        const bool upper = firstSyllable ? (caseMode == 0 || caseMode == 1) : caseMode == 1;
        reading[0] = AdjustCase(reading[0], upper);
        firstSyllable = false;
        out += reading;
    }
    return out;
}

std::filesystem::path DefaultIni() {
    return platform::paths::ExeDir() / "pinyin.ini";
}

CharacterSettings::CharacterSettings(std::filesystem::path ini, std::u16string character)
    : ini_(std::move(ini)), character_(std::move(character)) {}

std::u16string CharacterSettings::Prior() const {
    return Get(ini_, character_, u"prior", kReadingUnits);
}

std::u16string CharacterSettings::Default() const {
    return Get(ini_, character_, u"!", kReadingUnits);
}

std::u16string CharacterSettings::PhraseList(std::u16string_view reading) const {
    if (reading.empty())
        return {};
    return Get(ini_, character_, reading, kListUnits);
}

std::u16string CharacterSettings::SaveChoice(std::u16string_view reading, bool holdForSubfield,
                                             std::u16string_view subfieldId,
                                             bool makeDefault) const {
    if (reading.size() > kReadingUnits)
        reading = reading.substr(0, kReadingUnits);
    if (reading.empty())
        return u"请选择正确的读音，或者按取消不给该字加拼音";
    namespace profile = platform::profile;
    profile::WriteString(ini_, character_, u"prior", reading);
    if (holdForSubfield && !subfieldId.empty())
        profile::WriteString(ini_, character_, subfieldId, reading);
    if (makeDefault)
        profile::WriteString(ini_, character_, u"!", reading);
    else if (EqualsNoCase(reading, Default()))
        profile::WriteString(ini_, character_, u"!", u"");
    return {};
}

std::u16string CharacterSettings::SavePhrase(std::u16string_view reading,
                                             std::u16string_view phrase) const {
    if (reading.empty())
        return u"请选择正确的读音，再进行保存";
    if (phrase.empty())
        return u"请输入对应该读音的短语，再进行保存";
    if (phrase.find(u';') != std::u16string_view::npos)
        return u"分号被用做格式符号，所以指定的短语中不能包含分号";
    const std::u16string entry = std::u16string(phrase) + u";";
    const std::u16string list = PhraseList(reading);
    // Together with the phrase length this keeps the list below the 511 units that PhraseList
    // reads back. A list read back cut would lose its tail when rewritten.
    if (list.size() > 256)
        return u"该多音字指定读音的配置内容太多，无法再追加新内容";
    for (size_t at = list.find(entry); at != std::u16string::npos; at = list.find(entry, at + 1)) {
        // A hit counts only at the start of an entry: "BC;" is found inside "ABC;" at 1, but the
        // unit before it is "A", so "BC" is still a new phrase.
        if (at == 0 || list[at - 1] == u';')
            return u"该短语的读音已经在配置中定义";
    }
    if (!platform::profile::WriteString(ini_, character_, reading, list + entry))
        return u"无法写入配置文件：" + cp::FromUtf8(ini_.string());
    return u"汉字 <" + character_ + u"> 在短语 <" + entry + u" >中读音为 <" +
           std::u16string(reading) + u"> 配置完毕";
}

std::u16string CharacterSettings::SaveSurname(std::u16string_view reading) const {
    if (reading.empty())
        return u"请选择正确的读音，再进行保存";
    platform::profile::WriteString(ini_, character_, u"Surname", reading);
    return {};
}

std::u16string Context(std::u16string_view text, size_t position, bool marked) {
    if (position >= text.size())
        return {};
    // Avoids wrapping below zero near the start. In "ABCDEFGH" position 4 gives "BCD<E>FGH" when
    // marked.
    const size_t from = position >= 3 ? position - 3 : 0;
    std::u16string out(text.substr(from, position - from));
    if (marked)
        out += u'<';
    out += text[position];
    if (marked)
        out += u'>';
    out += text.substr(position + 1, 3);
    return out;
}

}  // namespace ravelt::pinyin

namespace ravelt {

std::optional<std::u16string> CCvtCode::Gbk2Pinyin(long caseMode, std::u16string_view text,
                                                   std::u16string_view subfieldId) {
    if (!pinyin_)
        return std::u16string();
    bool first = alwaysFirst != 0;
    std::optional<std::u16string> out =
        pinyin::Convert(caseMode, text, subfieldId, pinyin::DefaultIni(), first);
    // The flag is only ever raised here, even if the user then stopped, so it lasts for later
    // calls on this object.
    if (first)
        alwaysFirst = 1;
    return out;
}

long CCvtCode::Gbk2Pinyin(long caseMode, const char16_t* text, const char16_t* subfieldId,
                          char16_t* out, size_t outUnits) {
    if (!pinyin_ || out == nullptr || outUnits == 0)
        return 0;
    std::optional<std::u16string> result =
        Gbk2Pinyin(caseMode, detail::View(text), detail::View(subfieldId));
    // Stop gives -1 and leaves `out` untouched; 0 stands for an empty result as well as for one
    // that could not be delivered.
    if (!result)
        return -1;
    // The closing NUL needs a unit too: a result of 9 units takes a buffer of 10. A smaller one
    // gets an empty string, not a cut result.
    if (result->size() + 1 > outUnits) {
        out[0] = u'\0';
        return 0;
    }
    std::copy(result->begin(), result->end(), out);
    out[result->size()] = u'\0';
    return static_cast<long>(result->size());
}

}  // namespace ravelt
