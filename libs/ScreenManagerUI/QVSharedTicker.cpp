#include "QVSharedTicker.h"

#include <Platform/Base/RunLoop.h>
#include <Platform/Base/Timer.h>

#include <algorithm>
#include <vector>

namespace {

struct Entry {
    QVSharedTicker::Client* client;
    std::chrono::nanoseconds interval;
    Platform::Clock::TimePoint due;
    std::function<void()> work;
    QVSharedTicker::Phase phase;
};

class Ticker {
public:
    static Ticker& shared() {
        static Ticker& ticker = *new Ticker;  // main thread only, lives to process exit
        return ticker;
    }

    void add(QVSharedTicker::Client* client, std::chrono::nanoseconds interval, std::function<void()> work,
             QVSharedTicker::Phase phase) {
        const auto now = Platform::Clock::shared()->now();
        entries_.push_back({client, interval, now + std::chrono::duration_cast<Platform::Clock::TimePoint::duration>(interval),
                            std::move(work), phase});
        // Drawing clients first, each phase in the order the clients came.
        std::stable_sort(entries_.begin(), entries_.end(), [](const Entry& a, const Entry& b) { return a.phase < b.phase; });
        retime();
    }

    void remove(QVSharedTicker::Client* client) {
        std::erase_if(entries_, [client](const Entry& e) { return e.client == client; });
        retime();
    }

    std::size_t count() const { return entries_.size(); }
    std::chrono::nanoseconds interval() const { return timer_ ? interval_ : std::chrono::nanoseconds::zero(); }

private:
    // The timer ticks at the shortest interval; it is made again only when that changes.
    void retime() {
        std::chrono::nanoseconds shortest = std::chrono::nanoseconds::max();
        for (const Entry& e : entries_) shortest = std::min(shortest, e.interval);
        if (entries_.empty()) {
            if (timer_) timer_->invalidate();
            timer_.reset();
            return;
        }
        if (timer_ && shortest == interval_) return;
        if (timer_) timer_->invalidate();
        interval_ = shortest;
        timer_ = Platform::RunLoop::main().scheduleTimer(interval_, true, [this](Platform::Timer&) { tick(); });
    }

    void tick() {
        using Duration = Platform::Clock::TimePoint::duration;
        const auto now = Platform::Clock::shared()->now();
        // A client is due on the tick nearest its date: half a tick early at most.
        const auto reach = now + std::chrono::duration_cast<Duration>(interval_) / 2;
        std::vector<QVSharedTicker::Client*> clients;
        for (const Entry& e : entries_) clients.push_back(e.client);
        for (QVSharedTicker::Client* client : clients) {
            // Work may remove any client, itself included.
            auto it = std::find_if(entries_.begin(), entries_.end(), [client](const Entry& e) { return e.client == client; });
            if (it == entries_.end() || it->due > reach) continue;
            const auto step = std::chrono::duration_cast<Duration>(it->interval);
            it->due += step;
            // Steps missed while the loop was busy are skipped, as the timer skips its own.
            if (it->due <= now) it->due = now + step;
            const std::function<void()> work = it->work;
            work();
        }
    }

    std::vector<Entry> entries_;
    std::shared_ptr<Platform::Timer> timer_;
    std::chrono::nanoseconds interval_{0};
};

}  // namespace

class QVSharedTicker::Client {
public:
    Client() = default;
    ~Client() { Ticker::shared().remove(this); }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;
};

std::shared_ptr<QVSharedTicker::Client> QVSharedTicker::add(std::chrono::nanoseconds interval, std::function<void()> work,
                                                            Phase phase) {
    auto client = std::make_shared<Client>();
    Ticker::shared().add(client.get(), interval, std::move(work), phase);
    return client;
}

std::size_t QVSharedTicker::clientCount() {
    return Ticker::shared().count();
}

std::chrono::nanoseconds QVSharedTicker::tickInterval() {
    return Ticker::shared().interval();
}
