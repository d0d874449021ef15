#pragma once
// Base of the message buffers: a memory region, a moving head and the per-message bookkeeping
// (packet info, message info). Buffers are shared objects (std::shared_ptr); a view keeps the
// object whose memory it covers alive through storageDataObject().
// Thread: a buffer belongs to one thread at a time (its creator, then the transmitter or the
// receive thread that delivers it); the class takes no lock.
#include <CorvexKit/QVMessageInfo.h>

#include <cstdint>
#include <memory>
#include <string>

class QVData : public std::enable_shared_from_this<QVData> {
public:
    virtual ~QVData();
    QVData(const QVData&) = delete;
    QVData& operator=(const QVData&) = delete;

    // First byte; null (and an assertion log) while the memory is invalid.
    uint8_t* bytes() const;
    // Bytes from the head to the end; 0 (and an assertion log) while the memory is invalid.
    virtual uint64_t length() const;

    const std::shared_ptr<QVData>& storageDataObject() const { return storageDataObject_; }
    void setStorageDataObject(std::shared_ptr<QVData> object) { storageDataObject_ = std::move(object); }

    const QVPacketInfo& packetInfo() const { return packetInfo_; }
    QVPacketInfo& packetInfo() { return packetInfo_; }
    const QVMessageInfo& messageInfo() const { return messageInfo_; }
    QVMessageInfo& messageInfo() { return messageInfo_; }

    bool isMemoryInvalid() const { return memoryInvalid_; }

    // "<Class:0x… len:N pk#:N internal>"
    virtual std::string description() const;
    virtual const char* className() const { return "QVData"; }

protected:
    QVData() = default;
    // Covers the bytes; takes ownership (released with free()) when freeWhenDone is set.
    void initWithBytesNoCopy(void* bytes, uint64_t length, bool freeWhenDone);
    // Owned region of that length, contents undefined. Returns false when allocation failed.
    bool initWithLength(uint64_t length);
    // Replaces the covered region (never owned) and makes the memory valid.
    void setMemory(uint8_t* memory, uint64_t size);
    virtual std::string internalDescription() const { return {}; }
    std::string memoryDescription() const;

    uint8_t* memory_ = nullptr;
    uint64_t memorySize_ = 0;
    void* memoryToFree_ = nullptr;
    uint32_t memoryClass_ = 0;  // buffer pool class of memoryToFree_, 0 for malloc's
    uint8_t* head_ = nullptr;
    std::shared_ptr<QVData> storageDataObject_;
    QVPacketInfo packetInfo_;
    QVMessageInfo messageInfo_;
    bool memoryInvalid_ = false;
};
