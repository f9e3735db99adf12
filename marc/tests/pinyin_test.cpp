// Pinyin of Chinese text: the table's readings, the choice from pinyin.ini,
// the question to the user, and the settings the reading dialog stores.
#include "marc/pinyin.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "marc/cvtcode.h"
#include "platform/fsutil.h"
#include "platform/profile.h"
#include "platform/tests/temp_dir.h"

namespace ravelt::pinyin {
namespace {

namespace fs = std::filesystem;

class TempIni {
public:
    explicit TempIni(const std::string& content = {}) {
        if (!content.empty())
            std::ofstream(path(), std::ios::binary) << content;
    }
    fs::path path() const { return dir_ / "pinyin.ini"; }
    std::string Bytes() const { return platform::fsutil::ReadFile(path(), 1 << 20).value_or(""); }

private:
    platform::testing::TempDir dir_;
};

// Answers questions as told and records them.
class Answers {
public:
    explicit Answers(std::vector<Answer> answers) : answers_(std::move(answers)) {
        SetAsker([this](const Question& q) -> std::optional<Answer> {
            asked.push_back(q);
            if (answers_.empty())
                return std::nullopt;
            Answer a = answers_.front();
            answers_.erase(answers_.begin());
            return a;
        });
    }
    ~Answers() { SetAsker({}); }
    std::vector<Question> asked;

private:
    std::vector<Answer> answers_;
};

// Expected output with "|" for the syllable separator U+0011.
std::u16string Sep(std::u16string text) {
    for (char16_t& c : text)
        if (c == u'|')
            c = u'\x11';
    return text;
}

Answer Ok(std::u16string reading, bool alwaysFirst = false) {
    return {Verdict::kOk, std::move(reading), alwaysFirst};
}

TEST(PinyinTable, TellingRowsAndEveryCharacterOfTheBlock) {
    EXPECT_EQ(ReadingsOf(u'丂'), (std::vector<std::u16string>{u"kao", u"yu"}));
    EXPECT_EQ(ReadingsOf(u'长'), (std::vector<std::u16string>{u"chang", u"zhang"}));
    EXPECT_EQ(ReadingsOf(u'单'), (std::vector<std::u16string>{u"dan", u"shan", u"chan"}));
    EXPECT_EQ(ReadingsOf(u'吕'), (std::vector<std::u16string>{u"lv", u"lu^", u"lü"}));
    EXPECT_EQ(ReadingsOf(u'蔞').size(), 6u);
    EXPECT_EQ(ReadingsOf(u'龥'), std::vector<std::u16string>{u"yue"});
    EXPECT_TRUE(ReadingsOf(u'。').empty());
    EXPECT_TRUE(ReadingsOf(u'A').empty());
    int held = 0;
    for (char16_t c = 0x4E00; c <= 0x9FA5; ++c)
        held += ReadingsOf(c).empty() ? 0 : 1;
    EXPECT_EQ(held, 20900);  // 桛 and 烪 have no reading in use
}

// The first reading is the one a reader of simplified Chinese meets in titles
// and names: the conversion writes it when nothing decides and nobody is asked.
TEST(PinyinTable, FirstReadingsAreThoseOfTitlesAndNames) {
    const std::pair<std::u16string, std::u16string> titles[] = {
        {u"鲁迅著", u"Lu|xun|zhu"},
        {u"地图", u"Di|tu"},
        {u"相似", u"Xiang|si"},
        {u"开拓", u"Kai|tuo"},
        {u"長城", u"Chang|cheng"},
        {u"我的朋友", u"Wo|de|peng|you"},  // a particle that is nearly always one
    };
    Answers none({});
    for (const auto& [text, expected] : titles) {
        TempIni ini;
        bool first = false;
        EXPECT_EQ(Convert(0, text, u"", ini.path(), first), Sep(expected))
            << std::string(text.begin(), text.end());
    }
    // Every reading the mainland dictionaries give stays, after the first.
    struct Row {
        char16_t character;
        std::vector<std::u16string> readings;
    };
    const Row rows[] = {
        {u'著', {u"zhu", u"zhuo", u"zhe", u"zhao"}},
        {u'地', {u"di", u"de"}},
        {u'似', {u"si", u"shi"}},
        {u'拓', {u"tuo", u"ta"}},
        {u'長', {u"chang", u"zhang"}},
        {u'俟', {u"si", u"qi"}},
        // Readings used only in Taiwan are left out.
        {u'堤', {u"di"}},
        {u'剖', {u"pou"}},
        {u'隄', {u"di"}},
        {u'叚', {u"xia"}},
        {u'蹣', {u"pan"}},
        // Old units read as the compounds they stand for.
        {u'兙', {u"shike"}},
        {u'兛', {u"qianke"}},
        {u'瓩', {u"qianwa"}},
        {u'粁', {u"qianmi"}},
    };
    for (const Row& r : rows)
        EXPECT_EQ(ReadingsOf(r.character), r.readings) << static_cast<int>(r.character);
}

// The committed table is what its generator writes from the Unihan database.
TEST(PinyinTable, IsTheGeneratorsOutput) {
    const fs::path source(OSTREL_SOURCE_DIR);
    platform::testing::TempDir dir;
    const fs::path written = dir.path() / "pinyin.txt";
    const std::string command = "python3 '" + (source / "tools/gen_pinyin_table.py").string() +
                                "' > '" + written.string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    const std::string table =
        platform::fsutil::ReadFile(source / "resources/tables/pinyin.txt", 1 << 22).value_or("");
    EXPECT_FALSE(table.empty());
    EXPECT_TRUE(platform::fsutil::ReadFile(written, 1 << 22).value_or("") == table)
        << "run tools/gen_pinyin_table.py > resources/tables/pinyin.txt";
}

TEST(Pinyin, ConversionRulesWithoutQuestions) {
    struct Case {
        long caseMode;
        std::u16string text;
        std::u16string subfield;
        std::string ini;
        std::u16string expected;
    };
    const std::vector<Case> cases = {
        {0, u"中国", u"", "", u"Zhong|guo"},
        {1, u"中国", u"", "", u"Zhong|Guo"},
        {2, u"中国", u"", "", u"zhong|guo"},
        {0, u"中a国", u"", "", u"Zhong|a|guo"},  // Latin letters are set apart
        {0, u"中,国", u"", "", u"Zhong,guo"},    // a mark needs no separator
        {0, u"中。国", u"", "", u"Zhong。guo"},  // no reading: copied as a mark
        {0, u"a中", u"", "", u"a|Zhong"},
        {0, u"长", u"200$a", "[长]\n200$a=zhang\n", u"Zhang"},  // the subfield's reading
        // A surname beats the default and a matching phrase.
        {0, u"单于", u"701$a", "[单]\nSurname=shan\n!=dan\nchan=单于;\n", u"Shan|yu"},
        // Not at a surname position: the phrase decides.
        {0, u"于单于", u"701$a", "[单]\nSurname=shan\n!=dan\nchan=单于;\n", u"Yu|chan|yu"},
        {0, u"银行", u"", "[行]\n!=xing\nhang=银行;\n", u"Yin|hang"},
        {0, u"行走", u"", "[行]\n!=xing\nhang=银行;\n", u"Xing|zou"},  // default over phrases
        {0, u"乐", u"200$f", "[乐]\nSurname=yue\n", u"Yue"},
        {0, u"王，乐", u"200$f", "[乐]\nSurname=yue\n", u"Wang，yue"},
    };
    Answers none({});
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text.begin(), c.text.end()));
        TempIni ini(c.ini);
        bool first = false;
        std::optional<std::u16string> out =
            Convert(c.caseMode, c.text, c.subfield, ini.path(), first);
        ASSERT_TRUE(out);
        EXPECT_EQ(*out, Sep(c.expected));
    }
    EXPECT_TRUE(none.asked.empty()) << "the settings decided every case";
}

TEST(Pinyin, QuestionsStopCancelAndAlwaysFirst) {
    // A default reading alone does not decide: the user is asked.
    {
        TempIni ini("[长]\n!=zhang\n");
        Answers answers({Ok(u"chang")});
        bool first = false;
        EXPECT_EQ(Convert(0, u"长", u"", ini.path(), first), u"Chang");
        ASSERT_EQ(answers.asked.size(), 1u);
        EXPECT_EQ(answers.asked[0].readings, (std::vector<std::u16string>{u"chang", u"zhang"}));
        EXPECT_EQ(answers.asked[0].ini, ini.path());
    }
    // Cancel leaves the character out; Stop ends the conversion.
    {
        TempIni ini;
        Answers answers({{Verdict::kCancel, {}, false}});
        bool first = false;
        EXPECT_EQ(Convert(0, u"长中", u"", ini.path(), first), u"Zhong");
    }
    {
        TempIni ini;
        Answers answers({{Verdict::kStop, {}, false}});
        bool first = false;
        EXPECT_EQ(Convert(0, u"中长国", u"", ini.path(), first), std::nullopt);
    }
    // "Always first" ticked once holds for the rest.
    {
        TempIni ini;
        Answers answers({Ok(u"zhang", true)});
        bool first = false;
        EXPECT_EQ(Convert(0, u"长行长", u"", ini.path(), first), Sep(u"Zhang|xing|chang"));
        EXPECT_TRUE(first);
        EXPECT_EQ(answers.asked.size(), 1u);
    }
    // The surname position is told to the dialog.
    {
        TempIni ini;
        Answers answers({Ok(u"shan"), Ok(u"dan")});
        bool first = false;
        Convert(0, u"单单", u"701$a", ini.path(), first);
        ASSERT_EQ(answers.asked.size(), 2u);
        EXPECT_TRUE(answers.asked[0].surnamePosition);
        EXPECT_FALSE(answers.asked[1].surnamePosition);
    }
    // Nobody to ask: the first reading.
    {
        TempIni ini;
        Answers answers({});
        bool first = false;
        EXPECT_EQ(Convert(0, u"行", u"", ini.path(), first), u"Xing");
    }
}

TEST(Pinyin, PhraseMatching) {
    struct Case {
        std::u16string list;
        std::u16string text;
        size_t position;
        bool matches;
    };
    const Case cases[] = {
        {u"银行;", u"中国银行", 3, true},
        {u"银行;", u"行银", 0, false},
        {u"银行", u"银行", 1, false},       // a last piece without ";" is not a phrase
        {u"行行好;", u"行行好", 1, false},  // the phrase's first 行 must be this one
        {u"行行好;", u"行行好", 0, true},
        {u"人;银行;", u"银行", 1, true},
        {u"" + std::u16string(31, u'x') + u"行;", u"行", 0, false},  // cut to 31
    };
    for (const Case& c : cases)
        EXPECT_EQ(PhraseMatches(c.list, c.text, c.position), c.matches)
            << std::string(c.text.begin(), c.text.end());
}

TEST(Pinyin, SurnamePositions) {
    EXPECT_TRUE(IsSurnamePosition(u"单于", 0, u"701$A"));
    EXPECT_FALSE(IsSurnamePosition(u"于单", 1, u"701$a"));
    EXPECT_TRUE(IsSurnamePosition(u"x] 单", 3, u"200$g"));
    EXPECT_TRUE(IsSurnamePosition(u"x, 单", 3, u"200$f"));
    EXPECT_TRUE(IsSurnamePosition(u"x］单", 2, u"200$f"));
    EXPECT_FALSE(IsSurnamePosition(u"x单", 1, u"200$f"));
    EXPECT_FALSE(IsSurnamePosition(u"单", 0, u"200$a"));
}

TEST(CharacterSettings, WhatTheDialogStores) {
    TempIni ini("[行]\n!=hang\n");
    CharacterSettings s(ini.path(), u"行");
    EXPECT_EQ(s.SaveChoice(u"", true, u"200$a", true),
              u"请选择正确的读音，或者按取消不给该字加拼音");
    EXPECT_EQ(s.SaveChoice(u"xing", true, u"200$a", true), u"");
    EXPECT_EQ(s.Prior(), u"xing");
    EXPECT_EQ(s.Default(), u"xing");
    // Not ticked, and the reading is the default: the default is cleared.
    EXPECT_EQ(s.SaveChoice(u"XING", false, u"200$a", false), u"");
    EXPECT_EQ(s.Default(), u"");
    EXPECT_EQ(s.Prior(), u"XING");

    EXPECT_EQ(s.SavePhrase(u"", u"银行"), u"请选择正确的读音，再进行保存");
    EXPECT_EQ(s.SavePhrase(u"hang", u""), u"请输入对应该读音的短语，再进行保存");
    EXPECT_EQ(s.SavePhrase(u"hang", u"银;行"), u"分号被用做格式符号，所以指定的短语中不能包含分号");
    EXPECT_EQ(s.SavePhrase(u"hang", u"银行"), u"汉字 <行> 在短语 <银行; >中读音为 <hang> 配置完毕");
    EXPECT_EQ(s.PhraseList(u"hang"), u"银行;");
    const std::string before = ini.Bytes();
    EXPECT_EQ(s.SavePhrase(u"hang", u"银行"), u"该短语的读音已经在配置中定义");
    EXPECT_EQ(ini.Bytes(), before) << "the file is left as it was";
    EXPECT_EQ(s.SavePhrase(u"hang", u"行"), u"汉字 <行> 在短语 <行; >中读音为 <hang> 配置完毕");

    EXPECT_EQ(s.SaveSurname(u""), u"请选择正确的读音，再进行保存");
    EXPECT_EQ(s.SaveSurname(u"hang"), u"");
    EXPECT_EQ(platform::profile::GetString(ini.path(), u"行", u"Surname", u""), u"hang");

    TempIni full("[行]\nhang=" + std::string(260, 'x') + ";\n");
    EXPECT_EQ(CharacterSettings(full.path(), u"行").SavePhrase(u"hang", u"银行"),
              u"该多音字指定读音的配置内容太多，无法再追加新内容");
}

TEST(CvtCodePinyin, OutputNeverPassesTheBuffer) {
    ravelt::CCvtCode pinyin(u"Pinyin");
    char16_t out[8];
    std::fill(std::begin(out), std::end(out), u'#');
    // "Zhong", the separator and "guo" need 10 units with its NUL.
    EXPECT_EQ(pinyin.Gbk2Pinyin(0, u"中国", u"", out, 4), 0);
    EXPECT_EQ(out[0], u'\0');
    EXPECT_EQ(out[4], u'#');
    // Room for the result but not for its NUL: nothing at all, and nothing
    // written past the buffer.
    std::fill(std::begin(out), std::end(out), u'#');
    EXPECT_EQ(pinyin.Gbk2Pinyin(0, u"中", u"", out, 5), 0);
    EXPECT_EQ(out[0], u'\0');
    EXPECT_EQ(std::u16string(out + 1, out + 8), u"#######");
    EXPECT_EQ(pinyin.Gbk2Pinyin(0, u"中", u"", out, 6), 5);
    EXPECT_EQ(std::u16string(out), u"Zhong");
    EXPECT_EQ(std::u16string(out + 6, out + 8), u"##");

    const std::u16string longText(5000, u'中');
    std::vector<char16_t> small(64, u'#');
    EXPECT_EQ(pinyin.Gbk2Pinyin(0, longText.c_str(), u"", small.data(), small.size()), 0);

    ravelt::CCvtCode codes(u"Codes");
    EXPECT_EQ(codes.Gbk2Pinyin(0, u"中", u"", out, 8), 0);
}

}  // namespace
}  // namespace ravelt::pinyin
