#pragma once
// The codec's one table of hot kernels, chosen once per process from what the CPU offers and
// what QV_SIMD asks for ("none", "sse2", "avx2" or "avx512"; a request above the CPU falls back to the best
// it has). Every path gives the same bits as the scalar reference; the public entry points
// (QVDCTInPlace, QVQuantizeNonZero, QVIDCT, QVCutBlockWidened, the colour conversions both ways,
// the fixed-factor down-scalers) call through the chosen table. Tables are immutable; any thread may use them.
#include <cstddef>
#include <cstdint>
#include <optional>

#if defined(__SSE2__)
#define QV_KERNELS_SSE2 1
#else
#define QV_KERNELS_SSE2 0
#endif
#if QV_KERNELS_SSE2 && defined(__x86_64__) && defined(__GNUC__)
#define QV_KERNELS_AVX2 1
#define QV_KERNELS_AVX512 1
#else
#define QV_KERNELS_AVX2 0
#define QV_KERNELS_AVX512 0
#endif
#if QV_KERNELS_AVX512
// What the AVX-512 level's kernels are compiled for (the level's CPU check asks for each).
#define QV_TARGET_AVX512 __attribute__((target("avx2,avx512f,avx512bw,avx512cd,avx512vl,bmi,bmi2,lzcnt")))
// g++ 12 reports its own _mm512_undefined idiom inside the AVX-512 intrinsics as (maybe)
// uninitialised (GCC bug 105593): code using them sits between these two.
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ < 13
#define QV_AVX512_INTRINSICS_BEGIN                        \
    _Pragma("GCC diagnostic push")                        \
    _Pragma("GCC diagnostic ignored \"-Wuninitialized\"") \
    _Pragma("GCC diagnostic ignored \"-Wmaybe-uninitialized\"")
#define QV_AVX512_INTRINSICS_END _Pragma("GCC diagnostic pop")
#else
#define QV_AVX512_INTRINSICS_BEGIN
#define QV_AVX512_INTRINSICS_END
#endif
#endif

enum class QVSIMDLevel : uint8_t { None, SSE2, AVX2, AVX512 };

struct QVBitWriter;
struct QVBitReader;
struct QVPlaneOutput;

struct QVCodecKernels {
    QVSIMDLevel level;
    // QVDCT on widened samples, in place (block 16-byte aligned).
    void (*forwardDCT)(int16_t* block);
    uint64_t (*quantizeNonZero)(int16_t* coefficients, const float* forward);
    void (*inverseDCT)(const int16_t* coefficients, const int16_t* inverse, uint8_t* out);
    // The same samples into the 8x8 block at out of a plane whose rows are stride bytes apart.
    void (*inverseDCTToPlane)(const int16_t* coefficients, const int16_t* inverse, uint8_t* out, size_t stride);
    // The same for blocks with coefficients in the first row alone, and in the first column alone.
    void (*inverseDCTFirstRowToPlane)(const int16_t* coefficients, const int16_t* inverse, uint8_t* out,
                                      size_t stride);
    void (*inverseDCTFirstColumnToPlane)(const int16_t* coefficients, const int16_t* inverse, uint8_t* out,
                                         size_t stride);
    bool (*cutBlockWidened)(int32_t bx, int32_t by, size_t stride, const uint8_t* src, int16_t* dst);
    void (*bgraToYCoCg)(const uint8_t* bgra, uint8_t* Y, uint8_t* Co, uint8_t* Cg, uint64_t count);
    void (*bgraToYCoCgDownsample)(const uint8_t* bgra, uint8_t* Y, uint8_t* Co, uint8_t* Cg, uint64_t count,
                                  uint64_t side);
    void (*bgraToYCoCgDownsampleStrided)(const uint8_t* bgra, uint64_t stride, uint8_t* Y, uint8_t* Co, uint8_t* Cg,
                                         uint64_t side);
    void (*ycocgToBgra)(const uint8_t* Y, const uint8_t* Co, const uint8_t* Cg, uint8_t* bgra, uint64_t count);
    uint64_t (*ycocgToBgraUpsample)(const uint8_t* Y, const uint8_t* Co, const uint8_t* Cg, uint8_t* bgra,
                                    uint64_t count, uint64_t side);
    // A side x side picture into rows stride bytes apart, the chroma planes halved or not: the rows
    // of ycocgToBgra or ycocgToBgraUpsample.
    void (*ycocgToBgraRows)(const uint8_t* Y, const uint8_t* Co, const uint8_t* Cg, uint8_t* bgra, uint64_t stride,
                            uint64_t side, bool halved);
    // Truncated means over f x f squares of a 64x64 BGRA tile (scaleDownBlocksBy2, 4 and 8).
    void (*scaleDownBy2)(const uint8_t* src, uint8_t* dst);
    void (*scaleDownBy4)(const uint8_t* src, uint8_t* dst);
    void (*scaleDownBy8)(const uint8_t* src, uint8_t* dst);
    // JPEGEncodeBlocks.
    int32_t (*encodeBlocks)(int32_t tableSet, const int16_t* blocks, const uint64_t* nonZero, size_t count,
                            QVBitWriter* writer, int32_t previousDC);
    // JPEGDecodeMCU.
    uint32_t (*decodeBlock)(QVBitReader* reader, int16_t* coefficients, int32_t* dcPredictor, int32_t tableSet,
                            uint32_t* spread);
    // JPEGDecodePlane.
    void (*decodePlane)(QVBitReader* reader, int32_t tableSet, const QVPlaneOutput& plane);
};

const char* QVSIMDLevelName(QVSIMDLevel level);
// "none", "sse2", "avx2" or "avx512" (any case); nothing for anything else.
std::optional<QVSIMDLevel> QVSIMDLevelParse(const char* text);
// The best level this build and CPU run; AVX2 also needs BMI1 and BMI2 (every AVX2 processor
// has them, but a virtual machine may hide them); AVX512 needs AVX-512 F, BW, CD and VL with
// the opmask and ZMM state enabled by the OS.
QVSIMDLevel QVSIMDLevelSupported();
// The level a QV_SIMD value selects: the request capped at what is supported; the best supported
// level when the request is null or not understood.
QVSIMDLevel QVSIMDLevelChoose(const char* request, QVSIMDLevel supported);
// The table of a level (capped at what is supported), for tests and benchmarks that compare paths.
const QVCodecKernels& QVCodecKernelsFor(QVSIMDLevel level);
// The process's table: chosen at the first call from QV_SIMD, and logged once.
const QVCodecKernels& QVKernels();

// The kernels behind the tables. The portable ones exist in every build.
void QVDCTInPlacePortable(int16_t* block);
uint64_t QVQuantizeNonZeroPortable(int16_t* coefficients, const float* forward);
// The accurate integer inverse transform with the SIMD routine's arithmetic: 16-bit products
// and sums where it has them, saturation where it packs. Any input gives the SIMD bits.
void QVIDCTPortable(const int16_t* coefficients, const int16_t* inverse, uint8_t* out);
void QVIDCTToPlanePortable(const int16_t* coefficients, const int16_t* inverse, uint8_t* out, size_t stride);
void QVIDCTFirstRowToPlanePortable(const int16_t* coefficients, const int16_t* inverse, uint8_t* out, size_t stride);
void QVIDCTFirstColumnToPlanePortable(const int16_t* coefficients, const int16_t* inverse, uint8_t* out,
                                      size_t stride);
bool QVCutBlockWidenedPortable(int32_t bx, int32_t by, size_t stride, const uint8_t* src, int16_t* dst);
void QVYCoCgToBgraRowsReference(const uint8_t* Y, const uint8_t* Co, const uint8_t* Cg, uint8_t* bgra,
                                uint64_t stride, uint64_t side, bool halved);
void QVScaleDownBy2Portable(const uint8_t* src, uint8_t* dst);
void QVScaleDownBy4Portable(const uint8_t* src, uint8_t* dst);
void QVScaleDownBy8Portable(const uint8_t* src, uint8_t* dst);
#if QV_KERNELS_SSE2
void QVDCTInPlaceSSE2(int16_t* block);
uint64_t QVQuantizeNonZeroSSE2(int16_t* coefficients, const float* forward);
void QVIDCTSSE2(const int16_t* coefficients, const int16_t* inverse, uint8_t* out);
void QVIDCTToPlaneSSE2(const int16_t* coefficients, const int16_t* inverse, uint8_t* out, size_t stride);
void QVIDCTFirstRowToPlaneSSE2(const int16_t* coefficients, const int16_t* inverse, uint8_t* out, size_t stride);
void QVIDCTFirstColumnToPlaneSSE2(const int16_t* coefficients, const int16_t* inverse, uint8_t* out, size_t stride);
bool QVCutBlockWidenedSSE2(int32_t bx, int32_t by, size_t stride, const uint8_t* src, int16_t* dst);
void QVBgraToYCoCgConversionSSE2(const uint8_t* bgra, uint8_t* Y, uint8_t* Co, uint8_t* Cg, uint64_t count);
void QVBgraToYCoCgConversionDownsampleSSE2(const uint8_t* bgra, uint8_t* Y, uint8_t* Co, uint8_t* Cg,
                                           uint64_t count, uint64_t side);
void QVBgraToYCoCgConversionDownsampleStridedSSE2(const uint8_t* bgra, uint64_t stride, uint8_t* Y, uint8_t* Co,
                                                  uint8_t* Cg, uint64_t side);
void QVYCoCgToBgraConversionSSE2(const uint8_t* Y, const uint8_t* Co, const uint8_t* Cg, uint8_t* bgra,
                                 uint64_t count);
uint64_t QVYCoCgToBgraConversionUpsampleSSE2(const uint8_t* Y, const uint8_t* Co, const uint8_t* Cg, uint8_t* bgra,
                                             uint64_t count, uint64_t side);
void QVYCoCgToBgraRowsSSE2(const uint8_t* Y, const uint8_t* Co, const uint8_t* Cg, uint8_t* bgra, uint64_t stride,
                           uint64_t side, bool halved);
void QVScaleDownBy2SSE2(const uint8_t* src, uint8_t* dst);
void QVScaleDownBy4SSE2(const uint8_t* src, uint8_t* dst);
void QVScaleDownBy8SSE2(const uint8_t* src, uint8_t* dst);
#endif
#if QV_KERNELS_AVX2
void QVDCTInPlaceAVX2(int16_t* block);
uint64_t QVQuantizeNonZeroAVX2(int16_t* coefficients, const float* forward);
void QVIDCTAVX2(const int16_t* coefficients, const int16_t* inverse, uint8_t* out);
void QVIDCTToPlaneAVX2(const int16_t* coefficients, const int16_t* inverse, uint8_t* out, size_t stride);
bool QVCutBlockWidenedAVX2(int32_t bx, int32_t by, size_t stride, const uint8_t* src, int16_t* dst);
void QVBgraToYCoCgConversionAVX2(const uint8_t* bgra, uint8_t* Y, uint8_t* Co, uint8_t* Cg, uint64_t count);
void QVBgraToYCoCgConversionDownsampleAVX2(const uint8_t* bgra, uint8_t* Y, uint8_t* Co, uint8_t* Cg,
                                           uint64_t count, uint64_t side);
void QVBgraToYCoCgConversionDownsampleStridedAVX2(const uint8_t* bgra, uint64_t stride, uint8_t* Y, uint8_t* Co,
                                                  uint8_t* Cg, uint64_t side);
void QVYCoCgToBgraConversionAVX2(const uint8_t* Y, const uint8_t* Co, const uint8_t* Cg, uint8_t* bgra,
                                 uint64_t count);
uint64_t QVYCoCgToBgraConversionUpsampleAVX2(const uint8_t* Y, const uint8_t* Co, const uint8_t* Cg, uint8_t* bgra,
                                             uint64_t count, uint64_t side);
void QVYCoCgToBgraRowsAVX2(const uint8_t* Y, const uint8_t* Co, const uint8_t* Cg, uint8_t* bgra, uint64_t stride,
                           uint64_t side, bool halved);
int32_t JPEGEncodeBlocksBMI2(int32_t tableSet, const int16_t* blocks, const uint64_t* nonZero, size_t count,
                             QVBitWriter* writer, int32_t previousDC);
uint32_t JPEGDecodeMCUBMI2(QVBitReader* reader, int16_t* coefficients, int32_t* dcPredictor, int32_t tableSet,
                           uint32_t* spread);
void JPEGDecodePlaneBMI2(QVBitReader* reader, int32_t tableSet, const QVPlaneOutput& plane);
#endif
#if QV_KERNELS_AVX512
uint64_t QVQuantizeNonZeroAVX512(int16_t* coefficients, const float* forward);
void QVBgraToYCoCgConversionAVX512(const uint8_t* bgra, uint8_t* Y, uint8_t* Co, uint8_t* Cg, uint64_t count);
void QVBgraToYCoCgConversionDownsampleAVX512(const uint8_t* bgra, uint8_t* Y, uint8_t* Co, uint8_t* Cg,
                                             uint64_t count, uint64_t side);
void QVBgraToYCoCgConversionDownsampleStridedAVX512(const uint8_t* bgra, uint64_t stride, uint8_t* Y, uint8_t* Co,
                                                    uint8_t* Cg, uint64_t side);
void QVYCoCgToBgraRowsAVX512(const uint8_t* Y, const uint8_t* Co, const uint8_t* Cg, uint8_t* bgra, uint64_t stride,
                             uint64_t side, bool halved);
int32_t JPEGEncodeBlocksAVX512(int32_t tableSet, const int16_t* blocks, const uint64_t* nonZero, size_t count,
                               QVBitWriter* writer, int32_t previousDC);
#endif
