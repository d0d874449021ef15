#include "QVQTables.h"

#include <algorithm>
#include <cstring>

#include "CodecConfig.h"

namespace {

QVQTableSet gQTables;

bool stepsInRange(const int16_t* table) {
    return std::all_of(table, table + 64, [](int16_t step) { return step >= 1; });
}

}  // namespace

const QVQTableSet& QVQTables() { return gQTables; }

bool QVInitQTables(const Codec::CodecConfig& config, std::string* error) {
    const uint32_t n = uint32_t(std::min<uint64_t>(config.numberOfQTables(), QVQTableSlotCount));
    QVQTableSet tables;
    for (uint32_t i = 0; i < n; ++i) {
        if (!config.getLumaQTable(i, tables.inverseLuma[i]) || !config.getChromaQTable(i, tables.inverseChroma[i]) ||
            !stepsInRange(tables.inverseLuma[i]) || !stepsInRange(tables.inverseChroma[i])) {
            if (error) *error = "quantiser table pair " + std::to_string(i) + " is missing or holds a step outside 1 to 32767";
            return false;
        }
        QVPrepareForwardQTable(tables.inverseLuma[i], tables.forwardLuma[i]);
        QVPrepareForwardQTable(tables.inverseChroma[i], tables.forwardChroma[i]);
    }
    for (uint32_t i = n; i < QVQTableSlotCount; ++i) {
        std::fill_n(tables.inverseLuma[i], 64, QVQTableUnfilledStep);
        std::fill_n(tables.inverseChroma[i], 64, QVQTableUnfilledStep);
        std::fill_n(tables.forwardLuma[i], 64, float(QVQTableUnfilledStep));
        std::fill_n(tables.forwardChroma[i], 64, float(QVQTableUnfilledStep));
    }
    tables.filled = n;
    gQTables = tables;
    return true;
}

int QVPrepareForwardQTable(const int16_t* inverse, float* forward) {
    for (int i = 0; i < 64; ++i) forward[i] = 1.0f / float(int32_t(inverse[i]) * 8);
    return 64;
}

void QVGenerateInverseQTable(int32_t q, int16_t* table) {
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c) table[8 * r + c] = int16_t(int64_t(q) * (r + c + 1) + 1);
}

int QVGenerateForwardQTable(uint32_t q, float* table) {
    for (uint32_t r = 0; r < 8; ++r)
        for (uint32_t c = 0; c < 8; ++c) table[8 * r + c] = 1.0f / float((r + c + 1) * 8 * q + 8);
    return 8;
}

int QVGenerateFlatQTable(uint16_t q, int16_t* table) {
    std::fill_n(table, 64, int16_t(q));
    return 64;
}
