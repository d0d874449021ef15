#include "QVFrameDiff.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool gridFits(uint32_t tilesX, uint32_t tilesY) {
    return tilesX <= QVMaxTilesPerSide && tilesY <= QVMaxTilesPerSide;
}

size_t tileCount(const QVFrameDiff* diff) {
    return size_t{diff->tilesX} * diff->tilesY;
}

bool inGrid(const QVFrameDiff* diff, uint32_t x, uint32_t y) {
    return x < diff->tilesX && y < diff->tilesY;
}

// Allocates the record and zeroed priorities; pixelsChanged is left to the caller.
QVFrameDiff* allocateDiff(uint32_t tilesX, uint32_t tilesY) {
    if (!gridFits(tilesX, tilesY)) return nullptr;
    auto* diff = static_cast<QVFrameDiff*>(std::calloc(1, sizeof(QVFrameDiff)));
    if (!diff) return nullptr;
    const size_t count = std::max<size_t>(size_t{tilesX} * tilesY, 1);
    diff->priorities = static_cast<uint32_t*>(std::calloc(count, sizeof(uint32_t)));
    if (!diff->priorities) {
        std::free(diff);
        return nullptr;
    }
    diff->tilesX = tilesX;
    diff->tilesY = tilesY;
    return diff;
}

QVFrameDiff* newOwning(uint32_t tilesX, uint32_t tilesY) {
    QVFrameDiff* diff = allocateDiff(tilesX, tilesY);
    if (!diff) return nullptr;
    const size_t count = std::max<size_t>(tileCount(diff), 1);
    diff->pixelsChanged = static_cast<uint32_t*>(std::calloc(count, sizeof(uint32_t)));
    if (!diff->pixelsChanged) {
        std::free(diff->priorities);
        std::free(diff);
        return nullptr;
    }
    diff->ownsPixels = true;
    return diff;
}

void countDirty(QVFrameDiff* diff) {
    const size_t n = tileCount(diff);
    diff->dirtyCount = uint32_t(std::count_if(diff->pixelsChanged, diff->pixelsChanged + n,
                                              [](uint32_t v) { return v != 0; }));
}

void printGrid(const uint32_t* values, uint32_t tilesX, uint32_t tilesY) {
    for (uint32_t y = 0; y < tilesY; ++y) {
        for (uint32_t x = 0; x < tilesX; ++x) std::printf("%d\t", int(values[size_t{y} * tilesX + x]));
        std::printf("\n");
    }
}

}  // namespace

QVFrameDiff* QVFrameDiff_New(const uint32_t* pixelsChanged, uint32_t tilesX, uint32_t tilesY) {
    QVFrameDiff* diff = newOwning(tilesX, tilesY);
    if (!diff) return nullptr;
    if (tileCount(diff)) std::memcpy(diff->pixelsChanged, pixelsChanged, tileCount(diff) * sizeof(uint32_t));
    countDirty(diff);
    return diff;
}

QVFrameDiff* QVFrameDiff_NewNoCopy(uint32_t* pixelsChanged, uint32_t tilesX, uint32_t tilesY) {
    QVFrameDiff* diff = allocateDiff(tilesX, tilesY);
    if (!diff) return nullptr;
    diff->pixelsChanged = pixelsChanged;
    diff->ownsPixels = false;
    countDirty(diff);
    return diff;
}

QVFrameDiff* QVFrameDiff_NewWithValue(uint32_t value, uint32_t tilesX, uint32_t tilesY) {
    QVFrameDiff* diff = newOwning(tilesX, tilesY);
    if (!diff) return nullptr;
    std::fill_n(diff->pixelsChanged, tileCount(diff), value);
    countDirty(diff);
    return diff;
}

QVFrameDiff* QVFrameDiff_Copy(const QVFrameDiff* diff) {
    return diff ? QVFrameDiff_New(diff->pixelsChanged, diff->tilesX, diff->tilesY) : nullptr;
}

void QVFrameDiff_Free(QVFrameDiff* diff) {
    if (!diff) return;
    if (diff->ownsPixels) std::free(diff->pixelsChanged);
    std::free(diff->priorities);
    std::free(diff);
}

uint32_t QVFrameDiff_NumberDirtyBlocks(const QVFrameDiff* diff) {
    return diff->dirtyCount;
}

uint32_t QVFrameDiff_GetPixelsChangedAtXY(const QVFrameDiff* diff, uint32_t x, uint32_t y) {
    return inGrid(diff, x, y) ? diff->pixelsChanged[size_t{y} * diff->tilesX + x] : 0;
}

void QVFrameDiff_SetPixelsChangedAtXY(QVFrameDiff* diff, uint32_t x, uint32_t y, uint32_t value) {
    if (!inGrid(diff, x, y)) return;
    uint32_t& entry = diff->pixelsChanged[size_t{y} * diff->tilesX + x];
    if (entry == 0 && value != 0) ++diff->dirtyCount;
    if (entry != 0 && value == 0) --diff->dirtyCount;
    entry = value;
}

uint32_t QVFrameDiff_GetPriorityAtXY(const QVFrameDiff* diff, uint32_t x, uint32_t y) {
    return inGrid(diff, x, y) ? diff->priorities[size_t{y} * diff->tilesX + x] : 0;
}

void QVFrameDiff_SetPriorityAtXY(QVFrameDiff* diff, uint32_t x, uint32_t y, uint32_t priority) {
    if (inGrid(diff, x, y)) diff->priorities[size_t{y} * diff->tilesX + x] = priority;
}

void QVFrameDiff_CalculatePrioritiesCircleLoad(QVFrameDiff* diff, uint32_t cursorX, uint32_t cursorY) {
    const size_t count = tileCount(diff);
    if (count == 0) return;
    // A cursor past the grid could give a distance beyond the iterator's counters.
    const double highest = double(count - 1);
    for (uint32_t y = 0; y < diff->tilesY; ++y) {
        for (uint32_t x = 0; x < diff->tilesX; ++x) {
            const double dx = double(int64_t(x) - int64_t(cursorX));
            const double dy = double(int64_t(y) - int64_t(cursorY));
            const double distance = std::min(std::sqrt(dx * dx + dy * dy), highest);
            diff->priorities[size_t{y} * diff->tilesX + x] = uint32_t(distance);
        }
    }
}

void QVFrameDiff_CalculatePrioritiesRasterLoad(QVFrameDiff* diff) {
    const size_t count = tileCount(diff);
    for (size_t i = 0; i < count; ++i) diff->priorities[i] = uint32_t(i);
}

void QVFrameDiff_Print(const QVFrameDiff* diff) {
    std::printf("Pixels changed:\n");
    printGrid(diff->pixelsChanged, diff->tilesX, diff->tilesY);
    std::printf("Priorities:\n");
    printGrid(diff->priorities, diff->tilesX, diff->tilesY);
    std::printf("\n");
}

QVFrameDiffIter* QVFrameDiffIter_New(const QVFrameDiff* diff) {
    if (!diff) return nullptr;
    auto* iter = static_cast<QVFrameDiffIter*>(std::calloc(1, sizeof(QVFrameDiffIter)));
    if (!iter) return nullptr;
    const size_t count = tileCount(diff);
    const size_t slots = std::max<size_t>(count, 1);
    iter->diff = diff;
    iter->order = static_cast<QVFrameDiffIterPair*>(std::calloc(slots, sizeof(QVFrameDiffIterPair)));
    iter->lookup = static_cast<uint32_t*>(std::calloc(slots, sizeof(uint32_t)));
    if (!iter->order || !iter->lookup) {
        QVFrameDiffIter_Free(iter);
        return nullptr;
    }
    if (count == 0) return iter;

    // Stable counting sort over the priorities; a priority past the counters is taken as the last.
    const uint32_t highest = uint32_t(count - 1);
    auto bucket = [&](size_t i) { return std::min(diff->priorities[i], highest); };
    for (size_t i = 0; i < count; ++i) ++iter->lookup[bucket(i)];
    uint32_t start = 0;
    for (size_t p = 0; p < count; ++p) {
        const uint32_t c = iter->lookup[p];
        iter->lookup[p] = start;
        start += c;
    }
    for (uint32_t y = 0; y < diff->tilesY; ++y) {
        for (uint32_t x = 0; x < diff->tilesX; ++x) {
            const size_t i = size_t{y} * diff->tilesX + x;
            iter->order[iter->lookup[bucket(i)]++] = QVFrameDiffIterPair{x, y};
        }
    }
    return iter;
}

bool QVFrameDiffIter_Next(QVFrameDiffIter* iter, uint32_t* x, uint32_t* y) {
    if (iter->position >= tileCount(iter->diff)) return false;
    const QVFrameDiffIterPair pair = iter->order[iter->position++];
    *x = pair.x;
    *y = pair.y;
    return true;
}

void QVFrameDiffIter_Free(QVFrameDiffIter* iter) {
    if (!iter) return;
    std::free(iter->order);
    std::free(iter->lookup);
    std::free(iter);
}

const QVFrameDiff* QVFrameDiffIter_diff(const QVFrameDiffIter*) {
    return nullptr;
}
