#include "QVRootMessages.h"

#include <Platform/Base/Hot.h>

#include <CorvexKit/QVMessageInfo.h>

#include <bit>
#include <cstring>

static_assert(std::endian::native == std::endian::little, "root messages are written in host order");

namespace QVRootMessages {

QV_HOT std::shared_ptr<QVWriteData> newRootMessage() {
    return QVWriteData::writeDataWithPayloadCapacity(maxRootMessageLength);
}

QV_HOT bool appendChild(QVWriteData& message, uint8_t type, const void* bytes, uint64_t length) {
    if (length == 0 || length > UINT16_MAX || message.payloadRoom() < QVMessageHeaderLength + length) return false;
    const uint8_t header[QVMessageHeaderLength] = {QVChannelRoot, type, static_cast<uint8_t>(length & 0xff),
                                                   static_cast<uint8_t>(length >> 8)};
    return message.addPayloadLength(header, sizeof header) && message.addPayloadLength(bytes, length);
}

QV_HOT bool appendDoubles(QVWriteData& message, uint8_t type, std::initializer_list<double> values) {
    uint8_t bytes[8 * sizeof(double)];
    if (values.size() == 0 || values.size() > 8) return false;
    uint8_t* out = bytes;
    for (double v : values) {
        std::memcpy(out, &v, sizeof v);
        out += sizeof v;
    }
    return appendChild(message, type, bytes, values.size() * sizeof(double));
}

QV_HOT bool appendU32(QVWriteData& message, uint8_t type, uint32_t value) {
    return appendChild(message, type, &value, sizeof value);
}

QV_HOT bool readDoubles(std::span<const uint8_t> child, double* values, size_t count) {
    if (child.size() < count * sizeof(double)) return false;
    std::memcpy(values, child.data(), count * sizeof(double));
    return true;
}

QV_HOT std::optional<uint32_t> readU32(std::span<const uint8_t> child) {
    if (child.size() < sizeof(uint32_t)) return std::nullopt;
    uint32_t value;
    std::memcpy(&value, child.data(), sizeof value);
    return value;
}

}  // namespace QVRootMessages
