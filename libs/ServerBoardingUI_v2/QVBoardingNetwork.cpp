#include "QVBoardingNetwork.h"

#include <RuntimeSystem_v2/QVRuntimeObjectObserver.h>
#include <RuntimeSystem_v2/XRGlobal.h>

#include <cstdio>

namespace {

std::shared_ptr<Platform::Net::WirelessLink>& linkOverride() {
    static std::shared_ptr<Platform::Net::WirelessLink> link;
    return link;
}

std::function<std::shared_ptr<Platform::Net::Reachability>()>& reachabilityFactory() {
    static std::function<std::shared_ptr<Platform::Net::Reachability>()> factory;
    return factory;
}

class OfficeModeObserver final : public QVRuntimeObjectObserver {
public:
    explicit OfficeModeObserver(std::function<void()> changed) : changed_(std::move(changed)) {}
    void runtimeObjectDidChange(const std::shared_ptr<QVRuntimeObject>&) override {
        if (changed_) changed_();
    }

private:
    std::function<void()> changed_;
};

bool isEscaped(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c < 0xA0) || c == 0x061C || c == 0x200E || c == 0x200F ||
           (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

void appendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

}  // namespace

std::shared_ptr<Platform::Net::WirelessLink> QVBoardingNetwork::wirelessLink() {
    return linkOverride() ? linkOverride() : Platform::Net::WirelessLink::system();
}

void QVBoardingNetwork::setWirelessLinkForTesting(std::shared_ptr<Platform::Net::WirelessLink> link) {
    linkOverride() = std::move(link);
}

std::shared_ptr<Platform::Net::Reachability> QVBoardingNetwork::makeLocalWiFiReachability() {
    return reachabilityFactory() ? reachabilityFactory()() : Platform::Net::Reachability::reachabilityForLocalWiFi();
}

void QVBoardingNetwork::setReachabilityFactoryForTesting(std::function<std::shared_ptr<Platform::Net::Reachability>()> factory) {
    reachabilityFactory() = std::move(factory);
}

bool QVBoardingNetwork::officeMode() {
    return XRGlobal::globalSystem()->connectivity()->officeMode()->value();
}

std::shared_ptr<QVRuntimeObjectObserver> QVBoardingNetwork::observeOfficeMode(std::function<void()> changed) {
    auto observer = std::make_shared<OfficeModeObserver>(std::move(changed));
    XRGlobal::globalSystem()->connectivity()->officeMode()->addObserver(observer);
    return observer;
}

void QVBoardingNetwork::stopObserving(const std::shared_ptr<QVRuntimeObjectObserver>& observer) {
    if (observer) XRGlobal::globalSystem()->connectivity()->officeMode()->removeObserver(observer);
}

std::string QVEscapedNetworkName(const std::string& ssid) {
    const std::string bytes = ssid.substr(0, 32);
    std::string out;
    size_t i = 0;
    while (i < bytes.size()) {
        const auto b0 = static_cast<unsigned char>(bytes[i]);
        char32_t c = 0xFFFD;
        size_t length = 1;
        auto continuation = [&](size_t k) {
            return i + k < bytes.size() && (static_cast<unsigned char>(bytes[i + k]) & 0xC0) == 0x80;
        };
        if (b0 < 0x80) {
            c = b0;
        } else if (b0 >= 0xC2 && b0 < 0xE0 && continuation(1)) {
            c = ((b0 & 0x1F) << 6) | (bytes[i + 1] & 0x3F);
            length = 2;
        } else if (b0 >= 0xE0 && b0 < 0xF0 && continuation(1) && continuation(2)) {
            c = ((b0 & 0x0F) << 12) | ((bytes[i + 1] & 0x3F) << 6) | (bytes[i + 2] & 0x3F);
            length = 3;
            if (c < 0x800 || (c >= 0xD800 && c < 0xE000)) c = 0xFFFD;
        } else if (b0 >= 0xF0 && b0 < 0xF5 && continuation(1) && continuation(2) && continuation(3)) {
            c = ((b0 & 0x07) << 18) | ((bytes[i + 1] & 0x3F) << 12) | ((bytes[i + 2] & 0x3F) << 6) | (bytes[i + 3] & 0x3F);
            length = 4;
            if (c < 0x10000 || c > 0x10FFFF) c = 0xFFFD;
        }
        i += length;
        if (isEscaped(c)) {
            char escaped[16];
            std::snprintf(escaped, sizeof escaped, "\\u{%04X}", static_cast<unsigned>(c));
            out += escaped;
        } else {
            appendUtf8(out, c);
        }
    }
    return out;
}
