#pragma once
// 8x8 block transform and quantiser of the tile coder. Coefficient blocks are 64 int16 in natural
// order (index 8 * v + u, DC first); sample blocks are 64 bytes, row-major. Re-entrant.
#include <cstddef>
#include <cstdint>

// The standard JPEG zigzag order: natural index of zigzag positions 0...63.
extern const uint8_t zigzag[64];

// Accurate integer forward DCT (8 times the orthonormal coefficients) of the samples minus 128.
void QVDCT(const uint8_t* samples, int16_t* out);
// The same through the library's portable C routine.
void QVDCTReference(const uint8_t* samples, int16_t* out);
// QVDCT on samples already widened to int16 (0...255), in place; block 16-byte aligned. Runs the
// library's SSE2 or AVX2 transform as the codec's kernel table chose.
void QVDCTInPlace(int16_t* block);

// coefficient = round-half-even(coefficient * forward), saturated to int16 (NaN to -32768).
// Returns 64. The SSE2 form gives the same bits as the scalar reference in any rounding mode.
int QVQuantize(int16_t* coefficients, const float* forward);
int QVQuantizeReference(int16_t* coefficients, const float* forward);
// QVQuantize, returning bit i set when the quantised coefficients[i] is not 0.
uint64_t QVQuantizeNonZero(int16_t* coefficients, const float* forward);

// Dequantises (16-bit products) and inverse-transforms one block into 64 bytes: each result is
// saturated to -128...127 and 128 is added. Every kernel gives the same bits for any input.
void QVIDCT(const int16_t* coefficients, const int16_t* inverse, uint8_t* out);
// The value of every sample QVIDCT gives for a block whose only non-zero coefficient is the DC.
uint8_t QVIDCTFlatValue(int16_t dc, int16_t step);
// QVIDCT's samples into the 8x8 block at out of a plane whose rows are stride bytes apart, for a
// block whose coefficients outside the first row are 0 (its rows are all alike) ...
void QVIDCTFirstRowToPlane(const int16_t* coefficients, const int16_t* inverse, uint8_t* out, size_t stride);
// ... and for one whose coefficients outside the first column are 0 (each row is one value).
void QVIDCTFirstColumnToPlane(const int16_t* coefficients, const int16_t* inverse, uint8_t* out, size_t stride);
// The same transform in plain wide arithmetic, results clamped to 0...255 by comparison. It
// dequantises the DC itself and writes coefficients[0] * inverse[0] + 1024 (kept to 16 bits) back
// into the caller's block. Equal to QVIDCT wherever the products and the column pass's results
// fit in 16 bits; beyond that QVIDCT follows the SIMD routine's 16-bit arithmetic.
void QVIDCTReference(int16_t* coefficients, const int16_t* inverse, uint8_t* out);

// Widens the samples without a level shift. Returns 64.
int QVConvertBlockU8ToCoef(const uint8_t* samples, int16_t* out);
// Zeroes the coefficients at zigzag positions from ... to - 1.
void QVZeroForwardCoefRange(int32_t* coefficients, int32_t from, int32_t to);

// True when the codec's kernel table runs vector kernels (not forced to the portable ones).
bool QVDCTUsesSIMD();

// Debug printers: 8 lines of 8 "%d " values.
void QVPrintMatrixi8(const uint8_t* m);
void QVPrintMatrixi16(const int16_t* m);
void QVPrintMatrixi32(const int32_t* m);
