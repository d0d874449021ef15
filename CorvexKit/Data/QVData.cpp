#include "QVData.h"

#include <CorvexFoundation/QVLog.h>

#include <cstdlib>

QVData::~QVData() {
    std::free(memoryToFree_);
}

void QVData::initWithBytesNoCopy(void* bytes, uint64_t length, bool freeWhenDone) {
    memory_ = static_cast<uint8_t*>(bytes);
    memorySize_ = length;
    head_ = memory_;
    memoryToFree_ = freeWhenDone ? bytes : nullptr;
}

bool QVData::initWithLength(uint64_t length) {
    void* bytes = std::malloc(length ? length : 1);
    if (!bytes) return false;
    initWithBytesNoCopy(bytes, length, true);
    return true;
}

void QVData::setMemory(uint8_t* memory, uint64_t size) {
    memory_ = memory;
    memorySize_ = size;
    head_ = memory;
    memoryInvalid_ = false;
}

uint8_t* QVData::bytes() const {
    if (memoryInvalid_) {
        QVLogAssert(!memoryInvalid_, "invalid memory");
        QVLogError("Invalid memory for %@", description());
        return nullptr;
    }
    return head_;
}

uint64_t QVData::length() const {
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
