#pragma once
// A provider that serves byte blocks kept in memory, one per identifier. Thread-safe.
#include <DataTransfer/QVDataTransferService.h>

#include <map>
#include <mutex>

class QVDataTransferDataProvider final : public QVDataTransferProvider {
public:
    void setDataForIdentifier(std::vector<uint8_t> data, const std::string& identifier);
    // The stored block itself, not a copy: a block set again later replaces it for later requests.
    std::shared_ptr<const std::vector<uint8_t>> provideDataForIdentifierForTransferService(
        const std::string& identifier, QVDataTransferService&) override;

private:
    std::mutex lock_;
    std::map<std::string, std::shared_ptr<const std::vector<uint8_t>>> data_;
};
