#include "ColorGamutTransform.h"

#include <lcms2.h>

namespace Codec {

namespace {

constexpr cmsUInt32Number kPixelsPerTile = 64 * 64;

cmsHPROFILE createDisplayP3Profile() {
    const cmsCIExyY white = {0.3127, 0.3290, 1.0};  // D65
    const cmsCIExyYTRIPLE primaries = {{0.680, 0.320, 1.0}, {0.265, 0.690, 1.0}, {0.150, 0.060, 1.0}};
    // The sRGB transfer curve: type 4, (a x + b)^g above d, c x below.
    const cmsFloat64Number srgbCurve[5] = {2.4, 1.0 / 1.055, 0.055 / 1.055, 1.0 / 12.92, 0.04045};
    cmsToneCurve* curve = cmsBuildParametricToneCurve(nullptr, 4, srgbCurve);
    if (!curve) return nullptr;
    cmsToneCurve* curves[3] = {curve, curve, curve};
    cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
    cmsFreeToneCurve(curve);
    if (profile) cmsSetProfileVersion(profile, 4.3);
    return profile;
}

cmsHPROFILE createDestination(QVColorGamut gamut) {
    return gamut == QVColorGamutDisplayP3 ? createDisplayP3Profile() : cmsCreate_sRGBProfile();
}

std::vector<uint8_t> profileData(cmsHPROFILE profile) {
    std::vector<uint8_t> data;
    cmsUInt32Number size = 0;
    if (profile && cmsSaveProfileToMem(profile, nullptr, &size) && size > 0) {
        data.resize(size);
        if (!cmsSaveProfileToMem(profile, data.data(), &size)) data.clear();
    }
    if (profile) cmsCloseProfile(profile);
    return data;
}

}  // namespace

ColorGamutTransform::ColorGamutTransform(const std::vector<uint8_t>& screenProfile, QVColorGamut gamut)
    : m_gamut(gamut) {
    setupTransform(screenProfile);
}

ColorGamutTransform::~ColorGamutTransform() {
    if (m_converter) cmsDeleteTransform(static_cast<cmsHTRANSFORM>(m_converter));
}

void ColorGamutTransform::setupTransform(const std::vector<uint8_t>& screenProfile) {
    if (screenProfile.empty()) return;
    cmsHPROFILE source = cmsOpenProfileFromMem(screenProfile.data(), cmsUInt32Number(screenProfile.size()));
    if (!source) return;
    // Only an RGB display profile can describe the captured pixels.
    if (cmsGetColorSpace(source) != cmsSigRgbData) {
        cmsCloseProfile(source);
        return;
    }
    cmsHPROFILE destination = createDestination(m_gamut);
    if (destination) {
        // BGRA in and out in place; without cmsFLAGS_COPY_ALPHA the fourth byte is not written.
        m_converter = cmsCreateTransform(source, TYPE_BGRA_8, destination, TYPE_BGRA_8,
                                         cmsGetHeaderRenderingIntent(source), 0);
        cmsCloseProfile(destination);
    }
    cmsCloseProfile(source);
}

void ColorGamutTransform::transformBufferTile(QVBufferTile* tile) {
    if (!m_converter || !tile) return;
    uint8_t* pixels = QVBufferRGBAPlane(tile);
    cmsDoTransform(static_cast<cmsHTRANSFORM>(m_converter), pixels, pixels, kPixelsPerTile);
}

std::vector<uint8_t> ColorGamutTransform::displayP3ProfileData() {
    return profileData(createDisplayP3Profile());
}

std::vector<uint8_t> ColorGamutTransform::sRGBProfileData() {
    return profileData(cmsCreate_sRGBProfile());
}

}  // namespace Codec
