#include "QVData.h"

#include <Platform/Base/Hot.h>

#include "QVBufferPool.h"

#include <CorvexFoundation/QVLog.h>

#include <cstdlib>

QV_HOT QVData::~QVData() {
    QVBufferPool::release({memoryToFree_, memoryClass_});
}

QV_HOT void QVData::initWithBytesNoCopy(void* bytes, uint64_t length, bool freeWhenDone) {
    memory_ = static_cast<uint8_t*>(bytes);
    memorySize_ = length;
    head_ = memory_;
    memoryToFree_ = freeWhenDone ? bytes : nullptr;
    memoryClass_ = 0;
}

QV_HOT bool QVData::initWithLength(uint64_t length) {
    QVBufferPool::Block block = QVBufferPool::acquire(length);
    if (!block.bytes) return false;
    initWithBytesNoCopy(block.bytes, length, true);
    memoryClass_ = block.sizeClass;
    return true;
}

QV_HOT void QVData::setMemory(uint8_t* memory, uint64_t size) {
    memory_ = memory;
    memorySize_ = size;
    head_ = memory;
    memoryInvalid_ = false;
}

QV_HOT uint8_t* QVData::bytes() const {
    if (memoryInvalid_) {
        QVLogAssert(!memoryInvalid_, "invalid memory");
        QVLogError("Invalid memory for %@", description());
        return nullptr;
    }
    return head_;
}

QV_HOT uint64_t QVData::length() const {
    if (memoryInvalid_) {
        QVLogAssert(!memoryInvalid_, "invalid memory");
        QVLogError("Invalid memory, will return 0");
        return 0;
    }
    return static_cast<uint64_t>(memory_ + memorySize_ - head_);
}

std::string QVData::memoryDescription() const {
    if (memoryInvalid_) return "invalid memory";
    return QVStringWithFormat("len:%d", length());
}

std::string QVData::description() const {
    return QVStringWithFormat("<%@:%p %@ pk#:%d %@>", className(), static_cast<const void*>(this), memoryDescription(),
                              packetInfo_.sequenceNumber, internalDescription());
}
