#include "QVNexelServiceRequest.h"

#include <CorvexFoundation/QVGeometry.h>

#include <cmath>

namespace {

bool validSide(double side) { return std::isfinite(side) && side >= 0 && side <= QVNexelMaxScreenSide; }

QVNexelServiceRequest initRequest(const Platform::Plist::Dictionary& dictionary) {
    QVNexelInitRequest request;
    request.dictionary = dictionary;
    if (const auto it = dictionary.find("size"); it != dictionary.end()) {
        const std::string* text = it->second.string();
        if (!text) return QVNexelRefusal{"init size is not a string"};
        request.size = QVSizeFromString(*text);
    }
    if (const auto it = dictionary.find("scale"); it != dictionary.end()) {
        const auto number = it->second.doubleValue();
        if (!number || it->second.isBoolean()) return QVNexelRefusal{"init scale is not a number"};
        // Read in single precision, as the tablet sends it.
        request.scale = double(float(*number));
    }
    if (!validSide(request.size.width) || !validSide(request.size.height)) return QVNexelRefusal{"init size out of range"};
    if (!std::isfinite(request.scale) || request.scale < 0 || request.scale > QVNexelMaxScreenScale)
        return QVNexelRefusal{"init scale out of range"};
    return request;
}

std::optional<uint64_t> unsignedNumber(const Platform::Plist::Value& value) {
    if (!value.isInteger()) return std::nullopt;
    return value.uint64Value();
}

QVNexelServiceRequest moveRequest(const Platform::Plist::Dictionary& dictionary) {
    const auto direction = dictionary.find("direction");
    const auto alignment = dictionary.find("alignment");
    if (direction == dictionary.end() || alignment == dictionary.end()) return QVNexelRefusal{};
    const auto d = unsignedNumber(direction->second);
    const auto a = unsignedNumber(alignment->second);
    if (!d || !a) return QVNexelRefusal{"move values are not unsigned integers"};
    if (*a > QVNexelMaxAlignment) return QVNexelRefusal{"move alignment out of range"};
    return QVNexelMoveRequest{*d, *a};
}

}  // namespace

QVNexelServiceRequest QVNexelServiceRequestFromMessage(uint8_t type, const std::optional<Platform::Plist::Value>& payload) {
    switch (type) {
    case QVNexelMessageTypeDisplaySystemPreferences:
        return QVNexelDisplaySystemPreferencesRequest{};
    case QVNexelMessageTypeInit:
    case QVNexelMessageTypeMoveScreen: {
        if (!payload) return QVNexelRefusal{"unreadable payload"};
        const auto* dictionary = payload->dictionary();
        if (!dictionary) return QVNexelRefusal{"payload is not a dictionary"};
        return type == QVNexelMessageTypeInit ? initRequest(*dictionary) : moveRequest(*dictionary);
    }
    default:
        return QVNexelRefusal{};
    }
}
