// The data transfer requester against a hostile provider. Input: channel-8 messages
// (QVFuzzChannelRecords) received while a request for "x" into a scratch file is pending, then a
// disconnect. Inputs of odd length arrive as the lane delivers them, consecutive messages of one
// type other than the header as one run; others one message at a time. Afterwards the request has completed exactly once, no temporary file is left, and
// the destination holds either its old bytes or, after a success, exactly the announced length.
#include <DataTransfer/QVDataTransferService.h>

#include <Platform/Base/RunLoop.h>

#include "QVFuzzChannelRecords.h"
#include "QVFuzzMessages.h"
#include "QVFuzzSupport.h"

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static auto service = [] {
        auto s = QVService::clientServiceWithChannel<QVDataTransferService>(nullptr);
        s->setMaxReceiveLength(1u << 20);
        return s;
    }();
    const auto folder = QVFuzzScratch::folder() / "transfer";
    const auto destination = folder / "dest";
    QVFuzzScratch::write(destination, "old");

    int completions = 0;
    bool succeeded = false;
    uint64_t announced = 0;
    service->expectDataForIdentifierDestinationFilePathProgressBlockCompletionBlock(
        "x", destination, nullptr, [&](const std::optional<QVDataTransferError>& error, const std::string&) {
            ++completions;
            succeeded = !error;
        });
    const bool runs = size % 2 == 1;
    std::vector<std::shared_ptr<QVReadData>> run;
    uint8_t runType = 0;
    auto deliverRun = [&] {
        if (!run.empty()) service->streamDidReceiveMessagesType(run, runType);
        run.clear();
    };
    for (const auto& record : QVFuzzChannelRecords(data, size)) {
        if (record.type == QVDataTransferMessageTypeRequest) continue;  // the provider side's
        auto message = QVFuzzStreamMessage(QVChannelDataTransfer, record.type, record.payload.data(), record.payload.size());
        if (runs && record.type != QVDataTransferMessageTypeHeader) {
            if (record.type != runType) deliverRun();
            runType = record.type;
            run.push_back(std::move(message));
            continue;
        }
        deliverRun();
        if (record.type == QVDataTransferMessageTypeHeader && service->hasPendingRequest()) {
            auto header = QVReadData::readDataWithBytesLength(record.payload.data(), record.payload.size())->propertyList();
            const auto* len = header ? header->find("len") : nullptr;
            announced = len && len->uint64Value() ? *len->uint64Value() : 0;
        }
        service->streamDidReceiveMessageType(*message, record.type);
    }
    deliverRun();
    service->didDisconnect();
    Platform::RunLoop::main().runFor(std::chrono::nanoseconds(0));

    if (completions != 1) std::abort();
    size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder)) ++entries;
    if (entries != 1) std::abort();  // a temporary file was left behind
    std::error_code ec;
    const auto length = std::filesystem::file_size(destination, ec);
    if (ec) std::abort();
    if (!succeeded && length != 3) std::abort();
    if (succeeded && length != announced) std::abort();
    return 0;
}
