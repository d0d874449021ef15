#include <IconService/QVIconService.h>

#include <CorvexFoundation/QVAppIdentity.h>
#include <CorvexFoundation/QVLog.h>
#include <CorvexFoundation/QVStringUtils.h>
#include <CorvexKit/QVPeerLogText.h>
#include <CorvexKit/QVWriteData.h>
#include <Platform/Base/AtomicFile.h>
#include <Platform/Base/RunLoop.h>
#include <Platform/PropertyList/PlistValue.h>

#include <fstream>

using Platform::Plist::Dictionary;
using Platform::Plist::Value;

namespace {

constexpr const char* kIconsFolder = "Icons";
constexpr const char* kUnknownVersion = "Unknown";
// A cached file larger than any icon the client would have kept is not read.
constexpr uint64_t kMaxCachedFileBytes = 1u << 20;
constexpr uint8_t kPNGSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

const std::string* stringEntry(const Value& dictionary, const char* key) {
    const Value* value = dictionary.find(key);
    return value ? value->string() : nullptr;
}

uint32_t bigEndian32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

std::optional<std::vector<uint8_t>> readCachedFile(const std::filesystem::path& path) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    if (ec || size > kMaxCachedFileBytes) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> bytes(size);
    if (!in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(size))) return std::nullopt;
    return bytes;
}

}  // namespace

std::shared_ptr<QVIconService> QVIconService::serverServiceWithChannelIconLookup(
    std::shared_ptr<QVChannel> channel, std::shared_ptr<QVIconLookupProtocol> lookup) {
    auto service = std::make_shared<QVIconService>();
    service->lookup_ = std::move(lookup);
    service->initWithChannelRole(std::move(channel), QVPeerRoleServer);
    return service;
}

std::shared_ptr<QVIconService> QVIconService::clientServiceWithChannel(std::shared_ptr<QVChannel> channel) {
    return QVService::clientServiceWithChannel<QVIconService>(std::move(channel));
}

std::string QVIconService::cacheFileName(const std::string& path, const std::string& version) {
    return CorvexFoundation::hexString(CorvexFoundation::sha1(path + "-" + version)) + ".png";
}

std::shared_ptr<QVImage> QVIconService::imageFromPNGData(const std::vector<uint8_t>& data) {
    // Signature, then the IHDR chunk: length, type, width, height.
    if (data.size() < 24 || !std::equal(std::begin(kPNGSignature), std::end(kPNGSignature), data.begin()) ||
        std::string_view(reinterpret_cast<const char*>(data.data()) + 12, 4) != "IHDR")
        return nullptr;
    const uint32_t width = bigEndian32(data.data() + 16), height = bigEndian32(data.data() + 20);
    if (width == 0 || height == 0 || width > QVIconServiceMaxIconSide || height > QVIconServiceMaxIconSide)
        return nullptr;
    return std::shared_ptr<QVImage>(QVImageFromDataQuietly(data));
}

// --- Client ---

std::shared_ptr<QVImage> QVIconService::requestIconAtPathVersion(const std::string& path,
                                                                 const std::optional<std::string>& version) {
    if (path.empty()) return nullptr;
    const std::string usedVersion = version.value_or(kUnknownVersion);
    const std::string name = cacheFileName(path, usedVersion);
    if (auto data = iconCache_.objectForKey(name))
        if (auto image = imageFromPNGData(*data)) return image;
    if (auto file = QVCachesSubDirectoryFilePath(kIconsFolder, name)) {
        if (auto bytes = readCachedFile(*file)) {
            if (auto image = imageFromPNGData(*bytes)) {
                iconCache_.setObjectForKey(std::make_shared<const std::vector<uint8_t>>(std::move(*bytes)), name);
                return image;
            }
        }
    }
    sendRequestForIconAtPathVersion(path, usedVersion);
    return nullptr;
}

void QVIconService::sendRequestForIconAtPathVersion(const std::string& path, const std::string& version) {
    QVError error;
    auto message = QVWriteData::writeDataWithPropertyList(
        Value(Dictionary{{"path", Value(path)}, {"version", Value(version)}}));
    if (!message || !streamSendMessageTypeError(message, QVIconServiceMessageTypeRequest, &error))
        QVLogError("Error sending Icon Service request message: %@", error.descriptionText());
}

void QVIconService::addIconObserver(const std::shared_ptr<QVIconObserver>& observer) {
    observerRepo_.addObserverDebugInfo(observer, "IconService");
}

void QVIconService::removeIconObserver(const std::shared_ptr<QVIconObserver>& observer) {
    observerRepo_.removeObserver(observer);
}

void QVIconService::processIconNetworkResponse(const QVReadData& message) {
    auto payload = message.propertyListLoggingTo(peerLog_);
    if (!payload || !payload->dictionary()) return;
    const std::string* path = stringEntry(*payload, "path");
    const std::string* version = stringEntry(*payload, "version");
    const Value* icon = payload->find("icon");
    if (!path || !version || !icon || !icon->data() || path->size() > QVIconServiceMaxPathLength) return;
    auto image = imageFromPNGData(*icon->data());
    if (!image) {
        peerLog_.logError("Image not created from image source: icon of %@", QVPeerLogText(*path));
        return;
    }
    cacheIconAtPathVersion(std::make_shared<const std::vector<uint8_t>>(*icon->data()), *path, *version);
    notifyObserversWithIconPath(image, *path);
}

void QVIconService::cacheIconAtPathVersion(std::shared_ptr<const std::vector<uint8_t>> data, const std::string& path,
                                           const std::string& version) {
    const std::string name = cacheFileName(path, version);
    iconCache_.setObjectForKey(data, name);
    std::string error;
    if (auto file = QVCachesSubDirectoryFilePath(kIconsFolder, name);
        file && !Platform::writeFileAtomically(*file, *data, {}, &error))
        QVLogError("Failed to write icon %@: %@", file->string(), error);
}

void QVIconService::notifyObserversWithIconPath(const std::shared_ptr<QVImage>& icon, const std::string& path) {
    for (const auto& observer : observerRepo_.allObservers()) observer->iconServiceReceivedIconForPath(icon, path);
}

// --- Server ---

void QVIconService::processIconNetworkRequest(const QVReadData& message) {
    if (!lookup_) return;
    auto payload = message.propertyListLoggingTo(peerLog_);
    if (!payload || !payload->dictionary()) return;
    const std::string* path = stringEntry(*payload, "path");
    if (!path || path->size() > QVIconServiceMaxPathLength) return;
    const std::string* version = stringEntry(*payload, "version");
    auto png = lookup_->pngIconDataForPathWithPixelSize(*path, QVIconServicePixelSize, QVIconServicePixelSize);
    // No icon of its own: the generic one (the empty path names no file).
    if (!png) png = lookup_->pngIconDataForPathWithPixelSize("", QVIconServicePixelSize, QVIconServicePixelSize);
    if (!png) {
        peerLog_.logError("No icon to send for %@", QVPeerLogText(*path));
        return;
    }
    sendResponseWithIconDataAtPathVersion(*png, *path, version ? *version : kUnknownVersion);
}

void QVIconService::sendResponseWithIconDataAtPathVersion(const std::vector<uint8_t>& data, const std::string& path,
                                                          const std::string& version) {
    QVError error;
    auto message = QVWriteData::writeDataWithPropertyList(
        Value(Dictionary{{"path", Value(path)}, {"version", Value(version)}, {"icon", Value(data)}}));
    if (!message || !streamSendMessageTypeError(message, QVIconServiceMessageTypeResponse, &error))
        peerLog_.logError("Error sending Icon Service response message: %@", error.descriptionText());
}

// --- Receiving ---

void QVIconService::streamDidReceiveMessageType(QVReadData& message, uint8_t type) {
    const uint8_t expected = role() == QVPeerRoleServer ? QVIconServiceMessageTypeRequest : QVIconServiceMessageTypeResponse;
    if (type != expected) return;
    std::weak_ptr<QVService> weak = weak_from_this();
    const bool queued = turns_->offer([weak, payload = message.data(), type] {
        if (auto service = std::static_pointer_cast<QVIconService>(weak.lock())) service->handleStreamMessageType(payload, type);
    });
    if (!queued)
        peerLog_.logError("Icon Service dropped a message of type %d: %d waiting", type, QVIconServiceMaxQueuedMessages);
}

void QVIconService::handleStreamMessageType(const std::vector<uint8_t>& payload, uint8_t type) {
    auto message = QVReadData::readDataWithBytesLength(payload.data(), payload.size());
    if (type == QVIconServiceMessageTypeRequest && role() == QVPeerRoleServer) processIconNetworkRequest(*message);
    else if (type == QVIconServiceMessageTypeResponse && role() == QVPeerRoleClient) processIconNetworkResponse(*message);
}

void QVIconService::dgramDidReceiveMessageType(QVReadData&, uint8_t) {
    uint64_t suppressed = 0;
    if (peerLog_.admit(&suppressed))
        QVLogAssertionFailure("false", __func__, __FILE__, __LINE__, "The Icon Service shouldn't use dgrams!");
}
