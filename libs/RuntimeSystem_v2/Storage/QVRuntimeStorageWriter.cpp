#include <RuntimeSystem_v2/QVRuntimeStorageWriter.h>

#include <CorvexFoundation/QVLog.h>
#include <Platform/Base/AtomicFile.h>

#include <pthread.h>

QVRuntimeStorageWriter::QVRuntimeStorageWriter(std::filesystem::path path, std::function<bool()> prepare)
    : path_(std::move(path)), prepare_(std::move(prepare)) {
    thread_ = std::thread([this] {
        pthread_setname_np(pthread_self(), "RuntimeStorage");
        run();
    });
}

QVRuntimeStorageWriter::~QVRuntimeStorageWriter() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void QVRuntimeStorageWriter::write(Platform::Plist::Value dictionary) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        pending_ = std::move(dictionary);
    }
    wake_.notify_all();
}

void QVRuntimeStorageWriter::flush() {
    std::unique_lock<std::mutex> guard(lock_);
    done_.wait(guard, [&] { return !pending_ && !busy_; });
}

uint64_t QVRuntimeStorageWriter::writeCount() const {
    std::lock_guard<std::mutex> guard(lock_);
    return writes_;
}

void QVRuntimeStorageWriter::run() {
    std::unique_lock<std::mutex> guard(lock_);
    for (;;) {
        wake_.wait(guard, [&] { return pending_ || stopping_; });
        // A pending write is done even when stopping: the owner's destruction keeps it.
        if (!pending_) return;
        auto dictionary = std::move(*pending_);
        pending_.reset();
        busy_ = true;
        guard.unlock();
        bool written = false;
        if (!prepare_ || prepare_()) {
            std::string error;
            auto bytes = Platform::Plist::writeBinary(dictionary, &error);
            if (!bytes) {
                QVLogError("Serialization error: %@", error);
            } else if (!writeFileAtomically(path_, *bytes, &error)) {
                QVLogError("data writeToURL err: %@", error);
            } else {
                written = true;
            }
        }
        guard.lock();
        busy_ = false;
        if (written) ++writes_;
        done_.notify_all();
    }
}

bool QVRuntimeStorageWriter::writeFileAtomically(const std::filesystem::path& path, const std::vector<uint8_t>& bytes,
                                                 std::string* error) {
    return Platform::writeFileAtomically(path, bytes, {.mode = 0644}, error);
}
