#include "QVCompressedTile.h"

#include <cstdlib>

void QVCompressedTileFree(QVCompressedTile* tile) {
    if (!tile) return;
    std::free(tile->data);
    std::free(tile);
}
