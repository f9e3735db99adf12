#include "platform/profile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>

#include "platform/codepage.h"
#include "platform/tests/temp_dir.h"

namespace fs = std::filesystem;
namespace profile = platform::profile;
using platform::codepage::FromUtf8;
using platform::codepage::ToGbk;
using platform::testing::ReadBytes;
using platform::testing::TempDir;
using platform::testing::WriteBytes;

namespace {

// INI writes lock through a file in the runtime folder: these tests give it a
// folder of their own rather than leave the fallback in the temporary folder.
[[maybe_unused]] const bool kOwnRuntimeDir = (platform::testing::UseOwnRuntimeDir(), true);

constexpr char kIni[] =
    "; marvo settings\r\n"
    "top=ignored\r\n"
    "[Host.Example]\r\n"
    "  Port = 210  \r\n"
    "Quoted=\"  spaced value  \"\r\n"
    "Single='x'\r\n"
    "Half=\"open\r\n"
    "Empty=\r\n"
    "Flag\r\n"
    "Number=12abc\r\n"
    "Neg= -7\r\n"
    "Word=abc\r\n"
    "Big=99999999999\r\n"
    "port=999\r\n"
    "; comment=not a key\r\n"
    "\r\n"
    "[ Proxy ]\r\n"
    "hostname=socks.local\r\n"
    "[host.example]\r\n"
    "Late=1\r\n";

TEST(Profile, ReadsWithWindowsSemantics) {
    TempDir dir;
    const fs::path ini = dir / "marvo.ini";
    WriteBytes(ini, kIni);
    struct Case {
        const char16_t* section;
        const char16_t* key;
        const char16_t* expected;
    } cases[] = {
        {u"host.EXAMPLE", u"PORT", u"210"},                 // case-insensitive, trimmed, first wins
        {u"Host.Example", u"Quoted", u"  spaced value  "},  // quotes removed, inside kept
        {u"Host.Example", u"Single", u"x"},
        {u"Host.Example", u"Half", u"\"open"},  // unmatched quote stays
        {u"Host.Example", u"Empty", u""},
        {u"Host.Example", u"Flag", u"def"},  // a key without "=" has no value
        {u"Host.Example", u"Late", u"def"},  // duplicate section is not searched
        {u"Host.Example", u"; comment", u"def"},
        {u"proxy", u"HostName", u"socks.local"},
        {u"Missing", u"Port", u"def"},
        {u"", u"top", u"def"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(profile::GetString(ini, c.section, c.key, u"def"), c.expected)
            << std::string(c.key, c.key + std::char_traits<char16_t>::length(c.key));
    }
    EXPECT_EQ(profile::GetString(dir / "none.ini", u"a", u"b", u"fallback  "), u"fallback");
}

TEST(Profile, IntegersLikeWindows) {
    TempDir dir;
    const fs::path ini = dir / "marvo.ini";
    WriteBytes(ini, kIni);
    struct Case {
        const char16_t* key;
        int expected;
    } cases[] = {
        {u"Port", 210}, {u"Number", 12},  {u"Neg", -7},        {u"Word", 0},
        {u"Empty", 55}, {u"Missing", 55}, {u"Big", INT32_MAX}, {u"Single", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(profile::GetInt(ini, u"Host.Example", c.key, 55), c.expected);
    }
    EXPECT_EQ(profile::GetInt(dir / "none.ini", u"s", u"k", -3), -3);
}

TEST(Profile, ListsSectionsAndKeys) {
    TempDir dir;
    const fs::path ini = dir / "marvo.ini";
    WriteBytes(ini, kIni);
    EXPECT_EQ(profile::GetSections(ini), (std::vector<std::u16string>{u"Host.Example", u"Proxy"}));
    EXPECT_EQ(profile::GetKeys(ini, u"HOST.example"),
              (std::vector<std::u16string>{u"Port", u"Quoted", u"Single", u"Half", u"Empty",
                                           u"Flag", u"Number", u"Neg", u"Word", u"Big"}));
    const auto pairs = profile::GetSection(ini, u"proxy");
    ASSERT_EQ(pairs.size(), 1u);
    EXPECT_EQ(pairs[0].second, u"socks.local");
    EXPECT_TRUE(profile::GetSections(dir / "none.ini").empty());
}

TEST(Profile, WriteKeepsEverythingElse) {
    TempDir dir;
    const fs::path ini = dir / "marvo.ini";
    WriteBytes(ini, "; keep me\r\n[A]\r\nx=1\r\nunknown = kept\r\n\r\n[B]\r\ny=2\r\n");
    ASSERT_TRUE(profile::WriteString(ini, u"a", u"X", u"10"));   // existing key, original spelling
    ASSERT_TRUE(profile::WriteString(ini, u"A", u"new", u"n"));  // new key before the blank line
    ASSERT_TRUE(profile::WriteString(ini, u"C", u"z", u"3"));    // new section at the end
    ASSERT_TRUE(profile::WriteString(ini, u"B", u"bad", u"a\r\n[Evil]\r\nk=v"));
    EXPECT_EQ(ReadBytes(ini),
              "; keep me\r\n[A]\r\nx=10\r\nunknown = kept\r\nnew=n\r\n\r\n[B]\r\ny=2\r\n"
              "bad=a  [Evil]  k=v\r\n\r\n[C]\r\nz=3\r\n");
    EXPECT_TRUE(profile::GetSections(ini).size() == 3u);

    // Names that would change the file's structure are refused.
    EXPECT_FALSE(profile::WriteString(ini, u"A]x", u"k", u"v"));
    EXPECT_FALSE(profile::WriteString(ini, u"A", u"k=v", u"v"));
    EXPECT_FALSE(profile::WriteString(ini, u"A", u"", u"v"));
    EXPECT_FALSE(profile::WriteString(ini, u"A", u"[k", u"v"));

    ASSERT_TRUE(profile::DeleteKey(ini, u"a", u"unknown"));
    ASSERT_TRUE(profile::DeleteSection(ini, u"b"));
    EXPECT_EQ(ReadBytes(ini), "; keep me\r\n[A]\r\nx=10\r\nnew=n\r\n\r\n[C]\r\nz=3\r\n");
}

TEST(Profile, NewFileAndMissingFinalNewline) {
    TempDir dir;
    ASSERT_TRUE(profile::WriteString(dir / "new.ini", u"S", u"k", u"值"));
    EXPECT_EQ(ReadBytes(dir / "new.ini"), "[S]\nk=\xE5\x80\xBC\n");
    WriteBytes(dir / "tail.ini", "[S]\na=1");
    ASSERT_TRUE(profile::WriteString(dir / "tail.ini", u"S", u"b", u"2"));
    EXPECT_EQ(ReadBytes(dir / "tail.ini"), "[S]\na=1\nb=2\n");
}

TEST(Profile, EncodingsAreReadAndKept) {
    TempDir dir;
    const std::u16string title = u"书名";
    // GBK stays GBK.
    const fs::path gbk = dir / "gbk.ini";
    WriteBytes(gbk, "[" + ToGbk(u"图书") + "]\r\nname=" + ToGbk(title) + "\r\n");
    EXPECT_EQ(profile::GetString(gbk, u"图书", u"name", u""), title);
    ASSERT_TRUE(profile::WriteString(gbk, u"图书", u"more", u"价格"));
    EXPECT_EQ(ReadBytes(gbk), "[" + ToGbk(u"图书") + "]\r\nname=" + ToGbk(title) +
                                  "\r\nmore=" + ToGbk(u"价格") + "\r\n");
    // A value GBK cannot hold turns the file into UTF-8 instead of losing it.
    ASSERT_TRUE(profile::WriteString(gbk, u"图书", u"greek", u"Ωμέγα ☃"));
    EXPECT_EQ(profile::GetString(gbk, u"图书", u"greek", u""), u"Ωμέγα ☃");
    EXPECT_EQ(profile::GetString(gbk, u"图书", u"name", u""), title);

    // UTF-8 with a byte-order mark keeps it.
    const fs::path bom = dir / "bom.ini";
    WriteBytes(bom, "\xEF\xBB\xBF[S]\nk=\xE4\xB9\xA6\n");
    EXPECT_EQ(profile::GetString(bom, u"s", u"K", u""), u"书");
    ASSERT_TRUE(profile::WriteString(bom, u"S", u"k", u"x"));
    EXPECT_EQ(ReadBytes(bom), "\xEF\xBB\xBF[S]\nk=x\n");

    // UTF-16LE with FF FE.
    const fs::path u16 = dir / "u16.ini";
    WriteBytes(u16, platform::codepage::EncodeUtf16Le(u"[S]\r\nk=书\r\n", true));
    EXPECT_EQ(profile::GetString(u16, u"S", u"k", u""), u"书");
    ASSERT_TRUE(profile::WriteString(u16, u"S", u"k", u"名"));
    EXPECT_EQ(ReadBytes(u16), platform::codepage::EncodeUtf16Le(u"[S]\r\nk=名\r\n", true));

    // Invalid bytes never throw: they come back as replacement characters.
    WriteBytes(dir / "bad.ini", "[S]\nk=\x81\n");
    EXPECT_NO_THROW(profile::GetString(dir / "bad.ini", u"S", u"k", u""));
}

TEST(Profile, UnwritableFolderFailsAndLeavesFile) {
    TempDir dir;
    EXPECT_FALSE(profile::WriteString(dir / "nofolder" / "x.ini", u"S", u"k", u"2"));
    EXPECT_FALSE(profile::WriteString("/proc/ostrel-x.ini", u"S", u"k", u"2"));
    if (::geteuid() == 0)
        return;  // root ignores folder permissions
    fs::create_directory(dir / "ro");
    const fs::path ini = dir / "ro" / "x.ini";
    WriteBytes(ini, "[S]\nk=1\n");
    ::chmod((dir / "ro").c_str(), 0500);
    EXPECT_FALSE(profile::WriteString(ini, u"S", u"k", u"2"));
    EXPECT_FALSE(profile::WriteString(dir / "ro" / "new.ini", u"S", u"k", u"2"));
    ::chmod((dir / "ro").c_str(), 0700);
    EXPECT_EQ(ReadBytes(ini), "[S]\nk=1\n");
}

}  // namespace

namespace {

// Writers in several processes serialise through a lock file in the runtime
// folder (or, when that folder is unusable, beside the INI file); either way
// the lock file is gone afterwards and nothing stray is left beside the INI.
TEST(Profile, ConcurrentWritersKeepEachOthersKeys) {
    TempDir runtime;
    const char* saved = std::getenv("XDG_RUNTIME_DIR");
    const std::optional<std::string> oldRuntime =
        saved ? std::optional<std::string>(saved) : std::nullopt;
    for (const fs::path& runtimeDir : {runtime.path(), fs::path("/proc/ostrel-no-runtime")}) {
        ::setenv("XDG_RUNTIME_DIR", runtimeDir.c_str(), 1);
        TempDir dir;
        const fs::path ini = dir / "shared.ini";
        constexpr int kProcesses = 4, kKeys = 25;
        std::vector<pid_t> children;
        for (int p = 0; p < kProcesses; ++p) {
            const pid_t pid = ::fork();
            ASSERT_GE(pid, 0);
            if (pid == 0) {
                bool ok = true;
                for (int k = 0; k < kKeys; ++k) {
                    const std::u16string key = platform::codepage::Widen("p" + std::to_string(p) +
                                                                         "k" + std::to_string(k));
                    ok = profile::WriteString(ini, u"S", key, u"v") && ok;
                }
                ::_exit(ok ? 0 : 1);
            }
            children.push_back(pid);
        }
        for (pid_t pid : children) {
            int status = 0;
            ASSERT_EQ(::waitpid(pid, &status, 0), pid);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        }
        EXPECT_EQ(profile::GetKeys(ini, u"S").size(), static_cast<size_t>(kProcesses * kKeys))
            << runtimeDir;
        std::vector<std::string> left;
        for (const auto& e : fs::directory_iterator(dir.path()))
            left.push_back(e.path().filename().string());
        EXPECT_EQ(left, std::vector<std::string>{"shared.ini"}) << runtimeDir;
    }
    EXPECT_TRUE(fs::is_empty(runtime.path()));
    if (oldRuntime)
        ::setenv("XDG_RUNTIME_DIR", oldRuntime->c_str(), 1);
    else
        ::unsetenv("XDG_RUNTIME_DIR");
}

}  // namespace
