#include "QVWireDeviceBrowser.h"

#include <CorvexKit/QVLogThrottle.h>
#include <CorvexFoundation/QVLog.h>

#include <Platform/Base/RunLoop.h>
#include <Platform/Base/Thread.h>

#include <optional>
#include <string>
#include <utility>

namespace {

using Platform::Plist::Dictionary;
using Platform::Plist::Value;

// Lines the daemon's messages can cause; never destroyed (see QVWire.cpp).
QVLogThrottle& browserLog() {
    static auto* throttle = new QVLogThrottle();
    return *throttle;
}

// A message as logged: the daemon decides its size, so the text is cut.
std::string messageDescription(const std::optional<Dictionary>& message) {
    constexpr size_t limit = 512;
    if (!message) return "(null)";
    std::string text = Value(*message).description();
    if (text.size() > limit) text.resize(limit), text += "...";
    return text;
}

std::string messageType(const Dictionary& message) {
    const auto found = message.find(QVUSBMessageTypeKey);
    return found != message.end() && found->second.isString() ? *found->second.string() : std::string();
}

std::optional<int64_t> integerEntry(const Dictionary& message, const char* key) {
    const auto found = message.find(key);
    if (found == message.end() || !found->second.isInteger()) return std::nullopt;
    return found->second.int64Value();
}

}  // namespace

std::shared_ptr<QVWireDeviceBrowser> QVWireDeviceBrowser::create() {
    return std::make_shared<QVWireDeviceBrowser>(Passkey());
}

QVWireDeviceBrowser::QVWireDeviceBrowser(Passkey) {}

QVWireDeviceBrowser::~QVWireDeviceBrowser() {
    stop();
    joinFinishedThread();
}

void QVWireDeviceBrowser::searchForDevicesWithTimeout(double seconds) {
    {
        std::lock_guard guard(threadLock_);
        if (search_) {
            QVLogError("already started");
            return;
        }
    }
    joinFinishedThread();
    searchTimeout_.store(seconds);
    auto search = std::make_shared<Search>();
    search->wire = std::make_shared<QVWire>();
    if (auto delegate = this->delegate()) delegate->wireDeviceBrowserWillSearch(*this);
    std::lock_guard guard(threadLock_);
    search_ = search;
    browserThread_ = std::thread([this, search] {
        Platform::setCurrentThreadName("QVWireDeviceBrowser");
        browserLoop(search);
        std::lock_guard guard(threadLock_);
        if (search_ == search) search_.reset();
    });
}

void QVWireDeviceBrowser::stop() {
    std::shared_ptr<Search> search;
    std::thread thread;
    {
        std::lock_guard guard(threadLock_);
        if (!search_) return;
        search = std::move(search_);
        thread = std::move(browserThread_);
    }
    search->cancelled.store(true);
    // Wakes the loop; the descriptor is closed once the thread no longer uses it.
    if (auto socket = search->wire->socket()) socket->shutdown();
    if (thread.joinable()) thread.join();
    search->wire->close();
    if (auto delegate = this->delegate()) delegate->wireDeviceBrowserDidStopSearch(*this);
}

bool QVWireDeviceBrowser::isSearching() const {
    std::lock_guard guard(threadLock_);
    return search_ != nullptr;
}

void QVWireDeviceBrowser::joinFinishedThread() {
    std::thread finished;
    {
        std::lock_guard guard(threadLock_);
        if (search_) return;
        finished = std::move(browserThread_);
    }
    if (finished.joinable()) finished.join();
}

std::map<int64_t, Dictionary> QVWireDeviceBrowser::attachedDevices() const {
    std::lock_guard guard(attachedDevicesLock_);
    return attachedDevices_;
}

std::shared_ptr<QVWireDeviceBrowserDelegate> QVWireDeviceBrowser::delegate() const {
    std::lock_guard guard(delegateLock_);
    return delegate_.lock();
}

void QVWireDeviceBrowser::setDelegate(const std::weak_ptr<QVWireDeviceBrowserDelegate>& delegate) {
    std::lock_guard guard(delegateLock_);
    delegate_ = delegate;
}

void QVWireDeviceBrowser::browserLoop(const std::shared_ptr<Search>& search) {
    QVWire& wire = *search->wire;
    // Without a daemon there is no one to ask (the failed connect is logged): the search ends at
    // once instead of writing to a closed descriptor and logging each step's failure.
    if (!wire.socket()) {
        wire.close();
        return;
    }
    wire.sendCommandDictionary(QVWire::commandDictionaryWithActionArguments("Listen"));
    const auto reply = wire.receiveResponseDictionaryWithTimeout(listenReplyTimeout);
    const bool listening = reply && messageType(*reply) == "Result" && integerEntry(*reply, "Number") == 0;
    if (!listening) {
        if (!search->cancelled.load()) browserLog().logError("invalid response to listen: %@", messageDescription(reply));
    } else {
        while (!search->cancelled.load()) {
            const auto message = wire.receiveResponseDictionaryWithTimeout(searchTimeout());
            if (!message || !handleMessage(search, *message)) break;
        }
    }
    wire.close();
}

bool QVWireDeviceBrowser::handleMessage(const std::shared_ptr<Search>& search, const Dictionary& message) {
    const std::string type = messageType(message);
    const auto deviceID = integerEntry(message, QVUSBDeviceIDKey);
    const auto properties = message.find(QVUSBDevicePropertiesKey);
    std::weak_ptr<QVWireDeviceBrowser> weakSelf = weak_from_this();
    if (type == "Attached" && deviceID && properties != message.end() && properties->second.isDictionary()) {
        const Dictionary& found = *properties->second.dictionary();
        {
            std::lock_guard guard(attachedDevicesLock_);
            if (!attachedDevices_.contains(*deviceID) && attachedDevices_.size() >= maxAttachedDevices) {
                browserLog().logError("too many devices, dropped %lld", static_cast<long long>(*deviceID));
                return !search->cancelled.load();
            }
            attachedDevices_[*deviceID] = found;
        }
        Platform::RunLoop::main().post([weakSelf, search, id = *deviceID, found] {
            auto self = weakSelf.lock();
            if (!self || search->cancelled.load()) return;
            if (auto delegate = self->delegate()) delegate->wireDeviceBrowserDidFindDeviceWithIDProperties(*self, id, found);
        });
    } else if (type == "Detached" && deviceID) {
        {
            std::lock_guard guard(attachedDevicesLock_);
            attachedDevices_.erase(*deviceID);
        }
        Platform::RunLoop::main().post([weakSelf, search, id = *deviceID] {
            auto self = weakSelf.lock();
            if (!self || search->cancelled.load()) return;
            if (auto delegate = self->delegate()) delegate->wireDeviceBrowserDidRemoveDeviceWithID(*self, id);
        });
    } else {
        browserLog().logError("Unknown response: %@", messageDescription(message));
        return false;
    }
    return !search->cancelled.load();
}
