#include <Codec/QVCodecTableLease.h>

#include <DravelCodec/CodecConfig.h>
#include <DravelCodec/QVHuffman.h>
#include <DravelCodec/QVQTables.h>

#include <algorithm>
#include <cstdint>

namespace {

std::mutex& tableMutex() {
    static std::mutex mutex;
    return mutex;
}

size_t gLeases = 0;  // guarded by tableMutex()

// Whether the filled slots are exactly the configuration's pairs (the rest follows from them).
bool tablesHold(const Codec::CodecConfig& config) {
    const QVQTableSet& tables = QVQTables();
    const uint64_t n = std::min<uint64_t>(config.numberOfQTables(), QVQTableSlotCount);
    if (n == 0 || tables.filled != n) return false;
    for (uint64_t i = 0; i < n; ++i) {
        int16_t luma[64], chroma[64];
        if (!config.getLumaQTable(i, luma) || !config.getChromaQTable(i, chroma) ||
            !std::equal(luma, luma + 64, tables.inverseLuma[i]) || !std::equal(chroma, chroma + 64, tables.inverseChroma[i]))
            return false;
    }
    return true;
}

}  // namespace

QVCodecTableLease::QVCodecTableLease() {
    std::lock_guard guard(tableMutex());
    if (gLeases++ > 0) return;
    QVHuffInitDecode();
    QVHuffInitEncode();
}

QVCodecTableLease::~QVCodecTableLease() {
    std::lock_guard guard(tableMutex());
    if (--gLeases == 0) QVHuffTerminate();
}

std::unique_lock<std::mutex> QVCodecTableLease::lock() { return std::unique_lock(tableMutex()); }

bool QVCodecTableLease::fillQuantiserTables(const Codec::CodecConfig& config, std::string* error) {
    return tablesHold(config) || QVInitQTables(config, error);
}

size_t QVCodecTableLease::count() {
    std::lock_guard guard(tableMutex());
    return gLeases;
}
