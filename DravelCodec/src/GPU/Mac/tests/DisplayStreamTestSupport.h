#pragma once
// Shared by the display stream tests: a codec rig whose scheduler records every change map it is
// given (and plans nothing, so no tile is encoded), fake capture installed for one test, and
// helpers for pixel buffers.
#include <DravelCodec/Compressor.h>
#include <DravelCodec/Frame.h>
#include <DravelCodec/QVBoundedQueue.h>
#include <DravelCodec/TileScheduler.h>
#include <Platform/Display/DisplayStream.h>
#include <Platform/Display/FakeDisplayBackend.h>
#include <Platform/Display/Reconfiguration.h>
#include <Platform/Display/FakeDisplayStream.h>
#include <Platform/Display/PixelBuffer.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

namespace DisplayStreamTesting {

using namespace std::chrono_literals;
using TileSet = std::set<std::pair<uint32_t, uint32_t>>;

template <class F>
bool eventually(F f, std::chrono::milliseconds timeout = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!f()) {
        if (std::chrono::steady_clock::now() > deadline) return f();
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// One planned frame as the compressor handed it to the scheduler.
struct Planned {
    uint32_t generation = 0;
    TileSet dirty;
    Codec::Coord cursor;
};

class RecordingScheduler : public Codec::TileScheduler {
public:
    explicit RecordingScheduler(QVDimension_t size)
        : TileScheduler(size, std::make_shared<Codec::TileEstimator>()) {}

    std::vector<Codec::TileInfo> scheduleTiles(QVFrameDiff* diff, uint32_t generation, Codec::Coord cursor) override {
        Planned p;
        p.generation = generation;
        p.cursor = cursor;
        for (uint32_t y = 0; diff && y < diff->tilesY; ++y)
            for (uint32_t x = 0; x < diff->tilesX; ++x)
                if (QVFrameDiff_GetPixelsChangedAtXY(diff, x, y) != 0) p.dirty.insert({x, y});
        std::lock_guard lock(mutex_);
        planned_.push_back(std::move(p));
        return {};
    }

    std::vector<Planned> planned() const {
        std::lock_guard lock(mutex_);
        return planned_;
    }
    // Frames that carried a change.
    std::vector<Planned> changes() const {
        std::vector<Planned> out;
        for (auto& p : planned())
            if (!p.dirty.empty()) out.push_back(p);
        return out;
    }
    size_t emptyCount() const {
        size_t n = 0;
        for (auto& p : planned()) n += p.dirty.empty() ? 1 : 0;
        return n;
    }

private:
    mutable std::mutex mutex_;
    std::vector<Planned> planned_;
};

// Holds every plan until opened, which keeps the compressor busy meanwhile.
class GatedScheduler : public RecordingScheduler {
public:
    using RecordingScheduler::RecordingScheduler;
    std::vector<Codec::TileInfo> scheduleTiles(QVFrameDiff* diff, uint32_t generation, Codec::Coord cursor) override {
        {
            std::unique_lock lock(gateMutex_);
            gateOpened_.wait(lock, [&] { return open_; });
        }
        return RecordingScheduler::scheduleTiles(diff, generation, cursor);
    }
    void setOpen(bool open) {
        std::lock_guard lock(gateMutex_);
        open_ = open;
        gateOpened_.notify_all();
    }

private:
    std::mutex gateMutex_;
    std::condition_variable gateOpened_;
    bool open_ = true;
};

struct CodecRig {
    CodecRig(uint64_t width, uint64_t height, uint64_t frameWidth = 0, uint64_t frameHeight = 0) {
        const QVDimension_t size = QVDimensionMake(width, height);
        frame = Codec::Frame::create(frameWidth ? QVDimensionMake(frameWidth, frameHeight) : size);
        scheduler = std::make_shared<GatedScheduler>(frame->size());
        queue = QVBoundedQueue_New(64);
        compressor = std::make_shared<Codec::Compressor>(
            frame->size(), Codec::CompressorSubsystems{scheduler->estimator(), scheduler, nullptr, nullptr}, queue, 1);
    }
    ~CodecRig() {
        compressor.reset();
        QVBoundedQueue_Free(queue);
    }
    // B, G, R of the frame's pixel.
    std::array<uint8_t, 3> bgr(uint64_t x, uint64_t y) const {
        const uint8_t* p = frame->pixels() + (y * frame->size().width + x) * 4;
        return {p[0], p[1], p[2]};
    }

    std::shared_ptr<Codec::Frame> frame;
    std::shared_ptr<GatedScheduler> scheduler;
    QVBoundedQueue* queue = nullptr;
    std::shared_ptr<Codec::Compressor> compressor;
};

// Makes display streams and the display back end fakes for the life of the object.
struct FakeCapture {
    FakeCapture() : factory(std::make_shared<Platform::Display::FakeDisplayStreamFactory>()) {
        Platform::Display::DisplayStream::setFactory(factory->factory());
        Platform::Display::setBackend(std::make_shared<Platform::Display::FakeDisplayBackend>());
    }
    ~FakeCapture() {
        Platform::Display::DisplayStream::setFactory({});
        Platform::Display::setBackend(nullptr);
    }
    // The newest stream once `count` were made in all.
    std::shared_ptr<Platform::Display::FakeDisplayStream> waitForStream(size_t count = 1) const {
        eventually([&] { return factory->configs().size() >= count; });
        return factory->lastStream();
    }
    std::shared_ptr<Platform::Display::FakeDisplayStreamFactory> factory;
};

// A buffer of one colour with an optional rectangle of another.
inline std::shared_ptr<Platform::Display::PixelBuffer> makeBuffer(size_t width, size_t height, uint32_t bgrx,
                                                                  Platform::Display::PixelRect rect = {},
                                                                  uint32_t rectBgrx = 0) {
    auto buffer = Platform::Display::PixelBuffer::create(width, height);
    for (size_t y = 0; y < height; ++y)
        for (size_t x = 0; x < width; ++x) {
            const bool inside = int64_t(x) >= rect.x && int64_t(x) < int64_t(rect.x) + rect.width && int64_t(y) >= rect.y &&
                                int64_t(y) < int64_t(rect.y) + rect.height;
            const uint32_t c = inside ? rectBgrx : bgrx;
            uint8_t* p = buffer->row(y) + x * 4;
            p[0] = uint8_t(c);
            p[1] = uint8_t(c >> 8);
            p[2] = uint8_t(c >> 16);
            p[3] = 0xFF;
        }
    return buffer;
}

inline std::array<uint8_t, 3> bgrOf(uint32_t bgrx) {
    return {uint8_t(bgrx), uint8_t(bgrx >> 8), uint8_t(bgrx >> 16)};
}

}  // namespace DisplayStreamTesting
