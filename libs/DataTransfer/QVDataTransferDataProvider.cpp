#include <DataTransfer/QVDataTransferDataProvider.h>

void QVDataTransferDataProvider::setDataForIdentifier(std::vector<uint8_t> data, const std::string& identifier) {
    std::lock_guard guard(lock_);
    data_[identifier] = std::make_shared<const std::vector<uint8_t>>(std::move(data));
}

std::shared_ptr<const std::vector<uint8_t>> QVDataTransferDataProvider::provideDataForIdentifierForTransferService(
    const std::string& identifier, QVDataTransferService&) {
    std::lock_guard guard(lock_);
    auto it = data_.find(identifier);
    return it == data_.end() ? nullptr : it->second;
}
