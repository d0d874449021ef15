#include "QVDevice.h"

#include "QVLog.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <fstream>
#include <string>
#include <sys/utsname.h>

using Platform::Plist::Dictionary;

const char QVDeviceFamilyKey[] = "QVDeviceFamily";
const char QVDeviceMajorVersionKey[] = "QVDeviceMajorVersion";
const char QVDeviceMinorVersionKey[] = "QVDeviceMinorVersion";

namespace {

constexpr const char* kPlatformNames[] = {
    "QVDeviceUnknown",         "QVDeviceSimulator",       "QVDevice_iPhoneSimulator", "QVDevice_iPadSimulator",
    "QVDevice_AppleTVSimulator", "QVDevice_iPhone1",      "QVDevice_iPhone3G",        "QVDevice_iPhone3GS",
    "QVDevice_iPhone4",        "QVDevice_iPhone4S",       "QVDevice_iPhone5",         "QVDevice_iPhone5S",
    "QVDevice_iPod1G",         "QVDevice_iPod2G",         "QVDevice_iPod3G",          "QVDevice_iPod4G",
    "QVDevice_iPod5G",         "QVDevice_iPad1",          "QVDevice_iPad2",           "QVDevice_iPad3",
    "QVDevice_iPad4",          "QVDevice_iPadPro1",       "QVDeviceAppleTV2",         "QVDeviceAppleTV3",
    "QVDeviceAppleTV4",        "QVDevice_iPhone_Unknown", "QVDevice_iPod_Unknown",    "QVDevice_iPad_Unknown",
    "QVDevice_AppleTV_Unknown", "QVDevice_IFPGA",
};

bool startsWith(std::string_view s, std::string_view prefix) {
    return s.substr(0, prefix.size()) == prefix;
}

bool isAsciiDigit(char c) {
    return c >= '0' && c <= '9';
}

// ASCII characters of the punctuation class (symbols such as $ + < = > ^ ` | ~ are not).
bool isPunctuation(char c) {
    return c != 0 && std::string_view("!\"#%&'()*,-./:;?@[\\]_{}").find(c) != std::string_view::npos;
}

// A scanner over a machine string that skips blanks and line breaks before each part.
class Scanner {
public:
    explicit Scanner(std::string_view s) : s_(s) {}

    std::optional<std::string> upToDigit() {
        skipBlanks();
        size_t start = i_;
        while (i_ < s_.size() && !isAsciiDigit(s_[i_])) ++i_;
        if (i_ == start) return std::nullopt;
        return std::string(s_.substr(start, i_ - start));
    }

    // An optionally signed decimal integer, clamped to the 64-bit range.
    std::optional<int64_t> integer() {
        skipBlanks();
        size_t j = i_;
        bool negative = false;
        if (j < s_.size() && (s_[j] == '+' || s_[j] == '-')) negative = s_[j++] == '-';
        if (j >= s_.size() || !isAsciiDigit(s_[j])) return std::nullopt;
        int64_t v = 0;
        for (; j < s_.size() && isAsciiDigit(s_[j]); ++j) {
            int digit = s_[j] - '0';
            v = v > (INT64_MAX - digit) / 10 ? INT64_MAX : v * 10 + digit;
        }
        i_ = j;
        return negative ? -v : v;
    }

    bool punctuation() {
        skipBlanks();
        size_t start = i_;
        while (i_ < s_.size() && isPunctuation(s_[i_])) ++i_;
        return i_ > start;
    }

private:
    void skipBlanks() {
        while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) ++i_;
    }
    std::string_view s_;
    size_t i_ = 0;
};

}  // namespace

std::string QVStringFromDevicePlatform(int platform) {
    if (platform >= 0 && platform < static_cast<int>(std::size(kPlatformNames))) return kPlatformNames[platform];
    return QVStringWithFormat("QVDevice-Unknown(%d)", platform);
}

std::optional<Dictionary> QVDictionaryPlatformInfoFromString(std::optional<std::string_view> machineString) {
    QVLogAssertText(machineString.has_value(), "machineString", "machineString is nil");
    if (!machineString) return std::nullopt;
    std::string_view s = *machineString;
    if (startsWith(s, "x86_64")) return Dictionary{{QVDeviceFamilyKey, "x86_64"}};
    Scanner scan(s);
    auto family = scan.upToDigit();
    if (!family) {
        QVLogError("failed to scan QVDeviceFamilyKey for `%@`", s);
        return std::nullopt;
    }
    auto major = scan.integer();
    if (!major) {
        QVLogError("Failed to scan QVDeviceMajorVersionKey for `%@`", s);
        return std::nullopt;
    }
    if (!scan.punctuation()) {
        QVLogError("failed to scan [punctuationCharacterSet] for `%@`", s);
        return std::nullopt;
    }
    auto minor = scan.integer();
    if (!minor) {
        QVLogError("Failed to scan QVDeviceMinorVersionKey for `%@`", s);
        return std::nullopt;
    }
    return Dictionary{{QVDeviceFamilyKey, *family}, {QVDeviceMajorVersionKey, *major}, {QVDeviceMinorVersionKey, *minor}};
}

QVDevice::QVDevice(std::optional<std::string> platformString) : platformString_(std::move(platformString)) {}

std::shared_ptr<QVDevice> QVDevice::sharedDevice() {
    static const std::shared_ptr<QVDevice> device = std::make_shared<QVDevice>(getSysInfoByName("hw.machine"));
    return device;
}

std::optional<Dictionary> QVDevice::platformInfoDictionary() const {
    return QVDictionaryPlatformInfoFromString(platformString_ ? std::optional<std::string_view>(*platformString_)
                                                              : std::nullopt);
}

QVDevicePlatform QVDevice::platform() const {
    if (!platformString_) return QVDeviceUnknown;
    const std::string& s = *platformString_;
    if (s == "iFPGA") return QVDevice_IFPGA;
    if (s == "iPhone1,1") return QVDevice_iPhone1;
    if (s == "iPhone1,2") return QVDevice_iPhone3G;
    static const std::pair<const char*, QVDevicePlatform> prefixes[] = {
        {"iPhone2", QVDevice_iPhone3GS}, {"iPhone3", QVDevice_iPhone4},   {"iPhone4", QVDevice_iPhone4S},
        {"iPhone5", QVDevice_iPhone5},   {"iPhone6", QVDevice_iPhone5S},  {"iPod1", QVDevice_iPod1G},
        {"iPod2", QVDevice_iPod2G},      {"iPod3", QVDevice_iPod3G},      {"iPod4", QVDevice_iPod4G},
        {"iPod5", QVDevice_iPod5G},      {"iPad1", QVDevice_iPad1},       {"iPad2", QVDevice_iPad2},
        {"iPad3", QVDevice_iPad3},       {"iPad4", QVDevice_iPad4},       {"iPad6", QVDevice_iPadPro1},
        {"AppleTV2", QVDeviceAppleTV2},  {"AppleTV3", QVDeviceAppleTV3},  {"iPhone", QVDevice_iPhone_Unknown},
        {"iPod", QVDevice_iPod_Unknown}, {"iPad", QVDevice_iPad_Unknown}, {"AppleTV", QVDevice_AppleTV_Unknown},
    };
    for (const auto& [prefix, platform] : prefixes) {
        if (startsWith(s, prefix)) return platform;
    }
    if ((s.size() >= 2 && s.compare(s.size() - 2, 2, "86") == 0) || s == "x86_64") return QVDeviceSimulator;
    return QVDeviceUnknown;
}

bool QVDevice::isIPad() const {
    return platformString_ && platformString_->find("iPad") != std::string::npos;
}

Dictionary QVDevice::analyticsInfoDictionary() const {
    Dictionary d{{"iPad", isIPad()}};
    if (platformString_) d["platform"] = *platformString_;
    return d;
}

std::string QVDevice::description() const {
    return QVStringWithFormat("<%@:%p %@ (%@)>", "QVDevice", static_cast<const void*>(this),
                              platformString_ ? platformString_->c_str() : nullptr,
                              QVStringFromDevicePlatform(platform()));
}

bool QVDevice::iPadPro() {
    static const bool answer = [] {
        auto info = sharedDevice()->platformInfoDictionary();
        if (!info) {
            QVLogError("Failed to read QVDevice -platformInfoDictionary ");
            return true;
        }
        const auto& familyValue = (*info)[QVDeviceFamilyKey];
        std::string family = familyValue.string() ? *familyValue.string() : std::string();
        std::transform(family.begin(), family.end(), family.begin(), [](unsigned char c) { return std::tolower(c); });
        if (family == "iphone" || family == "ipod") return false;
        if (family == "ipad") {
            const auto* major = info->count(QVDeviceMajorVersionKey) ? &info->at(QVDeviceMajorVersionKey) : nullptr;
            int64_t m = major && major->int64Value() ? *major->int64Value() : 0;
            return !(m >= 1 && m <= 5);
        }
        return true;
    }();
    return answer;
}

std::string QVDevice::getSysInfoByName(const char* name) {
    std::string_view n = name ? name : "";
    if (n == "hw.machine") {
        utsname u{};
        if (uname(&u) == 0) return u.machine;
        return {};
    }
    if (n == "hw.model") {
        std::ifstream in("/sys/class/dmi/id/product_name");
        std::string line;
        if (!std::getline(in, line)) return {};
        while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.pop_back();
        return line;
    }
    return {};
}
