#include "QVCodecKernels.h"
#include "QVHuffmanCoder.h"

#include <DravelCodec/QVColorConversion.h>
#include <DravelCodec/QVTileCoder.h>

#include <cstdlib>
#include <strings.h>

#if QV_KERNELS_AVX512
#include <cpuid.h>
#endif

namespace {

constexpr QVCodecKernels kPortable = {
    .level = QVSIMDLevel::None,
    .forwardDCT = QVDCTInPlacePortable,
    .quantizeNonZero = QVQuantizeNonZeroPortable,
    .inverseDCT = QVIDCTPortable,
    .inverseDCTToPlane = QVIDCTToPlanePortable,
    .inverseDCTFirstRowToPlane = QVIDCTFirstRowToPlanePortable,
    .inverseDCTFirstColumnToPlane = QVIDCTFirstColumnToPlanePortable,
    .cutBlockWidened = QVCutBlockWidenedPortable,
    .bgraToYCoCg = QVBgraToYCoCgConversionReference,
    .bgraToYCoCgDownsample = QVBgraToYCoCgConversionDownsampleReference,
    .bgraToYCoCgDownsampleStrided = QVBgraToYCoCgConversionDownsampleStridedReference,
    .ycocgToBgra = QVYCoCgToBgraConversionReference,
    .ycocgToBgraUpsample = QVYCoCgToBgraConversionUpsampleReference,
    .ycocgToBgraRows = QVYCoCgToBgraRowsReference,
    .scaleDownBy2 = QVScaleDownBy2Portable,
    .scaleDownBy4 = QVScaleDownBy4Portable,
    .scaleDownBy8 = QVScaleDownBy8Portable,
    .encodeBlocks = JPEGEncodeBlocks,
    .decodeBlock = JPEGDecodeMCU,
    .decodePlane = JPEGDecodePlane,
};
#if QV_KERNELS_SSE2
constexpr QVCodecKernels kSSE2 = {
    .level = QVSIMDLevel::SSE2,
    .forwardDCT = QVDCTInPlaceSSE2,
    .quantizeNonZero = QVQuantizeNonZeroSSE2,
    .inverseDCT = QVIDCTSSE2,
    .inverseDCTToPlane = QVIDCTToPlaneSSE2,
    .inverseDCTFirstRowToPlane = QVIDCTFirstRowToPlaneSSE2,
    .inverseDCTFirstColumnToPlane = QVIDCTFirstColumnToPlaneSSE2,
    .cutBlockWidened = QVCutBlockWidenedSSE2,
    .bgraToYCoCg = QVBgraToYCoCgConversionSSE2,
    .bgraToYCoCgDownsample = QVBgraToYCoCgConversionDownsampleSSE2,
    .bgraToYCoCgDownsampleStrided = QVBgraToYCoCgConversionDownsampleStridedSSE2,
    .ycocgToBgra = QVYCoCgToBgraConversionSSE2,
    .ycocgToBgraUpsample = QVYCoCgToBgraConversionUpsampleSSE2,
    .ycocgToBgraRows = QVYCoCgToBgraRowsSSE2,
    .scaleDownBy2 = QVScaleDownBy2SSE2,
    .scaleDownBy4 = QVScaleDownBy4SSE2,
    .scaleDownBy8 = QVScaleDownBy8SSE2,
    .encodeBlocks = JPEGEncodeBlocks,
    .decodeBlock = JPEGDecodeMCU,
    .decodePlane = JPEGDecodePlane,
};
#endif
#if QV_KERNELS_AVX2
// The AVX2 level replaces what has an AVX2 form and keeps SSE2 for the rest.
constexpr QVCodecKernels kAVX2 = [] {
    QVCodecKernels k = kSSE2;
    k.level = QVSIMDLevel::AVX2;
    k.forwardDCT = QVDCTInPlaceAVX2;
    k.quantizeNonZero = QVQuantizeNonZeroAVX2;
    k.cutBlockWidened = QVCutBlockWidenedAVX2;
    k.inverseDCT = QVIDCTAVX2;
    k.inverseDCTToPlane = QVIDCTToPlaneAVX2;
    k.bgraToYCoCg = QVBgraToYCoCgConversionAVX2;
    k.bgraToYCoCgDownsample = QVBgraToYCoCgConversionDownsampleAVX2;
    k.bgraToYCoCgDownsampleStrided = QVBgraToYCoCgConversionDownsampleStridedAVX2;
    k.encodeBlocks = JPEGEncodeBlocksBMI2;
    k.decodeBlock = JPEGDecodeMCUBMI2;
    k.decodePlane = JPEGDecodePlaneBMI2;
    k.ycocgToBgra = QVYCoCgToBgraConversionAVX2;
    k.ycocgToBgraUpsample = QVYCoCgToBgraConversionUpsampleAVX2;
    k.ycocgToBgraRows = QVYCoCgToBgraRowsAVX2;
    return k;
}();
#endif
#if QV_KERNELS_AVX512
// The AVX-512 level quantises 16 coefficients and converts 32 pixels to YCoCg and back a step,
// and prepares each block's codes in vector registers; the rest is the AVX2 level's.
constexpr QVCodecKernels kAVX512 = [] {
    QVCodecKernels k = kAVX2;
    k.level = QVSIMDLevel::AVX512;
    k.quantizeNonZero = QVQuantizeNonZeroAVX512;
    k.bgraToYCoCg = QVBgraToYCoCgConversionAVX512;
    k.bgraToYCoCgDownsample = QVBgraToYCoCgConversionDownsampleAVX512;
    k.bgraToYCoCgDownsampleStrided = QVBgraToYCoCgConversionDownsampleStridedAVX512;
    k.encodeBlocks = JPEGEncodeBlocksAVX512;
    k.ycocgToBgraRows = QVYCoCgToBgraRowsAVX512;
    return k;
}();

// The CPU has the instructions and the OS saves the SSE, AVX, opmask and upper ZMM state.
bool avx512Usable() {
    if (!__builtin_cpu_supports("avx512f") || !__builtin_cpu_supports("avx512bw") ||
        !__builtin_cpu_supports("avx512cd") || !__builtin_cpu_supports("avx512vl"))
        return false;
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx) || !(ecx & bit_OSXSAVE)) return false;
    uint32_t xcr0 = 0, xcr0High = 0;
    __asm__ volatile("xgetbv" : "=a"(xcr0), "=d"(xcr0High) : "c"(0));
    constexpr uint32_t kStates = 0x02 | 0x04 | 0x20 | 0x40 | 0x80;  // SSE, YMM, opmask, ZMM_Hi256, Hi16_ZMM
    return (xcr0 & kStates) == kStates;
}
#endif

const QVCodecKernels& chooseOnce() {
    const char* request = std::getenv("QV_SIMD");
    const QVSIMDLevel supported = QVSIMDLevelSupported();
    const QVCodecKernels& kernels = QVCodecKernelsFor(QVSIMDLevelChoose(request, supported));
    if (request && !QVSIMDLevelParse(request))
        QVTileCoderLog("Codec kernels: QV_SIMD=%.16s not understood (none, sse2, avx2 or avx512)", request);
    QVTileCoderLog("Codec kernels: %s (CPU offers %s)", QVSIMDLevelName(kernels.level),
                   QVSIMDLevelName(supported));
    return kernels;
}

}  // namespace

const char* QVSIMDLevelName(QVSIMDLevel level) {
    switch (level) {
    case QVSIMDLevel::None: return "none";
    case QVSIMDLevel::SSE2: return "sse2";
    case QVSIMDLevel::AVX2: return "avx2";
    case QVSIMDLevel::AVX512: return "avx512";
    }
    return "none";
}

std::optional<QVSIMDLevel> QVSIMDLevelParse(const char* text) {
    if (!text) return std::nullopt;
    for (QVSIMDLevel level : {QVSIMDLevel::None, QVSIMDLevel::SSE2, QVSIMDLevel::AVX2, QVSIMDLevel::AVX512})
        if (strcasecmp(text, QVSIMDLevelName(level)) == 0) return level;
    return std::nullopt;
}

QVSIMDLevel QVSIMDLevelSupported() {
#if QV_KERNELS_AVX2
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2")) {
#if QV_KERNELS_AVX512
        static const bool avx512 = avx512Usable();
        if (avx512) return QVSIMDLevel::AVX512;
#endif
        return QVSIMDLevel::AVX2;
    }
#endif
    return QV_KERNELS_SSE2 ? QVSIMDLevel::SSE2 : QVSIMDLevel::None;
}

QVSIMDLevel QVSIMDLevelChoose(const char* request, QVSIMDLevel supported) {
    const std::optional<QVSIMDLevel> asked = QVSIMDLevelParse(request);
    if (!asked) return supported;
    return *asked < supported ? *asked : supported;
}

const QVCodecKernels& QVCodecKernelsFor(QVSIMDLevel level) {
    const QVSIMDLevel supported = QVSIMDLevelSupported();
    if (level > supported) level = supported;
#if QV_KERNELS_AVX512
    if (level == QVSIMDLevel::AVX512) return kAVX512;
#endif
#if QV_KERNELS_AVX2
    if (level == QVSIMDLevel::AVX2) return kAVX2;
#endif
#if QV_KERNELS_SSE2
    if (level >= QVSIMDLevel::SSE2) return kSSE2;
#endif
    return kPortable;
}

const QVCodecKernels& QVKernels() {
    static const QVCodecKernels& kernels = chooseOnce();
    return kernels;
}
