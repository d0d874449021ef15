#include "QVReadData.h"

#include <Platform/Base/Hot.h>

#include "QVBufferPool.h"
#include "QVJSON.h"
#include "QVPeerLogText.h"
#include "QVWriteData.h"

#include <CorvexFoundation/QVCompress.h>
#include <CorvexFoundation/QVLog.h>
#include <CorvexKit/QVLogThrottle.h>
#include <FastLZ/fastlz.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

// Received bytes come from the peer: the lines they can trigger are bounded, each site with its
// own throttle (never destroyed: receive threads may still log at exit).
QVLogThrottle& newThrottle() {
    return *new QVLogThrottle;
}

// A FastLZ block of n bytes decodes to at most 255·n bytes: a literal run yields less than its
// bytes, a match at most 264 bytes for 2 or 3 instruction bytes, and a level-2 match grows by at
// most 255 for each further length byte.
constexpr uint64_t kFastLZMaxExpansion = 255;

// Reads a host-order value when enough bytes remain; false (nothing consumed) otherwise.
template <class T>
bool consumeValue(QVReadData& data, T* out) {
    return data.copyBytesDestinationConsume(sizeof(T), out, true) != nullptr;
}

// Views come and go with every received packet: their objects are pooled as write data's are.
std::shared_ptr<QVReadData> newReadData() {
    return std::allocate_shared<QVReadData>(QVBufferPool::Allocator<QVReadData>());
}

}  // namespace

QV_HOT std::shared_ptr<QVReadData> QVReadData::readDataWithBytesNoCopyLengthFreeWhenDone(const void* bytes, uint64_t length,
                                                                                 bool freeWhenDone) {
    auto data = newReadData();
    data->initWithBytesNoCopy(const_cast<void*>(bytes), length, freeWhenDone);
    return data;
}

std::shared_ptr<QVReadData> QVReadData::readDataWithBytesLength(const void* bytes, uint64_t length) {
    auto data = newReadData();
    if (!data->initWithLength(length)) return nullptr;
    if (length) std::memcpy(data->memory_, bytes, length);
    return data;
}

std::shared_ptr<QVReadData> QVReadData::readDataWithWriteData(const QVWriteData& writeData) {
    return readDataWithBytesLength(writeData.bytes(), writeData.length());
}

std::shared_ptr<QVReadData> QVReadData::reusableReadData() {
    auto data = newReadData();
    data->reusable_ = true;
    data->memoryInvalid_ = true;
    return data;
}

const uint8_t* QVReadData::consumeBytes(uint64_t n) {
    if (n > length()) {
        static QVLogThrottle& log = newThrottle();
        log.logError("consuming data out of memory boundaries");
        return nullptr;
    }
    const uint8_t* head = head_;
    head_ += n;
    return head;
}

QV_HOT void* QVReadData::copyBytesDestinationConsume(uint64_t n, void* destination, bool consume) {
    if (n > length()) return nullptr;
    if (destination && n) std::memcpy(destination, head_, n);
    if (consume) head_ += n;
    return destination;
}

uint8_t QVReadData::consume8() {
    uint8_t value = 0;
    if (consumeValue(*this, &value)) return value;
    static QVLogThrottle& log = newThrottle();
    log.logError("Failed to consume uint8_t");
    return UINT8_MAX;
}

QV_HOT uint16_t QVReadData::consume16() {
    uint16_t value = 0;
    if (consumeValue(*this, &value)) return value;
    static QVLogThrottle& log = newThrottle();
    log.logError("Failed to consume uint16_t");
    return UINT16_MAX;
}

QV_HOT uint32_t QVReadData::consume32() {
    uint32_t value = 0;
    if (consumeValue(*this, &value)) return value;
    static QVLogThrottle& log = newThrottle();
    log.logError("Failed to consume uint32_t");
    return UINT32_MAX;
}

uint64_t QVReadData::consume64() {
    uint64_t value = 0;
    if (consumeValue(*this, &value)) return value;
    static QVLogThrottle& log = newThrottle();
    log.logError("Failed to consume uint64_t");
    return UINT64_MAX;
}

float QVReadData::consumeFloat() {
    float value = 0;
    if (consumeValue(*this, &value)) return value;
    static QVLogThrottle& log = newThrottle();
    log.logError("Failed to consume float");
    return -1.0f;
}

double QVReadData::consumeDouble() {
    double value = 0;
    if (consumeValue(*this, &value)) return value;
    static QVLogThrottle& log = newThrottle();
    log.logError("Failed to consume double");
    return -1.0;
}

std::shared_ptr<QVReadData> QVReadData::copy() const {
    auto data = readDataWithBytesLength(bytes(), length());
    if (!data) return nullptr;
    data->packetInfo_ = packetInfo_;
    data->messageInfo_.channel = messageInfo_.channel;
    data->messageInfo_.type = messageInfo_.type;
    data->messageInfo_.payloadHeaderLength = messageInfo_.payloadHeaderLength;
    data->messageInfo_.payloadLength = messageInfo_.payloadLength;
    data->messageInfo_.index = messageInfo_.index;
    data->messageInfo_.payload = data->head_;
    data->recvLen_ = recvLen_;
    data->reassebled_ = reassebled_;
    return data;
}

std::vector<uint8_t> QVReadData::data() const {
    const uint8_t* head = bytes();
    return head ? std::vector<uint8_t>(head, head + length()) : std::vector<uint8_t>{};
}

std::span<const uint8_t> QVReadData::dataNoCopy() const {
    const uint8_t* head = bytes();
    return head ? std::span<const uint8_t>(head, length()) : std::span<const uint8_t>{};
}

std::optional<Platform::Plist::Value> QVReadData::propertyList() const {
    static QVLogThrottle& log = newThrottle();
    return propertyListLoggingTo(log);
}

std::optional<Platform::Plist::Value> QVReadData::propertyListLoggingTo(QVLogThrottle& log) const {
    bool decompressFailed = false;
    std::string error;
    auto value = propertyListFromPayload(dataNoCopy(), &decompressFailed, &error);
    if (value) return value;
    if (decompressFailed) log.logError("QVDecompress failed");
    else log.logError("Failed to read plist: %@", QVPeerLogText(error));
    return std::nullopt;
}

std::optional<Platform::Plist::Value> QVReadData::propertyListFromPayload(std::span<const uint8_t> payload,
                                                                        bool* decompressFailed, std::string* error) {
    if (decompressFailed) *decompressFailed = false;
    auto decompressed = QVDecompress(payload);
    if (!decompressed) {
        if (decompressFailed) *decompressFailed = true;
        if (error) *error = "QVDecompress failed";
        return std::nullopt;
    }
    // Shared references count each time they are used, in objects and in bytes, so a small
    // list cannot expand into a huge value.
    Platform::Plist::ReadLimits limits;
    limits.maxObjects = QVReadDataMaxPropertyListObjects;
    limits.maxBytes = QVReadDataMaxPropertyListBytes;
    return Platform::Plist::read(*decompressed, error, limits);
}

std::optional<Platform::Plist::Value> QVReadData::json() const {
    return QVValueFromJSONText(dataNoCopy());
}

QV_HOT void QVReadData::reuseWithBytesLength(const void* bytes, uint64_t length) {
    const bool _reusable = reusable_;
    QVLogAssert(_reusable, "QVReadData is not reusable");
    setMemory(static_cast<uint8_t*>(const_cast<void*>(bytes)), length);
}

QV_HOT void QVReadData::invalidateMemory() {
    memoryInvalid_ = true;
}

std::shared_ptr<QVReadData> QVReadData::uncompressedReadData() {
    static QVLogThrottle& log = newThrottle();
    const uint32_t declared = consume32();
    const uint64_t compressedLength = length();
    if (declared == 0 || declared > QVCompressedDataMaxLength || compressedLength > INT_MAX) {
        log.logError("uncompressed length %d beyond max length %d", declared, QVCompressedDataMaxLength);
        return nullptr;
    }
    // Nothing is allocated for a length the block cannot decode to.
    if (declared > compressedLength * kFastLZMaxExpansion) {
        log.logError("uncompressed length %d beyond what %d compressed bytes hold", declared, compressedLength);
        return nullptr;
    }
    void* out = std::malloc(declared);
    const int produced =
        out ? fastlz_decompress(head_, static_cast<int>(compressedLength), out, static_cast<int>(declared)) : 0;
    if (produced <= 0 || static_cast<uint32_t>(produced) != declared) {
        log.logError("fastlz_decompress failed");
        std::free(out);
        return nullptr;
    }
    return readDataWithBytesNoCopyLengthFreeWhenDone(out, declared, true);
}

QV_HOT bool QVReadData::getMessageInfoFromBytesLength(QVMessageInfo* info, const uint8_t* bytes, uint64_t length) {
    if (length < static_cast<uint64_t>(QVMessageHeaderLength) || !bytes) return false;
    info->channel = bytes[0];
    info->type = bytes[1];
    info->payloadHeaderLength = static_cast<uint16_t>(bytes[2] | (bytes[3] << 8));
    info->payload = bytes + QVMessageHeaderLength;
    const uint64_t whole = info->payloadHeaderLength + static_cast<uint64_t>(QVMessageHeaderLength);
    if (length >= whole) {
        info->payloadLength = info->payloadHeaderLength;
        info->next = length > whole ? bytes + whole : nullptr;
        info->nextLength = length - whole;
    } else {
        info->payloadLength = static_cast<uint16_t>(length - QVMessageHeaderLength);
        info->next = nullptr;
        info->nextLength = 0;
    }
    return true;
}

QV_HOT bool QVReadData::parsePacket() {
    uint32_t number = 0;
    if (!consumeValue(*this, &number)) return false;
    packetInfo_.sequenceNumber = number;
    return true;
}

QV_HOT void QVReadData::setMessageMemory(const QVMessageInfo& info) {
    const uint64_t index = messageInfo_.index;
    messageInfo_ = info;
    messageInfo_.index = index;
    memory_ = const_cast<uint8_t*>(info.payload);
    memorySize_ = info.payloadLength;
    head_ = memory_;
}

QV_HOT bool QVReadData::parseMessage() {
    QVMessageInfo info;
    if (!getMessageInfoFromBytesLength(&info, bytes(), length())) {
        static QVLogThrottle& log = newThrottle();
        log.logError("Failed to read message header");
        return false;
    }
    setMessageMemory(info);
    return true;
}

QV_HOT std::shared_ptr<QVReadData> QVReadData::nextMessage() {
    if (!messageInfo_.next) return nullptr;
    if (messageInfo_.nextLength < static_cast<uint64_t>(QVMessageHeaderLength)) {
        // Any packet may end in such a fragment: both lines go out together or not at all.
        static QVLogThrottle& log = newThrottle();
        uint64_t suppressed = 0;
        if (log.admit(&suppressed)) {
            if (suppressed > 0) QVLogError("%llu similar lines suppressed", static_cast<unsigned long long>(suppressed));
            QVLogError("We have some data next, but is not large enough for message");
            QVLogError("_messageInfo.nextLength:%d < QVMessageHeaderLength:%d", messageInfo_.nextLength,
                       QVMessageHeaderLength);
        }
        return nullptr;
    }
    auto next = newReadData();
    next->setStorageDataObject(shared_from_this());
    next->initWithBytesNoCopy(const_cast<uint8_t*>(messageInfo_.next), messageInfo_.nextLength, false);
    QVMessageInfo info;
    getMessageInfoFromBytesLength(&info, messageInfo_.next, messageInfo_.nextLength);
    next->setMessageMemory(info);
    next->messageInfo_.index = messageInfo_.index + 1;
    next->packetInfo_.sequenceNumber = packetInfo_.sequenceNumber;
    return next;
}

QV_HOT std::shared_ptr<QVReadData> QVReadData::childMessage() {
    // The payload may have been partly consumed: never look past the bytes that remain.
    const uint64_t childLength = std::min<uint64_t>(messageInfo_.payloadLength, length());
    auto child = newReadData();
    child->setStorageDataObject(shared_from_this());
    child->initWithBytesNoCopy(bytes(), childLength, false);
    child->packetInfo_.sequenceNumber = packetInfo_.sequenceNumber;
    child->parseMessage();
    return child;
}

int64_t QVReadData::compareToPacket(const QVReadData& other) const {
    return static_cast<int64_t>(packetInfo_.sequenceNumber) - static_cast<int64_t>(other.packetInfo_.sequenceNumber);
}

std::shared_ptr<QVReadData> QVReadData::messageWithBytesNoCopyLengthFreeWhenDonePacketSequenceNumberChannelType(
    const void* bytes, uint64_t length, bool freeWhenDone, uint32_t packetSequenceNumber, uint8_t channel,
    uint8_t type) {
    auto data = readDataWithBytesNoCopyLengthFreeWhenDone(bytes, length, freeWhenDone);
    QVMessageInfo& info = data->messageInfo_;
    info.payload = static_cast<const uint8_t*>(bytes);
    info.payloadHeaderLength = info.payloadLength = static_cast<uint16_t>(length);
    info.channel = channel;
    info.type = type;
    data->packetInfo_.sequenceNumber = packetSequenceNumber;
    return data;
}

void QVReadData::reuseWithBytesLengthPacketSequenceNumberChannelType(const void* bytes, uint64_t length,
                                                                     uint32_t packetSequenceNumber, uint8_t channel,
                                                                     uint8_t type) {
    reuseWithBytesLength(bytes, length);
    messageInfo_ = QVMessageInfo{};  // nothing of the previous message may be followed
    messageInfo_.payload = static_cast<const uint8_t*>(bytes);
    messageInfo_.payloadHeaderLength = messageInfo_.payloadLength = static_cast<uint16_t>(length);
    messageInfo_.channel = channel;
    messageInfo_.type = type;
    packetInfo_.sequenceNumber = packetSequenceNumber;
}

bool QVReadData::isSegmentHead() const {
    return messageInfo_.channel == QVChannelMessageSegment &&
           messageInfo_.payloadHeaderLength > messageInfo_.payloadLength;
}

bool QVReadData::isSegmentTrailer() const {
    return messageInfo_.channel == QVChannelMessageSegment;
}

bool QVReadData::isSegmented() const {
    return messageInfo_.channel == QVChannelMessageSegment ||
           messageInfo_.payloadHeaderLength > messageInfo_.payloadLength;
}

std::string QVReadData::internalDescription() const {
    std::string text = QVStringWithFormat("ch:%d type:%d", messageInfo_.channel, messageInfo_.type);
    if (reusable_) text += " reusable";
    return text;
}
