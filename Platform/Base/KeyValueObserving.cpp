#include <Platform/Base/KeyValueObserving.h>

#include <algorithm>
#include <set>
#include <thread>

namespace Platform {

struct KeyValueObservable::State {
    using List = ObserverList<const std::string&>;
    std::mutex lock;
    std::map<std::string, std::shared_ptr<List>, std::less<>> lists;
    // Nesting is counted per thread: two threads changing one key at once are two changes.
    std::map<std::thread::id, std::map<std::string, int, std::less<>>> pending;
    struct Accessors {
        KeyValueObservable::Getter getter;
        KeyValueObservable::Setter setter;
    };
    std::map<std::string, Accessors, std::less<>> accessors;
    // Key → the keys that depend on it.
    std::map<std::string, std::vector<std::string>, std::less<>> dependents;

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
    ++state_->pending[std::this_thread::get_id()][key];
}

void KeyValueObservable::didChangeValueForKey(const std::string& key) {
    {
        std::lock_guard<std::mutex> guard(state_->lock);
        auto thread = state_->pending.find(std::this_thread::get_id());
        if (thread != state_->pending.end()) {
            auto it = thread->second.find(key);
            if (it != thread->second.end() && --it->second > 0) return;
            if (it != thread->second.end()) thread->second.erase(it);
            if (thread->second.empty()) state_->pending.erase(thread);
        }
    }
    // The changed key first, then its dependents breadth first, each once.
    std::vector<std::string> keys{key};
    {
        std::lock_guard<std::mutex> guard(state_->lock);
        std::set<std::string> seen{key};
        for (std::size_t i = 0; i < keys.size(); ++i) {
            auto it = state_->dependents.find(keys[i]);
            if (it == state_->dependents.end()) continue;
            for (const auto& dependent : it->second)
                if (seen.insert(dependent).second) keys.push_back(dependent);
        }
    }
    for (const auto& k : keys)
        if (auto list = state_->list(k, false)) list->notify(k);
}

void KeyValueObservable::defineKey(const std::string& key, Getter getter, Setter setter) {
    std::lock_guard<std::mutex> guard(state_->lock);
    state_->accessors[key] = State::Accessors{std::move(getter), std::move(setter)};
}

void KeyValueObservable::setKeysAffectingKey(const std::string& key, std::vector<std::string> keys) {
    std::lock_guard<std::mutex> guard(state_->lock);
    for (auto& [source, dependents] : state_->dependents) std::erase(dependents, key);
    for (auto& source : keys) {
        auto& dependents = state_->dependents[source];
        if (std::find(dependents.begin(), dependents.end(), key) == dependents.end()) dependents.push_back(key);
    }
}

bool KeyValueObservable::isKeyDefined(const std::string& key) const {
    std::lock_guard<std::mutex> guard(state_->lock);
    return state_->accessors.count(key) > 0;
}

BoxedValue KeyValueObservable::valueForKey(const std::string& key) const {
    Getter getter;
    {
        std::lock_guard<std::mutex> guard(state_->lock);
        auto it = state_->accessors.find(key);
        if (it == state_->accessors.end() || !it->second.getter) return {};
        getter = it->second.getter;
    }
    return getter();
}

bool KeyValueObservable::setValueForKey(const BoxedValue& value, const std::string& key) {
    Setter setter;
    {
        std::lock_guard<std::mutex> guard(state_->lock);
        auto it = state_->accessors.find(key);
        if (it == state_->accessors.end() || !it->second.setter) return false;
        setter = it->second.setter;
    }
    changeValueForKey(key, [&] { setter(value); });
    return true;
}

}  // namespace Platform
