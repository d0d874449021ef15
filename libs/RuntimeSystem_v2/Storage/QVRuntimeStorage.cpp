#include <RuntimeSystem_v2/QVDictionaryProperty.h>
#include <RuntimeSystem_v2/QVRuntimeStorage.h>
#include <RuntimeSystem_v2/QVRuntimeSystemStorage.h>

#include <CorvexFoundation/QVAppIdentity.h>
#include <CorvexFoundation/QVLog.h>
#include <Platform/Base/Folders.h>
#include <Platform/Base/RunLoop.h>

#include <mutex>
#include <system_error>

using Platform::Plist::Dictionary;
using Platform::Plist::Value;

namespace {

constexpr const char* kVersionKey = "RuntimeStorageVersion";
// Larger storage files are not read.
constexpr size_t kMaxFileBytes = 16u << 20;

Platform::RunLoop& syncQueue() {
    return Platform::RunLoop::main();
}

}  // namespace

QVRuntimeStorage::QVRuntimeStorage(std::shared_ptr<QVRuntimeSystem> system, uint64_t truth, std::filesystem::path url)
    : system_(std::move(system)), truth_(truth), url_(std::move(url)) {
    const auto folder = url_.parent_path();
    writer_ = std::make_unique<QVRuntimeStorageWriter>(url_, [folder] {
        if (createSupportDirectoryURLIfNeeded(folder)) return true;
        QVLogError("Failed to create support directory");
        return false;
    });
}

std::shared_ptr<QVRuntimeStorage> QVRuntimeStorage::initWithSystemTruth(std::shared_ptr<QVRuntimeSystem> system,
                                                                        uint64_t truth) {
    return initWithSystemTruthURL(std::move(system), truth, storageURL());
}

std::shared_ptr<QVRuntimeStorage> QVRuntimeStorage::initWithSystemTruthURL(std::shared_ptr<QVRuntimeSystem> system,
                                                                           uint64_t truth, std::filesystem::path url) {
    auto storage = std::make_shared<QVRuntimeStorage>(std::move(system), truth, std::move(url));
    // Loaded before observing, so the stored values do not cause a save.
    storage->loadPersistedSystemStateFromDisk();
    if (storage->system_) storage->system_->addObserver(storage);
    return storage;
}

QVRuntimeStorage::~QVRuntimeStorage() {
    if (system_) system_->removeObserver(static_cast<const QVRuntimeObjectObserver*>(this));
    if (saveTimer_) saveTimer_->invalidate();
    if (syncPending_.exchange(false)) saveToDisk();
    writer_.reset();  // writes what is pending and joins
}

void QVRuntimeStorage::flush() {
    if (syncPending_.exchange(false)) {
        if (saveTimer_) saveTimer_->invalidate();
        saveToDisk();
    }
    writer_->flush();
}

std::filesystem::path QVRuntimeStorage::supportDirectoryURL() {
    const char* product = QuillonVireo() ? "QuillonVireo" : NexelView() ? "NexelView" : "Quillon";
    return Platform::userLibraryPath(Platform::LibraryFolder::ApplicationSupport) / product;
}

std::filesystem::path QVRuntimeStorage::storageURL() {
    return supportDirectoryURL() / "QVRuntimeStorage.plist";
}

bool QVRuntimeStorage::createSupportDirectoryURLIfNeeded(const std::filesystem::path& folder) {
    static std::mutex lock;
    static std::vector<std::filesystem::path> created;
    std::lock_guard<std::mutex> guard(lock);
    for (const auto& path : created)
        if (path == folder) return true;
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error || !std::filesystem::is_directory(folder)) {
        QVLogError("Failed to create supportURL: %@", error ? error.message() : std::string("not a folder"));
        return false;
    }
    QVLogInfo("Created dir: %@", folder.string());
    created.push_back(folder);
    return true;
}

std::optional<Dictionary> QVRuntimeStorage::loadDictionary(const std::filesystem::path& url) {
    Platform::Plist::ReadLimits limits;
    limits.maxBytes = kMaxFileBytes;
    auto value = Platform::Plist::readFile(url, nullptr, limits);
    if (!value || !value->isDictionary()) return std::nullopt;
    return std::move(*value->dictionary());
}

void QVRuntimeStorage::loadPersistedSystemStateFromDisk() {
    if (!system_) return;
    std::error_code exists;
    const bool present = std::filesystem::exists(url_, exists);
    auto file = loadDictionary(url_);
    if (!file) {
        if (!present) return;
        // Kept for whoever wants to look at it; a later save writes a fresh file.
        auto aside = url_;
        aside += ".unreadable";
        std::error_code error;
        if (!std::filesystem::exists(aside, error)) {
            std::filesystem::rename(url_, aside, error);
            QVLogError("Storage file %@ is not a dictionary, kept as %@", url_.string(), aside.string());
        }
        return;
    }
    const Value* entry = file->count(system_->identifier()) ? &file->at(system_->identifier()) : nullptr;
    if (!entry) return;
    uint64_t version = 0;
    if (auto it = file->find(kVersionKey); it != file->end()) version = it->second.uint64Value().value_or(0);
    if (version != 0) system_->updateObjectPlistValues(*entry);
    else legacyMergePersistedSystemStateIntoSystem(*entry, *system_);
}

void QVRuntimeStorage::legacyMergePersistedSystemStateIntoSystem(const Value& entry, QVRuntimeSystem& system) {
    const auto* entries = entry.dictionary();
    if (!entries) return;
    for (const auto& child : system.allObjects()) {
        if (child->isReadOnly()) continue;
        auto it = entries->find(child->identifier());
        if (it == entries->end()) continue;
        if (auto childSystem = std::dynamic_pointer_cast<QVRuntimeSystem>(child)) {
            legacyMergePersistedSystemStateIntoSystem(it->second, *childSystem);
        } else if (auto dictionary = std::dynamic_pointer_cast<QVDictionaryProperty>(child)) {
            if (!it->second.isDictionary()) continue;
            auto merged = dictionary->plistValue().value_or(Value(Dictionary{}));
            if (!merged.isDictionary()) merged = Value(Dictionary{});
            for (const auto& [key, value] : *it->second.dictionary()) (*merged.dictionary())[key] = value;
            dictionary->setPlistValue(merged);
        } else if (auto property = std::dynamic_pointer_cast<QVRuntimeProperty>(child)) {
            auto expected = property->plistValueClass();
            if (expected && !QVPlistIsKindOfClass(it->second, *expected)) continue;
            property->setPlistValue(it->second);
        } else {
            QVLogAssertText(false, "NO", "Unknown runtime object type: %@", child->className());
        }
    }
}

void QVRuntimeStorage::runtimeObjectDidChange(const std::shared_ptr<QVRuntimeObject>& object) {
    if (object.get() == system_.get() && saveRuntimeChangesToDisk()) setNeedsSaveToDisk();
}

void QVRuntimeStorage::setNeedsSaveToDisk() {
    if (!syncQueue().isCurrent()) {
        std::weak_ptr<QVRuntimeStorage> weak = weak_from_this();
        syncQueue().post([weak] {
            if (auto storage = weak.lock()) storage->setNeedsSaveToDisk();
        });
        return;
    }
    if (syncPending_.exchange(true)) return;
    std::weak_ptr<QVRuntimeStorage> weak = weak_from_this();
    saveTimer_ = syncQueue().scheduleTimer(syncInterval, false, [weak](Platform::Timer&) {
        auto storage = weak.lock();
        if (storage && storage->syncPending_.exchange(false)) storage->saveToDisk();
    });
}

void QVRuntimeStorage::saveToDisk() {
    if (!system_) return;
    Dictionary file{{kVersionKey, Value(runtimeStorageVersion)},
                    {system_->identifier(), Value(persistentPlistRepresentationForTruth(*system_, truth_))}};
    writer_->write(Value(std::move(file)));
}
