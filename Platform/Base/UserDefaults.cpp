#include "UserDefaults.h"

#include "AtomicFile.h"
#include "Bundle.h"
#include "Folders.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <Platform/Base/ErrnoText.h>

namespace Platform {

namespace {

constexpr size_t kMaxCommandLineBytes = 4u << 20;
constexpr size_t kMaxDefaultsBytes = Plist::ReadLimits{}.maxBytes;
constexpr const char* kTemporarySuffix = AtomicFileTemporarySuffix;
const Plist::ReadLimits kArgumentLimits{64u << 10, 32, 10'000};

std::vector<std::string> commandLineArguments() {
    std::vector<std::string> args;
    auto bytes = Plist::readFileBytes("/proc/self/cmdline", kMaxCommandLineBytes);
    if (!bytes) return args;
    std::string current;
    for (uint8_t b : *bytes) {
        if (b == 0) {
            args.push_back(std::move(current));
            current.clear();
        } else {
            current += char(b);
        }
    }
    if (!current.empty()) args.push_back(std::move(current));
    if (!args.empty()) args.erase(args.begin());  // the program
    return args;
}

// The identifier names a file in the preferences folder; one that could name another folder
// falls back to the process name.
std::string defaultsName() {
    std::string id = Bundle::main().bundleIdentifier();
    if (id.empty() || id == "." || id == ".." || id.find('/') != std::string::npos || id.find('\0') != std::string::npos)
        id = processName();
    return id.empty() ? std::string("defaults") : id;
}

std::string_view trimLeft(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\n')) s.remove_prefix(1);
    return s;
}

// Skips leading white space and a sign; true for '-'.
bool takeSign(std::string_view& s) {
    s = trimLeft(s);
    if (s.empty() || (s[0] != '-' && s[0] != '+')) return false;
    const bool negative = s[0] == '-';
    s.remove_prefix(1);
    return negative;
}

// The leading integer of a string, saturated; 0 when there is none.
int64_t leadingInteger(std::string_view s) {
    const bool negative = takeSign(s);
    uint64_t magnitude = 0;
    size_t i = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
        const unsigned digit = unsigned(s[i] - '0');
        magnitude = magnitude > (UINT64_MAX - digit) / 10 ? UINT64_MAX : magnitude * 10 + digit;
    }
    if (negative) return magnitude >= uint64_t(INT64_MAX) + 1 ? INT64_MIN : -int64_t(magnitude);
    return magnitude > uint64_t(INT64_MAX) ? INT64_MAX : int64_t(magnitude);
}

double leadingReal(std::string_view s) {
    const bool negative = takeSign(s);
    double v = 0;
    auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    if (r.ec != std::errc()) return 0;
    return negative ? -v : v;
}

bool equalsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(uint8_t(a[i])) != std::tolower(uint8_t(b[i]))) return false;
    return true;
}

// An exclusive advisory lock on a file, held for the object's life; flock locks belong to the
// open file, so they also order writers inside one process.
class FileLock {
public:
    explicit FileLock(const std::string& path) : fd_(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
        if (fd_ < 0) return;
        int rc;
        while ((rc = ::flock(fd_, LOCK_EX)) != 0 && errno == EINTR) {
        }
        if (rc != 0) {
            const int saved = errno;
            ::close(fd_);
            fd_ = -1;
            errno = saved;
        }
    }
    ~FileLock() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    bool held() const { return fd_ >= 0; }

private:
    int fd_;
};

std::string utcTimeStamp() {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&now, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &tm);
    return text;
}

// Standard instances and their lock are never destroyed: a thread may still read a default
// while the process exits.
std::mutex& standardMutex() {
    static std::mutex& m = *new std::mutex;
    return m;
}

struct StandardInstances {
    // Every standard instance ever made, so references stay valid; the last one is current
    // unless a reset asked for a fresh one.
    std::vector<std::unique_ptr<UserDefaults>> all;
    bool wantFresh = true;
};

StandardInstances& standardInstances() {
    static auto& instances = *new StandardInstances;
    return instances;
}

// What the destructors did for pending changes of standard instances, at exit.
void synchronizeStandardAtExit() {
    std::lock_guard lock(standardMutex());
    for (const auto& defaults : standardInstances().all) defaults->synchronize();
}

}  // namespace

UserDefaults& UserDefaults::standard() {
    std::lock_guard lock(standardMutex());
    static const bool flushAtExit = std::atexit(synchronizeStandardAtExit) == 0;
    (void)flushAtExit;
    auto& s = standardInstances();
    if (s.wantFresh) {
        const auto folder = userLibraryPath(LibraryFolder::Preferences);
        std::filesystem::path file = folder.empty() ? std::filesystem::path() : folder / (defaultsName() + ".plist");
        s.all.push_back(std::make_unique<UserDefaults>(std::move(file), commandLineArguments()));
        s.wantFresh = false;
    }
    return *s.all.back();
}

void UserDefaults::resetStandardForTesting() {
    std::lock_guard lock(standardMutex());
    auto& s = standardInstances();
    if (!s.all.empty() && !s.wantFresh) s.all.back()->synchronize();
    s.wantFresh = true;
}

UserDefaults::UserDefaults(std::filesystem::path file, const std::vector<std::string>& arguments)
    : file_(std::move(file)), arguments_(argumentDomain(arguments)) {
    std::lock_guard lock(mutex_);
    FileContents contents = readFileLocked();
    if (contents.state == FileState::Corrupt)
        std::fprintf(stderr, "UserDefaults: ignoring corrupt %s: %s\n", file_.c_str(), contents.error.c_str());
    persistent_ = usableContentsLocked(std::move(contents)).value_or(Plist::Dictionary{});
}

UserDefaults::~UserDefaults() {
    bool dirty;
    {
        std::lock_guard lock(mutex_);
        dirty = !pending_.empty();
    }
    if (dirty) synchronize();
}

Plist::Dictionary UserDefaults::argumentDomain(const std::vector<std::string>& arguments) {
    Plist::Dictionary domain;
    for (size_t i = 0; i + 1 < arguments.size(); ++i) {
        const std::string& arg = arguments[i];
        if (arg.size() < 2 || arg[0] != '-' || arg[1] == '-') continue;
        const std::string& text = arguments[++i];
        std::optional<Plist::Value> value;
        if (text.starts_with('<')) value = Plist::readXML(text, nullptr, kArgumentLimits);
        if (!value) value = Plist::readOldStyle(text, nullptr, kArgumentLimits);
        domain.insert_or_assign(arg.substr(1), value ? std::move(*value) : Plist::Value(text));
    }
    return domain;
}

std::optional<Plist::Value> UserDefaults::objectForKey(std::string_view key) const {
    std::lock_guard lock(mutex_);
    for (const auto* domain : {&arguments_, &persistent_, &registered_}) {
        if (auto it = domain->find(std::string(key)); it != domain->end()) return it->second;
    }
    return std::nullopt;
}

Plist::Dictionary UserDefaults::dictionaryRepresentation() const {
    std::lock_guard lock(mutex_);
    Plist::Dictionary all;
    // Earlier domains win, as in objectForKey.
    for (const auto* domain : {&arguments_, &persistent_, &registered_}) all.insert(domain->begin(), domain->end());
    return all;
}

void UserDefaults::setObjectForKey(Plist::Value value, std::string_view key) {
    std::lock_guard lock(mutex_);
    persistent_.insert_or_assign(std::string(key), value);
    pending_.insert_or_assign(std::string(key), std::move(value));
}

void UserDefaults::removeObjectForKey(std::string_view key) {
    std::lock_guard lock(mutex_);
    persistent_.erase(std::string(key));
    pending_.insert_or_assign(std::string(key), std::nullopt);
}

bool UserDefaults::boolForKey(std::string_view key) const {
    auto v = objectForKey(key);
    if (!v) return false;
    if (auto* s = v->string()) {
        const std::string_view t = trimLeft(*s);
        if (equalsNoCase(t, "yes") || equalsNoCase(t, "true")) return true;
        return leadingInteger(t) != 0;
    }
    return v->boolValue().value_or(false);
}

int64_t UserDefaults::integerForKey(std::string_view key) const {
    auto v = objectForKey(key);
    if (!v) return 0;
    if (auto* s = v->string()) return leadingInteger(*s);
    if (auto i = v->int64Value()) return *i;
    // Out-of-range numbers saturate.
    if (auto d = v->doubleValue(); d && !std::isnan(*d)) return *d < 0 ? INT64_MIN : INT64_MAX;
    return 0;
}

double UserDefaults::doubleForKey(std::string_view key) const {
    auto v = objectForKey(key);
    if (!v) return 0;
    if (auto* s = v->string()) return leadingReal(*s);
    return v->doubleValue().value_or(0);
}

std::optional<std::string> UserDefaults::stringForKey(std::string_view key) const {
    auto v = objectForKey(key);
    if (!v) return std::nullopt;
    if (auto* s = v->string()) return *s;
    if (v->isInteger() || v->isReal() || v->isBoolean()) return v->description();
    return std::nullopt;
}

std::optional<Plist::Array> UserDefaults::arrayForKey(std::string_view key) const {
    auto v = objectForKey(key);
    if (!v || !v->array()) return std::nullopt;
    return *v->array();
}

std::optional<Plist::Dictionary> UserDefaults::dictionaryForKey(std::string_view key) const {
    auto v = objectForKey(key);
    if (!v || !v->dictionary()) return std::nullopt;
    return *v->dictionary();
}

void UserDefaults::registerDefaults(const Plist::Dictionary& defaults) {
    std::lock_guard lock(mutex_);
    for (const auto& [key, value] : defaults) registered_.insert_or_assign(key, value);
}

bool UserDefaults::synchronize() {
    std::lock_guard lock(mutex_);
    if (pending_.empty()) {
        auto contents = usableContentsLocked(readFileLocked());
        if (!contents) return false;
        persistent_ = std::move(*contents);
        return true;
    }
    if (file_.empty()) {
        std::fprintf(stderr, "UserDefaults: no preferences folder; changes kept in memory\n");
        return false;
    }
    std::error_code ec;
    std::filesystem::create_directories(file_.parent_path(), ec);
    const FileLock writers(file_.string() + ".lock");
    if (!writers.held()) {
        std::fprintf(stderr, "UserDefaults: cannot lock %s.lock: %s\n", file_.c_str(), QVErrnoText(errno).c_str());
        return false;
    }
    FileContents contents = readFileLocked();
    const FileState state = contents.state;
    const std::string why = contents.error;
    auto merged = usableContentsLocked(std::move(contents));
    if (!merged) return false;  // unreadable: never written over
    for (const auto& [key, value] : pending_) {
        if (value) merged->insert_or_assign(key, *value);
        else merged->erase(key);
    }
    persistent_ = *merged;
    if (state == FileState::Corrupt && !moveCorruptFileAsideLocked(why)) return false;
    removeStaleTemporaryFilesLocked();
    if (!writeFileLocked(*merged)) return false;
    pending_.clear();
    return true;
}

UserDefaults::FileContents UserDefaults::readFileLocked() const {
    FileContents contents;
    if (file_.empty()) return contents;
    const int fd = ::open(file_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return contents;
        contents.state = FileState::Unreadable;
        contents.error = QVErrnoText(errno);
        return contents;
    }
    // At most one byte past the limit, whatever size the file claims.
    std::vector<uint8_t> bytes;
    uint8_t buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, std::min(sizeof buffer, kMaxDefaultsBytes + 1 - bytes.size()));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            contents.state = FileState::Unreadable;
            contents.error = QVErrnoText(errno);
            break;
        }
        bytes.insert(bytes.end(), buffer, buffer + n);
        if (n == 0 || bytes.size() > kMaxDefaultsBytes) break;
    }
    ::close(fd);
    if (contents.state == FileState::Unreadable) return contents;
    if (bytes.size() > kMaxDefaultsBytes) {
        contents.state = FileState::Unreadable;
        contents.error = "file larger than the limit";
        return contents;
    }
    std::string error;
    auto v = Plist::read(bytes, &error);
    if (!v || !v->isDictionary()) {
        contents.state = FileState::Corrupt;
        contents.error = v ? "not a dictionary" : error;
        return contents;
    }
    contents.state = FileState::Read;
    contents.dictionary = std::move(*v->dictionary());
    return contents;
}

std::optional<Plist::Dictionary> UserDefaults::usableContentsLocked(FileContents contents) {
    if (contents.state == FileState::Unreadable) {
        if (!reportedUnreadable_)
            std::fprintf(stderr, "UserDefaults: cannot read %s: %s; changes are kept in memory and the file is left alone\n",
                         file_.c_str(), contents.error.c_str());
        reportedUnreadable_ = true;
        return std::nullopt;
    }
    reportedUnreadable_ = false;
    return std::move(contents.dictionary);  // empty when missing or corrupt
}

bool UserDefaults::moveCorruptFileAsideLocked(const std::string& why) const {
    const std::string base = file_.string() + ".corrupt-" + utcTimeStamp();
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string aside = attempt == 0 ? base : base + "-" + std::to_string(attempt);
        std::error_code ec;
        if (std::filesystem::exists(std::filesystem::symlink_status(aside, ec))) continue;
        if (::rename(file_.c_str(), aside.c_str()) != 0) break;
        std::fprintf(stderr, "UserDefaults: moved corrupt %s aside to %s: %s\n", file_.c_str(), aside.c_str(), why.c_str());
        return true;
    }
    std::fprintf(stderr, "UserDefaults: cannot move corrupt %s aside: %s\n", file_.c_str(), QVErrnoText(errno).c_str());
    return false;
}

void UserDefaults::removeStaleTemporaryFilesLocked() const {
    // Every writer holds the lock, so a temporary file seen now belongs to a writer that died.
    const std::string prefix = file_.filename().string() + kTemporarySuffix;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(file_.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().filename().string().starts_with(prefix)) {
            std::error_code ignored;
            std::filesystem::remove(it->path(), ignored);
        }
    }
}

bool UserDefaults::writeFileLocked(const Plist::Dictionary& contents) const {
    std::string error;
    auto bytes = Plist::writeBinary(Plist::Value(contents), &error);
    if (!bytes) {
        std::fprintf(stderr, "UserDefaults: cannot encode %s: %s\n", file_.c_str(), error.c_str());
        return false;
    }
    if (!writeFileAtomically(file_, *bytes, {}, &error)) {
        std::fprintf(stderr, "UserDefaults: cannot write %s: %s\n", file_.c_str(), error.c_str());
        return false;
    }
    return true;
}

}  // namespace Platform
