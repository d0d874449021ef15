#pragma once
// The decoder's C interface over an opaque handle: batches of compressed tiles are decoded on a
// pool of workers (one per hardware thread unless asked otherwise) into a BGRA destination
// picture, each tile straight where it lies (a tile across the picture's edge through a tile
// record, clipped), which a callback receives when a batch ends a frame.
//
// The handle belongs to the caller from QVDecoderCreate to QVDecoderFree. Pushes are serialised
// by the decoder's lock; the callback runs on the pushing thread under that lock, so it must not
// push to or free the same decoder (it may change the callback). Tiles come from the peer: each is checked (length, grid
// position, generation) before it is decoded, a tile that fails to decode is not pasted, and
// pasting is clipped to the destination.

#include <DravelCodec/QVCodecTypes.h>

#include <cstdint>

struct QVDecoder;

using QVDecoderFrameDecodedCallback = void (*)(const uint8_t* pixels, uint64_t length, void* context);

extern "C" {

// Source and destination should have the same size (a soft assertion otherwise; pasting clips).
// Null when the destination cannot be allocated.
QVDecoder* QVDecoderCreate(QVDravelFrameFormat srcFormat, QVDravelFrameFormat destFormat);
// The same with threadCount workers (at most 256); 0 gives one per hardware thread.
QVDecoder* QVDecoderCreateWithThreadCount(QVDravelFrameFormat srcFormat, QVDravelFrameFormat destFormat,
                                          uint32_t threadCount);
// Decodes count tiles (tiles[i] of lengths[i] bytes). A tile older than the one held at its
// place, outside the grid or shorter than its header is ignored; an end-of-frame flag on any
// readable tile completes the frame and calls the callback after pasting.
void QVDecoderPushTiles(QVDecoder* decoder, const uint8_t* const* tiles, const uint32_t* lengths, uint32_t count);
void QVDecoderSetFrameDecodedCallback(QVDecoder* decoder, QVDecoderFrameDecodedCallback callback, void* context);
void QVDecoderRemoveFrameDecodedCallback(QVDecoder* decoder);
void QVDecoderFree(QVDecoder* decoder);

}  // extern "C"
