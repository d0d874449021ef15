#include "QVRootMessages.h"

#include <Platform/Base/Hot.h>

#include <CorvexKit/QVMessageInfo.h>

#include <bit>
#include <cstring>

static_assert(std::endian::native == std::endian::little, "root messages are written in host order");

namespace QVRootMessages {

QV_HOT std::shared_ptr<QVWriteData> childWithDoubles(uint8_t type, std::initializer_list<double> values) {
    auto child = QVWriteData::writeDataWithLength(values.size() * sizeof(double));
    uint8_t* out = child->bytes();
    for (double v : values) {
        std::memcpy(out, &v, sizeof v);
        out += sizeof v;
    }
    child->makeMessageForChannelType(QVChannelRoot, type);
    return child;
}

QV_HOT std::shared_ptr<QVWriteData> childWithU32(uint8_t type, uint32_t value) {
    auto child = QVWriteData::writeDataWithBytesLength(&value, sizeof value);
    child->makeMessageForChannelType(QVChannelRoot, type);
    return child;
}

QV_HOT bool wrapAsChild(const std::shared_ptr<QVWriteData>& payload, uint8_t type) {
    return payload && payload->makeMessageForChannelType(QVChannelRoot, type);
}

QV_HOT std::optional<std::vector<double>> readDoubles(const QVReadData& child, size_t count) {
    if (child.length() < count * sizeof(double)) return std::nullopt;
    std::vector<double> values(count);
    std::memcpy(values.data(), child.bytes(), count * sizeof(double));
    return values;
}

QV_HOT std::optional<uint32_t> readU32(const QVReadData& child) {
    if (child.length() < sizeof(uint32_t)) return std::nullopt;
    uint32_t value;
    std::memcpy(&value, child.bytes(), sizeof value);
    return value;
}

}  // namespace QVRootMessages
