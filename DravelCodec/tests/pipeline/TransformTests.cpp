// Colour gamut transform of full-quality tiles.
#include <DravelCodec/ColorGamutTransform.h>
#include <DravelCodec/ColorGamutTransformFactory.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace {

using Codec::ColorGamutTransform;

struct Bgra {
    int b, g, r, a;
};

// A tile filled with one colour, except pixel i's alpha is i % 251 so alpha changes show.
QVBufferTile tileOf(Bgra c) {
    QVBufferTile tile;
    QVInitBufferTileRGBA(&tile);
    for (int i = 0; i < 64 * 64; ++i) {
        uint8_t* p = tile.data + i * 4;
        p[0] = uint8_t(c.b);
        p[1] = uint8_t(c.g);
        p[2] = uint8_t(c.r);
        p[3] = uint8_t(i % 251);
    }
    return tile;
}

void expectEveryPixel(const QVBufferTile& tile, Bgra expected, int tolerance, const char* what) {
    for (int i = 0; i < 64 * 64; ++i) {
        const uint8_t* p = tile.data + i * 4;
        ASSERT_LE(std::abs(p[0] - expected.b), tolerance) << what << " blue at " << i << ": " << int(p[0]);
        ASSERT_LE(std::abs(p[1] - expected.g), tolerance) << what << " green at " << i << ": " << int(p[1]);
        ASSERT_LE(std::abs(p[2] - expected.r), tolerance) << what << " red at " << i << ": " << int(p[2]);
        ASSERT_EQ(p[3], i % 251) << what << ": the fourth byte is left alone";
    }
}

TEST(ColorGamutTransformTest, ConvertsFromTheScreenProfileIntoTheTabletGamut) {
    const auto srgb = ColorGamutTransform::sRGBProfileData();
    const auto p3 = ColorGamutTransform::displayP3ProfileData();
    ASSERT_FALSE(srgb.empty());
    ASSERT_FALSE(p3.empty());
    const struct {
        const char* what;
        const std::vector<uint8_t>* source;
        QVColorGamut gamut;
        Bgra in, out;
        int tolerance;
    } cases[] = {
        // sRGB red inside the wider P3 gamut: about (234, 51, 35).
        {"sRGB red to P3", &srgb, QVColorGamutDisplayP3, {0, 0, 255, 0}, {35, 51, 234, 0}, 3},
        {"sRGB white to P3", &srgb, QVColorGamutDisplayP3, {255, 255, 255, 0}, {255, 255, 255, 0}, 1},
        {"sRGB green to P3", &srgb, QVColorGamutDisplayP3, {0, 255, 0, 0}, {76, 251, 117, 0}, 3},
        {"sRGB to sRGB", &srgb, QVColorGamutSRGB, {30, 140, 200, 0}, {30, 140, 200, 0}, 1},
        {"any other gamut is sRGB", &srgb, 2, {30, 140, 200, 0}, {30, 140, 200, 0}, 1},
        // P3 red lies outside sRGB and is clipped to its red.
        {"P3 red to sRGB", &p3, QVColorGamutSRGB, {0, 0, 255, 0}, {0, 0, 255, 0}, 4},
        {"P3 to P3", &p3, QVColorGamutDisplayP3, {10, 200, 90, 0}, {10, 200, 90, 0}, 1},
    };
    for (const auto& c : cases) {
        ColorGamutTransform transform(*c.source, c.gamut);
        ASSERT_TRUE(transform.hasConverter()) << c.what;
        EXPECT_EQ(transform.usesDisplayP3(), c.gamut == QVColorGamutDisplayP3);
        QVBufferTile tile = tileOf(c.in);
        transform.transformBufferTile(&tile);
        expectEveryPixel(tile, c.out, c.tolerance, c.what);
    }
}

TEST(ColorGamutTransformTest, WithoutAUsableScreenProfileTilesPassUnchanged) {
    const std::vector<uint8_t> garbage(200, 0x5A);
    auto truncated = ColorGamutTransform::sRGBProfileData();
    truncated.resize(truncated.size() / 3);
    const std::vector<uint8_t>* profiles[] = {nullptr, &garbage, &truncated};
    for (const auto* profile : profiles) {
        ColorGamutTransform transform(profile ? *profile : std::vector<uint8_t>{}, QVColorGamutDisplayP3);
        EXPECT_FALSE(transform.hasConverter());
        QVBufferTile tile = tileOf({0, 0, 255, 0});
        transform.transformBufferTile(&tile);
        expectEveryPixel(tile, {0, 0, 255, 0}, 0, "pass-through");
    }
}

TEST(ColorGamutTransformTest, FactoryMakesADistinctTransformEachCall) {
    Codec::ColorGamutTransformFactory factory(ColorGamutTransform::sRGBProfileData(), QVColorGamutDisplayP3);
    auto a = factory.createBufferTileTransform(), b = factory.createBufferTileTransform();
    ASSERT_TRUE(a && b);
    EXPECT_NE(a, b);
    auto* gamut = dynamic_cast<ColorGamutTransform*>(a.get());
    ASSERT_TRUE(gamut);
    EXPECT_TRUE(gamut->hasConverter());
    EXPECT_EQ(gamut->gamut(), QVColorGamutDisplayP3);
}

}  // namespace
