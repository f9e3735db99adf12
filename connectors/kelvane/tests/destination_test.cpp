/*
 * Checks three steps that build on each other: classing an address as public or not, parsing the
 * allow list, and deciding on a destination from both. The decision table passes each allow text
 * through ParseAllowList and hands the result to CheckDestination. Apart from localhost, the hosts
 * in the tables are numeric or empty, so the outcome does not depend on a name server.
 */
#include "connectors/kelvane/destination.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

namespace kelvane {
namespace {

// An empty result fails the test but still returns a default Address, so the remaining rows of the
// table are run as well.
Address Numeric(const char* text) {
    std::error_code ec;
    std::vector<Address> a = Resolve(text, 80, ec);
    EXPECT_FALSE(a.empty()) << text;
    return a.empty() ? Address{} : a.front();
}

TEST(Destination, ClassifiesAddresses) {
    struct Case {
        const char* address;
        bool nonPublic;
    };
    const Case cases[] = {
        {"127.0.0.1", true},
        {"127.255.1.2", true},
        {"10.0.0.1", true},
        {"172.16.0.1", true},
        {"172.31.255.255", true},
        {"172.32.0.1", false},
        {"192.168.1.1", true},
        {"169.254.169.254", true},
        {"100.64.0.1", true},
        {"0.0.0.0", true},
        {"224.0.0.1", true},
        {"255.255.255.255", true},
        {"8.8.8.8", false},
        {"93.184.216.34", false},
        {"::1", true},
        {"::", true},
        {"fe80::1", true},
        {"fd00::1", true},
        {"ff02::1", true},
        {"::ffff:127.0.0.1", true},
        {"::ffff:10.1.1.1", true},
        {"::ffff:8.8.8.8", false},
        {"2606:4700::1111", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsNonPublic(Numeric(c.address)), c.nonPublic) << c.address;
    }
}

TEST(Destination, ParsesTheAllowList) {
    std::vector<AllowEntry> list =
        ParseAllowList("OPAC.example:8080, localhost;127.0.0.1:99999 [::1]:81 bad: ::1");
    // Four of the six entries survive: port 99999 is out of range and "bad:" has an empty port, so
    // both are dropped whole. ASSERT stops here because the lines below index the list.
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list[0].host, "opac.example");
    EXPECT_EQ(list[0].port, 8080);
    EXPECT_EQ(list[1].host, "localhost");
    // Port 0 stands for an entry without a port, which covers any port of that host.
    EXPECT_EQ(list[1].port, 0);
    EXPECT_EQ(list[2].host, "::1");
    EXPECT_EQ(list[2].port, 81);
    EXPECT_EQ(list[3].host, "::1");
    EXPECT_EQ(list[3].port, 0);
}

TEST(Destination, RefusesNonPublicAddressesUnlessListed) {
    struct Case {
        const char* host;
        int port;
        const char* allow;
        bool allowed;
    };
    // An entry with port 8080 does not cover 8081. A public address needs no entry, but port 0 is
    // refused even there.
    const Case cases[] = {
        {"127.0.0.1", 8080, "", false},
        {"127.0.0.1", 8080, "127.0.0.1", true},
        {"127.0.0.1", 8080, "127.0.0.1:8080", true},
        {"127.0.0.1", 8081, "127.0.0.1:8080", false},
        {"LOCALHOST", 80, "localhost", true},
        {"localhost", 80, "", false},
        {"192.168.0.9", 80, "127.0.0.1", false},
        {"8.8.8.8", 80, "", true},
        {"8.8.8.8", 0, "", false},
        {"", 80, "", false},  // no host at all (nothing asks a resolver here)
    };
    for (const Case& c : cases) {
        Destination d = CheckDestination(c.host, c.port, ParseAllowList(c.allow));
        EXPECT_EQ(d.allowed, c.allowed) << c.host << ":" << c.port << " allow " << c.allow;
        if (d.allowed) {
            EXPECT_FALSE(d.addresses.empty());
        }
    }
}

}  // namespace
}  // namespace kelvane
