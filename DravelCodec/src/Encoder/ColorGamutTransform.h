#pragma once
// Codec::ColorGamutTransform: converts tiles from the captured screen's colour space into the
// tablet's: Display P3 for gamut 1, sRGB otherwise. Pixels are BGRX; the fourth byte is left as
// it is.
//
// The source is the screen's ICC profile. Without one, or when the profile cannot be read or no
// transform joins it to the destination, the transform has no converter and leaves tiles
// unchanged. Set up once (LittleCMS 2), never per tile. One transform per worker: no lock, used
// by one thread at a time.

#include <DravelCodec/IBufferTileTransform.h>

#include <cstdint>
#include <vector>

// The destination gamut as the tablet reports it.
using QVColorGamut = uint32_t;
inline constexpr QVColorGamut QVColorGamutSRGB = 0;
inline constexpr QVColorGamut QVColorGamutDisplayP3 = 1;

namespace Codec {

class ColorGamutTransform : public IBufferTileTransform {
public:
    // screenProfile: the captured screen's ICC profile, empty when the platform has none.
    ColorGamutTransform(const std::vector<uint8_t>& screenProfile, QVColorGamut gamut);
    ~ColorGamutTransform() override;
    ColorGamutTransform(const ColorGamutTransform&) = delete;
    ColorGamutTransform& operator=(const ColorGamutTransform&) = delete;

    void transformBufferTile(QVBufferTile* tile) override;

    bool hasConverter() const { return m_converter != nullptr; }
    QVColorGamut gamut() const { return m_gamut; }
    // Whether the destination is Display P3 (gamut 1) rather than sRGB.
    bool usesDisplayP3() const { return m_gamut == QVColorGamutDisplayP3; }

    // ICC profiles of the two destinations: Display P3 from its primaries with a D65 white point
    // and the sRGB curve, and sRGB.
    static std::vector<uint8_t> displayP3ProfileData();
    static std::vector<uint8_t> sRGBProfileData();

private:
    void setupTransform(const std::vector<uint8_t>& screenProfile);

    QVColorGamut m_gamut;
    void* m_converter = nullptr;  // cmsHTRANSFORM
};

}  // namespace Codec
