#include "QVRuntimeTestTablet+Periphery.h"

#include <CorvexFoundation/QVStringUtils.h>
#include <DataTransfer/QVDataTransferDataProvider.h>
#include <IconService/QVIconService.h>

#include <charconv>
#include <map>

using Platform::Plist::Dictionary;
using Platform::Plist::Value;

namespace {


struct IconEvents : QVIconObserver {
    std::function<void(const Value&)> say;
    void iconServiceReceivedIconForPath(const std::shared_ptr<QVImage>& icon, const std::string& path) override {
        say(Value(Dictionary{{"event", Value("icon")},
                             {"path", Value(path)},
                             {"width", Value(int64_t(icon->width))},
                             {"height", Value(int64_t(icon->height))},
                             {"digest", Value(TabletPeriphery::pixelDigest(icon->pixels))}}));
    }
};

std::optional<std::vector<uint8_t>> hexBytes(const std::string& hex) {
    if (hex.size() % 2 != 0) return std::nullopt;
    std::vector<uint8_t> bytes(hex.size() / 2);
    for (size_t i = 0; i < bytes.size(); ++i) {
        const char* first = hex.data() + 2 * i;
        const auto [end, error] = std::from_chars(first, first + 2, bytes[i], 16);
        if (error != std::errc() || end != first + 2) return std::nullopt;
    }
    return bytes;
}

}  // namespace

struct TabletPeriphery::State {
    std::function<void(const Value&)> say;
    std::shared_ptr<QVDataTransferService> transfer;
    std::shared_ptr<QVDataTransferDataProvider> provider = std::make_shared<QVDataTransferDataProvider>();
    std::shared_ptr<QVIconService> icons;
    std::shared_ptr<IconEvents> iconEvents = std::make_shared<IconEvents>();
};

TabletPeriphery::TabletPeriphery(QVHost& host, std::function<void(const Value&)> say)
    : state_(std::make_shared<State>()) {
    state_->say = say;
    state_->transfer = QVService::clientServiceWithChannel<QVDataTransferService>(host.channelForNumber(QVChannelDataTransfer));
    state_->icons = QVIconService::clientServiceWithChannel(host.channelForNumber(QVChannelIcon));
    state_->iconEvents->say = say;
    state_->icons->addIconObserver(state_->iconEvents);
}

TabletPeriphery::~TabletPeriphery() = default;

std::string TabletPeriphery::pixelDigest(const std::vector<uint8_t>& pixels) {
    return CorvexFoundation::hexString(
        CorvexFoundation::sha1(std::string_view(reinterpret_cast<const char*>(pixels.data()), pixels.size())));
}

bool TabletPeriphery::handleCommand(const std::string& name, const Value& command, Value* answer) {
    const Value* id = command.find("id");
    const Value* path = command.find("path");
    const auto ok = [answer] { *answer = Value(Dictionary{{"ok", Value(true)}}); };
    const auto fail = [answer](const char* error) {
        *answer = Value(Dictionary{{"ok", Value(false)}, {"error", Value(error)}});
    };
    if (name == "dt-provide") {
        if (!id || !id->string()) return fail("no id"), true;
        std::optional<std::vector<uint8_t>> bytes;
        if (const Value* hex = command.find("hex"); hex && hex->string()) bytes = hexBytes(*hex->string());
        else if (const Value* size = command.find("size"); size && size->uint64Value() && *size->uint64Value() <= (64u << 20)) {
            bytes.emplace(*size->uint64Value());
            for (size_t i = 0; i < bytes->size(); ++i) (*bytes)[i] = uint8_t(i * 7 + 3);
        }
        if (!bytes) return fail("no bytes"), true;
        state_->provider->setDataForIdentifier(std::move(*bytes), *id->string());
        state_->transfer->registerDataProviderForIdentifier(state_->provider, *id->string());
        return ok(), true;
    }
    if (name == "dt-request") {
        if (!id || !id->string() || !path || !path->string()) return fail("no id or path"), true;
        auto say = state_->say;
        state_->transfer->requestDataForIdentifierDestinationFilePathProgressBlockCompletionBlock(
            *id->string(), *path->string(),
            [say](const std::string& identifier, double progress) {
                say(Value(Dictionary{{"event", Value("dt-progress")}, {"id", Value(identifier)}, {"progress", Value(progress)}}));
            },
            [say](const std::optional<QVDataTransferError>& error, const std::string& identifier) {
                say(Value(Dictionary{{"event", Value("dt-complete")},
                                     {"id", Value(identifier)},
                                     {"code", Value(int64_t(error ? error->code : -1))}}));
            });
        return ok(), true;
    }
    if (name == "icon") {
        if (!path || !path->string()) return fail("no path"), true;
        const Value* version = command.find("version");
        auto image = state_->icons->requestIconAtPathVersion(
            *path->string(), version && version->string() ? std::optional(*version->string()) : std::nullopt);
        *answer = Value(Dictionary{{"ok", Value(true)}, {"cached", Value(image != nullptr)}});
        return true;
    }
    return false;
}
