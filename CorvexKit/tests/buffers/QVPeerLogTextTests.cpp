#include <CorvexKit/QVPeerLogText.h>

#include <gtest/gtest.h>

#include <string>

using namespace std::string_literals;

TEST(QVPeerLogText, ControlCharactersAndMalformedBytesAreEscaped) {
    const struct {
        std::string text;
        std::string logged;
    } cases[] = {
        {"plain text", "plain text"},
        {"https://a.example/x\n2024-05-01 12:00:00 forged line", "https://a.example/x\\n2024-05-01 12:00:00 forged line"},
        {"a\r\nb\tc", "a\\r\\nb\\tc"},
        {"\x1b[2Jcleared", "\\x1B[2Jcleared"},
        {"nul\0byte"s, "nul\\x00byte"},
        {"del\x7f", "del\\x7F"},
        {"back\\slash\\n", "back\\\\slash\\\\n"},  // a literal "\n" cannot pass for an escaped line feed
        {"next line\xC2\x85here", "next line\\xC2\\x85here"},                 // C1 NEL
        {"csi\xC2\x9B" "31m", "csi\\xC2\\x9B31m"},                            // C1 CSI
        {"sep\xE2\x80\xA8par\xE2\x80\xA9", "sep\\xE2\\x80\\xA8par\\xE2\\x80\\xA9"},
        {"\xE2\x80\xAEtxt.exe", "\\xE2\\x80\\xAEtxt.exe"},                    // right-to-left override
        {"iso\xE2\x81\xA6x", "iso\\xE2\\x81\\xA6x"},                          // isolate
        {"bad\xFF", "bad\\xFF"},
        {"cut\xE2\x82", "cut\\xE2\\x82"},                                     // sequence cut short
        {"over\xC0\xAF", "over\\xC0\\xAF"},                                   // overlong "/"
        {"surrogate\xED\xA0\x80", "surrogate\\xED\\xA0\\x80"},
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},  // kept
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.logged);
        const std::string logged = QVPeerLogText(c.text);
        EXPECT_EQ(logged, c.logged);
        for (unsigned char byte : logged) EXPECT_TRUE(byte >= 0x20 && byte != 0x7F);
    }
}

TEST(QVPeerLogText, TheCutCountsCharactersBeforeEscapingAndNeverSplitsOne) {
    EXPECT_EQ(QVPeerLogText("abcdef", 3), "abc");
    EXPECT_EQ(QVPeerLogText("\n\n\n\n", 2), "\\n\\n");
    EXPECT_EQ(QVPeerLogText("\xC3\xA9\xC3\xA9\xC3\xA9", 2), "\xC3\xA9\xC3\xA9");
    EXPECT_EQ(QVPeerLogText("\xFF\xFF\xFF", 1), "\\xFF");
    EXPECT_EQ(QVPeerLogText(std::string(QVPeerLogTextLimit + 10, 'x')), std::string(QVPeerLogTextLimit, 'x'));
    EXPECT_EQ(QVPeerLogValue(nullptr), "(null)");
    const Platform::Plist::Value url("open\nme");
    EXPECT_EQ(QVPeerLogValue(&url).find('\n'), std::string::npos);
}
