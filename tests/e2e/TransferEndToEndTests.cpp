// Data transfer on channel 8 and icons on channel 13: the Mac's services against the runtime
// tablet (QVRuntimeTestTablet, client roles) over the network interface on loopback.
#include <QVTestSupport/AcceptingHostDelegate.h>
#include <QVTestSupport/MainLoopWait.h>
#include <QVTestSupport/TabletHostSession.h>
#include <QVTestSupport/TabletProcess.h>
#include <QVTestSupport/TempFolder.h>

#include <CorvexFoundation/QVStringUtils.h>
#include <CorvexKit/QVHost.h>
#include <CorvexKit/QVNetServerInterface.h>
#include <DataTransfer/QVDataTransferDataProvider.h>
#include <IconService/QVIconService.h>

#include <Platform/Net/NetService.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

std::vector<uint8_t> generated(size_t n) {
    std::vector<uint8_t> bytes(n);
    for (size_t i = 0; i < n; ++i) bytes[i] = uint8_t(i * 7 + 3);
    return bytes;
}

std::string hex(const std::vector<uint8_t>& bytes) {
    std::string text = CorvexFoundation::hexString(bytes);
    return text;
}


// Icons without a desktop: one 128 × 128 PNG for every path, paths recorded.
struct PatternLookup : QVIconLookupProtocol {
    std::vector<std::string> paths;
    std::vector<uint8_t> png;
    PatternLookup() {
        std::vector<uint8_t> bgra(128 * 128 * 4);
        for (size_t i = 0; i < bgra.size(); ++i) bgra[i] = uint8_t(i * 13);
        png = *QVPngDataForBuffer(bgra.data(), 128, 128, 128 * 4);
    }
    std::optional<std::vector<uint8_t>> pngIconDataForPathWithPixelSize(const std::string& path, double, double) override {
        paths.push_back(path);
        return png;
    }
};

struct Outcome {
    std::vector<double> progress;
    std::vector<std::optional<QVDataTransferError>> completions;
    QVDataTransferProgressBlock progressBlock() {
        return [this](const std::string&, double p) { progress.push_back(p); };
    }
    QVDataTransferCompletionBlock completionBlock() {
        return [this](const std::optional<QVDataTransferError>& e, const std::string&) { completions.push_back(e); };
    }
    long code() const { return completions.empty() || !completions[0] ? -1 : completions[0]->code; }
};

class PeripheryEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        Platform::Net::setNetServiceBackend(Platform::Net::NetServiceBackend::memory);
        net = QVNetServerInterface::initWithPortServiceName(0, "E2E-periphery");
        ASSERT_TRUE(net);
        host = QVHost::hostWithInterfacesRole({net}, QVPeerRoleServer);
        host->setDelegate(delegate);
        transfer = QVService::serverServiceWithChannel<QVDataTransferService>(host->channelForNumber(QVChannelDataTransfer));
        transfer->registerDataProviderForIdentifier(provider, "mac-3900");
        provider->setDataForIdentifier(generated(3900), "mac-3900");
        icons = QVIconService::serverServiceWithChannelIconLookup(host->channelForNumber(QVChannelIcon), lookup);
        net->setEnabled(true);
        ASSERT_TRUE(startTabletAgainst(tablet, QV_RUNTIME_TEST_TABLET, *net, config.path()));
        ASSERT_TRUE(runMainLoopUntil([&] { return host->isConnected(); }));
    }
    void TearDown() override { endTabletAndHost(tablet, host, net); }
    std::vector<std::filesystem::path> files() const {
        std::vector<std::filesystem::path> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path())) names.push_back(entry.path().filename());
        return names;
    }
    std::string raw(int type, const std::string& payload, const char* kind = "hex") {
        return "{\"cmd\":\"raw\",\"channel\":8,\"type\":" + std::to_string(type) + ",\"" + kind + "\":" + payload + "}";
    }

    TempFolder config, dir;
    std::shared_ptr<AcceptingHostDelegate> delegate = std::make_shared<AcceptingHostDelegate>();
    std::shared_ptr<QVNetServerInterface> net;
    std::shared_ptr<QVHost> host;
    std::shared_ptr<QVDataTransferDataProvider> provider = std::make_shared<QVDataTransferDataProvider>();
    std::shared_ptr<QVDataTransferService> transfer;
    std::shared_ptr<PatternLookup> lookup = std::make_shared<PatternLookup>();
    std::shared_ptr<QVIconService> icons;
    std::unique_ptr<TabletProcess> tablet;
};

}  // namespace

// Both directions: the tablet fetches the Mac's bytes, the Mac fetches the tablet's.
TEST_F(PeripheryEndToEnd, TransfersInBothDirections) {
    const auto tabletFile = dir.path() / "from-mac.bin";
    tablet->send("{\"cmd\":\"dt-request\",\"id\":\"mac-3900\",\"path\":\"" + tabletFile.string() + "\"}");
    ASSERT_TRUE(tablet->waitForLine(R"({"code":-1,"event":"dt-complete","id":"mac-3900"})")) << tablet->all();
    EXPECT_TRUE(tablet->saw(R"({"event":"dt-progress","id":"mac-3900","progress":0.3333333333333333})")) << tablet->all();
    EXPECT_EQ(readFile(tabletFile), std::string(reinterpret_cast<const char*>(generated(3900).data()), 3900));
    tablet->send(R"({"cmd":"dt-request","id":"missing","path":"/nonexistent/x"})");
    ASSERT_TRUE(tablet->waitForLine(R"({"code":1,"event":"dt-complete","id":"missing"})")) << tablet->all();

    ASSERT_TRUE(tabletAnswerIsOk(tablet->askValue(R"({"cmd":"dt-provide","id":"tablet","size":2601})")));
    const auto macFile = dir.write("from-tablet.bin", "old");
    Outcome outcome;
    transfer->requestDataForIdentifierDestinationFilePathProgressBlockCompletionBlock("tablet", macFile,
                                                                                      outcome.progressBlock(),
                                                                                      outcome.completionBlock());
    ASSERT_TRUE(runMainLoopUntil([&] { return !outcome.completions.empty(); }));
    EXPECT_EQ(outcome.code(), -1);
    EXPECT_EQ(outcome.progress, (std::vector<double>{1300.0 / 2601, 2600.0 / 2601}));
    EXPECT_EQ(readFile(macFile), std::string(reinterpret_cast<const char*>(generated(2601).data()), 2601));
}

// A hostile tablet's sequences: code 3 once, no temporary file, the old destination intact.
TEST_F(PeripheryEndToEnd, MalformedSequencesFromTheTablet) {
    const auto destination = dir.write("out.bin", "old");
    const std::string header = R"({"ID":"m","len":2600})";
    struct Case {
        const char* name;
        std::vector<std::string> lines;
    };
    const std::vector<Case> cases = {
        {"wrong ID", {raw(3, R"({"ID":"other","len":10})", "plist")}},
        {"bad len", {raw(3, R"({"ID":"m","len":-5})", "plist")}},
        {"oversize chunk", {raw(3, header, "plist"), raw(4, "\"" + hex(generated(1301)) + "\"")}},
        {"short total", {raw(3, header, "plist"), raw(4, "\"" + hex(generated(1300)) + "\""),
                         raw(5, "\"" + hex(generated(1299)) + "\"")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Outcome outcome;
        transfer->expectDataForIdentifierDestinationFilePathProgressBlockCompletionBlock("m", destination, nullptr,
                                                                                         outcome.completionBlock());
        for (const auto& line : c.lines) ASSERT_TRUE(tablet->ask(line)) << tablet->all();
        ASSERT_TRUE(runMainLoopUntil([&] { return !outcome.completions.empty(); }));
        runMainLoopUntil([] { return false; }, 50ms);
        EXPECT_EQ(outcome.completions.size(), 1u);
        EXPECT_EQ(outcome.code(), QVDataTransferErrorMalformed);
        EXPECT_EQ(readFile(destination), "old");
        EXPECT_EQ(files(), std::vector<std::filesystem::path>{"out.bin"});
    }
    // Data with nothing pending is ignored.
    ASSERT_TRUE(tablet->ask(raw(3, header, "plist")));
    ASSERT_TRUE(tablet->ask(raw(5, "\"00\"")));
    ASSERT_TRUE(tablet->ask(R"({"cmd":"dt-request","id":"mac-3900","path":"/nonexistent/y"})"));
    ASSERT_TRUE(tablet->waitFor("\"dt-complete\""));
    EXPECT_EQ(files(), std::vector<std::filesystem::path>{"out.bin"});
    EXPECT_FALSE(transfer->hasPendingRequest());
}

// The tablet going away mid-transfer: code 2 once, nothing left but the old file.
TEST_F(PeripheryEndToEnd, DisconnectMidTransfer) {
    const auto destination = dir.write("out.bin", "old");
    Outcome outcome;
    transfer->expectDataForIdentifierDestinationFilePathProgressBlockCompletionBlock("d", destination,
                                                                                     outcome.progressBlock(),
                                                                                     outcome.completionBlock());
    ASSERT_TRUE(tablet->ask(raw(3, R"({"ID":"d","len":2600})", "plist")));
    ASSERT_TRUE(tablet->ask(raw(4, "\"" + hex(generated(1300)) + "\"")));
    ASSERT_TRUE(runMainLoopUntil([&] { return !outcome.progress.empty(); }));
    EXPECT_EQ(files().size(), 2u);
    tablet->goAway();
    ASSERT_TRUE(runMainLoopUntil([&] { return !outcome.completions.empty(); }));
    runMainLoopUntil([] { return false; }, 50ms);
    EXPECT_EQ(outcome.completions.size(), 1u);
    EXPECT_EQ(outcome.code(), QVDataTransferErrorDisconnected);
    EXPECT_EQ(readFile(destination), "old");
    EXPECT_EQ(files(), std::vector<std::filesystem::path>{"out.bin"});
}

// The tablet asks for an icon, hears it arrive, and then has it cached.
TEST_F(PeripheryEndToEnd, TabletFetchesAndCachesIcons) {
    const std::string path = (dir.path() / "Thing.desktop").string();
    const auto expected = QVImageFromData(lookup->png);
    ASSERT_TRUE(expected);
    const std::string digest = CorvexFoundation::hexString(CorvexFoundation::sha1(
        std::string_view(reinterpret_cast<const char*>(expected->pixels.data()), expected->pixels.size())));
    auto answer = tablet->ask("{\"cmd\":\"icon\",\"path\":\"" + path + "\",\"version\":\"1\"}");
    ASSERT_TRUE(answer);
    EXPECT_NE(answer->find("\"cached\":false"), std::string::npos) << *answer;
    ASSERT_TRUE(tablet->waitFor("\"event\":\"icon\"")) << tablet->all();
    EXPECT_NE(tablet->all().find("\"digest\":\"" + digest + "\""), std::string::npos) << tablet->all();
    EXPECT_NE(tablet->all().find("\"height\":128"), std::string::npos);
    answer = tablet->ask("{\"cmd\":\"icon\",\"path\":\"" + path + "\",\"version\":\"1\"}");
    ASSERT_TRUE(answer);
    EXPECT_NE(answer->find("\"cached\":true"), std::string::npos) << *answer;
    EXPECT_EQ(lookup->paths, std::vector<std::string>{path});
}
