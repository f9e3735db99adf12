/*
 * Runs ProvisionPlugin against a scripted server and checks what it sends and what it leaves on
 * disk. The reply carries the module as body, its file name, its signature and the OPAC address in
 * headers; an accepted one becomes a module file, a .sig file and an INI entry. The fixture gives
 * each test its own folder and key pair, with the public key in the trust anchor that Settings
 * loads. Settings needs the server's port, so the server is started first.
 */
#include "connectors/kelvane/provision.h"

#include <gtest/gtest.h>

#include <set>

#include "connectors/kelvane/taggedrequest.h"
#include "connectors/kelvane/tests/fixtures.h"
#include "connectors/kelvane/tests/scripted_server.h"
#include "platform/profile.h"

namespace kelvane {
namespace {

using namespace kelvane::test;

// The files of a folder, leaving out the hidden lock file that the INI layer
// keeps beside a file it writes.
std::set<std::string> Names(const std::filesystem::path& dir) {
    // A set makes the comparison independent of the order in which the directory is listed.
    std::set<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        const std::string name = e.path().filename().string();
        // Both conditions must hold, so any other hidden file left behind still shows up and fails
        // the comparison.
        if (name.starts_with('.') && name.ends_with(".lock"))
            continue;
        out.insert(name);
    }
    return out;
}

// The host header is the address to be recorded for the plug-in, not that of the scripted server.
// An empty signature leaves its header out altogether. Content-Length follows the real body, so a
// refusal does not stem from broken framing.
std::string ProvisionReply(std::string_view fileName, std::string_view body,
                           std::string_view signature, std::string_view status = "200 OK") {
    std::string head = "HTTP/1.1 " + std::string(status) +
                       "\r\nContent-Disposition: attachment; filename=" + std::string(fileName) +
                       "\r\nhost: 127.0.0.1:9/find\r\n";
    if (!signature.empty())
        head += "X-Plugin-Signature: " + std::string(signature) + "\r\n";
    return head + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
}

class Provision : public ::testing::Test {
protected:
    ProvisionSettings Settings(int port) {
        ProvisionSettings s;
        s.host = "127.0.0.1";
        s.port = port;
        s.folder = dir_.path() / "plugins";
        // The INI file lies in the plug-in folder, so listing that one folder also shows whether
        // an entry was recorded.
        s.ini = dir_.path() / "plugins" / "Kelvane.ini";
        // The anchor file is read on every call, so SetUp must have written it before.
        s.keys = LoadTrustAnchor(anchor_);
        s.timeouts.connect = std::chrono::milliseconds(2000);
        s.timeouts.wait = std::chrono::milliseconds(3000);
        s.timeouts.overall = std::chrono::milliseconds(10000);
        return s;
    }
    void SetUp() override {
        std::filesystem::create_directory(dir_.path() / "plugins");
        anchor_ = dir_.path() / "Kelvane.pub";
        WriteBytes(anchor_, key_.publicB64 + "\n");
    }
    TempDir dir_;
    SigningKey key_ = NewKey();
    std::filesystem::path anchor_;
};

TEST_F(Provision, StoresAVerifiedModuleAndRecordsIt) {
    const std::string module = PluginBytes("testopac");
    // The file name is quoted and in mixed case on purpose. It is stored in lower case and only
    // the last ending is removed, which gives the name "testopac.v2".
    ScriptedServer server(
        {{Read(), Send(ProvisionReply("\"TestOpac.v2.so\"", module, Sign(module, key_.secret)))}});
    ProvisionSettings s = Settings(server.port());
    std::optional<Provisioned> p = ProvisionPlugin(s, u"lib.a-1", u"7");
    ASSERT_TRUE(p);
    EXPECT_EQ(p->name, u"testopac.v2");
    EXPECT_EQ(p->url, u"127.0.0.1:9/find");
    EXPECT_EQ(ReadBytes(s.folder / "testopac.v2.so"), module);
    // The stored signature must still verify against the module with the anchor's keys, so the
    // pair on disk can be checked again later.
    EXPECT_TRUE(VerifySignature(module, ReadBytes(s.folder / "testopac.v2.so.sig"), s.keys));
    // The provider is the section, the customer id the key, and the value has the "name,address"
    // form that SplitEntry takes apart.
    EXPECT_EQ(platform::profile::GetString(s.ini, u"lib.a-1", u"7", u""),
              u"testopac.v2,127.0.0.1:9/find");
    ASSERT_EQ(server.Requests().size(), 1u);
    // The request is compared as a whole, so an added, missing or reordered header line fails the
    // test.
    EXPECT_EQ(server.Requests()[0],
              "GET /Download/Kelvane?provider=lib.a-1&custid=7 HTTP/1.1\r\nHost: 127.0.0.1:" +
                  std::to_string(server.port()) + "\r\n" + std::string(kFixedHeaders) +
                  std::string(kKeepAliveLines) + "\r\n");
}

TEST_F(Provision, StoresNothingUnlessEverythingChecks) {
    const std::string module = PluginBytes("testopac");
    const std::string good = Sign(module, key_.secret);
    // Both bodies are correctly signed, so size alone decides: 2048 bytes are refused and 2049 is
    // the smallest size accepted.
    const std::string small(2048, 'm');
    const std::string justEnough(2049, 'm');
    struct Case {
        const char* name;
        std::string reply;
        bool ok;
    };
    // Each refused row spoils a single thing. The rows with bad names, for example, carry a valid
    // module and signature, so only the name can be the reason for the refusal.
    const Case cases[] = {
        {"signed by another key", ProvisionReply("opac.so", module, Sign(module, NewKey().secret)),
         false},
        {"no signature", ProvisionReply("opac.so", module, ""), false},
        {"signature of other bytes", ProvisionReply("opac.so", module + "x", good), false},
        {"name leaving the folder", ProvisionReply("../opac.so", module, good), false},
        {"name with a folder", ProvisionReply("sub/opac.so", module, good), false},
        {"absolute name", ProvisionReply("/tmp/opac.so", module, good), false},
        {"hidden name", ProvisionReply(".opac.so", module, good), false},
        {"error status", ProvisionReply("opac.so", module, good, "404 Not Found"), false},
        {"body of 2048 bytes", ProvisionReply("opac.so", small, Sign(small, key_.secret)), false},
        {"body of 2049 bytes", ProvisionReply("opac.so", justEnough, Sign(justEnough, key_.secret)),
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The folder is made anew for each row, so files of an earlier row can neither be counted
        // nor stand in the way.
        std::filesystem::remove_all(dir_.path() / "plugins");
        std::filesystem::create_directory(dir_.path() / "plugins");
        ScriptedServer server({{Read(), Send(c.reply)}});
        ProvisionSettings s = Settings(server.port());
        EXPECT_EQ(ProvisionPlugin(s, u"p", u"c").has_value(), c.ok);
        if (c.ok) {
            EXPECT_EQ(Names(s.folder),
                      (std::set<std::string>{"Kelvane.ini", "opac.so", "opac.so.sig"}));
        } else {
            EXPECT_TRUE(Names(s.folder).empty());
            // The parent folder is listed too, because "../opac.so" would land there and leave the
            // plug-in folder empty.
            EXPECT_TRUE(Names(dir_.path()) == (std::set<std::string>{"Kelvane.pub", "plugins"}));
        }
    }
}

TEST_F(Provision, AnExistingFileIsNotTouched) {
    const std::string module = PluginBytes("testopac");
    // The link points out of the plug-in folder; writing through it would change a file elsewhere.
    for (bool link : {false, true}) {
        SCOPED_TRACE(link ? "a link" : "a file");
        std::filesystem::remove_all(dir_.path() / "plugins");
        std::filesystem::create_directory(dir_.path() / "plugins");
        // Port 0 is enough here: these settings only supply the folder path and nothing connects
        // with them.
        ProvisionSettings probe = Settings(0);
        const std::filesystem::path target = dir_.path() / "elsewhere";
        WriteBytes(target, "old");
        if (link) {
            std::filesystem::create_symlink(target, probe.folder / "opac.so");
        } else {
            WriteBytes(probe.folder / "opac.so", "old");
        }
        ScriptedServer server(
            {{Read(), Send(ProvisionReply("opac.so", module, Sign(module, key_.secret)))}});
        ProvisionSettings s = Settings(server.port());
        // Provisioning still succeeds when the name is taken. The download is not stored and no
        // .sig file appears beside the old file, but the INI entry is recorded.
        EXPECT_TRUE(ProvisionPlugin(s, u"p", u"c"));
        EXPECT_EQ(ReadBytes(target), "old");
        EXPECT_FALSE(std::filesystem::exists(s.folder / "opac.so.sig"));
        EXPECT_EQ(platform::profile::GetString(s.ini, u"p", u"c", u""), u"opac,127.0.0.1:9/find");
    }
}

TEST_F(Provision, ProviderAndCustidCannotSplitTheRequest) {
    // Encoding works byte by byte: a space becomes %20 and not "+", and the single byte D6 becomes
    // %D6.
    EXPECT_EQ(PercentEncode("a b&c=\xD6\r\n"), "a%20b%26c%3D%D6%0D%0A");
    ScriptedServer server({{Read(), Send(ProvisionReply("opac.so", "x", ""))}});
    ProvisionSettings s = Settings(server.port());
    // Each value is tried in both places beside a good partner. "&" would add a parameter, a space
    // would end the request target, a line break would start a header, and "]" would close an INI
    // section.
    for (const char16_t* bad : {u"a&b", u"a b", u"a\r\nHost: x", u"", u"a]\nb=c"}) {
        EXPECT_FALSE(ProvisionPlugin(s, bad, u"c"));
        EXPECT_FALSE(ProvisionPlugin(s, u"p", bad));
    }
    // No connection at all shows that the names are checked before anything is sent.
    EXPECT_EQ(server.Connections(), 0);
    // Provider and customer id are good here, so the empty host alone causes the refusal.
    s.host.clear();
    EXPECT_FALSE(ProvisionPlugin(s, u"p", u"c")) << "no provisioning server configured";
}

}  // namespace
}  // namespace kelvane
