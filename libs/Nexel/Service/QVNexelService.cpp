#include "QVNexelService.h"

#include <CorvexFoundation/QVLog.h>
#include <CorvexKit/QVPeerLogText.h>
#include <CorvexKit/QVWriteData.h>
#include <CorvexFoundation/QVGeometry.h>
#include <Platform/Base/RunLoop.h>
#include <RuntimeSystem_v2/XRGlobal.h>
#include <RuntimeSystem_v2/XRNexelSystem.h>
#include <ScreenManagerUI/QVClientScreen.h>

using Platform::Plist::Dictionary;
using Platform::Plist::Value;

void QVNexelService::addObserver(const std::shared_ptr<QVNexelServiceObserver>& observer) {
    observerRepo_.addObserverDebugInfo(observer, "QVNexelServiceObserver");
}

void QVNexelService::removeObserver(const std::shared_ptr<QVNexelServiceObserver>& observer) {
    observerRepo_.removeObserver(observer);
}

Platform::Size QVNexelService::clientScreenSize() const {
    std::lock_guard lock(mutex_);
    return clientScreenSize_;
}

double QVNexelService::clientScreenScale() const {
    std::lock_guard lock(mutex_);
    return clientScreenScale_;
}

void QVNexelService::setClientScreen(Platform::Size size, double scale) {
    std::lock_guard lock(mutex_);
    clientScreenSize_ = size;
    clientScreenScale_ = scale;
}

void QVNexelService::setDidInitHandler(std::function<void()> handler) {
    std::lock_guard lock(mutex_);
    didInitHandler_ = handler ? std::make_shared<std::function<void()>>(std::move(handler)) : nullptr;
}

void QVNexelService::setDidInit(bool didInit) {
    didInit_ = didInit;
    XRGlobal::globalSystem()->nexel()->serviceDidInit()->setValue(didInit);
}

void QVNexelService::didConnect() {
    QVLogInfo("");
    if (role() != QVPeerRoleClient) return;
    // The main screen is main-thread state: describe it there, then send.
    std::weak_ptr<QVService> weak = weak_from_this();
    Platform::RunLoop::main().post([weak] {
        auto self = std::static_pointer_cast<QVNexelService>(weak.lock());
        if (!self) return;
        const auto screen = QVClientScreen::mainScreen();
        const Platform::Size size = screen ? screen->size() : Platform::Size{};
        const double scale = screen ? screen->scale() : 0;
        self->setClientScreen(size, scale);
        self->send(QVWriteData::writeDataWithPropertyList(
                       Value(Dictionary{{"size", Value(QVStringFromSize(size))}, {"scale", Value(scale)}})),
                   QVNexelMessageTypeInit);
    });
}

void QVNexelService::didDisconnect() {
    setDidInit(false);
}

void QVNexelService::send(const std::shared_ptr<QVWriteData>& message, uint8_t type) {
    QVError error;
    if (!message || !streamSendMessageTypeError(message, type, &error)) QVLogError("Failed to send: %@", error.descriptionText());
}

void QVNexelService::sendMoveNexelScreenInDirectionAlignment(uint64_t direction, uint64_t alignment) {
    send(QVWriteData::writeDataWithPropertyList(
             Value(Dictionary{{"direction", Value(direction)}, {"alignment", Value(alignment)}})),
         QVNexelMessageTypeMoveScreen);
}

void QVNexelService::sendDisplaySystemPreferences() {
    const uint8_t byte = 1;
    send(QVWriteData::writeDataWithBytesLength(&byte, 1), QVNexelMessageTypeDisplaySystemPreferences);
}

void QVNexelService::streamDidReceiveMessageType(QVReadData& message, uint8_t type) {
    // Only the Mac's side receives; the tablet's init, move and settings requests are its own.
    if (role() != QVPeerRoleServer) return;
    std::optional<Value> payload;
    if (type == QVNexelMessageTypeInit || type == QVNexelMessageTypeMoveScreen) payload = message.propertyListLoggingTo(peerLog_);
    handleRequest(QVNexelServiceRequestFromMessage(type, payload));
}

void QVNexelService::handleRequest(const QVNexelServiceRequest& request) {
    if (const auto* refusal = std::get_if<QVNexelRefusal>(&request)) {
        if (!refusal->reason.empty()) peerLog_.logError("Refused Nexel message: %@", refusal->reason);
        return;
    }
    if (const auto* init = std::get_if<QVNexelInitRequest>(&request)) {
        setClientScreen(init->size, init->scale);
        setDidInit(true);
        peerLog_.logInfo("initDict: %@", QVPeerLogText(Value(init->dictionary).description()));
        std::shared_ptr<std::function<void()>> handler;
        {
            std::lock_guard lock(mutex_);
            handler = didInitHandler_;
        }
        // One run waiting on the main queue covers any number of inits behind it.
        if (handler && !didInitHandlerQueued_.exchange(true)) {
            std::weak_ptr<QVService> weak = weak_from_this();
            Platform::RunLoop::main().post([weak, handler] {
                auto self = std::static_pointer_cast<QVNexelService>(weak.lock());
                if (!self) return;
                self->didInitHandlerQueued_ = false;
                (*handler)();
            });
        }
        return;
    }
    if (const auto* move = std::get_if<QVNexelMoveRequest>(&request)) {
        for (const auto& observer : observerRepo_.allObservers())
            observer->didReceiveMoveNexelScreenInDirectionAlignment(move->direction, move->alignment);
        return;
    }
    for (const auto& observer : observerRepo_.allObservers()) observer->didReceiveDisplaySystemPreferences();
}
