#include "QVEncoder.h"

#include <DravelCodec/CodecConfig.h>
#include <DravelCodec/Compressor.h>
#include <DravelCodec/DummyScheduler.h>
#include <DravelCodec/QVHuffman.h>
#include <DravelCodec/QVQTables.h>

#include <cstdio>
#include <memory>
#include <mutex>

std::atomic<uint32_t> gFrameGeneration{0};

struct QVEncoder {
    std::shared_ptr<Codec::Compressor> compressor;
    std::shared_ptr<Codec::TileScheduler> tileScheduler;
    std::shared_ptr<Codec::TileEstimator> tileEstimator;
    std::shared_ptr<ThreadSafeQueue<Codec::TileInfo>> droppedTileQueue;
    std::shared_ptr<Codec::Frame> frame;
    QVBoundedQueue* outputQueue = nullptr;  // not owned
    QVDimension_t size{0, 0};
    std::mutex submitMutex;
};

namespace {

void submit(QVEncoder* encoder, const QVInputFrame& input, Codec::Coord topLeftTile, QVDimension_t size,
            QVEncoderFrameCallback callback, const void* context, bool nonBlocking) {
    bool compressed = false;
    if (encoder && encoder->frame && encoder->compressor) {
        std::lock_guard<std::mutex> lock(encoder->submitMutex);
        encoder->compressor->waitUntilIdle();
        if (nonBlocking) {
            // The caller's pixels may go once this returns: they are pasted before.
            encoder->compressor->submitFrameUpdate(*encoder->frame, input.pixels, topLeftTile, size,
                                                   gFrameGeneration.load(), input.cursorTile);
            encoder->compressor->nonBlockingCompressFrame(encoder->frame, input.diff, callback, context);
        } else {
            encoder->compressor->compressUpdate(encoder->frame, input.pixels, topLeftTile, size, gFrameGeneration.load(),
                                                input.cursorTile, input.diff, nullptr, nullptr);
            // The frame's last tiles may still wait at the back of the queue: the call returns
            // once they are in.
            encoder->compressor->waitUntilIdle();
            compressed = true;
        }
    }
    // Outside the submission lock, so the callback may submit the next frame.
    if (compressed && callback) callback(context);
    gFrameGeneration.fetch_add(1);
}

}  // namespace

extern "C" {

bool QVEncoderGlobalInit(const char* path) {
    QVHuffInitEncode();
    if (QVHuffInitDecode() != QVHuffOK) return false;
    std::string error;
    const auto config = Codec::CodecConfig::fromPath(path ? path : "", &error);
    if (!config || !QVInitQTables(*config, &error)) {
        std::printf("QVEncoderGlobalInit: %s\n", error.c_str());
        return false;
    }
    return true;
}

QVEncoder* QVEncoderCreate(QVDimension_t size, QVEncoderSettings settings, QVQualityState qualityState,
                           QVBoundedQueue* outputQueue) {
    auto frame = Codec::Frame::create(size);
    if (!frame) return nullptr;
    auto* encoder = new QVEncoder;
    encoder->outputQueue = outputQueue;
    encoder->size = size;
    encoder->frame = std::move(frame);
    encoder->droppedTileQueue = std::make_shared<ThreadSafeQueue<Codec::TileInfo>>();
    encoder->tileEstimator = std::make_shared<Codec::TileEstimator>();
    if (settings.fixedQuality == 1)
        encoder->tileScheduler = std::make_shared<Codec::DummyScheduler>(
            size, encoder->tileEstimator, QVQQualityTupleFromQualityState(qualityState));
    else
        encoder->tileScheduler = std::make_shared<Codec::TileScheduler>(size, encoder->tileEstimator);
    encoder->compressor = std::make_shared<Codec::Compressor>(
        size,
        Codec::CompressorSubsystems{encoder->tileEstimator, encoder->tileScheduler, encoder->droppedTileQueue, nullptr},
        outputQueue);
    return encoder;
}

void QVEncoderFree(QVEncoder* encoder) {
    if (!encoder) return;
    encoder->frame.reset();
    encoder->droppedTileQueue.reset();
    encoder->tileEstimator.reset();
    encoder->tileScheduler.reset();
    encoder->compressor.reset();  // waits for its pools
    encoder->outputQueue = nullptr;
    delete encoder;
}

void QVEncoderSubmitFullFrame(QVEncoder* encoder, QVInputFrame input, QVEncoderFrameCallback callback,
                              const void* context) {
    if (!encoder) return;
    submit(encoder, input, Codec::Coord{0, 0}, encoder->size, callback, context, false);
}

void QVEncoderSubmitFullFrameNonBlocking(QVEncoder* encoder, QVInputFrame input, QVEncoderFrameCallback callback,
                                         const void* context) {
    if (!encoder) return;
    submit(encoder, input, Codec::Coord{0, 0}, encoder->size, callback, context, true);
}

void QVEncoderSubmitPartialFrame(QVEncoder* encoder, QVInputFrame input, QVCoord_t topLeftTile, QVDimension_t size,
                                 QVEncoderFrameCallback callback, const void* context) {
    submit(encoder, input, Codec::Coord{topLeftTile.x, topLeftTile.y}, size, callback, context, false);
}

void QVEncoderSubmitPartialFrameNonBlocking(QVEncoder* encoder, QVInputFrame input, QVCoord_t topLeftTile,
                                            QVDimension_t size, QVEncoderFrameCallback callback, const void* context) {
    submit(encoder, input, Codec::Coord{topLeftTile.x, topLeftTile.y}, size, callback, context, true);
}

bool QVEncoderIsBusy(QVEncoder* encoder) {
    return encoder && encoder->compressor && encoder->compressor->busy();
}

void QVEncoderNotifyDroppedTile(QVEncoder* encoder, uint32_t messageID) {
    if (!encoder || !encoder->droppedTileQueue) return;
    encoder->droppedTileQueue->enqueue(Codec::TileInfo(int(messageID & 0xFFFFu)));
}

void QVEncoderSetMeteredBytesPerSecondCallback(QVEncoder* encoder, QVEncoderBytesPerSecondCallback callback,
                                               void* context) {
    if (!encoder || !encoder->tileScheduler) return;
    encoder->tileScheduler->setBytesPerSecondCallback(callback, context);
}

void QVEncoderRemoveMeteredBytesPerSecondCallback(QVEncoder* encoder) {
    if (!encoder || !encoder->tileScheduler) return;
    encoder->tileScheduler->removeBytesPerSecondCallback();
}

void QVEncoderSetMeteredBytesPerSecond(QVEncoder*, uint64_t) {}

QVBoundedQueue* QVEncoderGetOutputQueue(QVEncoder* encoder) {
    return encoder ? encoder->outputQueue : nullptr;
}

int Tile64Analyze(void) {
    return 0;
}

}  // extern "C"
