#pragma once
// Posting pointer events through the X server's XTEST extension, and the notes that let this
// process recognise its own postings when it reads them back (XTest events carry no poster).
//
// Before each posting the poster keeps a note (kind, root position, button, time) in the
// process-wide XTestPostNotes; PointerEventReader takes the first matching note for each event
// it reads from the XTest device. Notes older than a second are ignored and the list is bounded,
// so a note that is never read back cannot mark a later event of another client for long.
#include <Platform/Base/Clock.h>
#include <Platform/Base/Geometry.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

namespace Platform::Display {

enum class PointerEventKind { Motion, Press, Release };

// Thread-safe: posters and readers run on different threads.
class XTestPostNotes {
public:
    static constexpr std::size_t kCapacity = 64;
    static constexpr std::chrono::seconds kLifetime{1};

    static XTestPostNotes& shared();

    // Keeps a note; the oldest goes when the list is full. Root positions are whole pixels;
    // button is the X button number (0 for motion).
    void note(PointerEventKind kind, int rootX, int rootY, unsigned button, Clock::TimePoint now);
    // Whether a note not older than kLifetime matches; the matching note is used up.
    bool take(PointerEventKind kind, int rootX, int rootY, unsigned button, Clock::TimePoint now);
    std::size_t size() const;
    void clear();

private:
    struct Note {
        PointerEventKind kind;
        int rootX;
        int rootY;
        unsigned button;
        Clock::TimePoint time;
    };
    mutable std::mutex mutex_;
    std::deque<Note> notes_;
};

// Owns its own X connection; one thread at a time.
class XTestEventPoster {
public:
    // Null when the server cannot be reached or lacks XTEST.
    static std::unique_ptr<XTestEventPoster> open(const std::string& displayName);
    ~XTestEventPoster();
    XTestEventPoster(const XTestEventPoster&) = delete;
    XTestEventPoster& operator=(const XTestEventPoster&) = delete;

    // Moves the pointer to the root pixel; false when the request could not be sent.
    bool postMotion(int rootX, int rootY);
    // Moves the pointer to the root pixel unless it is there already, then presses or releases
    // the X button (1 left, 2 middle, 3 right, 8 and up further buttons).
    bool postButton(unsigned button, bool press, int rootX, int rootY);

    struct Impl;
    explicit XTestEventPoster(std::unique_ptr<Impl> impl);

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace Platform::Display
