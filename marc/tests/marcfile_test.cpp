// MARC files: reading forwards and backwards in every character set, form
// detection, appending, character-set output; checked against yaz-marcdump.
#include "marc/marcfile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <pugixml.hpp>
#include <sstream>

#include "marc/tests/testutil.h"
#include "platform/codepage.h"

namespace ravelt {
namespace {

namespace fs = std::filesystem;
using test::BuildIso;
using test::Show;

const fs::path kData = fs::path(OSTREL_SOURCE_DIR) / "marc/tests/data";
const fs::path kDebianSample = "/usr/share/doc/idzebra-2.0/examples/marc21/sample-marc.gz";

class TempDir {
public:
    TempDir() {
        char tmpl[] = "/tmp/ravelt-file-XXXXXX";
        path_ = mkdtemp(tmpl);
    }
    ~TempDir() { fs::remove_all(path_); }
    fs::path operator/(const std::string& name) const { return path_ / name; }

private:
    fs::path path_;
};

class Fd {
public:
    Fd(const fs::path& path, int flags) : fd_(::open(path.c_str(), flags | O_CLOEXEC, 0600)) {}
    ~Fd() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    int get() const { return fd_; }
    long long Tell() const { return ::lseek(fd_, 0, SEEK_CUR); }

private:
    int fd_;
};

void WriteAll(const fs::path& p, std::string_view bytes);

// Bytes in a file of a temporary folder, open for reading.
class TempFile {
public:
    explicit TempFile(std::string_view bytes) : fd_(Written(dir_ / "f.mrc", bytes), O_RDONLY) {}
    int get() const { return fd_.get(); }
    long long Tell() const { return fd_.Tell(); }

private:
    static fs::path Written(const fs::path& p, std::string_view bytes) {
        WriteAll(p, bytes);
        return p;
    }
    TempDir dir_;
    Fd fd_;
};

std::string ReadAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteAll(const fs::path& p, std::string_view bytes) {
    std::ofstream(p, std::ios::binary) << bytes;
}

using test::CommandOutput;

std::string YazWrite(const fs::path& xml, const std::string& charset) {
    return CommandOutput("yaz-marcdump -i marcxml -o marc -f utf-8 -t " + charset + " " +
                         xml.string());
}

std::u16string U(std::string_view utf8) {
    return platform::codepage::FromUtf8(utf8);
}

// YAZ leaves combining marks apart from their letters; we compose them.
std::u16string Nfc(const std::u16string& s) {
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString composed = icu::Normalizer2::getNFCInstance(status)->normalize(
        icu::UnicodeString(false, s.data(), static_cast<int32_t>(s.size())), status);
    return U_SUCCESS(status)
               ? std::u16string(composed.getBuffer(), static_cast<size_t>(composed.length()))
               : s;
}

// Fields come out in the order of their data; YAZ keeps the directory's.
// Records compare by label and the set of their fields.
std::vector<std::u16string> Normal(std::vector<std::u16string> lines) {
    for (auto& l : lines)
        l = Nfc(l);
    if (lines.size() > 1)
        std::sort(lines.begin() + 1, lines.end());
    return lines;
}

// Label positions that writers compute (length, coding, base address, entry map).
constexpr int kComputed[] = {0, 1, 2, 3, 4, 9, 12, 13, 14, 15, 16, 20, 21, 22, 23};

// The record in a line form: the label but for its computed positions, then
// "tag indicators $code text..." or "tag text"; values restored.
std::vector<std::u16string> LinesOf(CMarc& m) {
    std::vector<std::u16string> lines;
    std::vector<char16_t> buf(100000);
    for (long i = 0; i < m.GetFieldCount(); ++i) {
        CField f = m.GetField(i);
        std::u16string tag = f.GetName();
        if (i == 0) {
            f.GetContent(buf.data(), 100000, 1);
            std::u16string label(buf.data(), 24);
            for (int k : kComputed)
                label[static_cast<size_t>(k)] = u'#';
            lines.push_back(u"LDR " + label);
            continue;
        }
        if (f.IsControl()) {
            f.GetContent(buf.data(), 100000, 1);
            std::u16string text(buf.data());
            text.pop_back();  // the field terminator
            lines.push_back(tag + u" " + text);
            continue;
        }
        std::u16string line = tag + u" ";
        if (f.GetIndicator(buf.data(), 100000, 1))
            line += buf.data();
        for (long k = 0; k < f.GetSGCount(); ++k) {
            CSubField sf = f.GetSubFld(k);
            sf.GetContent(buf.data(), 100000, 1);
            line += u" $" + std::u16string(sf.GetName()) + std::u16string(buf.data());
        }
        lines.push_back(line);
    }
    return lines;
}

// The records that yaz-marcdump reads from a file, in the same line form.
std::vector<std::vector<std::u16string>> YazRead(const fs::path& file, const std::string& charset) {
    std::string xml = CommandOutput("yaz-marcdump -i marc -o marcxml -f " + charset + " -t utf-8 " +
                                    file.string());
    pugi::xml_document doc;
    EXPECT_TRUE(doc.load_string(xml.c_str()));
    std::vector<std::vector<std::u16string>> records;
    for (auto rec : doc.child("collection").children("record")) {
        std::vector<std::u16string> lines;
        std::u16string label = U(rec.child_value("leader"));
        for (int k : kComputed)
            label[static_cast<size_t>(k)] = u'#';
        lines.push_back(u"LDR " + label);
        for (auto f : rec.children()) {
            std::string name = f.name();
            if (name == "controlfield") {
                lines.push_back(U(f.attribute("tag").value()) + u" " + U(f.child_value()));
            } else if (name == "datafield" &&
                       std::string_view(f.attribute("tag").value()).starts_with("00")) {
                // A tag beginning with 00 makes a control field here, whatever
                // it holds: its indicators and subfields stay in its text.
                std::u16string line = U(f.attribute("tag").value()) + u" " +
                                      U(f.attribute("ind1").value()) +
                                      U(f.attribute("ind2").value());
                for (auto sf : f.children("subfield"))
                    line += u"\x1f" + U(sf.attribute("code").value()) + U(sf.child_value());
                lines.push_back(line);
            } else if (name == "datafield") {
                std::u16string line = U(f.attribute("tag").value()) + u" " +
                                      U(f.attribute("ind1").value()) +
                                      U(f.attribute("ind2").value());
                for (auto sf : f.children("subfield"))
                    line += u" $" + U(sf.attribute("code").value()) + U(sf.child_value());
                lines.push_back(line);
            }
        }
        records.push_back(lines);
    }
    return records;
}

// Every record of the file through our reader, in line form.
std::vector<std::vector<std::u16string>> OurRead(const fs::path& file, long codePage,
                                                 CMarcFile& reader) {
    if (codePage != -100)
        reader.SetAttribute(codePage, 0);
    Fd fd(file, O_RDONLY);
    std::vector<std::vector<std::u16string>> records;
    CMarc m;
    long r;
    while ((r = reader.ReadFromIso2709(m, fd.get())) != -1) {
        EXPECT_GT(r, 0);
        records.push_back(LinesOf(m));
    }
    return records;
}

constexpr long kDetect = -100;  // leave the reader's attributes as constructed

struct Form {
    const char* fixture;
    const char* charset;  // yaz's name
    long codePage;        // ours, or kDetect
    long detected;        // the code page the reader ends with
};

const Form kForms[] = {
    {"cjk.xml", "utf-8", kDetect, 65001}, {"cjk.xml", "gbk", kDetect, 0},
    {"cjk.xml", "marc8", kDetect, -2},    {"latin.xml", "utf-8", kDetect, 65001},
    {"latin.xml", "marc8", -2, -2},       {"latin.xml", "iso-8859-1", 28591, 28591},
};

TEST(MarcFileTest, ReadsWhatYazReads) {
    TempDir dir;
    for (const auto& form : kForms) {
        SCOPED_TRACE(std::string(form.fixture) + " in " + form.charset);
        fs::path file = dir / "in.mrc";
        WriteAll(file, YazWrite(kData / form.fixture, form.charset));
        CMarcFile reader;
        auto ours = OurRead(file, form.codePage, reader);
        auto theirs =
            YazRead(file, form.charset == std::string("iso-8859-1") ? "iso-8859-1" : form.charset);
        ASSERT_FALSE(theirs.empty());
        ASSERT_EQ(ours.size(), theirs.size());
        for (size_t i = 0; i < ours.size(); ++i) {
            ASSERT_EQ(ours[i].size(), theirs[i].size());
            auto a = Normal(ours[i]), b = Normal(theirs[i]);
            for (size_t k = 0; k < a.size(); ++k)
                EXPECT_EQ(Show(a[k]), Show(b[k]));
        }
        long cp, crlf, extra;
        reader.GetAttributeEx(cp, crlf, extra);
        EXPECT_EQ(cp, form.detected);
        if (form.detected == -2) {
            EXPECT_EQ(extra, std::string(form.fixture) == "cjk.xml" ? 3 : 0);
        }
    }
}

TEST(MarcFileTest, WritesWhatYazWrites) {
    TempDir dir;
    for (const auto& form : kForms) {
        SCOPED_TRACE(std::string(form.fixture) + " in " + form.charset);
        const std::string yaz = YazWrite(kData / form.fixture, form.charset);
        fs::path in = dir / "in.mrc", out = dir / "out.mrc";
        WriteAll(in, yaz);
        fs::remove(out);
        CMarcFile reader, writer;
        if (form.codePage != kDetect)
            reader.SetAttribute(form.codePage, 0);
        writer.SetAttributeEx(form.detected, 0, form.detected == -2 ? 3 : 0);
        Fd rfd(in, O_RDONLY), wfd(out, O_WRONLY | O_CREAT | O_TRUNC);
        CMarc m;
        while (reader.ReadFromIso2709(m, rfd.get()) > 0)
            ASSERT_GT(writer.AppendToIso2709(m, wfd.get()), 0);
        EXPECT_EQ(ReadAll(out), yaz);
    }
}

TEST(MarcFileTest, ReadsTheDebianSampleWithoutLoss) {
    if (!fs::exists(kDebianSample))
        GTEST_SKIP() << "idzebra-2.0-examples is not installed";
    TempDir dir;
    fs::path file = dir / "sample.mrc";
    WriteAll(file, CommandOutput("gzip -dc " + kDebianSample.string()));
    CMarcFile reader;
    auto ours = OurRead(file, 28591, reader);
    auto theirs = YazRead(file, "iso-8859-1");
    ASSERT_GT(theirs.size(), 10u);
    ASSERT_EQ(ours.size(), theirs.size());
    for (size_t i = 0; i < ours.size(); ++i)
        EXPECT_EQ(Normal(ours[i]), Normal(theirs[i])) << "record " << i;

    // And back: the records written again read the same in YAZ.
    fs::path out = dir / "out.mrc";
    CMarcFile again, writer;
    again.SetAttribute(28591, 0);
    writer.SetAttribute(28591, 0);
    Fd rfd(file, O_RDONLY), wfd(out, O_WRONLY | O_CREAT | O_TRUNC);
    CMarc m;
    while (again.ReadFromIso2709(m, rfd.get()) > 0)
        ASSERT_GT(writer.AppendToIso2709(m, wfd.get()), 0);
    auto rewritten = YazRead(out, "iso-8859-1");
    ASSERT_EQ(rewritten.size(), theirs.size());
    for (size_t i = 0; i < theirs.size(); ++i)
        EXPECT_EQ(Normal(rewritten[i]), Normal(theirs[i])) << "record " << i;
}

// ---- Start-of-file detection and reading rules ----

const std::u16string kRecord = BuildIso(u"00000nam  2200000   4500", {{u"001", u"id 1"},
                                                                      {u"200",
                                                                       u"1 \x1f"
                                                                       u"a\u4e2d\u6587"}});

std::u16string Read(const std::string& bytes, CMarcFile& reader, long* result = nullptr) {
    TempDir dir;
    WriteAll(dir / "f.mrc", bytes);
    Fd fd(dir / "f.mrc", O_RDONLY);
    std::vector<char16_t> out(kRecord.size() * 8);
    long r = reader.ReadFromIso2709(out.data(), static_cast<long>(out.size()), fd.get());
    if (result)
        *result = r;
    return r > 0 ? std::u16string(out.data(), static_cast<size_t>(r)) : std::u16string();
}

TEST(MarcFileTest, DetectsTheFormAtTheStart) {
    const std::u16string expected = CMarcFile::Iso2Jinei(kRecord);
    struct Case {
        const char* name;
        std::string bytes;
        long setCodePage;  // kDetect: as constructed
        long codePage, extra;
    } cases[] = {
        {"utf-16 with mark", platform::codepage::EncodeUtf16Le(kRecord, true), kDetect, -1, 1},
        {"utf-16 without mark", platform::codepage::EncodeUtf16Le(kRecord, false), kDetect, -1, 0},
        {"utf-8 with mark", "\xEF\xBB\xBF" + platform::codepage::ToUtf8(kRecord), kDetect, 65001,
         1},
        {"utf-8 by its bytes", platform::codepage::ToUtf8(kRecord), kDetect, 65001, 0},
        {"system code page", platform::codepage::ToGbk(kRecord), kDetect, 0, 0},
        {"system code page set", platform::codepage::ToGbk(kRecord), 0, 0, 0},
        {"utf-8 set", platform::codepage::ToUtf8(kRecord), 65001, 65001, 0},
        // A code page the caller chose is kept.
        {"gb18030 set", platform::codepage::Encode(kRecord, 54936), 54936, 54936, 0},
    };
    for (const auto& c : cases) {
        CMarcFile reader;
        if (c.setCodePage != kDetect)
            reader.SetAttribute(c.setCodePage, 0);
        std::u16string got = Read(c.bytes, reader);
        EXPECT_EQ(Show(got), Show(expected)) << c.name;
        long cp, crlf, extra;
        reader.GetAttributeEx(cp, crlf, extra);
        EXPECT_EQ(cp, c.codePage) << c.name;
        EXPECT_EQ(extra, c.extra) << c.name;
    }
    // A caller's choice is not replaced by a guess, even where one would fit.
    CMarcFile latin;
    latin.SetAttribute(28591, 0);
    std::string latinBytes =
        platform::codepage::Encode(BuildIso(u"00000nam  2200000   4500", {{u"245",
                                                                           u"10\x1f"
                                                                           u"a\u00e6\u00f8"}}),
                                   28591);
    EXPECT_NE(Read(latinBytes, latin).find(u"\u00e6\u00f8"), std::u16string::npos);
    long cp, crlf;
    latin.GetAttribute(cp, crlf);
    EXPECT_EQ(cp, 28591);
}

// A UTF-16 file without a byte-order mark is known by its bytes: its label,
// directory, indicators and terminators are ASCII units, every one with a zero
// high byte, whatever stands first. A file of 8-bit text with NULs in it is not.
TEST(MarcFileTest, Utf16WithoutAMarkIsKnownByItsBytes) {
    const std::u16string expected = CMarcFile::Iso2Jinei(kRecord);
    // A record of Chinese text, but for its label and directory.
    std::u16string chinese(400, u'\u6587');
    const std::u16string wide = BuildIso(u"00000nam  2200000   4500", {{u"001", u"id 2"},
                                                                       {u"200",
                                                                        u"1 \x1f"
                                                                        u"a" +
                                                                            chinese}});
    struct Case {
        const char* name;
        std::string bytes;
        std::u16string last;  // the last record read
        long codePage;
    } cases[] = {
        {"a line end first", platform::codepage::EncodeUtf16Le(u"\r\n" + kRecord, false), expected,
         -1},
        {"a damaged first label",
         platform::codepage::EncodeUtf16Le(u"#####nam  22#####   4500\x1e\x1d" + kRecord, false),
         expected, -1},
        {"Chinese text after the label", platform::codepage::EncodeUtf16Le(kRecord + wide, false),
         CMarcFile::Iso2Jinei(wide), -1},
        {"GBK after a NUL", std::string(1, '\0') + platform::codepage::ToGbk(kRecord), expected, 0},
        {"GBK with a NUL after every record",
         [] {
             std::string bytes;
             for (int i = 0; i < 40; ++i)
                 bytes += platform::codepage::ToGbk(kRecord) + std::string(1 + i % 2, '\0');
             return bytes;
         }(),
         expected, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFile fd(c.bytes);
        CMarcFile reader;
        std::vector<char16_t> out(wide.size() * 8);
        std::u16string last;
        for (long r; (r = reader.ReadFromIso2709(out.data(), static_cast<long>(out.size()),
                                                 fd.get())) != -1;) {
            if (r > 0)
                last.assign(out.data(), static_cast<size_t>(r));
        }
        EXPECT_EQ(Show(last), Show(c.last));
        long cp, crlf;
        reader.GetAttribute(cp, crlf);
        EXPECT_EQ(cp, c.codePage);
    }
}

TEST(MarcFileTest, ControlCharactersBecomeBlanks) {
    std::u16string iso = BuildIso(u"00000nam\t 2200000   4500", {{u"245",
                                                                  u"10\x1f"
                                                                  u"aone\ttwo\nthree"}});
    CMarcFile reader;
    std::u16string text = Read(platform::codepage::ToGbk(iso), reader);
    EXPECT_NE(text.find(u"nam\x11\x11"
                        u"22"),
              std::u16string::npos)
        << Show(text);
    EXPECT_NE(text.find(u"one\x11two\x11three"), std::u16string::npos) << Show(text);
}

TEST(MarcFileTest, ForwardsAndBackwards) {
    const std::u16string r1 = BuildIso(u"00000nam  2200000   4500", {{u"001", u"first"}});
    const std::u16string r2 = BuildIso(u"00000nam  2200000   4500", {{u"001", u"second"}});
    const std::u16string r3 = BuildIso(u"00000nam  2200000   4500", {{u"001", u"third"}});
    struct Case {
        const char* name;
        std::string bytes;
        long codePage;
    } cases[] = {
        {"gbk with line ends",
         platform::codepage::ToGbk(r1 + u"\r\n" + r2 + u"\r\n" + r3 + u"\r\n"), 0},
        {"gbk", platform::codepage::ToGbk(r1 + r2 + r3), 0},
        {"utf-16 with line ends",
         platform::codepage::EncodeUtf16Le(r1 + u"\r\n" + r2 + u"\r\n" + r3, true), -1},
        {"utf-16", platform::codepage::EncodeUtf16Le(r1 + r2 + r3, false), -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        WriteAll(dir / "f.mrc", c.bytes);
        Fd fd(dir / "f.mrc", O_RDONLY);
        CMarcFile reader;
        CMarc m;
        std::vector<long long> ends;
        std::vector<std::u16string> seen;
        while (reader.ReadFromIso2709(m, fd.get()) > 0) {
            ends.push_back(fd.Tell());
            seen.push_back(LinesOf(m)[1]);
        }
        ASSERT_EQ(seen, (std::vector<std::u16string>{u"001 first", u"001 second", u"001 third"}));
        long cp, crlf;
        reader.GetAttribute(cp, crlf);
        EXPECT_EQ(cp, c.codePage);

        // A caller that moves the file between two reads gets the record at
        // its own place, and the file after it.
        // A read by the file's offset, the file moved to `from` first: the
        // record's 001 line.
        const auto readFrom = [&](CMarcFile& reader, long long from) -> std::u16string {
            ::lseek(fd.get(), from, SEEK_SET);
            CMarc record;
            return reader.ReadFromIso2709(record, fd.get()) > 0 ? LinesOf(record)[1] : u"(none)";
        };
        {
            CMarcFile again;
            EXPECT_EQ(readFrom(again, 0), u"001 first");
            EXPECT_EQ(readFrom(again, ends[1]), u"001 third");
            EXPECT_EQ(fd.Tell(), ends[2]);
            EXPECT_EQ(readFrom(again, ends[0]), u"001 second");
            EXPECT_EQ(fd.Tell(), ends[1]);
        }
        // Every record that `read` gives from place 0 on: its 001 line, where
        // it ended, and the place after the last read.
        struct Walk {
            std::vector<std::u16string> ids;
            std::vector<long long> ends;
            long long last = 0;
        };
        const auto walk = [](auto&& read) {
            std::vector<char16_t> out(CMarcFile::kReadUnits);
            Walk w;
            for (long n; (n = read(out.data(), w.last)) > 0;) {
                CMarc record;
                record.SetContent(std::u16string_view(out.data(), static_cast<size_t>(n)));
                w.ids.push_back(LinesOf(record)[1]);
                w.ends.push_back(w.last);
            }
            return w;
        };
        // Read at the places the caller keeps: the same records, ending at
        // the same places, and the file's own offset left where it stood.
        {
            CMarcFile kept;
            ASSERT_EQ(::lseek(fd.get(), 7, SEEK_SET), 7);
            const Walk w = walk([&](char16_t* out, long long& at) {
                return kept.ReadFromIso2709(out, CMarcFile::kReadUnits, fd.get(), at);
            });
            EXPECT_EQ(w.ids, seen);
            EXPECT_EQ(w.ends, ends);
            EXPECT_EQ(w.last, ends[2]);  // the read at the end leaves the place as it was
            EXPECT_EQ(fd.Tell(), 7);
            long keptCp, keptCrLf;
            kept.GetAttribute(keptCp, keptCrLf);
            EXPECT_EQ(keptCp, c.codePage);
            // Elsewhere than the last read ended; then reads by the file's
            // own offset, which is not where this object left off.
            std::vector<char16_t> out(CMarcFile::kReadUnits);
            long long at = ends[0];
            ASSERT_GT(kept.ReadFromIso2709(out.data(), CMarcFile::kReadUnits, fd.get(), at), 0);
            EXPECT_EQ(at, ends[1]);
            EXPECT_EQ(readFrom(kept, 0), u"001 first");
            EXPECT_EQ(fd.Tell(), ends[0]);
            EXPECT_EQ(readFrom(kept, ends[1]), u"001 third");
            EXPECT_EQ(fd.Tell(), ends[2]);
        }
        // Read from the bytes in memory: the same records, ending at the same places.
        {
            CMarcFile memory;
            const Walk w = walk([&](char16_t* out, long long& at) {
                return memory.ReadFromIso2709(out, CMarcFile::kReadUnits, c.bytes, 0, at);
            });
            EXPECT_EQ(w.ids, seen);
            EXPECT_EQ(w.ends, ends);
        }

        // From the end of the second record back to the first; from the end
        // of the first there is nothing before.
        ::lseek(fd.get(), ends[1], SEEK_SET);
        ASSERT_GT(reader.ReadPrevRecord(m, fd.get()), 0);
        EXPECT_EQ(LinesOf(m)[1], u"001 first");
        EXPECT_EQ(fd.Tell(), ends[0]);
        ::lseek(fd.get(), ends[2], SEEK_SET);
        ASSERT_GT(reader.ReadPrevRecord(m, fd.get()), 0);
        EXPECT_EQ(LinesOf(m)[1], u"001 second");
        ::lseek(fd.get(), ends[0], SEEK_SET);
        EXPECT_EQ(reader.ReadPrevRecord(m, fd.get()), -1);
        ::lseek(fd.get(), 0, SEEK_SET);
        EXPECT_EQ(reader.ReadPrevRecord(m, fd.get()), -1);
    }
}

// What was read ahead never hides what the file holds now: a read elsewhere
// than the last one ended reads the file afresh, and a record appended after
// the end is read where the last read ended. By the file's offset, and at a
// place the caller keeps.
TEST(MarcFileTest, ReadsSeeTheFileAsItIsNow) {
    const auto record = [](const char16_t* id) {
        return platform::codepage::ToGbk(BuildIso(u"00000nam  2200000   4500", {{u"001", id}}));
    };
    const std::string first = record(u"first"), fifth = record(u"fifth");
    for (const bool kept : {false, true}) {
        SCOPED_TRACE(kept ? "place kept" : "file's offset");
        TempDir dir;
        WriteAll(dir / "f.mrc", first + record(u"second"));
        Fd fd(dir / "f.mrc", O_RDWR);
        CMarcFile reader;
        long long at = 0;
        const auto next = [&]() -> std::u16string {
            CMarc m;
            std::vector<char16_t> out(CMarcFile::kReadUnits);
            const long r =
                kept ? reader.ReadFromIso2709(out.data(), CMarcFile::kReadUnits, fd.get(), at)
                     : reader.ReadFromIso2709(out.data(), CMarcFile::kReadUnits, fd.get());
            if (r <= 0)
                return std::u16string(u"result ") + (r == 0 ? u"0" : u"-1");
            m.SetContent(std::u16string_view(out.data(), static_cast<size_t>(r)));
            return LinesOf(m)[1];
        };
        EXPECT_EQ(next(), u"001 first");
        ASSERT_EQ(fifth.size(), first.size());
        ASSERT_EQ(::pwrite(fd.get(), fifth.data(), fifth.size(), 0),
                  static_cast<ssize_t>(fifth.size()));
        at = 0;
        ::lseek(fd.get(), 0, SEEK_SET);
        EXPECT_EQ(next(), u"001 fifth");
        EXPECT_EQ(next(), u"001 second");
        EXPECT_EQ(next(), u"result -1");
        const std::string third = record(u"third");
        ASSERT_EQ(::pwrite(fd.get(), third.data(), third.size(),
                           static_cast<off_t>(fs::file_size(dir / "f.mrc"))),
                  static_cast<ssize_t>(third.size()));
        EXPECT_EQ(next(), u"001 third");
        EXPECT_EQ(next(), u"result -1");
    }
}

TEST(MarcFileTest, DamagedAndOversizedRecordsAreSkipped) {
    const std::string good = platform::codepage::ToGbk(kRecord);
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<long> results;  // one per read, until -1
    } cases[] = {
        {"empty file", "", {-1}},
        {"shorter than a label", "00026nam", {-1}},
        {"no directory terminator", "00040nam  2200000   4500001000300000\x1d" + good, {0, 1, -1}},
        {"no record terminator at the end", good + good.substr(0, good.size() - 1), {1, 1, -1}},
        {"label only", "00025nam  2200025   4500\x1d" + good, {0, 1, -1}},
        {"no terminator for a long stretch", std::string(300000, '1') + good, {0, 1, -1}},
    };
    for (const auto& c : cases) {
        TempDir dir;
        WriteAll(dir / "f.mrc", c.bytes);
        Fd fd(dir / "f.mrc", O_RDONLY);
        // The file's offset, and a place the caller keeps.
        for (const bool kept : {false, true}) {
            CMarcFile reader;
            std::vector<char16_t> out(200000);
            std::vector<long> results;
            long long at = 0;
            for (int i = 0; i < 10; ++i) {
                const auto size = static_cast<long>(out.size());
                const long r = kept ? reader.ReadFromIso2709(out.data(), size, fd.get(), at)
                                    : reader.ReadFromIso2709(out.data(), size, fd.get());
                results.push_back(r > 0 ? 1 : r);
                if (r == -1)
                    break;
            }
            EXPECT_EQ(results, c.results) << c.name << (kept ? ", place kept" : "");
        }
    }
    // A record that does not fit the capacity is skipped; the next one reads.
    TempDir dir;
    WriteAll(dir / "f.mrc", good + good);
    Fd fd(dir / "f.mrc", O_RDONLY);
    CMarcFile reader;
    std::vector<char16_t> small(20), big(1000);
    EXPECT_EQ(reader.ReadFromIso2709(small.data(), 20, fd.get()), 0);
    EXPECT_GT(reader.ReadFromIso2709(big.data(), 1000, fd.get()), 0);
}

TEST(MarcFileTest, EaccRunsInFilesOfOtherCharacterSets) {
    // A UTF-8 file whose first record carries an EACC run: the run is
    // converted, and later records are still read as UTF-8.
    std::u16string withRun = BuildIso(u"00000nam  2200000   4500", {{u"200",
                                                                     u"1 \x1f"
                                                                     u"a\x1b$1!0!\x1b(B\u4e2d"}});
    std::u16string plain = BuildIso(u"00000nam  2200000   4500", {{u"200",
                                                                   u"1 \x1f"
                                                                   u"a\u6587\u5b57"}});
    TempDir dir;
    WriteAll(dir / "f.mrc", platform::codepage::ToUtf8(withRun + plain));
    Fd fd(dir / "f.mrc", O_RDONLY);
    CMarcFile reader;
    CMarc m;
    ASSERT_GT(reader.ReadFromIso2709(m, fd.get()), 0);
    EXPECT_EQ(LinesOf(m)[1], u"200 1  $a\u4e00\u4e2d");
    ASSERT_GT(reader.ReadFromIso2709(m, fd.get()), 0);
    EXPECT_EQ(LinesOf(m)[1], u"200 1  $a\u6587\u5b57");
    long cp, crlf;
    reader.GetAttribute(cp, crlf);
    EXPECT_EQ(cp, 65001);

    // A run left open converts up to the end of its field; the rest stays.
    std::u16string open = BuildIso(u"00000nam  2200000   4500", {{u"200",
                                                                  u"1 \x1f"
                                                                  u"a\x1b$$1!0!!0\""},
                                                                 {u"300",
                                                                  u"  \x1f"
                                                                  u"amore"}});
    CMarcFile eacc;
    std::u16string text = Read(platform::codepage::ToGbk(open), eacc);
    EXPECT_NE(text.find(u"\u4e00\u4e01</sf></field><field name=\"300\""), std::u16string::npos)
        << Show(text);
    long extra;
    eacc.GetAttributeEx(cp, crlf, extra);
    EXPECT_EQ(cp, -2);
    EXPECT_EQ(extra, 4);
}

// Supplier files are GBK; a record with an EACC run must not make the reader
// take GBK bytes for extended-Latin letters and marks (the lead bytes of
// \u9648\u674e, B3 C2 C0 EE, all stand in the Latin table).
TEST(MarcFileTest, GbkTextBesideEaccRunsStaysGbk) {
    const std::u16string withRun =
        BuildIso(u"00000nam  2200000   4500", {{u"200",
                                                u"1 \x1f"
                                                u"a\x1b$1!0!\x1b(B\u9648\u674e"}});
    const std::u16string plain = BuildIso(u"00000nam  2200000   4500", {{u"200",
                                                                         u"1 \x1f"
                                                                         u"a\u9648\u674e"}});
    TempDir dir;
    WriteAll(dir / "f.mrc", platform::codepage::ToGbk(plain + withRun + plain));
    Fd fd(dir / "f.mrc", O_RDONLY);
    CMarcFile reader;
    CMarc m;
    const std::u16string expected[] = {u"200 1  $a\u9648\u674e", u"200 1  $a\u4e00\u9648\u674e",
                                       u"200 1  $a\u9648\u674e"};
    std::vector<long long> ends;
    for (const auto& line : expected) {
        ASSERT_GT(reader.ReadFromIso2709(m, fd.get()), 0);
        EXPECT_EQ(Show(LinesOf(m)[1]), Show(line));
        ends.push_back(fd.Tell());
    }
    long cp, crlf, extra;
    reader.GetAttributeEx(cp, crlf, extra);
    EXPECT_EQ(cp, -2);
    EXPECT_EQ(extra, 3);
    // Back to the first record, at the start of the file: still GBK.
    ::lseek(fd.get(), ends[1], SEEK_SET);
    ASSERT_GT(reader.ReadPrevRecord(m, fd.get()), 0);
    EXPECT_EQ(Show(LinesOf(m)[1]), Show(expected[0]));
    // Saving and restoring the attributes keeps that reading.
    reader.GetAttributeEx(cp, crlf, extra);
    reader.SetAttributeEx(cp, crlf, extra);
    ::lseek(fd.get(), ends[1], SEEK_SET);
    ASSERT_GT(reader.ReadFromIso2709(m, fd.get()), 0);
    EXPECT_EQ(Show(LinesOf(m)[1]), Show(expected[2]));
}

// Reading backwards through a stray record terminator moves back on every
// read, so a caller that reads until -1 gets there.
TEST(MarcFileTest, BackwardsPastStrayTerminators) {
    const std::u16string r1 = BuildIso(u"00000nam  2200000   4500", {{u"001", u"first"}});
    const std::u16string r2 = BuildIso(u"00000nam  2200000   4500", {{u"001", u"second"}});
    const std::u16string r3 = BuildIso(u"00000nam  2200000   4500", {{u"001", u"third"}});
    const std::u16string inside = BuildIso(u"00000nam  2200000   4500", {{u"001",
                                                                          u"sec\x1d"
                                                                          u"ond"}});
    const std::u16string stray = u"\x1d";
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<std::u16string> records;  // read back from the end; empty: any
    } cases[] = {
        {"between records",
         platform::codepage::ToGbk(r1 + r2 + stray + r3),
         {u"001 second", u"001 first"}},
        {"two in a row",
         platform::codepage::ToGbk(r1 + stray + stray + r2 + r3),
         {u"001 second", u"001 first"}},
        {"utf-16, between records",
         platform::codepage::EncodeUtf16Le(r1 + r2 + stray + r3, true),
         {u"001 second", u"001 first"}},
        {"inside a record", platform::codepage::ToGbk(r1 + inside + r3), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFile fd(c.bytes);
        CMarcFile reader;
        CMarc m;
        while (reader.ReadFromIso2709(m, fd.get()) != -1) {
        }
        std::vector<std::u16string> seen;
        long r = 0;
        for (int i = 0; i < 10 && r != -1; ++i) {
            const long long before = fd.Tell();
            r = reader.ReadPrevRecord(m, fd.get());
            if (r == -1)
                break;
            ASSERT_LT(fd.Tell(), before) << "read " << i << " did not move back";
            const auto lines = LinesOf(m);
            if (r > 0)
                seen.push_back(lines.size() > 1 ? lines[1] : lines[0]);
        }
        EXPECT_EQ(r, -1);
        if (!c.records.empty()) {
            EXPECT_EQ(seen, c.records);
        }
    }
}

// In a file of the system code page each record is UTF-8 when its bytes are
// (or a MARC 21 label says so), whatever the records before it were.
TEST(MarcFileTest, Utf8IsDecidedRecordByRecord) {
    const std::u16string label = u"00000nam  2200000   4500";
    const std::u16string ascii = BuildIso(label, {{u"245",
                                                   u"10\x1f"
                                                   u"aPlain title"}});
    const std::u16string rene = BuildIso(label, {{u"100",
                                                  u"1 \x1f"
                                                  u"aRen\u00e9"}});
    const std::u16string chinese = BuildIso(label, {{u"200",
                                                     u"1 \x1f"
                                                     u"a\u9648\u674e"}});
    // Coding scheme "a" at position 9, and a damaged byte before the name.
    std::string labelled =
        platform::codepage::ToUtf8(BuildIso(u"00000nam a2200000   4500", {{u"100",
                                                                           u"1 \x1f"
                                                                           u"aRen\u00e9"}}));
    labelled.insert(labelled.find("Ren"), "\xff");
    const std::u16string renes = u"100 1  $aRen\u00e9";
    const std::u16string chens = u"200 1  $a\u9648\u674e";
    struct Case {
        const char* name;
        std::string bytes;
        std::u16string last;  // the line of the last record, or a part of it
        long codePage;        // after reading
    } cases[] = {
        {"utf-8 after a plain record",
         platform::codepage::ToUtf8(ascii) + platform::codepage::ToUtf8(rene), renes, 65001},
        {"gbk after a plain record", platform::codepage::ToGbk(ascii + chinese), chens, 0},
        {"gbk after utf-8", platform::codepage::ToUtf8(rene) + platform::codepage::ToGbk(chinese),
         chens, 0},
        {"utf-8 by the label", platform::codepage::ToUtf8(ascii) + labelled, u"Ren\u00e9", 65001},
        // Converted to GBK with its label kept: its bytes are GBK, not UTF-8.
        {"gbk although the label says utf-8",
         platform::codepage::ToGbk(ascii) +
             platform::codepage::ToGbk(BuildIso(u"00000nam a2200000   4500", {{u"200",
                                                                               u"1 \x1f"
                                                                               u"a\u9648\u674e"}})),
         chens, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFile fd(c.bytes);
        CMarcFile reader;
        CMarc m;
        ASSERT_GT(reader.ReadFromIso2709(m, fd.get()), 0);
        ASSERT_GT(reader.ReadFromIso2709(m, fd.get()), 0);
        EXPECT_NE(LinesOf(m)[1].find(c.last), std::u16string::npos) << Show(LinesOf(m)[1]);
        long cp, crlf;
        reader.GetAttribute(cp, crlf);
        EXPECT_EQ(cp, c.codePage);
    }
}

// EACC runs under a code page the caller chose make the file MARC-8 with the
// escape style found, so records appended with the same object carry escape
// sequences again; the text outside the runs stays in the caller's code page.
TEST(MarcFileTest, EaccRunsUnderTheCallersCodePage) {
    const std::u16string label = u"00000nam  2200000   4500";
    struct Case {
        long codePage;
        std::u16string withRun, plain;  // field data
        long style;
        std::string written;  // bytes that the appended record must hold
    } cases[] = {
        {936,
         u"1 \x1f"
         u"a\x1b$1!0!\x1b(B\u9648\u674e",
         u"1 \x1f"
         u"a\u9648\u674e",
         3, "\x1b$1!0!"},
        {1252,
         u"10\x1f"
         u"aCaf\u00e9 \x1b$$1!0!\x1b((B",
         u"10\x1f"
         u"aCaf\u00e9",
         4,
         "Caf\xe2"
         "e \x1b$$1!0!"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.codePage);
        const std::u16string tag = c.codePage == 936 ? u"200" : u"245";
        const std::string bytes = platform::codepage::Encode(
            BuildIso(label, {{tag, c.withRun}}) + BuildIso(label, {{tag, c.plain}}),
            static_cast<int>(c.codePage));
        TempDir dir;
        WriteAll(dir / "in.mrc", bytes);
        Fd in(dir / "in.mrc", O_RDONLY);
        CMarcFile file;
        file.SetAttribute(c.codePage, 0);
        CMarc withRun, plain;
        ASSERT_GT(file.ReadFromIso2709(withRun, in.get()), 0);
        ASSERT_GT(file.ReadFromIso2709(plain, in.get()), 0);
        std::u16string expected = c.withRun;
        expected.replace(expected.find(u'\x1b'), std::u16string::npos, u"\u4e00");
        if (c.codePage == 936)
            expected += u"\u9648\u674e";
        EXPECT_EQ(Show(LinesOf(withRun)[1]), Show(tag + u" " + expected.replace(2, 1, u" $")));
        std::u16string plainLine = c.plain;
        EXPECT_EQ(Show(LinesOf(plain)[1]), Show(tag + u" " + plainLine.replace(2, 1, u" $")));
        long cp, crlf, extra;
        file.GetAttributeEx(cp, crlf, extra);
        EXPECT_EQ(cp, -2);
        EXPECT_EQ(extra, c.style);

        Fd out(dir / "out.mrc", O_RDWR | O_CREAT);
        ASSERT_GT(file.AppendToIso2709(withRun, out.get()), 0);
        EXPECT_NE(ReadAll(dir / "out.mrc").find(c.written), std::string::npos)
            << ReadAll(dir / "out.mrc");
    }
}

// Records longer than a read block, with line ends before them.
TEST(MarcFileTest, LongRecordsAfterLineEnds) {
    const std::u16string note =
        u"  \x1f"
        u"a" +
        std::u16string(3000, u'x');
    const std::u16string r1 =
        BuildIso(u"00000nam  2200000   4500", {{u"001", u"first"}, {u"330", note}});
    const std::u16string r2 =
        BuildIso(u"00000nam  2200000   4500", {{u"001", u"second"}, {u"330", note}});
    const std::string files[] = {
        platform::codepage::ToGbk(u"\r\n" + r1 + u"\r\n" + r2 + u"\r\n"),
        platform::codepage::EncodeUtf16Le(r1 + u"\r\n" + r2, true),
    };
    for (const auto& bytes : files) {
        TempFile fd(bytes);
        CMarcFile reader;
        CMarc m;
        std::vector<std::u16string> ids;
        for (long r; (r = reader.ReadFromIso2709(m, fd.get())) != -1;) {
            ASSERT_GT(r, 0);
            auto lines = LinesOf(m);
            ASSERT_EQ(lines.size(), 3u);
            EXPECT_EQ(lines[2], u"330    $a" + std::u16string(3000, u'x'));
            ids.push_back(lines[1]);
        }
        EXPECT_EQ(ids, (std::vector<std::u16string>{u"001 first", u"001 second"}));
    }
}

// ---- Appending and character-set output ----

TEST(MarcFileTest, AppendingInEachCharacterSet) {
    const std::u16string iso =
        BuildIso(u"00000nam  2200000   4500", {{u"001", u"x"}, {u"200", u"\u4e00\u4e01\u4e2d"}});
    struct Case {
        long codePage, crlf, extra;
        std::string start;  // what the file begins with
        std::string entry;  // the 200 entry
        std::string end;    // what the file ends with
        long result;
    } cases[] = {
        {936, 0, 0, "00", "200000700002", "\x1e\x1d", -1},
        {65001, 1, 1,
         "\xEF\xBB\xBF"
         "00",
         "200001000002", "\x1d\r\n", -1},
        {-2, 0, 3, "00", "200001600002", "\x1b(B\x1e\x1d", static_cast<long>(iso.size())},
        {-2, 0, 0, "00", "200001800002", "\x1b((B\x1e\x1d", static_cast<long>(iso.size())},
        {-1, 1, 1,
         "\xFF\xFE"
         "0",
         "", std::string("\x1d\0\r\0\n\0", 6), static_cast<long>(iso.size())},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.codePage);
        TempDir dir;
        Fd fd(dir / "f.mrc", O_RDWR | O_CREAT);
        CMarcFile writer;
        writer.SetAttributeEx(c.codePage, c.crlf, c.extra);
        long r1 = writer.AppendToIso2709(iso.data(), static_cast<long>(iso.size()), fd.get());
        long r2 = writer.AppendToIso2709(iso.data(), static_cast<long>(iso.size()), fd.get());
        std::string bytes = ReadAll(dir / "f.mrc");
        EXPECT_EQ(r1, r2);
        if (c.result >= 0) {
            EXPECT_EQ(r1, c.result);
        } else {
            EXPECT_EQ(r1 * 2 + (c.crlf ? 4 : 0) + (c.extra ? 3 : 0),
                      static_cast<long>(bytes.size()));
        }
        EXPECT_TRUE(bytes.starts_with(c.start)) << bytes.substr(0, 8);
        EXPECT_TRUE(bytes.ends_with(c.end));
        if (!c.entry.empty()) {
            EXPECT_NE(bytes.find(c.entry), std::string::npos);
        }
        // A byte-order mark is written once, at the start of the file.
        if (c.start.size() > 2) {
            EXPECT_EQ(bytes.find(c.start.substr(0, c.start.size() - 1), 1), std::string::npos);
        }

        // Both records read back.
        ::lseek(fd.get(), 0, SEEK_SET);
        CMarcFile reader;
        reader.SetAttributeEx(c.codePage == 936 ? 0 : c.codePage, 0, 0);
        CMarc m;
        for (int i = 0; i < 2; ++i) {
            ASSERT_GT(reader.ReadFromIso2709(m, fd.get()), 0);
            EXPECT_EQ(Show(LinesOf(m)[2]), Show(u"200 \u4e00\u4e01\u4e2d"));
        }
    }
}

TEST(MarcFileTest, WriteErrorsAreReported) {
    TempDir dir;
    WriteAll(dir / "ro.mrc", "");
    Fd ro(dir / "ro.mrc", O_RDONLY);
    CMarcFile writer;
    writer.SetAttribute(65001, 0);
    EXPECT_EQ(writer.AppendToIso2709(kRecord.data(), static_cast<long>(kRecord.size()), ro.get()),
              -1);
    CMarc m;
    m.SetContent(CMarcFile::Iso2Jinei(kRecord));
    EXPECT_EQ(writer.AppendToIso2709(m, ro.get()), -1);
    // Written, a record object answers its length in units, not in bytes.
    Fd rw(dir / "rw.mrc", O_RDWR | O_CREAT);
    EXPECT_EQ(writer.AppendToIso2709(m, rw.get()), static_cast<long>(kRecord.size()));
    EXPECT_GT(static_cast<long>(ReadAll(dir / "rw.mrc").size()), static_cast<long>(kRecord.size()));
    CMarc none;
    EXPECT_EQ(writer.AppendToIso2709(none, rw.get()), 0);
    EXPECT_EQ(writer.AppendToIso2709(kRecord.data(), static_cast<long>(kRecord.size()), -1), -1);
}

TEST(MarcFileTest, CharacterSetOutput) {
    const std::u16string iso =
        BuildIso(u"00000nam  2200000   4500", {{u"200", u"\u4e00\u4e01\u4e2d"}});
    const std::string gbk = CMarcFile::EncodeRecord(iso, 936, 0);
    const std::string eacc = CMarcFile::EncodeRecord(iso, -2, 4);
    struct Case {
        long codePage;
        long max;
        long result;
    } cases[] = {
        {936, 1000, static_cast<long>(gbk.size()) + 1}, {-2, 1000, static_cast<long>(eacc.size())},
        {-1, 1000, static_cast<long>(iso.size())},      {936, static_cast<long>(gbk.size() / 2), 0},
        {-1, static_cast<long>(iso.size()), 0},
    };
    for (const auto& c : cases) {
        CMarcFile file;
        file.SetAttributeEx(c.codePage, 0, 4);
        std::vector<char> out(2 * static_cast<size_t>(c.max), '#');
        EXPECT_EQ(file.CvtCharset(iso.c_str(), out.data(), c.max), c.result)
            << c.codePage << " " << c.max;
    }
    CMarc m;
    m.SetContent(CMarcFile::Iso2Jinei(iso));
    std::vector<char> out(100000);
    std::u16string text = m.Content();
    EXPECT_EQ(OutMarc(text.c_str(), 936, 0, out.data(), 100000), static_cast<int>(gbk.size()) + 1);
    EXPECT_EQ(std::string(out.data()), gbk);
    EXPECT_EQ(OutMarc(text.c_str(), 936, 0, out.data(), 10), 0);
    EXPECT_EQ(OutMarc(u"not a record", 936, 0, out.data(), 100000), 0);
    EXPECT_EQ(OutMarc(nullptr, 936, 0, out.data(), 100000), 0);
}

}  // namespace
}  // namespace ravelt

namespace ravelt {
namespace {

// Letters outside ASCII written into a MARC-8 file come back as they were.
TEST(MarcFileTest, MarcEightRoundTripThroughAFile) {
    const std::u16string iso =
        BuildIso(u"00000nam  2200000   4500", {{u"245",
                                                u"10\x1f"
                                                u"aCaf\u00e9 \u00c5ngstr\u00f6m \u00df \u00bd"},
                                               {u"200",
                                                u"1 \x1f"
                                                u"a\u4e00\u4e01 \u00e9"}});
    TempDir dir;
    Fd fd(dir / "f.mrc", O_RDWR | O_CREAT);
    for (long style : {3L, 4L}) {
        CMarcFile writer;
        writer.SetAttributeEx(-2, 1, style);
        ASSERT_EQ(writer.AppendToIso2709(iso.data(), static_cast<long>(iso.size()), fd.get()),
                  static_cast<long>(iso.size()));
    }
    ::lseek(fd.get(), 0, SEEK_SET);
    CMarcFile reader;
    reader.SetAttribute(-2, 0);
    CMarc m;
    for (long style : {3L, 4L}) {
        ASSERT_GT(reader.ReadFromIso2709(m, fd.get()), 0);
        EXPECT_EQ(Show(CMarcFile::Jinei2Iso(m)), Show(iso));
        long cp, crlf, extra;
        reader.GetAttributeEx(cp, crlf, extra);
        EXPECT_EQ(extra, style);
    }
}

}  // namespace
}  // namespace ravelt

#include "bench/marcread/samples.h"

namespace ravelt {
namespace {

// FNV-1a over every read's result, the offset it leaves and the record text.
struct Digest {
    uint64_t value = 14695981039346656037ull;
    void Add(uint64_t v) {
        for (int i = 0; i < 8; ++i) {
            value ^= (v >> (8 * i)) & 0xFF;
            value *= 1099511628211ull;
        }
    }
    std::string Hex() const {
        char buf[20];
        std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(value));
        return buf;
    }
};

// Reading by the file's offset, or (`kept`) at a place the caller keeps.
std::string DigestOfReading(const fs::path& file, long codePage, bool kept, long* records) {
    Fd fd(file, O_RDONLY);
    CMarcFile reader;
    if (codePage != kDetect)
        reader.SetAttribute(codePage, 0);
    std::vector<char16_t> out(CMarcFile::kReadUnits);
    Digest d;
    *records = 0;
    long long at = 0;
    const auto read = [&] {
        const auto size = static_cast<long>(out.size());
        return kept ? reader.ReadFromIso2709(out.data(), size, fd.get(), at)
                    : reader.ReadFromIso2709(out.data(), size, fd.get());
    };
    long r;
    while ((r = read()) != -1) {
        d.Add(static_cast<uint64_t>(r));
        d.Add(static_cast<uint64_t>(kept ? at : fd.Tell()));
        for (long i = 0; i < r; ++i)
            d.Add(out[static_cast<size_t>(i)]);
        *records += r > 0;
    }
    long cp, crlf, extra;
    reader.GetAttributeEx(cp, crlf, extra);
    d.Add(static_cast<uint64_t>(cp));
    d.Add(static_cast<uint64_t>(extra));
    return d.Hex();
}

// The record text read from the reading benchmark's inputs, and where each
// read leaves the file, as the reader has always given them, whether it
// reads by the file's offset or at a place the caller keeps.
TEST(MarcFileTest, BenchmarkInputsReadAsBefore) {
    TempDir dir;
    std::string gbk;
    for (long i = 0; i < 300; ++i)
        gbk += marcbench::CnmarcGbkRecord(i);
    WriteAll(dir / "cnmarc.mrc", gbk);
    struct Case {
        const char* file;
        long codePage;
        long records;
        const char* digest;
    } cases[] = {
        {"cnmarc.mrc", kDetect, 300, "d2e0b6e044f0b56f"},
        {"cnmarc.mrc", 936, 300, "1e07a5c0eecf4702"},
        {"sample.mrc", 28591, 24, "2bf9f5922818ca1b"},
        {"sample.mrc", kDetect, 24, "73305a88cf4ed3d9"},
    };
    const bool haveSample = fs::exists(marcbench::kDebianSample);
    if (haveSample)
        WriteAll(dir / "sample.mrc",
                 CommandOutput("gzip -dc " + std::string(marcbench::kDebianSample)));
    for (const auto& c : cases) {
        if (std::string_view(c.file) == "sample.mrc" && !haveSample)
            continue;
        for (const bool kept : {false, true}) {
            long records = 0;
            EXPECT_EQ(DigestOfReading(dir / c.file, c.codePage, kept, &records), c.digest)
                << c.file << " " << c.codePage << (kept ? ", place kept" : "");
            EXPECT_EQ(records, c.records) << c.file << " " << c.codePage;
        }
    }
}

}  // namespace
}  // namespace ravelt
