// The deliverable as a caller sees it: loaded by path, one export, UTF-16
// in and out, settings from kx5200.ini in the system folder and Kelvane.ini
// beside the library.
#include <dlfcn.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "connectors/kx5200/itemlist.h"
#include "fake_server.h"
#include "platform/protect.h"
#include "test_dir.h"

namespace {

namespace fs = std::filesystem;
using kxtest::FakeServer;
using kxtest::Library;
using CheckFn = int (*)(char16_t*, const char16_t*);

// A copy of the library in its own folder, so that Kelvane.ini can lie beside it.
class LoadedCopy {
public:
    // copy_file throws when the target exists, so a directory can take only one copy. If loading
    // or the symbol lookup fails, check_ stays null, which is why tests assert Check() before the
    // first call.
    explicit LoadedCopy(const fs::path& dir) {
        const fs::path copy = dir / "libIKx5200.so";
        fs::copy_file(fs::path(OSTREL_BUILD_APP_DIR) / "libIKx5200.so", copy);
        handle_ = ::dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle_)
            check_ = reinterpret_cast<CheckFn>(::dlsym(handle_, "CheckDuplicate"));
    }
    // Unloading makes the pointer from Check() invalid. A test that checks what the library sends
    // on closing must end this object's scope first.
    ~LoadedCopy() {
        if (handle_)
            ::dlclose(handle_);
    }
    CheckFn Check() const { return check_; }

private:
    void* handle_ = nullptr;
    CheckFn check_ = nullptr;
};

// The buffer is filled with '#' and holds no NUL beforehand, so the returned text ends at the
// terminator that fn wrote, which must lie within the 128 units.
std::u16string Call(CheckFn fn, const std::u16string& query, int& rc) {
    char16_t result[128];
    std::fill(std::begin(result), std::end(result), u'#');
    rc = fn(result, query.c_str());
    return std::u16string(result);
}

// Each byte becomes one UTF-16 unit without decoding. That is right for ASCII such as a server
// address, but not for UTF-8 or GBK text.
std::u16string Widen(const std::string& ascii) {
    return std::u16string(ascii.begin(), ascii.end());
}

// A library system holding one title (书名, two records), named in the
// kx5200.ini of a system folder of its own.
class LibrarySystem {
public:
    // The server calls library_ itself through the reference, not a copy. Its address is known
    // only once it has bound a port, so the ini file is written in the body. setenv replaces an
    // earlier value, so each new object points the process to its own folder.
    LibrarySystem() : server_(std::ref(library_)) {
        system_.Write("kx5200.ini", "[Server Address]\nentry1=" + server_.Address() + " main\n");
        ::setenv("OSTREL_SYSTEM_DIR", system_.Path().c_str(), 1);
    }
    FakeServer& server() { return server_; }

private:
    static Library WithTitle() {
        Library library;
        // The key is the text a search carries as item 1. The two numbers make the server answer
        // 2, which the export reports as "2 got".
        library.pages["d/200$a/\xCA\xE9\xC3\xFB"] = {{4, 9}, ""};  // 书名 in GBK
        return library;
    }
    // Must stay declared before server_: it then exists when the server takes the reference, and
    // is destroyed only after the server's destructor has joined the thread that calls it.
    Library library_ = WithTitle();
    FakeServer server_;
    kxtest::TempDir system_;
};

TEST(Export, ChecksWithTheUserOfKelvaneIniAndGbkTexts) {
    LibrarySystem kx;
    FakeServer& server = kx.server();

    kxtest::TempDir withIni;
    withIni.Write("Kelvane.ini",
                  "[Default]\nuser=\xE9\xA6\x86\xE5\x91\x98\npass=pw\n");  // 馆员, UTF-8
    {
        LoadedCopy lib(withIni.Path());
        ASSERT_NE(lib.Check(), nullptr) << ::dlerror();
        int rc = 0;
        const std::u16string host = Widen(server.Address());
        EXPECT_EQ(Call(lib.Check(), u"host=" + host + u"&db=d&title=书名", rc), u"2 got");
        EXPECT_EQ(rc, 0);
        // No page has this title, so the server answers 0 records. That is an ordinary result: the
        // text changes but rc stays 0.
        EXPECT_EQ(Call(lib.Check(), u"host=" + host + u"&db=d&title=无", rc), u"none");
        EXPECT_EQ(rc, 0);

        char16_t result[128];
        // A null query is refused with -1, and the buffer still receives a terminated text.
        EXPECT_EQ(lib.Check()(result, nullptr), -1);
        EXPECT_EQ(std::u16string(result), u"fail");
        // 1024 Chinese characters are 2048 GBK bytes: one more than a query may hold.
        const std::u16string longQuery =
            u"host=" + host + u"&db=d&title=" + std::u16string(1024, u'书');
        EXPECT_EQ(Call(lib.Check(), longQuery, rc), u"fail");
        EXPECT_EQ(rc, -1);
    }
    // Unloading closed the server session.
    const auto requests = server.Requests();
    ASSERT_FALSE(requests.empty());
    // The server records a request before it answers, so a close sent during the unload is already
    // in this copy of the list.
    EXPECT_EQ(requests.back().function, kx5200::KX_CLOSE_SESSION);
    const auto login = requests.at(1);
    ASSERT_EQ(login.function, kx5200::KX_LOGIN);
    // The six UTF-8 bytes of the ini file arrive as four GBK bytes, two for each character.
    EXPECT_EQ(login.Text(1), "\xB9\xDD\xD4\xB1");  // 馆员 in GBK
    EXPECT_EQ(login.Text(2), "pw");
    // Both searches shared one connection, and neither of the refused queries opened another.
    EXPECT_EQ(server.Connections(), 1);

    // Without Kelvane.ini the user is "public" with an empty password.
    kxtest::TempDir without;
    {
        LoadedCopy lib(without.Path());
        ASSERT_NE(lib.Check(), nullptr) << ::dlerror();
        int rc = 0;
        EXPECT_EQ(Call(lib.Check(), u"host=" + Widen(server.Address()) + u"&db=d&title=书名", rc),
                  u"2 got");
    }
    const auto again = server.Requests();
    // The list still holds the first copy's login, so the search runs from the back to find the
    // login of the second copy.
    const auto last = std::find_if(again.rbegin(), again.rend(), [](const kxtest::Request& r) {
        return r.function == kx5200::KX_LOGIN;
    });
    ASSERT_NE(last, again.rend());
    EXPECT_EQ(last->Text(1), "public");
    EXPECT_EQ(last->Text(2), "");
}

TEST(Export, APasswordMayBeStoredProtected) {
    LibrarySystem kx;
    FakeServer& server = kx.server();

    kxtest::TempDir withIni;
    const std::string sealed = platform::protect::Protect(u"s3cret");
    withIni.Write("Kelvane.ini", "[Default]\nuser=u\npass=" + sealed + "\n");
    // The default mode of fs::permissions replaces all bits, so the file ends up 0600 whatever the
    // umask was.
    fs::permissions(withIni.Path() / "Kelvane.ini", fs::perms::owner_read | fs::perms::owner_write);
    {
        LoadedCopy lib(withIni.Path());
        ASSERT_NE(lib.Check(), nullptr) << ::dlerror();
        int rc = 0;
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(Call(lib.Check(), u"host=" + Widen(server.Address()) + u"&db=d&title=书名", rc),
                  u"2 got");
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << "mode 0600 needs no warning";
    }
    const auto requests = server.Requests();
    const auto login = std::find_if(requests.begin(), requests.end(), [](const kxtest::Request& r) {
        return r.function == kx5200::KX_LOGIN;
    });
    ASSERT_NE(login, requests.end());
    EXPECT_EQ(login->Text(2), "s3cret");
    // Without this check the test would also pass if Protect returned its input unchanged and the
    // library read it as plain text.
    EXPECT_EQ(std::string(sealed).find("s3cret"), std::string::npos);
}

TEST(Export, WarnsWhenAFileWithAPasswordIsReadableByOthers) {
    LibrarySystem kx;
    FakeServer& server = kx.server();
    kxtest::TempDir withIni;
    withIni.Write("Kelvane.ini", "[Default]\nuser=u\npass=Pw9zQ\n");
    fs::permissions(withIni.Path() / "Kelvane.ini", fs::perms::owner_read | fs::perms::owner_write |
                                                        fs::perms::group_read |
                                                        fs::perms::others_read);
    LoadedCopy lib(withIni.Path());
    ASSERT_NE(lib.Check(), nullptr) << ::dlerror();
    int rc = 0;
    ::testing::internal::CaptureStderr();
    // The answer is not checked; the call only makes the library use its settings. Capturing began
    // after the load, so the warning has to be printed during this call.
    Call(lib.Check(), u"host=" + Widen(server.Address()) + u"&db=d&title=x", rc);
    const std::string warning = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(warning.find("chmod 600"), std::string::npos) << warning;
    EXPECT_EQ(warning.find("Pw9zQ"), std::string::npos) << "the password itself is never printed";
}

}  // namespace
