/*
 * Builds two table files into read-only data and turns each into a pair of hash maps between codes
 * and characters. The assembler block puts labels around the file bytes, CodesText and LatinText
 * view what lies between them, and Load parses those views. Codes and Latin keep the result in
 * function statics, which C++ initialises once even under concurrent calls, so Find loads just the
 * table it is asked for.
 */
#include "marc/tables/tables-p.h"

#include "platform/codepage.h"
#include "platform/lines.h"

// The committed table files are linked in as they are; OBJECT_DEPENDS in the
// build makes this file recompile when they change.
#define RAVELT_STR2(x) #x
// The second step expands the argument before it is quoted; with one step .incbin would get the
// macro's name instead of the path.
#define RAVELT_STR(x) RAVELT_STR2(x)
asm(".section .rodata\n"
    ".balign 16\n"
    ".hidden ravelt_codes_begin\n.hidden ravelt_codes_end\n"
    ".hidden ravelt_latin_begin\n.hidden ravelt_latin_end\n"
    "ravelt_codes_begin:\n"
    ".incbin \"" RAVELT_STR(RAVELT_CODES_TABLE) "\"\n"
    "ravelt_codes_end:\n"
    "ravelt_latin_begin:\n"
    ".incbin \"" RAVELT_STR(RAVELT_LATIN_TABLE) "\"\n"
    "ravelt_latin_end:\n"
    ".previous\n");

// Declared as arrays, so the name stands for the label's address, and extern "C" so that it
// matches the assembler label.
extern "C" const char ravelt_codes_begin[];
extern "C" const char ravelt_codes_end[];
extern "C" const char ravelt_latin_begin[];
extern "C" const char ravelt_latin_end[];

namespace ravelt::tables {

namespace {

int HexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// Lines of "<hex> <hex>"; a line of another shape is skipped.
Table Load(Table::Kind kind, std::string_view text) {
    Table t{kind, {}, {}};
    for (const std::string_view line : platform::SplitLines(text)) {
        size_t space = line.find(' ');
        // For "213021 4E00" the space is at 6 and 11 - 6 - 1 = 4, so the line passes and yields
        // 0x213021 and 0x4E00.
        if (space == std::string_view::npos || space == 0 || line.size() - space - 1 != 4)
            continue;
        uint32_t code = 0, uni = 0;
        bool ok = true;
        for (char c : line.substr(0, space)) {
            int d = HexDigit(c);
            ok = ok && d >= 0;
            // A bad digit adds -1 and spoils the number, but ok is then false and the line is
            // dropped.
            code = code * 16 + static_cast<uint32_t>(d);
        }
        for (char c : line.substr(space + 1)) {
            int d = HexDigit(c);
            ok = ok && d >= 0;
            uni = uni * 16 + static_cast<uint32_t>(d);
        }
        if (!ok)
            continue;
        t.toUnicode.emplace(code, static_cast<char16_t>(uni));
        t.fromUnicode.emplace(static_cast<char16_t>(uni), code);  // the first row wins
    }
    return t;
}

}  // namespace

std::string_view CodesText() {
    return {ravelt_codes_begin, static_cast<size_t>(ravelt_codes_end - ravelt_codes_begin)};
}

std::string_view LatinText() {
    return {ravelt_latin_begin, static_cast<size_t>(ravelt_latin_end - ravelt_latin_begin)};
}

const Table& Codes() {
    static const Table t = Load(Table::Kind::Codes, CodesText());
    return t;
}

const Table& Latin() {
    static const Table t = Load(Table::Kind::Latin, LatinText());
    return t;
}

const Table* Find(std::u16string_view name) {
    if (platform::codepage::EqualsNoCase(name, u"Codes"))
        return &Codes();
    if (platform::codepage::EqualsNoCase(name, u"Latin"))
        return &Latin();
    return nullptr;
}

}  // namespace ravelt::tables
