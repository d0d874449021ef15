#include <Codec/QVVideoServiceMessage.h>

#include <CorvexFoundation/QVGeometry.h>
#include <CorvexKit/QVReadData.h>
#include <Platform/PropertyList/PlistValue.h>

#include <cmath>
#include <optional>

namespace {

using Kind = QVVideoServiceRequest::Kind;
using Platform::Plist::Value;

QVVideoServiceRequest refuse(uint8_t type, std::string reason) {
    QVVideoServiceRequest request;
    request.kind = Kind::refuse;
    request.type = type;
    request.refusal = std::move(reason);
    return request;
}

// The payload as a dictionary: one compressed binary property list, read within the bounds of
// every channel's payload.
std::optional<Value> readDictionary(std::span<const uint8_t> payload, std::string* reason) {
    bool decompressFailed = false;
    auto value = QVReadData::propertyListFromPayload(payload, &decompressFailed);
    if (decompressFailed) {
        *reason = "payload does not decompress";
        return std::nullopt;
    }
    if (!value) {
        *reason = "payload is not a property list";
        return std::nullopt;
    }
    if (!value->isDictionary()) {
        *reason = "payload is not a dictionary";
        return std::nullopt;
    }
    return value;
}

// A number (not a Boolean) that is an integer in [low, high]; reals must be whole.
std::optional<int32_t> boundedInteger(const Value* value, int64_t low, int64_t high) {
    if (!value || value->isBoolean()) return std::nullopt;
    if (value->isReal()) {
        const double d = *value->doubleValue();
        if (!std::isfinite(d) || d != std::trunc(d) || d < double(low) || d > double(high)) return std::nullopt;
        return int32_t(d);
    }
    if (!value->isInteger()) return std::nullopt;
    const auto i = value->int64Value();
    if (!i || *i < low || *i > high) return std::nullopt;
    return int32_t(*i);
}

// "size" and "scale" of a client-init or resize dictionary.
bool readDisplaySize(const Value& dictionary, QVDisplaySize* out, std::string* reason) {
    const Value* sizeValue = dictionary.find("size");
    if (!sizeValue || !sizeValue->isString()) {
        *reason = "size is missing or not a string";
        return false;
    }
    const Platform::Size size = QVSizeFromString(*sizeValue->string());
    for (double side : {size.width, size.height}) {
        if (!std::isfinite(side) || side < 1 || side > QVVideoServiceMaxSide) {
            *reason = "size is not within 1 to 16384 points";
            return false;
        }
    }
    const Value* scaleValue = dictionary.find("scale");
    const std::optional<double> scale =
        scaleValue && (scaleValue->isReal() || scaleValue->isInteger()) ? scaleValue->doubleValue() : std::nullopt;
    // Checked as the single-precision value it becomes: a tiny positive double rounds to 0.
    if (!scale || !std::isfinite(*scale) || *scale > QVVideoServiceMaxScale || !(float(*scale) > 0)) {
        *reason = "scale is missing or not within (0, 4]";
        return false;
    }
    *out = QVDisplaySizeMake(uint64_t(size.width), uint64_t(size.height), float(*scale));
    return true;
}

QVVideoServiceRequest readSetting(uint8_t type, std::span<const uint8_t> payload, const char* key, int64_t high,
                                  Kind kind) {
    std::string reason;
    auto dictionary = readDictionary(payload, &reason);
    if (!dictionary) return refuse(type, reason);
    const auto value = boundedInteger(dictionary->find(key), 0, high);
    if (!value) return refuse(type, std::string(key) + " is missing or out of range");
    QVVideoServiceRequest request;
    request.kind = kind;
    request.type = type;
    request.value = *value;
    return request;
}

}  // namespace

QVVideoServiceRequest QVVideoServiceParseMessage(uint8_t type, std::span<const uint8_t> payload) {
    switch (type) {
        case QVVideoServiceClientInit:
        case QVVideoServiceClientResize: {
            std::string reason;
            auto dictionary = readDictionary(payload, &reason);
            if (!dictionary) return refuse(type, reason);
            QVVideoServiceRequest request;
            request.type = type;
            if (!readDisplaySize(*dictionary, &request.displaySize, &reason)) return refuse(type, reason);
            if (type == QVVideoServiceClientInit) {
                // Any gamut but Display P3 (1) means sRGB; keep what fits, else sRGB.
                const Value* gamut = dictionary->find("colorGamut");
                const auto g = gamut && gamut->isInteger() ? gamut->int64Value() : std::nullopt;
                request.colorGamut = g ? int32_t(*g) : 0;
                request.kind = Kind::clientInit;
            } else {
                request.kind = Kind::clientResize;
            }
            return request;
        }
        case QVVideoServiceStart: {
            QVVideoServiceRequest request;
            request.kind = Kind::start;
            request.type = type;
            return request;
        }
        case QVVideoServiceClientSetComputeMode:
            return readSetting(type, payload, "computeMode", QVVideoServiceMaxComputeMode, Kind::setComputeMode);
        case QVVideoServiceClientSetEngineVersion:
            return readSetting(type, payload, "engineVersion", QVVideoServiceMaxEngineVersion, Kind::setEngineVersion);
        default: {
            QVVideoServiceRequest request;
            request.type = type;
            return request;
        }
    }
}
