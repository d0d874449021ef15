#pragma once
// A small movie player interface for walkthrough movies: play, pause, seek, the did-play-to-end
// notice, periodic time observers on the main run loop and the movie's chapters (each with
// metadata items by common key), loaded asynchronously and delivered on the main run loop. No
// movie codec is linked: the production player (NullMoviePlayer) shows nothing and reports no
// chapters; FakeMoviePlayer plays a movie of a given length and chapters on the shared Clock for
// tests. Made by MoviePlayer::playerWithURL(), whose factory tests may replace. Main thread.
#include <QWidget>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Platform {
class Timer;
}

namespace Platform::Kit {

struct MovieMetadataItem {
    std::string commonKey;
    std::string value;
};

struct MovieChapter {
    double start = 0;  // seconds
    double duration = 0;
    std::vector<MovieMetadataItem> items;
};

class MoviePlayer : public std::enable_shared_from_this<MoviePlayer> {
public:
    using Factory = std::function<std::shared_ptr<MoviePlayer>(const std::optional<std::filesystem::path>& url)>;
    using TimeObserver = std::function<void(double seconds)>;

    virtual ~MoviePlayer() = default;
    // The movie at the file, or none (a player that shows nothing).
    static std::shared_ptr<MoviePlayer> playerWithURL(const std::optional<std::filesystem::path>& url);
    static void setFactory(Factory factory);

    virtual void play() = 0;
    virtual void pause() = 0;
    virtual bool isPlaying() const = 0;
    virtual double currentTime() const = 0;
    virtual void seekToTime(double seconds) = 0;
    // Called on the main run loop each time the movie reaches its end.
    virtual void setDidPlayToEndHandler(std::function<void()> handler) = 0;
    // Calls observer every interval of movie time while playing; returns a token for removal.
    virtual int addPeriodicTimeObserver(double interval, TimeObserver observer) = 0;
    virtual void removeTimeObserver(int token) = 0;
    // Loads the chapters and delivers them later on the main run loop (empty: none or failure).
    virtual void loadChapters(std::function<void(std::vector<MovieChapter>)> completion) = 0;
    // A widget that shows the movie (nothing for the null player).
    virtual QWidget* makeView(QWidget* parent);
};

class NullMoviePlayer final : public MoviePlayer {
public:
    void play() override {}
    void pause() override {}
    bool isPlaying() const override { return false; }
    double currentTime() const override { return 0; }
    void seekToTime(double) override {}
    void setDidPlayToEndHandler(std::function<void()>) override {}
    int addPeriodicTimeObserver(double, TimeObserver) override { return 0; }
    void removeTimeObserver(int) override {}
    void loadChapters(std::function<void(std::vector<MovieChapter>)> completion) override;
};

// A movie of a given length whose time runs on the shared Clock while it plays.
class FakeMoviePlayer final : public MoviePlayer {
public:
    FakeMoviePlayer(double duration, std::vector<MovieChapter> chapters);
    ~FakeMoviePlayer() override;

    void play() override;
    void pause() override;
    bool isPlaying() const override { return playing_; }
    double currentTime() const override;
    void seekToTime(double seconds) override;
    void setDidPlayToEndHandler(std::function<void()> handler) override { didPlayToEnd_ = std::move(handler); }
    int addPeriodicTimeObserver(double interval, TimeObserver observer) override;
    void removeTimeObserver(int token) override;
    void loadChapters(std::function<void(std::vector<MovieChapter>)> completion) override;
    std::size_t timeObserverCount() const { return observers_.size(); }
    int playCount() const { return playCount_; }

private:
    void tick();
    double duration_;
    std::vector<MovieChapter> chapters_;
    bool playing_ = false;
    double base_ = 0;  // movie time when play started
    double startedAt_ = 0;  // clock seconds when play started
    struct Observer {
        int token;
        double interval;
        double next;
        TimeObserver callback;
    };
    std::vector<Observer> observers_;
    int nextToken_ = 1;
    int playCount_ = 0;
    std::function<void()> didPlayToEnd_;
    std::shared_ptr<Timer> timer_;
};

}  // namespace Platform::Kit
