#include "QVWriteData.h"

#include <Platform/Base/Hot.h>

#include "QVBufferPool.h"
#include "QVJSON.h"
#include "QVReadData.h"

#include <CorvexFoundation/QVCompress.h>
#include <CorvexFoundation/QVLog.h>
#include <FastLZ/fastlz.h>

#include <climits>
#include <cmath>
#include <cstring>

namespace {

// Condition text of the unconditional assertion logs.
constexpr bool NO = false;

}  // namespace

QV_HOT std::shared_ptr<QVWriteData> QVWriteData::makeWriteData(uint64_t payloadLength, bool growable) {
    // Made by the sender, freed by the lane's consumer: from the pool, not the allocator's
    // per-thread arenas.
    auto data = std::allocate_shared<QVWriteData>(QVBufferPool::Allocator<QVWriteData>());
    return data->initWithHeaderRoomAndPayload(payloadLength, growable) ? data : nullptr;
}

QV_HOT bool QVWriteData::initWithHeaderRoomAndPayload(uint64_t payloadLength, bool growable) {
    const uint64_t len = payloadLength;
    QVLogAssert(len > 0, "You tried to initialize an empty QVData!");
    if (payloadLength > UINT64_MAX - headerCapacity_) return false;
    if (!initWithLength(headerCapacity_ + payloadLength)) return false;
    head_ = memory_ + headerCapacity_;
    payloadEnd_ = growable ? head_ : nullptr;
    return true;
}

QV_HOT std::shared_ptr<QVWriteData> QVWriteData::writeDataWithBytesLength(const void* bytes, uint64_t length) {
    auto data = makeWriteData(length, false);
    if (data && length) std::memcpy(data->head_, bytes, length);
    return data;
}

QV_HOT std::shared_ptr<QVWriteData> QVWriteData::writeDataWithLength(uint64_t length) {
    return makeWriteData(length, false);
}

std::shared_ptr<QVWriteData> QVWriteData::writeDataWithData(std::span<const uint8_t> data) {
    return writeDataWithBytesLength(data.data(), data.size());
}

std::shared_ptr<QVWriteData> QVWriteData::writeDataWithReadData(const QVReadData& readData) {
    return writeDataWithBytesLength(readData.bytes(), readData.length());
}

QV_HOT std::shared_ptr<QVWriteData> QVWriteData::writeDataWithPayloadCapacity(uint64_t capacity) {
    return makeWriteData(capacity, true);
}

std::shared_ptr<QVWriteData> QVWriteData::writeDataWithPropertyList(const Platform::Plist::Value& plist) {
    std::string error;
    auto serialized = Platform::Plist::writeBinary(plist, &error);
    if (!serialized) {
        QVLogError("propertyListSerialization failed: %@", error);
        return nullptr;
    }
    std::vector<uint8_t> compressed = QVCompress(*serialized);
    if (compressed.empty()) {
        QVLogError("QVCompress failed");
        return nullptr;
    }
    return writeDataWithData(compressed);
}

std::shared_ptr<QVWriteData> QVWriteData::writeDataWithJSON(const Platform::Plist::Value& object) {
    std::string error;
    auto text = QVJSONTextFromValue(object, &error);
    if (!text) {
        QVLogError("dataWithJSONObject failed: %@", error);
        return nullptr;
    }
    return writeDataWithBytesLength(text->data(), text->size());
}

QV_HOT bool QVWriteData::addHeaderLength(const void* bytes, uint64_t length) {
    if (isConsumed()) {
        QVLogError("Cannot add header to consumed data. Are you trying to send the same QVWriteData again?");
        return false;
    }
    if (length > static_cast<uint64_t>(head_ - memory_)) {
        QVLogError("Cannot addHeader of len:%d out space, current header size:%d", length, headerLength());
        return false;
    }
    head_ -= length;
    std::memcpy(head_, bytes, length);
    return true;
}

bool QVWriteData::addHeader8(uint8_t value) {
    return addHeaderLength(&value, 1);
}

bool QVWriteData::addHeader16(uint16_t value) {
    return addHeaderLength(&value, 2);
}

bool QVWriteData::addHeader32(uint32_t value) {
    return addHeaderLength(&value, 4);
}

QV_HOT uint64_t QVWriteData::headerLength() const {
    return headerCapacity_ - static_cast<uint64_t>(head_ - memory_);
}

QV_HOT bool QVWriteData::addPayloadLength(const void* bytes, uint64_t length) {
    if (length == 0) {
        QVLogAssert(NO, "length is 0");
        return false;
    }
    if (!payloadEnd_) {
        QVLogAssert(NO, "WriteData is static. You need to use -initWithPayloadCapacity:");
        return false;
    }
    if (length > static_cast<uint64_t>(memory_ + memorySize_ - payloadEnd_)) {
        QVLogAssert(NO, "Out of mem bounds");
        return false;
    }
    std::memcpy(payloadEnd_, bytes, length);
    payloadEnd_ += length;
    return true;
}

QV_HOT uint64_t QVWriteData::payloadRoom() const {
    return payloadEnd_ ? static_cast<uint64_t>(memory_ + memorySize_ - payloadEnd_) : 0;
}

bool QVWriteData::addPayload8(uint8_t value) {
    return addPayloadLength(&value, 1);
}

QV_HOT bool QVWriteData::addPayload16(uint16_t value) {
    return addPayloadLength(&value, 2);
}

QV_HOT bool QVWriteData::addPayload32(uint32_t value) {
    return addPayloadLength(&value, 4);
}

QV_HOT uint64_t QVWriteData::length() const {
    if (payloadEnd_) return static_cast<uint64_t>(payloadEnd_ - head_);
    return QVData::length();
}

std::shared_ptr<QVReadData> QVWriteData::readData() {
    auto readData = QVReadData::readDataWithBytesNoCopyLengthFreeWhenDone(head_, length(), false);
    readData->setStorageDataObject(shared_from_this());
    return readData;
}

std::shared_ptr<QVWriteData> QVWriteData::compressedWriteData() const {
    return compressedWriteDataWithLevel(2);
}

std::shared_ptr<QVWriteData> QVWriteData::compressedWriteDataWithLevel(int level) const {
    const uint64_t sourceLength = length();
    if (sourceLength < 16) {
        QVLogError("data is too small to be compressed");
        return nullptr;
    }
    if (sourceLength > QVCompressedDataMaxLength) {
        QVLogError("data is too large cant be above %d it's %d", QVCompressedDataMaxLength, sourceLength);
        return nullptr;
    }
    const auto outSize = static_cast<uint64_t>(std::ceil(static_cast<float>(static_cast<double>(sourceLength) * 1.05)));
    // FastLZ may write up to 66 bytes for any input, more than 5 % over a short one.
    const uint64_t room = std::max<uint64_t>(outSize, fastlz_bound(sourceLength));
    auto out = writeDataWithPayloadCapacity(room);
    if (!out) return nullptr;
    const int compressed = fastlz_compress_level(level, head_, static_cast<int>(sourceLength), out->head_);
    if (compressed <= 0 || static_cast<uint64_t>(compressed) > outSize) {
        QVLogError("memory smashing! compressLen(%d) < outSize(%zu)", compressed, outSize);
        return nullptr;
    }
    if (compressed >= 65535) {
        QVLogError("data is too large cant be above %d it's %d", 65535, sourceLength);
        return nullptr;
    }
    out->payloadEnd_ = out->head_ + compressed;
    out->addHeader32(static_cast<uint32_t>(sourceLength));
    return out;
}

QV_HOT bool QVWriteData::makeMessageForChannelType(uint8_t channel, uint8_t type) {
    if (isConsumed()) {
        QVLogError("writedata consumed already");
        return false;
    }
    if (channel >= QVNumberOfChannels) {
        QVLogError("invalid channel, given %d", channel);
        return false;
    }
    messageInfo_.channel = channel;
    messageInfo_.type = type;
    messageInfo_.payload = head_;
    messageInfo_.payloadLength = static_cast<uint16_t>(length() & 0xFFFF);
    QVLogAssert(messageInfo_.payloadLength > 0, "_messageInfo.payloadLength is %d", messageInfo_.payloadLength);
    messageInfo_.payloadHeaderLength = messageInfo_.payloadLength;
    if (!addHeader16(messageInfo_.payloadLength)) {
        QVLogError("cannot add payloadLen");
        return false;
    }
    if (!addHeader8(type)) {
        QVLogError("cannot add type");
        return false;
    }
    if (!addHeader8(channel)) {
        QVLogError("cannot add channel");
        return false;
    }
    return true;
}

bool QVWriteData::makeMessageSegment(uint8_t index) {
    return makeMessageForChannelType(QVChannelMessageSegment, index);
}

QV_HOT bool QVWriteData::makePacket(std::atomic<int32_t>* counter) {
    if (isConsumed()) {
        QVLogError("writedata consumed already");
        return false;
    }
    if (packetInfo_.sequenceNumber != 0) {
        QVLogError("packet already finalized");
        return false;
    }
    const auto number = static_cast<uint32_t>(counter->fetch_add(1, std::memory_order_seq_cst)) + 1u;
    if (!addHeader32(number)) {
        QVLogError("cannot add seq number");
        return false;
    }
    packetInfo_.sequenceNumber = number;
    return true;
}

bool QVWriteData::appendMessageWithBytesLengthChannelType(const void* bytes, uint64_t length, uint8_t channel,
                                                          uint8_t type) {
    return addPayload8(channel) && addPayload8(type) && addPayload16(static_cast<uint16_t>(length)) &&
           addPayloadLength(bytes, length);
}

QV_HOT std::shared_ptr<QVWriteData> QVWriteData::writeDataWithMessages(const std::vector<std::shared_ptr<QVWriteData>>& messages) {
    uint64_t capacity = 0;
    for (const auto& message : messages) capacity += message->length();
    auto data = writeDataWithPayloadCapacity(capacity);
    if (!data) return nullptr;
    for (const auto& message : messages) data->addPayloadLength(message->bytes(), message->length());
    return data;
}

std::shared_ptr<QVWriteData> QVWriteData::messageForChannelTypeMessages(
    uint8_t channel, uint8_t type, const std::vector<std::shared_ptr<QVWriteData>>& messages) {
    auto data = writeDataWithMessages(messages);
    if (data) data->makeMessageForChannelType(channel, type);
    return data;
}

void QVWriteData::copyMarkersFrom(const QVWriteData& other) {
    ID_ = other.ID_;
    unitTestDrop_ = other.unitTestDrop_;
}

std::string QVWriteData::internalDescription() const {
    if (messageInfo_.channel == QVChannelMessageSegment)
        return QVStringWithFormat("segment:%d ID:%d", messageInfo_.type, ID_);
    return QVStringWithFormat("ch:%d t:%d ID:%d", messageInfo_.channel, messageInfo_.type, ID_);
}

std::string QVWriteData::description() const {
    if (isConsumed()) return QVStringWithFormat("<%@:%p consumed>", className(), static_cast<const void*>(this));
    return QVData::description();
}
