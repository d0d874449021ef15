#include "QVCompressedTile.h"

#include <cstdlib>

void QVCompressedTileFree(QVCompressedTile* tile) {
    if (!tile) return;
    if (tile->data != QVCompressedTileInlineData(tile)) std::free(tile->data);
    std::free(tile);
}
