#include <Platform/Base/KeyValueObserving.h>

namespace Platform {

struct KeyValueObservable::State {
    using List = ObserverList<const std::string&>;
    std::mutex lock;
    std::map<std::string, std::shared_ptr<List>, std::less<>> lists;
    std::map<std::string, int, std::less<>> pending;

    std::shared_ptr<List> list(const std::string& key, bool create) {
        std::lock_guard<std::mutex> guard(lock);
        auto it = lists.find(key);
        if (it != lists.end()) return it->second;
        if (!create) return nullptr;
        return lists[key] = std::make_shared<List>();
    }
};

void KeyValueObservation::remove() {
    auto state = std::static_pointer_cast<KeyValueObservable::State>(owner_.lock());
    owner_.reset();
    if (!state) return;
    if (auto list = state->list(key_, false)) list->remove(token_);
}

KeyValueObservable::KeyValueObservable() : state_(std::make_shared<State>()) {}
KeyValueObservable::~KeyValueObservable() = default;

std::unique_ptr<KeyValueObservation> KeyValueObservable::addObserverForKey(const std::string& key, Callback callback) {
    auto token = state_->list(key, true)->add(std::move(callback));
    return std::unique_ptr<KeyValueObservation>(new KeyValueObservation(state_, key, token));
}

void KeyValueObservable::willChangeValueForKey(const std::string& key) {
    std::lock_guard<std::mutex> guard(state_->lock);
    ++state_->pending[key];
}

void KeyValueObservable::didChangeValueForKey(const std::string& key) {
    {
        std::lock_guard<std::mutex> guard(state_->lock);
        auto it = state_->pending.find(key);
        if (it != state_->pending.end() && --it->second > 0) return;
        if (it != state_->pending.end()) state_->pending.erase(it);
    }
    if (auto list = state_->list(key, false)) list->notify(key);
}

}  // namespace Platform
