#include "MoviePlayer.h"

#include <Platform/Base/Clock.h>
#include <Platform/Base/RunLoop.h>
#include <Platform/Base/Timer.h>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace Platform::Kit {

namespace {

MoviePlayer::Factory& factory() {
    static MoviePlayer::Factory made;
    return made;
}

double clockSeconds() {
    return std::chrono::duration<double>(Clock::shared()->now().time_since_epoch()).count();
}

constexpr auto tickInterval = std::chrono::milliseconds(50);

}  // namespace

std::shared_ptr<MoviePlayer> MoviePlayer::playerWithURL(const std::optional<std::filesystem::path>& url) {
    if (factory()) return factory()(url);
    return std::make_shared<NullMoviePlayer>();
}

void MoviePlayer::setFactory(Factory made) {
    factory() = std::move(made);
}

QWidget* MoviePlayer::makeView(QWidget* parent) {
    auto* view = new QWidget(parent);
    view->setObjectName("movieView");
    return view;
}

void NullMoviePlayer::loadChapters(std::function<void(std::vector<MovieChapter>)> completion) {
    if (completion) RunLoop::main().post([completion] { completion({}); });
}

FakeMoviePlayer::FakeMoviePlayer(double duration, std::vector<MovieChapter> chapters)
    : duration_(duration), chapters_(std::move(chapters)) {}

FakeMoviePlayer::~FakeMoviePlayer() {
    if (timer_) timer_->invalidate();
}

double FakeMoviePlayer::currentTime() const {
    if (!playing_) return base_;
    return std::min(duration_, base_ + (clockSeconds() - startedAt_));
}

void FakeMoviePlayer::play() {
    if (playing_) return;
    ++playCount_;
    startedAt_ = clockSeconds();
    playing_ = true;
    const std::weak_ptr<MoviePlayer> weakSelf = weak_from_this();
    timer_ = RunLoop::main().scheduleTimer(tickInterval, true, [weakSelf](Timer&) {
        if (const auto self = weakSelf.lock()) static_cast<FakeMoviePlayer&>(*self).tick();
    });
}

void FakeMoviePlayer::pause() {
    if (!playing_) return;
    base_ = currentTime();
    playing_ = false;
    if (timer_) timer_->invalidate();
    timer_.reset();
}

void FakeMoviePlayer::seekToTime(double seconds) {
    base_ = std::clamp(seconds, 0.0, duration_);
    startedAt_ = clockSeconds();
    for (auto& observer : observers_) observer.next = base_ + observer.interval;
}

int FakeMoviePlayer::addPeriodicTimeObserver(double interval, TimeObserver observer) {
    const int token = nextToken_++;
    observers_.push_back({token, std::max(interval, 0.01), currentTime() + std::max(interval, 0.01), std::move(observer)});
    return token;
}

void FakeMoviePlayer::removeTimeObserver(int token) {
    std::erase_if(observers_, [token](const Observer& o) { return o.token == token; });
}

void FakeMoviePlayer::loadChapters(std::function<void(std::vector<MovieChapter>)> completion) {
    if (completion) RunLoop::main().post([completion, chapters = chapters_] { completion(chapters); });
}

void FakeMoviePlayer::tick() {
    if (!playing_) return;
    const double now = currentTime();
    // Observers may remove themselves: call a copy of the due ones.
    std::vector<std::pair<TimeObserver, double>> due;
    for (auto& observer : observers_) {
        if (now + 1e-9 >= observer.next) {
            due.emplace_back(observer.callback, now);
            observer.next = now + observer.interval;
        }
    }
    for (auto& [callback, at] : due) callback(at);
    if (playing_ && now >= duration_) {
        pause();
        if (didPlayToEnd_) RunLoop::main().post(didPlayToEnd_);
    }
}

}  // namespace Platform::Kit
