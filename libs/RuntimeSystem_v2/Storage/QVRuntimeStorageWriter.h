#pragma once
// Writes one file from a background thread so that the caller never waits on the disk. Each
// write replaces the file atomically (a temporary file in the same folder, fsync, rename, fsync
// of the folder); of several writes handed over before the thread gets to them only the newest
// is written. Any thread may call write and flush; destruction writes what is pending and waits.
#include <Platform/PropertyList/PlistValue.h>

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

class QVRuntimeStorageWriter {
public:
    // prepare runs on the writer thread before each write (making the folder); false skips it.
    explicit QVRuntimeStorageWriter(std::filesystem::path path, std::function<bool()> prepare = nullptr);
    ~QVRuntimeStorageWriter();
    QVRuntimeStorageWriter(const QVRuntimeStorageWriter&) = delete;
    QVRuntimeStorageWriter& operator=(const QVRuntimeStorageWriter&) = delete;

    // Hands the dictionary over; it is serialised and written on the writer thread.
    void write(Platform::Plist::Value dictionary);
    // Waits until everything handed over has been written (or has failed).
    void flush();
    // Files written so far.
    uint64_t writeCount() const;

    // Replaces path with bytes atomically (temporary file in the folder, fsync, rename, fsync of
    // the folder); false with the error text on failure, leaving the old file.
    static bool writeFileAtomically(const std::filesystem::path& path, const std::vector<uint8_t>& bytes,
                                    std::string* error);

private:
    void run();

    const std::filesystem::path path_;
    const std::function<bool()> prepare_;
    mutable std::mutex lock_;
    std::condition_variable wake_;
    std::condition_variable done_;
    std::optional<Platform::Plist::Value> pending_;
    bool busy_ = false;
    bool stopping_ = false;
    uint64_t writes_ = 0;
    std::thread thread_;
};
