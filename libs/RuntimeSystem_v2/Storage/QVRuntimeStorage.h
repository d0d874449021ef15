#pragma once
// Keeps the persistent part of a runtime tree across launches. At creation it loads the storage
// file into the tree; afterwards it observes the tree and saves, at most once per syncInterval,
// the tree's persistent representation for its truth as {"RuntimeStorageVersion": 1, "G": …}, a
// binary property list in the product's Application Support folder.
//
// Made and kept on the main loop (the sync queue), where the coalescing timer also fires; the
// timer belongs to the storage. A save builds the representation on the main loop and hands it
// to a background writer, so the main thread never waits on the disk. Destruction and flush()
// write a pending save and wait for it. A file that does not read as a dictionary is renamed
// aside once (never overwritten by a later save) and the tree keeps its defaults.
#include <RuntimeSystem_v2/QVRuntimeStorageWriter.h>
#include <RuntimeSystem_v2/QVRuntimeSystem.h>

#include <Platform/Base/Timer.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>

class QVRuntimeStorage : public QVRuntimeObjectObserver, public std::enable_shared_from_this<QVRuntimeStorage> {
public:
    static constexpr std::chrono::nanoseconds syncInterval{33'333'333};
    static constexpr uint64_t runtimeStorageVersion = 1;

    // Loads the file into the system, then observes it. The file is storageURL().
    static std::shared_ptr<QVRuntimeStorage> initWithSystemTruth(std::shared_ptr<QVRuntimeSystem> system,
                                                                 uint64_t truth);
    // The same with another file (tests).
    static std::shared_ptr<QVRuntimeStorage> initWithSystemTruthURL(std::shared_ptr<QVRuntimeSystem> system,
                                                                    uint64_t truth, std::filesystem::path url);
    ~QVRuntimeStorage() override;
    QVRuntimeStorage(const QVRuntimeStorage&) = delete;
    QVRuntimeStorage& operator=(const QVRuntimeStorage&) = delete;

    void runtimeObjectDidChange(const std::shared_ptr<QVRuntimeObject>& object) override;
    // For the shell's shut-down: a pending save is written now, and the call waits for the disk.
    void flush();

    const std::shared_ptr<QVRuntimeSystem>& system() const { return system_; }
    uint64_t truth() const { return truth_; }
    bool saveRuntimeChangesToDisk() const { return saveRuntimeChangesToDisk_.load(); }
    void setSaveRuntimeChangesToDisk(bool save) { saveRuntimeChangesToDisk_.store(save); }
    bool syncPending() const { return syncPending_.load(); }
    void setSyncPending(bool pending) { syncPending_.store(pending); }
    // Files written by this storage so far.
    uint64_t writeCount() const { return writer_->writeCount(); }
    const std::filesystem::path& url() const { return url_; }

    // The file's top-level dictionary; nil when missing or not a property-list dictionary.
    static std::optional<Platform::Plist::Dictionary> loadDictionary(const std::filesystem::path& url);
    // <Application Support>/<QuillonVireo|NexelView|Quillon>/QVRuntimeStorage.plist.
    static std::filesystem::path storageURL();
    static std::filesystem::path supportDirectoryURL();
    // Creates the folder with its parents; success is remembered for the process, a failure is
    // tried again at the next call.
    static bool createSupportDirectoryURLIfNeeded(const std::filesystem::path& folder);
    // The legacy form (no or zero version): dictionary properties merge the file's keys over
    // their current elements; entries of the wrong kind are skipped.
    static void legacyMergePersistedSystemStateIntoSystem(const Platform::Plist::Value& entry, QVRuntimeSystem& system);

    // Use the factories.
    QVRuntimeStorage(std::shared_ptr<QVRuntimeSystem> system, uint64_t truth, std::filesystem::path url);

private:
    void loadPersistedSystemStateFromDisk();
    void setNeedsSaveToDisk();
    void saveToDisk();

    const std::shared_ptr<QVRuntimeSystem> system_;
    const uint64_t truth_;
    const std::filesystem::path url_;
    std::atomic<bool> saveRuntimeChangesToDisk_{true};
    std::atomic<bool> syncPending_{false};
    std::shared_ptr<Platform::Timer> saveTimer_;
    std::unique_ptr<QVRuntimeStorageWriter> writer_;
};
