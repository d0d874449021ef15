#include <Platform/Base/NotificationCenter.h>

namespace Platform {

struct NotificationCenter::State {
    using List = ObserverList<const Notification&>;
    std::mutex lock;
    std::map<std::string, std::shared_ptr<List>, std::less<>> lists;

    std::shared_ptr<List> list(const std::string& name, bool create) {
        std::lock_guard<std::mutex> guard(lock);
        auto it = lists.find(name);
        if (it != lists.end()) return it->second;
        if (!create) return nullptr;
        return lists[name] = std::make_shared<List>();
    }
};

void NotificationObservation::remove() {
    auto state = std::static_pointer_cast<NotificationCenter::State>(center_.lock());
    center_.reset();
    if (!state) return;
    if (auto list = state->list(name_, false)) list->remove(token_);
}

NotificationCenter& NotificationCenter::defaultCenter() {
    static auto* center = new NotificationCenter();
    return *center;
}

NotificationCenter::NotificationCenter() : state_(std::make_shared<State>()) {}

std::unique_ptr<NotificationObservation> NotificationCenter::addObserver(const std::string& name, const void* object,
                                                                         Callback callback) {
    auto token = state_->list(name, true)->add([object, callback = std::move(callback)](const Notification& n) {
        if (!object || object == n.object) callback(n);
    });
    return std::unique_ptr<NotificationObservation>(new NotificationObservation(state_, name, token));
}

void NotificationCenter::post(const Notification& notification) {
    if (auto list = state_->list(notification.name, false)) list->notify(notification);
}

void NotificationCenter::post(const std::string& name, const void* object, std::any userInfo) {
    post(Notification{name, object, std::move(userInfo)});
}

size_t NotificationCenter::observerCount(const std::string& name) const {
    auto list = state_->list(name, false);
    return list ? list->size() : 0;
}

}  // namespace Platform
