// Channel 11: the localisation tool's commands from the peer, received by the server's service.
// Input: one byte (bit 0: the tool is on; bits 1-7: the first seven messages are strings files
// the peer sends compressed, as the tool sends one), then the messages (QVFuzzChannelRecords;
// type 7 stands for any beyond the table). The process's defaults and documents folder are in
// its scratch folder.
//
// Invariants: with the tool off, every command is refused and nothing moves; types beyond the
// table are ignored and never counted; with the tool on, the flags, the fast-animation key and
// the custom table follow the commands in order, a flag without its byte is refused, a received
// file replaces "l10n.strings" only with a strings file of at most kMaxStringsFileBytes that one
// of the input's messages decompresses to; a genuine flag (every input) and a genuine strings
// file (every 16th input) behind the input are still taken.
#include "QVFuzzChannelRecords.h"
#include "QVFuzzMessages.h"
#include "QVFuzzSupport.h"

#include <L10n/QVL10n.h>
#include <L10n/QVL10nService.h>

#include <CorvexKit/QVWriteData.h>
#include <FastLZ/fastlz.h>
#include <Platform/Base/NotificationCenter.h>
#include <Platform/Base/RunLoop.h>
#include <Platform/Base/UserDefaults.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Platform::Plist::Value;
using Bytes = std::vector<uint8_t>;

constexpr uint8_t kChannel = 11;

// A strings file as the tool sends it: compressed by the connectivity library's encoder.
std::optional<Bytes> compressed(std::span<const uint8_t> text) {
    auto packed = QVWriteData::writeDataWithData(text)->compressedWriteData();
    if (!packed || packed->length() > UINT16_MAX) return std::nullopt;
    return Bytes(packed->bytes(), packed->bytes() + packed->length());
}

std::vector<QVFuzzChannelRecord> records(uint8_t flags, const uint8_t* data, size_t size) {
    std::vector<QVFuzzChannelRecord> out;
    for (auto& record : QVFuzzChannelRecords(data, size)) {
        const size_t index = out.size();
        if (index < 7 && (flags >> (index + 1) & 1)) {
            auto packed = compressed(record.payload);
            if (!packed) continue;
            record.payload = std::move(*packed);
        }
        out.push_back(std::move(record));
    }
    return out;
}

// What a compressed strings file decodes to: its leading 32-bit length, then the FastLZ block.
std::optional<Bytes> decompressed(const Bytes& payload) {
    if (payload.size() < 4) return std::nullopt;
    uint32_t declared = 0;
    std::memcpy(&declared, payload.data(), 4);
    if (declared == 0 || declared > QVL10nService::kMaxStringsFileBytes) return std::nullopt;
    Bytes out(declared);
    const int produced = fastlz_decompress(payload.data() + 4, int(payload.size() - 4), out.data(), int(declared));
    if (produced <= 0 || uint32_t(produced) != declared) return std::nullopt;
    return out;
}

std::optional<Bytes> fileBytes(const fs::path& path) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Platform::UserDefaults& defaults() { return Platform::UserDefaults::standard(); }

void setTool(bool on) {
    defaults().setObjectForKey(Value(on), QVIncludeL10nKey);
    defaults().removeObjectForKey(QVIncludeInternalDebugMenuKey);
}

struct Fixture {
    Fixture() {
        // Logging was set up from the build folder's defaults when the process started; what the
        // service changes (and a reset wipes) lives in this process's scratch folder.
        const fs::path config = QVFuzzScratch::folder() / "config";
        documents = QVFuzzScratch::folder() / "documents";
        QVFuzzScratch::write(config / "user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"" + documents.string() + "\"\n");
        ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
        Platform::UserDefaults::resetStandardForTesting();
        if (defaults().filePath().parent_path() != config) std::abort();
        received = documents / "l10n.strings";
        observation = Platform::NotificationCenter::defaultCenter().addObserver(
            QVL10nDevelopmentStateZeroResetNotification, nullptr, [this](const Platform::Notification&) { ++stateZeroResets; });
    }
    std::shared_ptr<QVL10nService> service = QVService::serverServiceWithChannel<QVL10nService>(nullptr);
    fs::path documents, received;
    uint64_t stateZeroResets = 0;
    std::unique_ptr<Platform::NotificationObservation> observation;
    uint64_t inputs = 0;
};

void receive(QVL10nService& service, uint8_t type, const Bytes& payload) {
    auto message = QVFuzzStreamMessage(kChannel, type, payload.data(), payload.size());
    service.streamDidReceiveMessageType(*message, type);
}

void drain() { Platform::RunLoop::main().runFor(std::chrono::nanoseconds(0)); }

struct State {
    bool doubleLength, xxx, fastAnimations;
    std::optional<std::string> devStrings;
    std::optional<Bytes> file;
    static State now(const fs::path& received) {
        return {QVL10nDoubleLengthEnabled(), QVL10nXxxEnabled(), defaults().objectForKey(QVFastAnimationsKey).has_value(),
                defaults().stringForKey(QVL10nDevStringsPathKey), fileBytes(received)};
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Fixture f;
    if (size == 0) return 0;
    const bool on = data[0] & 1;
    const auto input = records(data[0], data + 1, size - 1);
    setTool(on);
    const State before = State::now(f.received);
    const uint64_t dropped = f.service->droppedMessages();
    const uint64_t resets = f.stateZeroResets;
    for (const auto& r : input) receive(*f.service, r.type, r.payload);
    drain();
    const State after = State::now(f.received);
    const uint64_t refused = f.service->droppedMessages() - dropped;

    // The model of the commands in order (with the tool off none is applied).
    State expected = before;
    uint64_t commands = 0, flagsWithoutByte = 0, stringsFiles = 0, stateZero = 0;
    for (const auto& r : input) {
        if (r.type > QVL10nMessageTypeResetUserDefaults) continue;
        ++commands;
        if (!on) continue;
        switch (r.type) {
        case QVL10nMessageTypeStringsFile:
            ++stringsFiles;
            break;
        case QVL10nMessageTypeDoubleLength:
        case QVL10nMessageTypeXxx:
            if (r.payload.empty()) ++flagsWithoutByte;
            else (r.type == QVL10nMessageTypeDoubleLength ? expected.doubleLength : expected.xxx) = r.payload[0] != 0;
            break;
        case QVL10nMessageTypeToggleFastAnimations:
            expected.fastAnimations = !expected.fastAnimations;
            break;
        case QVL10nMessageTypeResetL10n:
            expected.doubleLength = expected.xxx = false;
            break;
        case QVL10nMessageTypeResetStateZero:
            ++stateZero;
            break;
        case QVL10nMessageTypeResetUserDefaults:
            expected.doubleLength = expected.xxx = expected.fastAnimations = false;
            break;
        }
    }
    if (!on) {
        if (refused != commands || f.stateZeroResets != resets || after.doubleLength != before.doubleLength ||
            after.xxx != before.xxx || after.fastAnimations != before.fastAnimations ||
            after.devStrings != before.devStrings || after.file != before.file)
            std::abort();
    } else {
        if (refused < flagsWithoutByte || refused > flagsWithoutByte + stringsFiles) std::abort();
        if (f.stateZeroResets - resets != stateZero) std::abort();
        if (after.doubleLength != expected.doubleLength || after.xxx != expected.xxx ||
            after.fastAnimations != expected.fastAnimations)
            std::abort();
        if (after.devStrings != before.devStrings && after.devStrings && *after.devStrings != f.received.string())
            std::abort();
    }
    if (after.file != before.file) {
        if (!after.file || after.file->size() > QVL10nService::kMaxStringsFileBytes ||
            !Platform::Plist::readStrings(*after.file))
            std::abort();
        bool sent = false;
        for (const auto& r : input)
            if (r.type == QVL10nMessageTypeStringsFile && decompressed(r.payload) == after.file) sent = true;
        if (!sent) std::abort();
    }

    // Genuine commands behind it are still taken.
    setTool(true);
    const bool flag = !after.doubleLength;
    receive(*f.service, QVL10nMessageTypeDoubleLength, Bytes{uint8_t(flag)});
    const bool storing = ++f.inputs % 16 == 0;
    std::string text;
    if (storing) {
        text = "\"title\" = \"Input " + std::to_string(f.inputs) + "\";\n\"ok\" = \"OK\";\n";
        const auto packed = compressed(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
        if (!packed) std::abort();
        receive(*f.service, QVL10nMessageTypeStringsFile, *packed);
    }
    drain();
    if (QVL10nDoubleLengthEnabled() != flag) std::abort();
    if (storing && (fileBytes(f.received) != Bytes(text.begin(), text.end()) ||
                    QVL10nDevStringsFilePath() != std::optional<fs::path>(f.received)))
        std::abort();
    return 0;
}
