#include <Platform/Net/NetService.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using Platform::Net::NetService;
using Platform::Net::TXTRecord;

namespace {

std::vector<std::uint8_t> bytes(const std::string& text) { return {text.begin(), text.end()}; }

}  // namespace

TEST(NetServiceTXT, EncodesToTheWireForm) {
    struct Case {
        const char* what;
        TXTRecord record;
        std::string wire;
    };
    const std::vector<Case> cases = {
        {"the version entry", {{"CorvexProtocolVersion", bytes("1005")}}, std::string("\x1a") + "CorvexProtocolVersion=1005"},
        {"empty record is one zero byte", {}, std::string(1, '\0')},
        {"empty value keeps its '='", {{"a", {}}}, std::string("\x02") + "a="},
        {"binary value", {{"k", {0x00, 0xff, '='}}}, std::string("\x05k=\x00\xff=", 6)},
        {"entries in key order", {{"b", bytes("2")}, {"a", bytes("1")}}, std::string("\x03" "a=1" "\x03" "b=2")},
        {"entry of exactly 255 bytes", {{"k", std::vector<std::uint8_t>(253, 'v')}},
         std::string("\xff") + "k=" + std::string(253, 'v')},
    };
    for (const auto& c : cases) {
        QVError error;
        const auto wire = NetService::dataFromTXTRecordDictionary(c.record, &error);
        ASSERT_TRUE(wire) << c.what << ": " << error.description;
        EXPECT_EQ(std::string(wire->begin(), wire->end()), c.wire) << c.what;
        const auto back = NetService::dictionaryFromTXTRecordData(*wire);
        ASSERT_TRUE(back) << c.what;
        EXPECT_EQ(*back, c.record) << c.what;
    }
}

TEST(NetServiceTXT, RefusesRecordsItCannotEncode) {
    const std::vector<std::pair<const char*, TXTRecord>> cases = {
        {"entry of 256 bytes", {{"k", std::vector<std::uint8_t>(254, 'v')}}},
        {"empty key", {{"", bytes("x")}}},
        {"key with '='", {{"a=b", bytes("x")}}},
        {"key with a control byte", {{"a\nb", bytes("x")}}},
        {"key with a byte above ASCII", {{"\xc3\xa9", bytes("x")}}},
        {"keys equal but for case", {{"Key", bytes("1")}, {"key", bytes("2")}}},
    };
    for (const auto& [what, record] : cases) {
        QVError error;
        EXPECT_FALSE(NetService::dataFromTXTRecordDictionary(record, &error)) << what;
        EXPECT_EQ(error.domain, Platform::Net::NetServiceErrorDomain) << what;
        EXPECT_EQ(error.code, static_cast<long>(Platform::Net::NetServiceErrorCode::badArgument)) << what;
    }
    // A longer record is fine as long as every entry fits.
    TXTRecord many;
    for (int i = 0; i < 330; ++i) many["k" + std::to_string(i)] = std::vector<std::uint8_t>(200, 'v');
    EXPECT_FALSE(NetService::dataFromTXTRecordDictionary(many)) << "over 65535 bytes in all";
    many.erase(many.begin(), std::next(many.begin(), 100));
    EXPECT_TRUE(NetService::dataFromTXTRecordDictionary(many));
}

TEST(NetServiceTXT, DecodesWhatPeersSend) {
    struct Case {
        const char* what;
        std::string wire;
        TXTRecord record;
    };
    const std::vector<Case> cases = {
        {"nothing at all", "", {}},
        {"empty strings are skipped", std::string("\x00\x03" "a=1\x00", 6), {{"a", bytes("1")}}},
        {"key without '=' is present with no value", std::string("\x04" "flag"), {{"flag", {}}}},
        {"value may hold '='", std::string("\x05" "a=b=c"), {{"a", bytes("b=c")}}},
        {"a repeated key keeps its first value, ignoring case",
         std::string("\x03" "a=1" "\x03" "A=2" "\x03" "b=3"), {{"a", bytes("1")}, {"b", bytes("3")}}},
    };
    for (const auto& c : cases) {
        const std::vector<std::uint8_t> wire(c.wire.begin(), c.wire.end());
        QVError error;
        const auto record = NetService::dictionaryFromTXTRecordData(wire, &error);
        ASSERT_TRUE(record) << c.what << ": " << error.description;
        EXPECT_EQ(*record, c.record) << c.what;
    }
}

TEST(NetServiceTXT, RejectsMalformedData) {
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"length past the end", std::string("\x05" "a=1")},
        {"second string past the end", std::string("\x03" "a=1" "\x09" "b=2")},
        {"lone length byte", std::string("\x01")},
        {"empty key", std::string("\x03" "=ab")},
        {"key with a control byte", std::string("\x04" "a\x01=1")},
        {"key with a byte above ASCII", std::string("\x04" "\xc3\xa9=1")},
        {"more than one record's worth", std::string(65536, '\0')},
    };
    for (const auto& [what, text] : cases) {
        const std::vector<std::uint8_t> wire(text.begin(), text.end());
        QVError error;
        EXPECT_FALSE(NetService::dictionaryFromTXTRecordData(wire, &error)) << what;
        EXPECT_EQ(error.code, static_cast<long>(Platform::Net::NetServiceErrorCode::invalid)) << what;
    }
}
