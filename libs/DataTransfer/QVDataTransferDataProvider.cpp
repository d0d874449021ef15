#include <DataTransfer/QVDataTransferDataProvider.h>

void QVDataTransferDataProvider::setDataForIdentifier(std::vector<uint8_t> data, const std::string& identifier) {
    std::lock_guard guard(lock_);
    data_[identifier] = std::move(data);
}

std::optional<std::vector<uint8_t>> QVDataTransferDataProvider::provideDataForIdentifierForTransferService(
    const std::string& identifier, QVDataTransferService&) {
    std::lock_guard guard(lock_);
    auto it = data_.find(identifier);
    return it == data_.end() ? std::nullopt : std::optional(it->second);
}
