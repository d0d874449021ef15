#pragma once
// The lengths of one tile coded at every quality state, for the estimator's learning.

#include <DravelCodec/QVCodecTypes.h>
#include <DravelCodec/QVFrameState.h>
#include <DravelCodec/QVTileCoder.h>

#include <cstdint>

// The length QVEncodeTileI gives the tile's buffer at state, 0 where it could not code it.
uint64_t QVEncodedLengthAtState(QVTileI* tile, QVQualityState state);
// lengths[s] (QVQualityStateCount of them): the length QVEncodeTileI gives the tile's buffer at
// state s, 0 where it could not code it and for skipped. States of one scale and chroma share the
// scaling, colour conversion and block transforms, and differ only from quantisation on.
void QVEncodedLengthsAtStates(QVTileI* tile, uint64_t* lengths, QVQualityState skipped = QVQualityStateCount);
