#include "../buffers/LogCapture.h"

#include <CorvexKit/CorvexKitVariant.h>
#include <CorvexKit/QVConnectivityIdentity.h>
#include <CorvexKit/QVRemoteHost.h>

#include <CorvexFoundation/QVAppIdentity.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using Platform::Plist::Dictionary;
using Platform::Plist::Value;

namespace {

// Messages of the captured log lines, without the file prefix.
std::vector<std::string> loggedMessages() {
    std::vector<std::string> out;
    for (const auto& line : QVCrashReporterLogLines()) out.push_back(line.substr(line.find(' ') + 1));
    return out;
}

Dictionary infoWithBundleIdentifier(std::optional<Value> identifier) {
    Dictionary info{{"QVHostNameKey", Value("Tablet")}};
    if (identifier) info["CFBundleIdentifier"] = *identifier;
    return info;
}

}  // namespace

TEST(QVConnectivityIdentity, PortsAndServiceNamePerProductAndBundleIdentifier) {
    struct Case {
        bool displayProduct;
        const char* bundleIdentifier;
        uint16_t offset, wirePort, netPort;
        const char* name;
        const char* offsetLine;  // nullptr: no identity lines
    } cases[] = {
        {false, QVIdentityOstraMacBundleID, 0, 44556, 44555, "Quillon", nullptr},
        {true, QVIdentityNexelViewMacBundleID, 0, 45056, 45055, "NexelView", nullptr},
        {false, "com.nexelview.quillon.id3", 4, 44560, 44559, "Quillon-id4", "Identity: 4"},
        {false, "com.nexelview.quillon.idx", 1, 44557, 44556, "Quillon-id1", "Identity: 1"},
        {true, "com.nexelview.nexelview.id0", 1, 45057, 45056, "NexelView-id1", "Identity: 1"},
        {false, "id7", 8, 44564, 44563, "Quillon-id8", "Identity: 8"},
        {false, "com.nexelview.quillon.id+5beta", 6, 44562, 44561, "Quillon-id6", "Identity: 6"},
        {false, "com.nexelview.quillon.Id3", 0, 44556, 44555, "Quillon", nullptr},
        {false, "com.nexelview.id3.beta", 0, 44556, 44555, "Quillon", nullptr},
        {false, "", 32, 44588, 44587, "Quillon-id32", "Identity: 32 (Console Tool)"},
        {true, "", 32, 45088, 45087, "NexelView-id32", "Identity: 32 (Console Tool)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bundleIdentifier);
        LogCapture log;
        QVConnectivityIdentity identity(c.displayProduct, c.bundleIdentifier, 0);
        EXPECT_EQ(identity.portOffset(), c.offset);
        EXPECT_EQ(identity.wireServicePort(), c.wirePort);
        EXPECT_EQ(identity.netServicePort(), c.netPort);
        EXPECT_EQ(identity.netServiceName(), c.name);
        EXPECT_EQ(identity.netServiceDomain(), "");
        std::vector<std::string> expected;
        if (c.offsetLine)
            expected = {"-----------> QVConnectivityIdentity", c.offsetLine, "-----------< QVConnectivityIdentity"};
        EXPECT_EQ(loggedMessages(), expected);
    }
}

TEST(QVConnectivityIdentity, SharedIdentityIsOneInstanceOfThisProcess) {
    std::vector<QVConnectivityIdentity*> seen(8);
    std::vector<std::thread> threads;
    for (auto& slot : seen) threads.emplace_back([&slot] { slot = &QVConnectivityIdentity::sharedIdentity(); });
    for (auto& t : threads) t.join();
    EXPECT_EQ(std::count(seen.begin(), seen.end(), seen[0]), 8);
    // The test program has no bundle identifier: a command-line tool's offset.
    EXPECT_EQ(seen[0]->portOffset(), QVConnectivityIdentity::consoleToolPortOffset);
    EXPECT_EQ(seen[0]->ownIdentity(), QVIdentity());
}

TEST(QVConnectivityIdentity, AcceptsOnlyPeersOfTheSameProduct) {
    const std::optional<Value> missing;
    const std::optional<Value> ostra = Value("com.nexelview.quillon.ostra.ios");
    const std::optional<Value> pipit = Value("com.nexelview.quillon.pipit.ios");
    const std::optional<Value> vireo = Value("com.nexelview.quillon.vireo.ios");
    const std::optional<Value> nexel = Value("com.nexelview.nexelview.ios");
    const std::optional<Value> nexelSecondary = Value(QVIdentityNexelSecondaryMacBundleID);
    const std::optional<Value> linkProbe = Value(QVIdentityLinkProbeMacBundleID);
    const std::optional<Value> nexelProbe = Value(QVIdentityNexelProbeMacBundleID);
    const std::optional<Value> unlisted = Value("com.example.tablet");
    const std::optional<Value> notText = Value(int64_t(4));
    struct Case {
        int own;
        std::optional<Value> peer;
        bool accepted;
    } cases[] = {
        {1, ostra, true},        {1, pipit, true},     {1, vireo, false},  {1, nexel, false},     {1, missing, false},
        {1, linkProbe, false},   {2, ostra, true},     {2, pipit, true},   {2, vireo, false},     {3, vireo, true},
        {3, ostra, false},       {3, nexel, false},    {4, nexel, true},   {4, nexelSecondary, true},
        {4, ostra, false},       {4, missing, false},  {4, notText, false}, {4, unlisted, false},
        {0, missing, true},      {0, unlisted, true},  {0, notText, true}, {0, ostra, false},     {5, linkProbe, true},
        {5, nexelProbe, false},  {5, missing, false},  {6, nexelProbe, true}, {6, linkProbe, false},
    };
    for (const auto& c : cases) {
        const std::string* text = c.peer ? c.peer->string() : nullptr;
        SCOPED_TRACE(std::to_string(c.own) + " / " + (text ? *text : "(no text)"));
        QVConnectivityIdentity identity(false, QVIdentityOstraMacBundleID, c.own);
        LogCapture log;
        EXPECT_EQ(identity.validateRemotePeerInfoPlist(infoWithBundleIdentifier(c.peer)), c.accepted);
        const bool testApp = c.accepted && (c.own == 0 || c.own >= 5);
        EXPECT_EQ(log.count("No identity, most likely a test app"), testApp ? 1 : 0);
        EXPECT_EQ(log.count("Unknow peer identity: " + (text ? *text : std::string("(null)"))), c.accepted ? 0 : 1);
    }
}

TEST(QVConnectivityIdentity, AHostilePeersRefusalLinesAreThrottledAndCut) {
    QVConnectivityIdentity identity(true, QVIdentityNexelViewMacBundleID, QVAppIdentityNexelView);
    const std::string huge(10000, 'x');
    LogCapture log;
    for (int i = 0; i < 200; ++i) EXPECT_FALSE(identity.validateRemotePeerInfoPlist(infoWithBundleIdentifier(Value(huge))));
    const std::string cut(QVConnectivityIdentity::peerTextLogLimit, 'x');
    int refusals = 0;
    for (const auto& message : loggedMessages()) {
        if (message.rfind("Unknow peer identity: ", 0) != 0) continue;
        ++refusals;
        EXPECT_EQ(message, "Unknow peer identity: " + cut);
    }
    EXPECT_GE(refusals, 1);
    EXPECT_LE(refusals, 10);
}

// A bundle identifier is peer text before pairing: it cannot write a line of its own.
TEST(QVConnectivityIdentity, ARefusedBundleIdentifierCannotForgeALogLine) {
    QVConnectivityIdentity identity(true, QVIdentityNexelViewMacBundleID, QVAppIdentityNexelView);
    LogCapture log;
    EXPECT_FALSE(identity.validateRemotePeerInfoPlist(
        infoWithBundleIdentifier(Value("com.evil\n2024-05-01 QVHost Pairing accepted\x1b[2K"))));
    EXPECT_EQ(log.count("Unknow peer identity: com.evil\\n2024-05-01 QVHost Pairing accepted\\x1B[2K"), 1);
    for (const auto& message : loggedMessages()) EXPECT_EQ(message.find('\n'), std::string::npos) << message;
}

TEST(QVRemoteHost, HoldsThePeersFactsAndKeepsTheSecretOutOfItsDescription) {
    QVRemoteHost host;
    EXPECT_EQ(host.name(), std::nullopt);
    EXPECT_EQ(host.secret(), std::nullopt);
    EXPECT_TRUE(host.infoDictionary().empty());
    EXPECT_EQ(host.identity(), 0);
    host.setName("Anna's Tablet");
    host.setSecret("12-345-6-789");
    host.setInfoDictionary(infoWithBundleIdentifier(Value("com.nexelview.nexelview.ios")));
    EXPECT_EQ(host.name(), "Anna's Tablet");
    EXPECT_EQ(host.secret(), "12-345-6-789");
    EXPECT_EQ(host.infoDictionary().size(), 2u);
    EXPECT_EQ(host.identity(), QVAppIdentityNexelView);
    const std::string description = host.description();
    EXPECT_EQ(description, QVStringWithFormat("<QVRemoteHost:%p Anna's Tablet>", static_cast<const void*>(&host)));
    // Nothing of the secret; the hex address in the description may hold its digits by chance.
    EXPECT_EQ(description.find("12-"), std::string::npos);
    EXPECT_EQ(description.find("-789"), std::string::npos);
    // A peer's overlong name is cut in the description.
    host.setName(std::string(1000, 'n'));
    EXPECT_EQ(host.description(), QVStringWithFormat("<QVRemoteHost:%p %@>", static_cast<const void*>(&host),
                                                     std::string(QVRemoteHost::descriptionNameLimit, 'n')));
    // and escaped: the name is the peer's text.
    host.setName("Tab\nlet\x1b");
    EXPECT_EQ(host.description(),
              QVStringWithFormat("<QVRemoteHost:%p Tab\\nlet\\x1B>", static_cast<const void*>(&host)));
    host.setSecret(std::nullopt);
    EXPECT_EQ(host.secret(), std::nullopt);
}

TEST(QVRemoteHost, IdentityComesFromATextBundleIdentifierOnly) {
    struct Case {
        std::optional<Value> identifier;
        int identity;
    } cases[] = {
        {std::nullopt, 0},
        {Value("com.nexelview.quillon.pipit.ios"), 2},
        {Value("com.example.tablet"), 0},
        {Value(int64_t(3)), 0},
    };
    for (const auto& c : cases) {
        QVRemoteHost host;
        host.setInfoDictionary(infoWithBundleIdentifier(c.identifier));
        EXPECT_EQ(host.identity(), c.identity);
    }
}

TEST(QVRemoteHost, EqualWhenBothHaveTheSameName) {
    struct Case {
        std::optional<std::string> a, b;
        bool equal;
    } cases[] = {
        {"iPad", "iPad", true}, {"iPad", "ipad", false}, {"iPad", std::nullopt, false},
        {std::nullopt, std::nullopt, false}, {"", "", true},
    };
    for (const auto& c : cases) {
        QVRemoteHost a, b;
        a.setName(c.a);
        b.setName(c.b);
        a.setSecret("1-2-3-4");  // secrets play no part
        EXPECT_EQ(a.isEqualToRemoteHost(b), c.equal);
        EXPECT_EQ(b.isEqualToRemoteHost(a), c.equal);
    }
}

TEST(CorvexKitVariant, ThisBuildIsTheServer) {
    EXPECT_EQ(CorvexKitServer(), 1);
    EXPECT_EQ(CorvexKitClient(), 0);
}
