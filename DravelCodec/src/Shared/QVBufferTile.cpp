#include "QVBufferTile.h"

namespace {

void initHeader(QVBufferTile* buffer, uint64_t byteSize, uint64_t side, uint32_t format) {
    buffer->byteSize = byteSize;
    buffer->side = side;
    buffer->format = format;
}

}  // namespace

void QVInitBuffer8x8YCoCg(QVBufferTile* buffer) { initHeader(buffer, 192, 8, QVBufferFormatYCoCg); }
void QVInitBuffer8x8RGBA(QVBufferTile* buffer) { initHeader(buffer, 256, 8, QVBufferFormatBGRA); }
void QVInitBufferTileYCoCg(QVBufferTile* buffer) { initHeader(buffer, 12288, 64, QVBufferFormatYCoCg); }
void QVInitBufferTileRGBA(QVBufferTile* buffer) { initHeader(buffer, 16384, 64, QVBufferFormatBGRA); }

uint8_t* QVBufferRGBAPlane(QVBufferTile* buffer) { return buffer->data; }
uint8_t* QVBufferYPlane(QVBufferTile* buffer) { return buffer->data; }
uint8_t* QVBufferCoPlane(QVBufferTile* buffer) { return buffer->data + buffer->side * buffer->side; }
uint8_t* QVBufferCgPlane(QVBufferTile* buffer) { return buffer->data + 2 * buffer->side * buffer->side; }
uint64_t QVBufferPixelSize(const QVBufferTile* buffer) { return buffer->side; }
