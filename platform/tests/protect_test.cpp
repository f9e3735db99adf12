#include "platform/protect.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <thread>
#include <vector>

#include "platform/codepage.h"
#include "platform/tests/temp_dir.h"

namespace fs = std::filesystem;
namespace protect = platform::protect;
using platform::testing::ReadBytes;
using platform::testing::TempDir;
using platform::testing::WriteBytes;

namespace {

TEST(Protect, RoundTripCreatesAPrivateKeyOnce) {
    TempDir dir;
    const fs::path key = dir / "protect.key";
    for (const std::u16string secret : {u"s3cret", u"", u"口令 with \"quotes\" & <tags>"}) {
        const std::string stored = protect::Protect(secret, key);
        EXPECT_EQ(stored.find_first_not_of(
                      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
                  std::string::npos);
        EXPECT_EQ(stored.find(platform::codepage::ToUtf8(secret)),
                  secret.empty() ? 0 : std::string::npos);
        EXPECT_EQ(protect::Unprotect(stored, key), secret);
    }
    struct stat st {};
    ASSERT_EQ(::stat(key.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 32);
    const std::string firstKey = ReadBytes(key);
    protect::Protect(u"again", key);
    EXPECT_EQ(ReadBytes(key), firstKey) << "an existing key is never replaced";
    EXPECT_NE(protect::Protect(u"same", key), protect::Protect(u"same", key)) << "fresh nonces";
    EXPECT_EQ(fs::directory_iterator(dir.path())->path().filename(), "protect.key");
}

TEST(Protect, ValuesThatDoNotUnprotectComeBackAsThemselves) {
    TempDir dir;
    const fs::path key = dir / "protect.key";
    const fs::path otherKey = dir / "other.key";

    // Reading never creates a key.
    const std::string sealedElsewhere = protect::Protect(u"pw", otherKey);
    EXPECT_EQ(protect::Unprotect(sealedElsewhere, key),
              platform::codepage::FromUtf8(sealedElsewhere));
    EXPECT_FALSE(fs::exists(key));

    const std::string stored = protect::Protect(u"password", key);
    std::string tampered = stored;
    tampered[10] = tampered[10] == 'A' ? 'B' : 'A';
    std::string wrongVersion = stored;
    wrongVersion[0] = 'B';  // the first base64 digit carries the version byte

    struct Case {
        std::string stored;
        std::u16string expected;
    } cases[] = {
        {"plain", u"plain"},
        {"", u""},
        {tampered, platform::codepage::FromUtf8(tampered)},
        {wrongVersion, platform::codepage::FromUtf8(wrongVersion)},
        {stored.substr(0, 20), platform::codepage::FromUtf8(stored.substr(0, 20))},
        {sealedElsewhere, platform::codepage::FromUtf8(sealedElsewhere)},  // a foreign key
        {"\xC3\xA9t\xC3\xA9", u"été"},
        {platform::codepage::ToGbk(u"密码"), u"密码"},
        {"AAAA====", u"AAAA===="},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(protect::Unprotect(c.stored, key), c.expected) << c.stored;
        EXPECT_FALSE(protect::TryUnprotect(c.stored, key).has_value()) << c.stored;
    }
}

TEST(Protect, BadKeyFilesAreRefused) {
    TempDir dir;
    const fs::path key = dir / "protect.key";
    const std::string stored = protect::Protect(u"pw", key);
    WriteBytes(key, "short");
    EXPECT_THROW(protect::Protect(u"pw", key), std::system_error);
    EXPECT_EQ(protect::Unprotect(stored, key), platform::codepage::FromUtf8(stored));
    EXPECT_THROW(protect::Protect(u"pw", dir / "missing" / "protect.key"), std::system_error);
}

TEST(Protect, DefaultKeyLivesInTheSystemFolder) {
    TempDir dir;
    ASSERT_EQ(::setenv("OSTREL_SYSTEM_DIR", dir.path().c_str(), 1), 0);
    EXPECT_EQ(protect::DefaultKeyFile(), dir / "protect.key");
    const auto stored = protect::TryProtect(u"zpass");
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(protect::Unprotect(*stored), u"zpass");
    EXPECT_TRUE(fs::exists(dir / "protect.key"));
    ::unsetenv("OSTREL_SYSTEM_DIR");
}

}  // namespace

namespace {

TEST(Protect, ThreadsRacingForTheFirstKeyAgreeOnOne) {
    TempDir dir;
    const fs::path key = dir / "protect.key";
    std::vector<std::string> stored(8);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < stored.size(); ++i) {
        threads.emplace_back([&, i] { stored[i] = protect::Protect(u"pw", key); });
    }
    for (auto& t : threads)
        t.join();
    for (const auto& s : stored)
        EXPECT_EQ(protect::TryUnprotect(s, key), u"pw");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

}  // namespace
