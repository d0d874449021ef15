#include <RuntimeSystem_v2/QVRuntimeStorageWriter.h>

#include <CorvexFoundation/QVLog.h>

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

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
    auto fail = [&](const char* what) {
        if (error) *error = std::string(what) + ": " + std::strerror(errno);
        return false;
    };
    std::string temporary = path.string() + ".XXXXXX";
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0) return fail("mkstemp");
    size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const int saved = errno;
            ::close(fd);
            ::unlink(temporary.c_str());
            errno = saved;
            return fail("write");
        }
        written += size_t(n);
    }
    if (::fchmod(fd, 0644) != 0 || ::fsync(fd) != 0) {
        const int saved = errno;
        ::close(fd);
        ::unlink(temporary.c_str());
        errno = saved;
        return fail("fsync");
    }
    ::close(fd);
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        const int saved = errno;
        ::unlink(temporary.c_str());
        errno = saved;
        return fail("rename");
    }
    // The rename itself reaches the disk with the folder.
    const int folder = ::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
    return true;
}
