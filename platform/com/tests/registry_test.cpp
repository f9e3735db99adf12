/*
 * Tests the registry as a file on disk and as an in-memory tree, together with the class
 * registration and lookups built on it. The fixture points OSTREL_SYSTEM_DIR at a new temporary
 * folder, so registry.dat and its lock file there belong to one test. Tests write through the
 * registry and com functions or straight into the file, then read back through GetValue or a
 * freshly loaded tree. OpenCounter watches the same folder to tell whether a lookup went back to
 * the file. The environment variable is shared by the whole process, so it must be set before the
 * first registry call of a test.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <thread>
#include <vector>

#include "platform/com/client.h"
#include "platform/com/registry.h"
#include "platform/com/server.h"

namespace reg = platform::registry;
namespace com = platform::com;
namespace fs = std::filesystem;

namespace {

class RegistryTest : public ::testing::Test {
protected:
    // mkdtemp replaces the X characters in place, so the template has to be a writable array and
    // not a literal. A fatal failure here keeps the test body from running, so no test goes on
    // without its own folder.
    void SetUp() override {
        char tmpl[] = "/tmp/regtestXXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        ::setenv("OSTREL_SYSTEM_DIR", tmpl, 1);
    }
    void TearDown() override {
        // The error code overload does not throw, so a folder that cannot be removed does not fail
        // the test.
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    fs::path dir_;
};

// Counts how often each file of a folder is opened while it lives (inotify).
// Closes are watched too, so that repeated opens of one file are never
// merged into one event.
class OpenCounter {
public:
    // Only opens after construction are counted, so build it once the setup writes are done.
    // Non-blocking mode is what lets Take return when the queue is empty; a blocking read would
    // wait there for the next event.
    explicit OpenCounter(const fs::path& dir) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        if (fd_ >= 0)
            ::inotify_add_watch(fd_, dir.c_str(), IN_OPEN | IN_CLOSE);
    }
    ~OpenCounter() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    OpenCounter(const OpenCounter&) = delete;
    OpenCounter& operator=(const OpenCounter&) = delete;
    // False when inotify gave no descriptor; Take would then return an empty map, which a test
    // would misread as no opens at all.
    bool Valid() const { return fd_ >= 0; }

    /// \brief The opens of each file name since the last call.
    std::map<std::string, int> Take() {
        std::map<std::string, int> opens;
        // The events are read in place through a cast, so the buffer needs the alignment of the
        // event struct.
        alignas(inotify_event) char buf[65536];
        for (;;) {
            const ssize_t n = ::read(fd_, buf, sizeof buf);
            // An empty queue makes the non-blocking read fail, and that is the normal way out of
            // the loop.
            if (n <= 0)
                return opens;
            for (ssize_t at = 0; at < n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
                // Events about the watched folder itself carry no name and have len 0, so they are
                // passed over.
                if (e->len > 0 && (e->mask & IN_OPEN))
                    ++opens[e->name];
                // Records vary in size: len counts the name with its padding NULs, so header plus
                // len leads to the next record.
                at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
            }
        }
    }

private:
    int fd_;
};

}  // namespace

TEST_F(RegistryTest, KeysAndNamesIgnoreCaseAndSurviveTheFile) {
    const std::u16string odd = u"line1\nline2 \\ back = eq @at 汉字";
    // The writing calls return a value that tests false on success, so ASSERT_FALSE here means the
    // write worked.
    ASSERT_FALSE(reg::SetValue(u"HKEY_CLASSES_ROOT\\Zoom.Test\\CLSID", u"", u"{X}"));
    ASSERT_FALSE(reg::SetValue(u"HKEY_CLASSES_ROOT\\Zoom.Test", u"@Name=1", odd));
    // A leading backslash, trailing backslashes and another case must all lead to the key written
    // above, not to a second one.
    ASSERT_FALSE(reg::SetValue(u"\\hkey_classes_root\\zoom.test\\\\", u"Second", u"2"));

    EXPECT_EQ(reg::GetValue(u"hkey_classes_root\\ZOOM.TEST\\clsid"), u"{X}");
    EXPECT_EQ(reg::GetValue(u"HKEY_CLASSES_ROOT\\Zoom.Test", u"@name=1"), odd);
    EXPECT_EQ(reg::GetValue(u"HKEY_CLASSES_ROOT\\Zoom.Test", u"second"), u"2");
    // The key exists and has named values, but its unnamed value was not set; the one set on its
    // CLSID subkey must not show through.
    EXPECT_FALSE(reg::GetValue(u"HKEY_CLASSES_ROOT\\Zoom.Test").has_value());
    EXPECT_FALSE(reg::GetValue(u"HKEY_CLASSES_ROOT\\Other", u"").has_value());

    reg::Tree t = reg::Load();
    EXPECT_TRUE(t.HasKey(u"HKEY_CLASSES_ROOT"));
    // The later write in lower case must neither add a key nor change the spelling first stored.
    EXPECT_EQ(t.SubKeys(u"HKEY_CLASSES_ROOT"), std::vector<std::u16string>{u"Zoom.Test"});
    EXPECT_EQ(t.Values(u"HKEY_CLASSES_ROOT\\Zoom.Test").size(), 2u);
    EXPECT_TRUE(fs::exists(dir_ / "registry.dat"));
    EXPECT_EQ((fs::status(dir_ / "registry.dat").permissions() & fs::perms::group_all),
              fs::perms::none);
}

TEST(RegistryFileForm, NamesThatLookLikeHeadersOrCommentsReadBack) {
    // Each pair holds something the file form also uses: the bracket of a header, the semicolon of
    // a comment, the @ of the unnamed value, the = between name and value, a trailing backslash,
    // and a line break followed by a bracket.
    const std::pair<std::u16string, std::u16string> cases[] = {
        {u"[Name", u"value]"}, {u";Name", u"v"}, {u"@", u"v"}, {u"a=b", u"c\\"}, {u"x", u"\r\n["}};
    reg::Tree t;
    for (const auto& [name, value] : cases)
        t.Set(u"R\\K", name, value);
    const reg::Tree again = reg::Tree::Parse(t.Serialize());
    for (const auto& [name, value] : cases)
        EXPECT_EQ(again.Get(u"R\\K", name), value);
    EXPECT_EQ(again.Serialize(), t.Serialize());
}

// R\AB begins with the same text as R\A but is a sibling, so a plain prefix comparison would
// wrongly delete it. R\A gets no value of its own and exists only through its subkeys.
TEST_F(RegistryTest, DeleteKeyTakesSubkeysButNotNeighbours) {
    ASSERT_FALSE(reg::Update([](reg::Tree& t) {
        t.Set(u"R\\A\\B", u"", u"1");
        t.Set(u"R\\A\\B\\C", u"x", u"2");
        t.Set(u"R\\AB", u"", u"3");
    }));
    ASSERT_FALSE(reg::DeleteKey(u"r\\a"));
    reg::Tree t = reg::Load();
    EXPECT_FALSE(t.HasKey(u"R\\A"));
    EXPECT_FALSE(t.HasKey(u"R\\A\\B\\C"));
    EXPECT_EQ(t.Get(u"R\\AB"), u"3");
}

// Eight threads each write the values 0 to 9 under their own key, K\a to K\h. A writer that put
// back a tree read before another's write would drop that value, and the counts of 8 keys and 10
// values would come out short.
TEST_F(RegistryTest, ConcurrentWritersKeepEachOthersKeys) {
    std::vector<std::thread> writers;
    for (int i = 0; i < 8; ++i) {
        writers.emplace_back([i] {
            for (int j = 0; j < 10; ++j) {
                std::u16string key = u"K\\" + std::u16string(1, char16_t(u'a' + i));
                EXPECT_FALSE(reg::SetValue(key, std::u16string(1, char16_t(u'0' + j)), u"v"));
            }
        });
    }
    for (auto& w : writers)
        w.join();
    reg::Tree t = reg::Load();
    EXPECT_EQ(t.SubKeys(u"K").size(), 8u);
    for (const auto& k : t.SubKeys(u"K"))
        EXPECT_EQ(t.Values(u"K\\" + k).size(), 10u);
}

TEST_F(RegistryTest, AMalformedFileIsReadAroundAndAFailedWriteIsReported) {
    {
        std::ofstream f(dir_ / "registry.dat");
        // The unnamed value after the garbage line must still be read, while x=y under the empty
        // header belongs to no key.
        f << "garbage line\n[A\\B]\n@=ok\nno separator\n[]\nx=y\n[unterminated\n";
    }
    EXPECT_EQ(reg::GetValue(u"A\\B"), u"ok");
    EXPECT_FALSE(reg::GetValue(u"", u"x").has_value());

    // A registry that cannot be replaced makes the write fail, and the
    // failure is reported (a folder in the file's place stops root as well).
    std::filesystem::remove(dir_ / "registry.dat");
    std::filesystem::create_directory(dir_ / "registry.dat");
    EXPECT_TRUE(reg::SetValue(u"A\\C", u"", u"new"));
    EXPECT_FALSE(reg::GetValue(u"A\\C").has_value());
}

// Lookups read the file once and again only after it changed, whoever
// changed it; they open neither the file nor its lock in between.
TEST_F(RegistryTest, LookupsReadTheFileOnlyWhenItChanges) {
    const com::Guid clsid = com::GuidOf("{C5C862E5-1A6F-11D9-895C-0050BAC1BFD6}");
    const com::CoClass classes[] = {{clsid, u"test.Thing", nullptr}};
    ASSERT_FALSE(com::RegisterClasses(classes, "/nonexistent/libthing.so"));
    OpenCounter opens(dir_);
    ASSERT_TRUE(opens.Valid());
    const std::u16string server =
        u"HKEY_CLASSES_ROOT\\CLSID\\{C5C862E5-1A6F-11D9-895C-0050BAC1BFD6}\\InProcServer32";
    // These 2000 lookups may open the file once at most, which leaves room for a first read after
    // the registration.
    for (int i = 0; i < 1000; ++i) {
        com::Guid found;
        ASSERT_EQ(com::CLSIDFromProgID(u"test.Thing", &found), com::S_OK);
        ASSERT_EQ(reg::GetValue(server), u"/nonexistent/libthing.so");
    }
    // Not const, because operator[] adds a 0 for a file that was not opened.
    auto counted = opens.Take();
    EXPECT_LE(counted["registry.dat"], 1);
    EXPECT_LE(counted["registry.dat.lock"], 1);

    // This process's write is seen at once.
    ASSERT_FALSE(reg::SetValue(server, u"", u"/nonexistent/libother.so"));
    EXPECT_EQ(reg::GetValue(server), u"/nonexistent/libother.so");
    // So is another writer's: a new file put in place.
    std::string text = reg::Load().Serialize();
    // Both names have eight letters, so the file keeps its size and the change must be noticed by
    // something else.
    text.replace(text.find("libother"), 8, "libthird");
    { std::ofstream(dir_ / "registry.new") << text; }
    fs::rename(dir_ / "registry.new", dir_ / "registry.dat");
    EXPECT_EQ(reg::GetValue(server), u"/nonexistent/libthird.so");
    // And a file that is gone.
    fs::remove(dir_ / "registry.dat");
    EXPECT_FALSE(reg::GetValue(server).has_value());
    // Drops the opens of the steps above, so the counts below belong to the 100 lookups alone.
    opens.Take();
    for (int i = 0; i < 100; ++i)
        EXPECT_FALSE(reg::GetValue(server).has_value());
    counted = opens.Take();
    EXPECT_EQ(counted["registry.dat"], 0);
    EXPECT_EQ(counted["registry.dat.lock"], 0);
}

// Another writer's change is seen however little of the file's marks it
// changes. Where the kernel stamps files by its coarse clock, a change in the
// same tick as the lookup before it keeps both times, so the inode and the
// size must tell it; a change that puts the old modification time back is
// told by the change time alone.
TEST_F(RegistryTest, AChangeIsSeenWhenOnlyOneOfTheFilesMarksTellsIt) {
    const std::u16string key = u"HKEY_CLASSES_ROOT\\test.Stamp";
    ASSERT_FALSE(reg::SetValue(key, u"", u"v000"));
    const fs::path file = dir_ / "registry.dat";
    const std::string base = reg::Load().Serialize();
    // withValue replaces this marker; without it, find would give npos and replace would throw.
    ASSERT_NE(base.find("v000"), std::string::npos);
    // Each text starts again from base, so the marker is there whatever value the file holds now.
    const auto withValue = [&](const std::string& value) {
        std::string text = base;
        text.replace(text.find("v000"), 4, value);
        return text;
    };
    const auto u16 = [](const std::string& s) { return std::u16string(s.begin(), s.end()); };
    struct Case {
        const char* what;
        std::function<void(const std::string&)> write;
        std::function<std::string(int)> value;
    };
    const Case cases[] = {
        {"a file of the same size put in place",
         [&](const std::string& text) {
             { std::ofstream(dir_ / "registry.new") << text; }
             // The inner block has closed the stream, so the complete file is moved. It was
             // created while the old one still existed, so the two inodes differ.
             fs::rename(dir_ / "registry.new", file);
         },
         [](int i) { return "v" + std::to_string(100 + i); }},
        {"rewritten in place with another size",
         [&](const std::string& text) { std::ofstream(file) << text; },
         [](int i) { return std::string(i % 2 ? 3 : 4, 'x'); }},
        {"rewritten in place, its modification time put back",
         [&](const std::string& text) {
             struct stat before {};
             ASSERT_EQ(::stat(file.c_str(), &before), 0);
             { std::ofstream(file) << text; }
             // The stream is closed by now, so no late write can move the modification time again.
             // utimensat sets the access and modification times but cannot set the change time.
             const timespec times[2] = {before.st_atim, before.st_mtim};
             ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
         },
         [](int i) { return "m" + std::to_string(100 + i); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Whether a change falls in the same clock tick as the lookup before it is chance, so one
        // round would prove little.
        for (int i = 1; i <= 30; ++i) {
            ASSERT_TRUE(reg::GetValue(key).has_value());  // the file as it is now is read
            const std::string value = c.value(i);
            c.write(withValue(value));
            ASSERT_EQ(reg::GetValue(key), u16(value)) << "change " << i;
        }
    }
}

TEST_F(RegistryTest, ClassRegistrationAndLookups) {
    const com::Guid clsid = com::GuidOf("{C5C862E5-1A6F-11D9-895C-0050BAC1BFD6}");
    const com::CoClass classes[] = {{clsid, u"test.Thing", nullptr}};
    ASSERT_FALSE(com::RegisterClasses(classes, "/nonexistent/libthing.so"));
    EXPECT_EQ(reg::GetValue(u"HKEY_CLASSES_ROOT\\CLSID\\{C5C862E5-1A6F-11D9-895C-0050BAC1BFD6}"
                            u"\\InProcServer32"),
              u"/nonexistent/libthing.so");
    EXPECT_EQ(reg::GetValue(u"HKEY_CLASSES_ROOT\\test.Thing"), u"test.Thing");

    com::Guid found;
    EXPECT_EQ(com::CLSIDFromProgID(u"TEST.THING", &found), com::S_OK);
    EXPECT_EQ(found, clsid);
    EXPECT_EQ(com::CLSIDFromProgID(u"test.Missing", &found), com::CO_E_CLASSSTRING);

    // Starts as a non-null pointer, so the check below shows that a failed creation sets it to
    // null.
    void* out = &out;
    EXPECT_EQ(com::CoCreateInstance(clsid, com::IID_IDispatch, &out), com::CO_E_DLLNOTFOUND);
    EXPECT_EQ(out, nullptr);
    EXPECT_FALSE(com::LastLoadError().empty());
    // This identifier differs in its last digit and was not registered, which must give another
    // error than a registered class whose library is missing.
    EXPECT_EQ(com::CoCreateInstance(com::GuidOf("{C5C862E5-1A6F-11D9-895C-0050BAC1BFD7}"),
                                    com::IID_IDispatch, &out),
              com::REGDB_E_CLASSNOTREG);

    ASSERT_FALSE(com::UnregisterClasses(classes));
    EXPECT_FALSE(reg::Load().HasKey(u"HKEY_CLASSES_ROOT\\test.Thing"));
    EXPECT_FALSE(
        reg::Load().HasKey(u"HKEY_CLASSES_ROOT\\CLSID\\{C5C862E5-1A6F-11D9-895C-0050BAC1BFD6}"));
}
