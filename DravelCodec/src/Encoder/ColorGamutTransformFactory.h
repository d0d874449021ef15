#pragma once
// Codec::ColorGamutTransformFactory: makes one Codec::ColorGamutTransform per compressor worker
// for one screen (its ICC profile, empty when none) and one destination gamut. Called only while
// the compressor is being built.

#include <DravelCodec/ColorGamutTransform.h>
#include <DravelCodec/IBufferTileTransformFactory.h>

#include <cstdint>
#include <vector>

namespace Codec {

class ColorGamutTransformFactory : public IBufferTileTransformFactory {
public:
    ColorGamutTransformFactory(std::vector<uint8_t> screenProfile, QVColorGamut gamut);
    // A new transform on every call.
    std::shared_ptr<IBufferTileTransform> createBufferTileTransform() override;

private:
    std::vector<uint8_t> m_screenProfile;
    QVColorGamut m_gamut;
};

}  // namespace Codec
