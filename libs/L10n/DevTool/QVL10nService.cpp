#include "QVL10nService.h"

#include <L10n/QVL10n.h>
#include <L10n/QVL10nFiles.h>

#include <CorvexFoundation/QVLog.h>
#include <CorvexKit/QVWriteData.h>
#include <Platform/Base/RunLoop.h>
#include <Platform/Base/UserDefaults.h>
#include <Platform/PropertyList/PlistValue.h>

#include <vector>

namespace fs = std::filesystem;

namespace {

// The strings file a tablet sent: written beside the user's documents, then made the custom table.
void storeReceivedStrings(const std::vector<uint8_t>& bytes) {
    const fs::path folder = QVL10nDocumentsFolder();
    const fs::path path = folder / "l10n.strings";
    std::error_code ec;
    if (!folder.empty()) fs::create_directories(folder, ec);
    QVError error;
    if (folder.empty() || !QVL10nWriteFileAtomically(path, bytes, &error)) {
        QVLogError("Failed to write to:%@ err:%@", path, error);
        return;
    }
    QVLogInfo("strings are in %@", path);
    QVL10nSetDevStringsFile(path);
}

}  // namespace

bool QVL10nService::devToolEnabled() {
    auto& defaults = Platform::UserDefaults::standard();
    return defaults.boolForKey(QVIncludeL10nKey) || defaults.boolForKey(QVIncludeInternalDebugMenuKey);
}

void QVL10nService::send(const std::shared_ptr<QVWriteData>& message, uint8_t type) {
    if (!channel() || !channel()->isConnected()) {
        QVLogInfo("not connected");
        return;
    }
    QVError error;
    const bool sent = message && streamSendMessageTypeError(message, type, &error);
    QVLogAssertText(sent, "sent", "send failed err: %@", message ? error : QVError{"QVL10n", 1, "no payload"});
}

bool QVL10nService::sendFlag(uint8_t type, uint8_t value) {
    send(QVWriteData::writeDataWithBytesLength(&value, 1), type);
    return true;
}

void QVL10nService::sendStringsFile(const fs::path& path) {
    std::string reason;
    auto bytes = Platform::Plist::readFileBytes(path, kMaxStringsFileBytes, &reason);
    std::shared_ptr<QVWriteData> message;
    if (bytes) message = QVWriteData::writeDataWithData(*bytes)->compressedWriteData();
    QVLogInfo("strings file src.length:%d wdata.length:%d", bytes ? bytes->size() : 0,
              message ? message->length() : 0);
    send(message, QVL10nMessageTypeStringsFile);
}

void QVL10nService::sendDoubleLengthSetEnabled(bool enabled) {
    sendFlag(QVL10nMessageTypeDoubleLength, enabled ? 1 : 0);
}

void QVL10nService::sendXxxSetEnabled(bool enabled) {
    sendFlag(QVL10nMessageTypeXxx, enabled ? 1 : 0);
}

void QVL10nService::sendToggleFastAnimations() {
    sendFlag(QVL10nMessageTypeToggleFastAnimations, 0);
}

void QVL10nService::sendL10nReset() {
    sendFlag(QVL10nMessageTypeResetL10n, 0);
}

void QVL10nService::sendStateZeroReset() {
    sendFlag(QVL10nMessageTypeResetStateZero, 0);
}

void QVL10nService::sendUserDefaultsReset() {
    sendFlag(QVL10nMessageTypeResetUserDefaults, 0);
}

void QVL10nService::drop() {
    dropped_.fetch_add(1);
}

void QVL10nService::streamDidReceiveMessageType(QVReadData& message, uint8_t type) {
    if (type > QVL10nMessageTypeResetUserDefaults) return;
    // Any paired peer could otherwise wipe the defaults or every text.
    if (!devToolEnabled()) {
        log_.logInfo("Dropped l10n message of type %d: the localisation tool is off", type);
        drop();
        return;
    }
    Platform::RunLoop& main = Platform::RunLoop::main();
    switch (type) {
    case QVL10nMessageTypeStringsFile:
        log_.logInfo("__stringFile");
        recvStrings(message);
        return;
    case QVL10nMessageTypeDoubleLength:
    case QVL10nMessageTypeXxx: {
        if (message.length() < 1) {
            log_.logError("l10n message of type %d without its flag", type);
            drop();
            return;
        }
        const bool on = message.consume8() != 0;
        if (type == QVL10nMessageTypeDoubleLength) {
            log_.logInfo("__doubleLength");
            main.post([on] { QVL10nDoubleLengthSetEnabled(on); });
        } else {
            log_.logInfo("__xxx");
            main.post([on] { QVL10nXxxSetEnabled(on); });
        }
        return;
    }
    case QVL10nMessageTypeToggleFastAnimations:
        log_.logInfo("__toggleFastAnimations");
        main.post([] { QVL10nToggleFastAnimations(); });
        return;
    case QVL10nMessageTypeResetL10n:
        log_.logInfo(" __resetL10n");
        main.post([] { QVL10nReset(); });
        return;
    case QVL10nMessageTypeResetStateZero:
        log_.logInfo("__resetStateZero");
        main.post([] { QVL10nResetStateZero(); });
        return;
    case QVL10nMessageTypeResetUserDefaults:
        log_.logInfo("__resetUserDefaults");
        main.post([] { QVL10nResetUserDefaults(); });
        return;
    }
}

void QVL10nService::recvStrings(QVReadData& message) {
    log_.logInfo("rdata: %d", message.length());
    // The declared length (the encoding's leading u32) is checked before anything is decompressed.
    uint32_t declared = 0;
    const bool head = message.copyBytesDestinationConsume(sizeof declared, &declared, false) != nullptr;
    if (!head || declared > kMaxStringsFileBytes) {
        log_.logError("strings file of %d bytes refused (at most %d)", declared, kMaxStringsFileBytes);
        drop();
        return;
    }
    auto raw = message.uncompressedReadData();
    if (!raw) {
        log_.logError("strings file does not decompress");
        drop();
        return;
    }
    log_.logInfo("rawData: %d", raw->length());
    std::vector<uint8_t> bytes = raw->data();
    std::string reason;
    if (!Platform::Plist::readStrings(bytes, &reason)) {
        log_.logError("strings file refused: %@", reason);
        drop();
        return;
    }
    const size_t size = bytes.size();
    if (queuedBytes_->fetch_add(size) + size > kMaxQueuedBytes) {
        queuedBytes_->fetch_sub(size);
        log_.logError("strings file refused: %d bytes already wait", kMaxQueuedBytes);
        drop();
        return;
    }
    Platform::RunLoop::main().post([queued = queuedBytes_, bytes = std::move(bytes)] {
        queued->fetch_sub(bytes.size());
        storeReceivedStrings(bytes);
    });
}
