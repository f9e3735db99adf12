// Pinyin of Chinese text: the readings of the pinyin table, the choice among
// several readings from pinyin.ini (surname, subfield, phrases, default), and
// the question to the user when nothing decides.
//
// pinyin.ini has one section per character (the section name is the character
// itself) with the keys "prior" (the reading last chosen in the dialog),
// "Surname", "!" (the default reading), a subfield id such as "200$a" (the
// reading for text from that subfield) and, under a reading's own name, that
// reading's phrases, each followed by ";".
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "marc/export.h"

namespace ravelt::pinyin {

/// The readings of a character in table order, first letters in lower case;
/// empty when the table does not hold it.
RAVELT_API std::vector<std::u16string> ReadingsOf(char16_t character);

/// One question to the user: which reading a character takes here.
struct Question {
    std::u16string character;
    std::vector<std::u16string> readings;
    std::u16string text;  ///< the whole text
    size_t position = 0;  ///< of the character in `text`
    std::u16string subfieldId;
    bool surnamePosition = false;
    std::filesystem::path ini;
};

enum class Verdict { kOk, kCancel, kStop };

struct Answer {
    Verdict verdict = Verdict::kCancel;
    std::u16string reading;    ///< with kOk
    bool alwaysFirst = false;  ///< "take the first reading whenever the settings do not decide"
};

/// Asks the user. Returns nullopt when it cannot ask (no window system):
/// the first reading is then taken.
using Asker = std::function<std::optional<Answer>(const Question&)>;

/// \brief Replaces the process's asker (tests, or a host with its own dialog);
/// an empty one restores the default: the reading dialog of the toolkit's Qt
/// library, loaded on first need beside this library, when the host runs a Qt
/// application on the calling thread.
RAVELT_API void SetAsker(Asker asker);

/// \brief True when the subfield id makes `position` a surname position.
RAVELT_API bool IsSurnamePosition(std::u16string_view text, size_t position,
                                  std::u16string_view subfieldId);

/// \brief True when one of the phrases of `list` (each ended by ";") matches
/// `text` at `position`.
RAVELT_API bool PhraseMatches(std::u16string_view list, std::u16string_view text, size_t position);

/// \brief The reading the settings give for the question, without asking.
RAVELT_API std::optional<std::u16string> ChooseFromSettings(const Question& q);

/// \brief Converts `text`. nullopt when the user chose Stop. `alwaysFirst`
/// is read and may be set by an answer.
RAVELT_API std::optional<std::u16string> Convert(long caseMode, std::u16string_view text,
                                                 std::u16string_view subfieldId,
                                                 const std::filesystem::path& ini,
                                                 bool& alwaysFirst);

/// \brief pinyin.ini of the host program: beside its executable.
RAVELT_API std::filesystem::path DefaultIni();

/// The settings of one character as the reading dialog reads and writes them.
class RAVELT_API CharacterSettings {
public:
    CharacterSettings(std::filesystem::path ini, std::u16string character);

    std::u16string Prior() const;
    std::u16string Default() const;
    std::u16string PhraseList(std::u16string_view reading) const;

    /// \brief OK with `reading`: stores "prior", the subfield's reading when
    /// `holdForSubfield`, and "!" when `makeDefault` (or clears a "!" equal to
    /// the reading when not). The message to show when the reading is empty
    /// (nothing stored then); empty otherwise.
    std::u16string SaveChoice(std::u16string_view reading, bool holdForSubfield,
                              std::u16string_view subfieldId, bool makeDefault) const;
    /// \brief Stores `phrase` for `reading`; the message to show.
    std::u16string SavePhrase(std::u16string_view reading, std::u16string_view phrase) const;
    /// \brief Stores the surname reading; the message to show, empty on success.
    std::u16string SaveSurname(std::u16string_view reading) const;

private:
    std::filesystem::path ini_;
    std::u16string character_;
};

/// \brief The context shown in the dialog: up to three characters before the
/// character, the character (between "<" and ">" when `marked`), up to three after.
RAVELT_API std::u16string Context(std::u16string_view text, size_t position, bool marked);

}  // namespace ravelt::pinyin
