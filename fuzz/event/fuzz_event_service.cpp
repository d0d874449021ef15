// Bytes as batches of channel-5 datagram messages through a server-role event service (no
// network: its sends fail quietly), with an observer recording what reaches the main queue.
// Input: repeated [type u8][length u16 LE][payload]; consecutive messages of one type form one
// batch, as the connectivity library delivers them. A type of 0xFF instead reports the loss of
// the message ID in the next four bytes (type in the following byte).
#include <Event/QVEventService.h>

#include <CorvexKit/QVReadData.h>
#include <Platform/Base/RunLoop.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

class Recorder : public QVEventServiceObserver {
public:
    bool respondsToSelector(QVEventServiceSelector) const override { return true; }
    void eventServiceDidReceiveEvent(QVEventService&, const QVEventStruct*) override { ++received; }
    void eventServiceDidDeliverEvent(QVEventService&, const QVEventStruct*) override { ++delivered; }
    uint64_t received = 0;
    uint64_t delivered = 0;
};

class CountingService : public QVEventService {
public:
    uint64_t acks = 0;

protected:
    void willSendWriteDataType(QVWriteData&, uint8_t type) override { acks += type == QVEventServiceAck; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto service = std::make_shared<CountingService>();
    auto recorder = std::make_shared<Recorder>();
    const std::vector<uint8_t> types = QVEventTypesBelow255();
    service->addObserverForIncomingEventTypesCount(recorder, types.data(), uint32_t(types.size()));
    service->addObserverForOutgoingEventTypesCount(recorder, types.data(), uint32_t(types.size()));
    service->didConnect();
    // Events as if sent, so acks have something to acknowledge (fed to the stream directly:
    // without a channel the service refuses to send).
    for (uint32_t i = 0; i < 4; ++i) {
        QVEventStruct e{};
        e.header.type = QVEventClientCrashType;
        service->srcStream()->addEvent(&e);
    }

    size_t at = 0;
    uint64_t eventRecords = 0;
    while (at + 3 <= size) {
        const uint8_t type = data[at];
        if (type == 0xFF) {
            if (at + 6 > size) break;
            uint32_t ID;
            std::memcpy(&ID, data + at + 1, 4);
            service->dgramDidLoseMessagesWithIDCountType(&ID, 1, data[at + 5]);
            at += 6;
            continue;
        }
        std::vector<std::shared_ptr<QVReadData>> batch;
        while (at + 3 <= size && data[at] == type && batch.size() < 64) {
            const size_t length = std::min<size_t>(size - at - 3, size_t(data[at + 1]) | size_t(data[at + 2]) << 8);
            batch.push_back(QVReadData::readDataWithBytesLength(data + at + 3, length));
            if (type == QVEventServiceEvents && length > 4) eventRecords += (length - 4) / sizeof(QVEventStruct);
            at += 3 + length;
        }
        const uint32_t ackBefore = service->dstStream()->ack();
        const uint64_t acksBefore = service->acks;
        service->dgramDidReceiveMessagesType(batch, type);
        Platform::RunLoop::main().runFor(std::chrono::nanoseconds(0));
        auto destination = service->dstStream();
        check(destination->ack() >= ackBefore);
        check(destination->length() == 0);  // every new event handed on at once
        check(service->acks - acksBefore <= batch.size());
        if (type != QVEventServiceEvents) check(service->acks == acksBefore);
        check(recorder->received <= eventRecords);
        check(recorder->delivered <= 4);
        check(service->srcStream()->length() >= 0 && service->srcStream()->length() <= 4);
    }
    service->didDisconnect();
    Platform::RunLoop::main().runFor(std::chrono::nanoseconds(0));
    return 0;
}
