/*
 * Checks that a module's signature is accepted for a listed key and refused otherwise. One test
 * signs in-process and varies the inputs; the other runs the signing tool through the shell and
 * feeds its files to the same library functions, so tool and library have to agree on key and
 * signature format.
 */
#include "connectors/kelvane/signature.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "connectors/kelvane/tests/fixtures.h"
#include "connectors/kelvane/tests/scripted_server.h"

namespace kelvane {
namespace {

using namespace kelvane::test;

TEST(Signature, ChecksAgainstAnyKeyOfTheTrustAnchor) {
    TempDir dir;
    SigningKey trusted = NewKey();
    SigningKey other = NewKey();
    SigningKey stranger = NewKey();
    // Just the two real keys may come out of this mix of a comment, an empty line, a CRLF ending,
    // a line that is no key and a key padded with blanks.
    WriteBytes(dir.path() / "anchor", "# plug-in keys\n\n" + other.publicB64 + "\r\nnot a key\n  " +
                                          trusted.publicB64 + "  \n");
    std::vector<PublicKey> keys = LoadTrustAnchor(dir.path() / "anchor");
    ASSERT_EQ(keys.size(), 2u);

    const std::string module(5000, '\x7F');
    // The signing key stands second in the anchor, so the check has to go on after the first key
    // fails.
    std::string good = Sign(module, trusted.secret);
    EXPECT_TRUE(VerifySignature(module, good, keys));
    EXPECT_TRUE(VerifySignature(module, good + "\n", keys));
    EXPECT_FALSE(VerifySignature(module + "x", good, keys)) << "changed module";
    EXPECT_FALSE(VerifySignature(module, Sign(module, stranger.secret), keys)) << "unknown key";
    EXPECT_FALSE(VerifySignature(module, "", keys));
    EXPECT_FALSE(VerifySignature(module, "!!!", keys));
    EXPECT_FALSE(VerifySignature(module, good, {})) << "no trust anchor installed";
    EXPECT_TRUE(LoadTrustAnchor(dir.path() / "missing").empty());
}

TEST(Signature, SigningToolMakesKeysAndSignaturesThatCheck) {
    TempDir dir;
    const std::string tool = KELVANE_SIGN_TOOL;
    const std::string d = dir.path().string();
    WriteBytes(dir.path() / "module.so", std::string(3000, 'm'));
    ASSERT_EQ(std::system((tool + " keygen '" + d + "/secret' '" + d + "/Kelvane.pub'").c_str()),
              0);
    EXPECT_EQ(
        std::filesystem::status(dir.path() / "secret").permissions() & std::filesystem::perms::all,
        std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    EXPECT_NE(
        std::system((tool + " keygen '" + d + "/secret' '" + d + "/x.pub' 2>/dev/null").c_str()), 0)
        << "an existing secret key is never replaced";
    ASSERT_EQ(std::system((tool + " sign '" + d + "/secret' '" + d + "/module.so' > '" + d +
                           "/module.so.sig'")
                              .c_str()),
              0);
    std::string sig = ReadBytes(dir.path() / "module.so.sig");
    EXPECT_TRUE(VerifySignature(ReadBytes(dir.path() / "module.so"), sig,
                                LoadTrustAnchor(dir.path() / "Kelvane.pub")));
    std::string verify = tool + " verify '" + d + "/Kelvane.pub' '" + d + "/module.so' ";
    // The last character of the tool's output is dropped, since a line break there would end the
    // shell command before its redirection.
    EXPECT_EQ(std::system((verify + sig.substr(0, sig.size() - 1) + " >/dev/null").c_str()), 0);
    // The new module has the same length, so the refusal must come from its content.
    WriteBytes(dir.path() / "module.so", std::string(3000, 'n'));
    EXPECT_NE(std::system((verify + sig.substr(0, sig.size() - 1) + " >/dev/null").c_str()), 0);
}

}  // namespace
}  // namespace kelvane
