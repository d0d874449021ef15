#pragma once
// Per-user settings in three domains searched in order: the launch arguments ("-key value"
// pairs of the command line), the persistent domain (a binary property list file), and the
// registered defaults. Thread-safe: every member may be called from any thread.
// Changes live in memory until synchronize() merges them into the file, written atomically
// (temporary file + rename + folder sync), and reads back what other processes wrote. Writers,
// in this process or others, take an advisory lock on "<file>.lock" around read-merge-write,
// so no one's keys are lost; temporary files a crashed writer left are removed then.
// The file's state decides what a write does: missing → start empty; unreadable (an I/O error)
// → changes stay in memory, the file is never written over, reported once; corrupt (not a
// property list, or not a dictionary) → moved aside once to "<file>.corrupt-<UTC time>",
// reported, then written afresh.
#include <Platform/PropertyList/PlistValue.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Platform {

class UserDefaults {
public:
    // Stored in $XDG_CONFIG_HOME/<main bundle identifier>.plist (the process name when the
    // bundle has none), with this process's command line as the argument domain.
    static UserDefaults& standard();
    // Flushes the current standard defaults and makes the next standard() start afresh
    // (from the environment as it is then). References handed out before stay valid; standard
    // instances are never destroyed (threads may use them while the process exits) and pending
    // changes are written at exit.
    static void resetStandardForTesting();

    // Defaults kept in file, with arguments (argv without the program name) as the argument domain.
    UserDefaults(std::filesystem::path file, const std::vector<std::string>& arguments);
    // Writes pending changes.
    ~UserDefaults();
    UserDefaults(const UserDefaults&) = delete;
    UserDefaults& operator=(const UserDefaults&) = delete;

    std::optional<Plist::Value> objectForKey(std::string_view key) const;
    void setObjectForKey(Plist::Value value, std::string_view key);
    void removeObjectForKey(std::string_view key);

    // Conversions as settings readers expect: numbers and Booleans convert among themselves;
    // strings convert by their leading text ("YES"/"true" or a non-zero number is true).
    // Missing or unconvertible values give false / 0 / nullopt.
    bool boolForKey(std::string_view key) const;
    int64_t integerForKey(std::string_view key) const;
    double doubleForKey(std::string_view key) const;
    // A string, or the text of a number.
    std::optional<std::string> stringForKey(std::string_view key) const;
    std::optional<Plist::Array> arrayForKey(std::string_view key) const;
    std::optional<Plist::Dictionary> dictionaryForKey(std::string_view key) const;

    // Every key of the three domains with the value objectForKey gives it.
    Plist::Dictionary dictionaryRepresentation() const;

    // Adds to the registered domain (later registrations win).
    void registerDefaults(const Plist::Dictionary& defaults);

    // Writes pending changes (merged over what the file holds now) and takes up changes made by
    // other processes. False when the write failed or the file is unreadable; the changes stay
    // pending then.
    bool synchronize();

    std::filesystem::path filePath() const { return file_; }

    // The "-key value" pairs of arguments; each value is read as XML or old-style property-list
    // text when it is one, else kept as a string. Keys beginning with '-' are not pairs.
    static Plist::Dictionary argumentDomain(const std::vector<std::string>& arguments);

private:
    enum class FileState { Missing, Read, Unreadable, Corrupt };
    struct FileContents {
        FileState state = FileState::Missing;
        Plist::Dictionary dictionary;  // when Read
        std::string error;             // when Unreadable or Corrupt
    };
    FileContents readFileLocked() const;
    // The dictionary to merge over; nullopt (reported once) when the file cannot be read.
    std::optional<Plist::Dictionary> usableContentsLocked(FileContents contents);
    bool moveCorruptFileAsideLocked(const std::string& why) const;
    void removeStaleTemporaryFilesLocked() const;
    bool writeFileLocked(const Plist::Dictionary& contents) const;

    const std::filesystem::path file_;
    mutable std::mutex mutex_;
    Plist::Dictionary arguments_;
    Plist::Dictionary persistent_;   // as this process sees it, pending changes included
    Plist::Dictionary registered_;
    std::map<std::string, std::optional<Plist::Value>, std::less<>> pending_;  // nullopt: removed
    bool reportedUnreadable_ = false;
};

}  // namespace Platform
