// The manual-pairing QR code: the payload from interface lists and host names, the image
// geometry and pixels, the PNG read back by an independent decoder, and the window.
#include <QRCode/QVQRCode.h>
#include <QRCode/QVQRCodeImageRep.h>
#include <QRCode/QVQRCodeServerWindowController.h>
#include <QRCode/QVQRCodeTerminalPrinter.h>

#include <Platform/Net/WirelessLink.h>

#include <CorvexFoundation/QVCrashReporterLog.h>

#include <QVTestSupport/TempFolder.h>

#include <QApplication>
#include <QLabel>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstdio>
#include <deque>
#include <ifaddrs.h>
#include <netinet/in.h>

namespace {

// An interface list as getifaddrs gives it.
class InterfaceList {
public:
    InterfaceList& add(const char* name, const char* ipv4) {
        auto& address = addresses_.emplace_back();
        address.sin_family = AF_INET;
        ::inet_pton(AF_INET, ipv4, &address.sin_addr);
        return link(name, reinterpret_cast<sockaddr*>(&address));
    }
    InterfaceList& addIPv6(const char* name) {
        auto& address = addresses6_.emplace_back();
        address.sin6_family = AF_INET6;
        address.sin6_addr.s6_addr[15] = 1;
        return link(name, reinterpret_cast<sockaddr*>(&address));
    }
    InterfaceList& addWithoutAddress(const char* name) { return link(name, nullptr); }
    const ifaddrs* head() const { return entries_.empty() ? nullptr : &entries_.front(); }

private:
    InterfaceList& link(const char* name, sockaddr* address) {
        names_.emplace_back(name);
        auto& entry = entries_.emplace_back();
        entry.ifa_name = names_.back().data();
        entry.ifa_addr = address;
        if (entries_.size() > 1) entries_[entries_.size() - 2].ifa_next = &entry;
        return *this;
    }
    std::deque<std::string> names_;
    std::deque<sockaddr_in> addresses_;
    std::deque<sockaddr_in6> addresses6_;
    std::deque<ifaddrs> entries_;
};

QVQRCodeInterfaces ipv4(const InterfaceList& list) {
    return QVQRCodeIPv4Interfaces(list.head());
}

const char* const kSecret = "1234-5678-9012-3456";

QVQRCodeImageRep::Sources sources(std::optional<std::string> host, QVQRCodeInterfaces interfaces,
                                  std::vector<std::string> wireless = {}) {
    return {[host] { return host; }, [interfaces] { return interfaces; },
            [] { return std::optional<std::string>(kSecret); },
            [wireless](std::string_view name) {
                return std::find(wireless.begin(), wireless.end(), name) != wireless.end();
            }};
}

// A reload that makes a payload: what the log says next starts from a known state.
void sayPayloadAvailable() {
    QVQRCodeImageRep(sources("mac", {{"eth0", "10.0.0.2"}})).reload();
}

int linesHolding(std::string_view part) {
    int n = 0;
    for (const auto& line : QVCrashReporterLogLines()) n += line.find(part) != std::string::npos;
    return n;
}

}  // namespace

TEST(QVQRCodePayload, InterfacesHostNamesAndTheTextTheyMake) {
    struct Case {
        const char* name;
        QVQRCodeInterfaces interfaces;
        std::optional<std::string> host;
        std::optional<std::string> payload;
    };
    std::vector<Case> cases;
    cases.push_back({"loopback only", ipv4(InterfaceList().add("lo", "127.0.0.1").addIPv6("lo")), "mac", std::nullopt});
    cases.push_back({".local removed", ipv4(InterfaceList().add("lo", "127.0.0.1").add("eth0", "192.168.1.5")),
                     std::string("Work-Mac.local"), "Quillon/2/Work-Mac/1234-5678-9012-3456/192.168.1.5/"});
    cases.push_back({"40 characters cut to 32", ipv4(InterfaceList().add("eth0", "10.0.0.2")),
                     std::string(40, 'a'), "Quillon/2/" + std::string(32, 'a') + "/1234-5678-9012-3456/10.0.0.2/"});
    std::string accents;
    for (int i = 0; i < 40; ++i) accents += "\xC3\xA9";
    std::string cutAccents;
    for (int i = 0; i < 32; ++i) cutAccents += "\xC3\xA9";
    cases.push_back({"cut on a character boundary", ipv4(InterfaceList().add("eth0", "10.0.0.2")), accents,
                     "Quillon/2/" + cutAccents + "/1234-5678-9012-3456/10.0.0.2/"});
    cases.push_back({"two addresses on one interface: the later",
                     ipv4(InterfaceList().add("eth0", "10.0.0.1").add("wlan0", "10.0.1.1").add("eth0", "10.0.0.9")
                              .add("eth1", "0.0.0.0").addWithoutAddress("tun0")),
                     std::string("mac"), "Quillon/2/mac/1234-5678-9012-3456/10.0.0.9/10.0.1.1/"});
    cases.push_back({"a slash would shift the fields", ipv4(InterfaceList().add("eth0", "10.0.0.2")),
                     std::string("a/b.local/c"), "Quillon/2/a-b-c/1234-5678-9012-3456/10.0.0.2/"});
    cases.push_back({"not UTF-8", ipv4(InterfaceList().add("eth0", "10.0.0.2")), std::string("bad\xC3("),
                     "Quillon/2/Host-Untitled/1234-5678-9012-3456/10.0.0.2/"});
    cases.push_back({"no host name", ipv4(InterfaceList().add("eth0", "10.0.0.2")), std::nullopt,
                     "Quillon/2/Host-Untitled/1234-5678-9012-3456/10.0.0.2/"});
    cases.push_back({"unterminated buffer", ipv4(InterfaceList().add("eth0", "10.0.0.2")),
                     std::string("mac\0junk", 8), "Quillon/2/mac/1234-5678-9012-3456/10.0.0.2/"});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sayPayloadAvailable();
        QVCrashReporterLogClear();
        QVQRCodeImageRep rep(sources(c.host, c.interfaces));
        EXPECT_EQ(rep.payloadString(), c.payload);
        EXPECT_EQ(rep.image().has_value(), c.payload.has_value());
        EXPECT_FALSE(rep.errorString());
        EXPECT_EQ(rep.unavailableReason(),
                  c.payload ? std::nullopt : std::optional(QVQRCodeUnavailable::NoNetworkAddress));
        if (c.payload) {
            EXPECT_EQ(c.payload->back(), '/');
        }
        // Each read of an empty value reloads: the two reads above tried twice, and said it once.
        EXPECT_EQ(linesHolding("Failed to generate payload string: no usable network address"), c.payload ? 0 : 1);
        EXPECT_EQ(linesHolding(kSecret), 0);
    }
}

TEST(QVQRCodePayload, WithoutASecretThereIsNoPayloadAndTheReasonSaysSo) {
    auto noSecret = sources("mac", {{"eth0", "10.0.0.2"}});
    noSecret.secret = [] { return std::optional<std::string>(); };
    sayPayloadAvailable();
    QVCrashReporterLogClear();
    QVQRCodeImageRep rep(noSecret);
    EXPECT_FALSE(rep.payloadString());
    EXPECT_FALSE(rep.image());
    EXPECT_EQ(rep.unavailableReason(), QVQRCodeUnavailable::NoPairingSecret);
    EXPECT_EQ(linesHolding("Failed to generate payload string: no pairing secret"), 1);
}

// The window and the manual Wi-Fi pane reload every 2 s, each time with a new provider or the
// same one: a lasting condition is said when it starts and when it ends, not at every reload, and
// a different reason is a new condition.
TEST(QVQRCodePayload, ALastingConditionIsSaidWhenItStartsAndWhenItEnds) {
    bool address = true;
    bool secret = true;
    QVQRCodeImageRep::Sources changing = sources("mac", {});
    changing.interfaces = [&] { return address ? QVQRCodeInterfaces{{"eth0", "10.0.0.2"}} : QVQRCodeInterfaces{}; };
    changing.secret = [&] { return secret ? std::optional<std::string>(kSecret) : std::nullopt; };
    sayPayloadAvailable();
    QVCrashReporterLogClear();
    const auto noAddress = [] { return linesHolding("Failed to generate payload string: no usable network address"); };
    const auto noSecret = [] { return linesHolding("Failed to generate payload string: no pairing secret"); };
    const auto again = [] { return linesHolding("Payload string generated again"); };
    QVQRCodeImageRep kept(changing);
    const struct Step {
        const char* what;
        bool address, secret;
        int noAddress, noSecret, again;
    } steps[] = {
        {"the address goes", false, true, 1, 0, 0},
        {"it comes back", true, true, 1, 0, 1},
        {"it goes again", false, true, 2, 0, 1},
        {"the secret goes too", false, false, 2, 1, 1},
        {"both come back", true, true, 2, 1, 2},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        address = step.address;
        secret = step.secret;
        for (int i = 0; i < 30; ++i) {
            QVQRCodeImageRep fresh(changing);
            fresh.payloadString();
            fresh.image();
            kept.reload();
        }
        EXPECT_EQ(noAddress(), step.noAddress);
        EXPECT_EQ(noSecret(), step.noSecret);
        EXPECT_EQ(again(), step.again);
    }
    EXPECT_EQ(linesHolding(kSecret), 0);
}

TEST(QVQRCodePayload, MainInterfaceIsTheFirstWiFiOneElseTheFirstName) {
    const QVQRCodeInterfaces both = {{"eth0", "10.0.0.1"}, {"wlan0", "10.0.1.1"}};
    EXPECT_EQ(QVQRCodeImageRep(sources("m", both, {"wlan0"})).mainInteface(),
              std::make_pair(std::string("wlan0"), std::string("10.0.1.1")));
    const QVQRCodeInterfaces wired = {{"eth2", "10.0.2.1"}, {"eth0", "10.0.0.1"}};
    EXPECT_EQ(QVQRCodeImageRep(sources("m", wired, {"wlan0"})).mainInteface(),
              std::make_pair(std::string("eth0"), std::string("10.0.0.1")));
    EXPECT_FALSE(QVQRCodeImageRep(sources("m", {}, {"wlan0"})).mainInteface());
    // Names that are not plain interface names are never looked up.
    EXPECT_FALSE(Platform::Net::isWirelessInterface("../lo"));
    EXPECT_FALSE(Platform::Net::isWirelessInterface("lo"));
}

TEST(QVQRCodeImage, GeometryAndPixels) {
    struct Case {
        int width, points, side, scale, margin;
    } cases[] = {{21, 256, 1024, 48, 8}, {25, 256, 1024, 40, 12}, {21, 2, 21, 1, 0}, {0, 256, 0, 0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.width);
        const auto g = QVQRCodeGeometryFor(c.width, c.points);
        EXPECT_EQ(g.side, c.side);
        EXPECT_EQ(g.scale, c.scale);
        EXPECT_EQ(g.margin, c.margin);
    }
    const auto symbol = QVQRCodeEncode("Quillon/2/m/");
    ASSERT_TRUE(symbol);
    ASSERT_EQ(symbol->width, 21);  // version 1 at level M
    const auto image = QVQRCodeDraw(*symbol, 256);
    ASSERT_EQ(image.side, 1024);
    auto pixel = [&](int x, int y) { return &image.rgba[(size_t(y) * 1024 + size_t(x)) * 4]; };
    // The finder pattern's corner module fills [8, 56) on both axes; the margin stays white.
    EXPECT_EQ(pixel(8, 8)[0], 0);
    EXPECT_EQ(pixel(55, 55)[2], 0);
    EXPECT_EQ(pixel(7, 8)[0], 255);
    EXPECT_EQ(pixel(8, 8)[3], 255);
    // The finder's white ring starts at module 1 of row 1.
    EXPECT_EQ(pixel(8 + 48, 8 + 48)[1], 255);
    EXPECT_EQ(pixel(1016, 1016)[0], 255);

    QVCrashReporterLogClear();
    EXPECT_FALSE(QVCreateQRCodeImage(std::string(8000, 'x'), 256));
    EXPECT_EQ(linesHolding("srcImageRef image"), 1);
}

TEST(QVQRCodeImage, ThePngDecodesBackToThePayload) {
    QVQRCodeImageRep rep(sources("Work-Mac.local", {{"eth0", "192.168.1.5"}, {"wlan0", "10.0.0.7"}}));
    ASSERT_TRUE(rep.payloadString() && rep.image());
    TempFolder folder;
    const auto path = folder.path() / "code.png";
    ASSERT_TRUE(QVQRCodeWritePNG(*rep.image(), path));
    const std::string command = std::string(QV_ZBARIMG) + " --raw -q '" + path.string() + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string decoded;
    char buffer[512];
    while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) decoded.append(buffer, n);
    EXPECT_EQ(::pclose(pipe), 0);
    EXPECT_EQ(decoded, *rep.payloadString() + "\n");
    EXPECT_EQ(decoded, "Quillon/2/Work-Mac/1234-5678-9012-3456/192.168.1.5/10.0.0.7/\n");
}

namespace {

// What zbarimg reads from the image, or what it said when it read nothing.
std::string decodedByZbar(const QVQRCodeImage& image) {
    TempFolder folder;
    const auto path = folder.path() / "code.png";
    if (!QVQRCodeWritePNG(image, path)) return "(not written)";
    const std::string command = std::string(QV_ZBARIMG) + " --raw -q '" + path.string() + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return "(no zbarimg)";
    std::string decoded;
    char buffer[512];
    while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) decoded.append(buffer, n);
    ::pclose(pipe);
    return decoded;
}

// The half-block lines read back as modules (dark where no ink), rows cut to the width.
std::optional<QVQRCodeSymbol> symbolFromTerminalLines(const std::vector<std::string>& lines) {
    const std::string cells[] = {" ", "\u2580", "\u2584", "\u2588"};
    std::vector<std::vector<int>> rows;
    for (const std::string& line : lines) {
        std::vector<int> top, bottom;
        for (size_t at = 0; at < line.size();) {
            bool matched = false;
            for (int cell = 0; cell < 4 && !matched; ++cell) {
                if (line.compare(at, cells[cell].size(), cells[cell]) != 0) continue;
                top.push_back(cell & 1);
                bottom.push_back((cell >> 1) & 1);
                at += cells[cell].size();
                matched = true;
            }
            if (!matched) return std::nullopt;
        }
        rows.push_back(top);
        rows.push_back(bottom);
    }
    if (rows.empty()) return std::nullopt;
    QVQRCodeSymbol symbol;
    symbol.width = int(rows.front().size());
    if (int(rows.size()) < symbol.width) return std::nullopt;
    for (int r = 0; r < symbol.width; ++r) {
        if (int(rows[size_t(r)].size()) != symbol.width) return std::nullopt;
        for (int light : rows[size_t(r)]) symbol.modules.push_back(light == 0);
    }
    return symbol;
}

}  // namespace

TEST(QVQRCodeTerminal, HalfBlockLinesInAQuietZoneDecodeBackToThePayload) {
    const std::string payload = "NexelView/2/studio-pc/1234-5678-9012-3456/192.168.1.20/";
    const auto symbol = QVQRCodeEncode(payload);
    ASSERT_TRUE(symbol);
    const auto lines = QVQRCodeTerminalLines(*symbol, 4, false);
    EXPECT_EQ(int(lines.size()), (symbol->width + 8 + 1) / 2);
    // The quiet zone is ink (light) all round: the first line is full blocks only.
    std::string full;
    for (int i = 0; i < symbol->width + 8; ++i) full += "\u2588";
    EXPECT_EQ(lines.front(), full);
    const auto read = symbolFromTerminalLines(lines);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->width, symbol->width + 8);
    // A dark-on-light image of what the terminal shows, 4 pixels a module.
    EXPECT_EQ(decodedByZbar(QVQRCodeDraw(*read, read->width)), payload + "\n");

    const auto coloured = QVQRCodeTerminalLines(*symbol, 4, true);
    ASSERT_EQ(coloured.size(), lines.size());
    EXPECT_EQ(coloured.front(), "\x1b[97;40m" + full + "\x1b[0m");
}

TEST(QVQRCodeTerminal, PrinterSaysWhyUntilACodeCanBeMadeThenPrintsItOnce) {
    auto interfaces = std::make_shared<QVQRCodeInterfaces>();
    auto source = sources("studio-pc", {});
    source.interfaces = [interfaces] { return *interfaces; };
    std::vector<std::string> printed;
    QVQRCodeTerminalPrinter printer([&](const std::string& line) { printed.push_back(line); }, false, source);

    printer.printReason("held off");
    printer.printReason("held off");
    EXPECT_EQ(printed, std::vector<std::string>{"held off"});
    EXPECT_FALSE(printer.printWhenAvailable());
    EXPECT_FALSE(printer.printWhenAvailable());
    ASSERT_EQ(printed.size(), 2u);
    EXPECT_NE(printed[1].find("pairingCode/terminal/noAddress"), std::string::npos);

    *interfaces = {{"wlan0", "192.168.1.20"}};
    printed.clear();
    QVCrashReporterLogClear();
    EXPECT_TRUE(printer.printWhenAvailable());
    const std::string payload = "Quillon/2/studio-pc/1234-5678-9012-3456/192.168.1.20/";
    std::vector<std::string> code;
    bool textLine = false, instructions = false;
    for (const std::string& line : printed) {
        // The code's lines open with the quiet zone's ink: full blocks, the last one an upper half.
        if (line.starts_with("\u2588") || line.starts_with("\u2580")) code.push_back(line);
        textLine |= line.find(payload) != std::string::npos;
        instructions |= line.find("pairingCode/terminal/instructions") != std::string::npos;
    }
    EXPECT_TRUE(textLine);
    EXPECT_TRUE(instructions);
    const auto read = symbolFromTerminalLines(code);
    ASSERT_TRUE(read);
    EXPECT_EQ(decodedByZbar(QVQRCodeDraw(*read, read->width)), payload + "\n");
    // The secret goes to the terminal only, never to the log.
    EXPECT_EQ(linesHolding(kSecret), 0);

    printed.clear();
    EXPECT_TRUE(printer.printWhenAvailable());
    printer.printReason("held off");
    EXPECT_TRUE(printed.empty());
}

TEST(QVQRCodeWindow, ShowsThePayloadOrNoConnection) {
    static int argc = 1;
    static char name[] = "QRCode_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    (void)app;
    QVCrashReporterLogClear();
    QVQRCodeServerWindowController window(sources("mac", {{"eth0", "10.0.0.2"}}));
    window.showWindow();
    // Broken after a "/" where it would not fit; whole in the tool tip.
    EXPECT_EQ(window.payloadField()->text().remove(QLatin1Char('\n')), "Quillon/2/mac/1234-5678-9012-3456/10.0.0.2/");
    EXPECT_EQ(window.payloadField()->toolTip(), "Quillon/2/mac/1234-5678-9012-3456/10.0.0.2/");
    EXPECT_FALSE(window.errorTitleField()->isVisibleTo(&window));
    ASSERT_FALSE(window.qrcodeImageView()->pixmap().isNull());
    EXPECT_EQ(window.qrcodeImageView()->pixmap().width(), 1024);
    EXPECT_EQ(window.qrcodeImageView()->pixmap().deviceIndependentSize().toSize(), QSize(256, 256));

    QVQRCodeServerWindowController offline(sources("mac", {}));
    offline.showWindow();
    // The reason instead of the code and the payload.
    EXPECT_TRUE(offline.errorTitleField()->isVisibleTo(&offline));
    EXPECT_TRUE(offline.errorMessageField()->isVisibleTo(&offline));
    EXPECT_FALSE(offline.qrcodeImageView()->isVisibleTo(&offline));
    EXPECT_FALSE(offline.payloadField()->isVisibleTo(&offline));
    EXPECT_TRUE(offline.qrcodeImageView()->pixmap().isNull());
    EXPECT_EQ(linesHolding(kSecret), 0);
}

// Fontconfig keeps process-wide caches for good; the leak checker is told so.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}
