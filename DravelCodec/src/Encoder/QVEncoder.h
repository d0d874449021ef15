#pragma once
// The encoder's C interface over an opaque handle: a frame, a scheduler (fixed-quality or
// rate-driven), an estimator, a dropped-tile queue and a compressor behind a few calls. Encoded
// tiles go to the caller's bounded output queue, which the caller drains and frees.
//
// The handle belongs to the caller from QVEncoderCreate to QVEncoderFree. Submissions on one
// handle are serialised, and each waits until the previous frame's last tile is queued before
// pasting, so a frame is never written while it is being cut; the non-blocking calls then
// return without waiting for their own frame. A blocking call's callback runs on the calling
// thread after the frame's tiles are queued and may submit again; a non-blocking call's callback
// runs on the compressor's frame worker and must not submit to the same encoder. Every call
// accepts a null handle.

#include <DravelCodec/QVBoundedQueue.h>
#include <DravelCodec/QVCodecTypes.h>
#include <DravelCodec/QVFrameDiff.h>
#include <DravelCodec/QVFrameState.h>

#include <atomic>
#include <cstdint>

struct QVEncoder;

// Only the second word is read: 1 selects fixed-quality mode.
struct QVEncoderSettings {
    uint32_t reserved;
    uint32_t fixedQuality;
};

// One submission: tightly packed BGRA pixels of the submitted rectangle, the change map of the
// whole frame (kept by the caller), and the tile nearest the pointer.
struct QVInputFrame {
    const uint8_t* pixels;
    QVFrameDiff* diff;
    Codec::Coord cursorTile;
};

using QVEncoderFrameCallback = void (*)(const void* context);
using QVEncoderBytesPerSecondCallback = uint64_t (*)(void* context);

// The frame counter of every encoder of the process; stamped into each submitted frame.
extern std::atomic<uint32_t> gFrameGeneration;

extern "C" {

// Once per process before encoding: Huffman tables and the Q tables of the configuration at path.
bool QVEncoderGlobalInit(const char* path);

// Null when the size cannot be a frame (empty, or more than 256 tiles a side). Without
// fixed-quality mode a rate callback must be installed before the first frame.
QVEncoder* QVEncoderCreate(QVDimension_t size, QVEncoderSettings settings, QVQualityState qualityState,
                           QVBoundedQueue* outputQueue);
// Waits for queued frames; the output queue is left to its owner.
void QVEncoderFree(QVEncoder* encoder);

// Paste the whole frame, or a rectangle starting at topLeftTile * 64, then compress. callback is
// called with context once the frame's tiles are queued.
void QVEncoderSubmitFullFrame(QVEncoder* encoder, QVInputFrame input, QVEncoderFrameCallback callback,
                              const void* context);
void QVEncoderSubmitFullFrameNonBlocking(QVEncoder* encoder, QVInputFrame input, QVEncoderFrameCallback callback,
                                         const void* context);
void QVEncoderSubmitPartialFrame(QVEncoder* encoder, QVInputFrame input, QVCoord_t topLeftTile, QVDimension_t size,
                                 QVEncoderFrameCallback callback, const void* context);
void QVEncoderSubmitPartialFrameNonBlocking(QVEncoder* encoder, QVInputFrame input, QVCoord_t topLeftTile,
                                            QVDimension_t size, QVEncoderFrameCallback callback, const void* context);

bool QVEncoderIsBusy(QVEncoder* encoder);
// The tile named by messageID (column << 8 | row) is sent again with the next frame.
void QVEncoderNotifyDroppedTile(QVEncoder* encoder, uint32_t messageID);
void QVEncoderSetMeteredBytesPerSecondCallback(QVEncoder* encoder, QVEncoderBytesPerSecondCallback callback,
                                               void* context);
void QVEncoderRemoveMeteredBytesPerSecondCallback(QVEncoder* encoder);
// No effect: the rate comes only from the callback.
void QVEncoderSetMeteredBytesPerSecond(QVEncoder* encoder, uint64_t bytesPerSecond);
QVBoundedQueue* QVEncoderGetOutputQueue(QVEncoder* encoder);
// Returns 0.
int Tile64Analyze(void);

}  // extern "C"
