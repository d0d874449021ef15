#pragma once
// The tile decoder with an explicit kernel table, so tests and benchmarks can compare kernel
// levels inside one process. QVDecodeTileI and QVBlockTransformIDCT run these with QVKernels().
#include <DravelCodec/QVTileCoder.h>

#include "QVCodecKernels.h"

QVTileDecodeResult QVDecodeTileIWithKernels(const uint8_t* data, uint64_t length, QVTileI* tile,
                                            const QVCodecKernels& kernels);
QVTileDecodeResult QVDecodeTileIToPictureWithKernels(const uint8_t* data, uint64_t length, uint8_t* pixels,
                                                     uint64_t stride, QVTileBase* tile,
                                                     const QVCodecKernels& kernels);
// QVBlockTransformIDCT on a stream of length bytes followed by zero bytes up to readable.
size_t QVBlockTransformIDCTWithKernels(const uint8_t* stream, uint64_t length, uint64_t readable, int32_t width,
                                       int32_t height, const int16_t* inverse, int16_t* accumulator, uint8_t* out,
                                       uint8_t isLuma, const QVCodecKernels& kernels);
