#include "ColorGamutTransformFactory.h"

#include <utility>

namespace Codec {

ColorGamutTransformFactory::ColorGamutTransformFactory(std::vector<uint8_t> screenProfile, QVColorGamut gamut)
    : m_screenProfile(std::move(screenProfile)), m_gamut(gamut) {}

std::shared_ptr<IBufferTileTransform> ColorGamutTransformFactory::createBufferTileTransform() {
    return std::make_shared<ColorGamutTransform>(m_screenProfile, m_gamut);
}

}  // namespace Codec
