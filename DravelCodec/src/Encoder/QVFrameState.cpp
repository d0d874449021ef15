#include "QVFrameState.h"

#include <DravelCodec/QVCodecAssert.h>

#include <cstdio>
#include <cstdlib>

namespace {

struct QualityStateRow {
    const char* name;
    QVQualityTuple tuple;
};

constexpr QualityStateRow kStates[QVQualityStateCount] = {
    {"High", {6, 1, false}},
    {"1x High", {6, 1, true}},
    {"1x Medium", {4, 1, true}},
    {"1x Low", {3, 1, true}},
    {"2x High", {4, 2, true}},
    {"2x Medium", {3, 2, true}},
    {"2x Low", {2, 2, true}},
    {"2x Heavy Quant", {1, 2, true}},
    {"4x", {4, 4, true}},
};

constexpr QualityStateRow kUnknownState = {"Unknown", {1, 3, true}};

}  // namespace

QVQualityTuple QVQQualityTupleFromQualityState(QVQualityState state) {
    if (state < QVQualityStateCount) return kStates[state].tuple;
    if (state == QVQualityStateCount) QVCodecAssert(false);
    return kUnknownState.tuple;
}

const char* QVQualityStateToString(QVQualityState state) {
    if (state < QVQualityStateCount) return kStates[state].name;
    if (state == QVQualityStateCount) QVCodecAssert(false);
    return kUnknownState.name;
}

QVFrameState* QVFrameState_New(QVFrameNumTiles numTiles) {
    if (numTiles.tilesX > QVMaxTilesPerSide || numTiles.tilesY > QVMaxTilesPerSide) return nullptr;
    auto* grid = static_cast<QVFrameState*>(std::calloc(1, sizeof(QVFrameState)));
    if (!grid) return nullptr;
    const size_t count = size_t{numTiles.tilesX} * numTiles.tilesY;
    grid->entries = static_cast<QVFrameStateEntry*>(std::calloc(count ? count : 1, sizeof(QVFrameStateEntry)));
    if (!grid->entries) {
        std::free(grid);
        return nullptr;
    }
    grid->tilesX = numTiles.tilesX;
    grid->tilesY = numTiles.tilesY;
    return grid;
}

void QVFrameState_Free(QVFrameState* grid) {
    if (!grid) return;
    std::free(grid->entries);
    std::free(grid);
}

QVFrameStateEntry QVFrameState_GetStateAtXY(const QVFrameState* grid, uint32_t x, uint32_t y) {
    if (x >= grid->tilesX || y >= grid->tilesY) return QVFrameStateEntry{0, 0};
    return grid->entries[size_t{y} * grid->tilesX + x];
}

void QVFrameState_SetStateAtXY(QVFrameState* grid, QVFrameStateEntry entry, uint32_t x, uint32_t y) {
    if (x >= grid->tilesX || y >= grid->tilesY) return;
    grid->entries[size_t{y} * grid->tilesX + x] = entry;
}

void QVFrameState_Print(const QVFrameState* grid) {
    std::printf("Tile states:\n");
    for (uint32_t y = 0; y < grid->tilesY; ++y) {
        for (uint32_t x = 0; x < grid->tilesX; ++x)
            std::printf("%d\t", static_cast<int>(grid->entries[size_t{y} * grid->tilesX + x].qualityState));
        std::printf("\n");
    }
}
