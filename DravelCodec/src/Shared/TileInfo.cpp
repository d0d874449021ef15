#include "TileInfo.h"

namespace Codec {

TileInfo::TileInfo() : coord{0, 0}, quality{0, 0, false}, pixelsChanged(0xFFFFFFFFu), generation(0), qualityState(0) {}

TileInfo::TileInfo(int messageID) : TileInfo() {
    coord.x = (uint32_t(messageID) >> 8) & 0xFFu;
    coord.y = uint32_t(messageID) & 0xFFu;
}

uint16_t TileInfo::getMessageID() const {
    return uint16_t(((coord.x << 8) & 0xFFFFu) | (coord.y & 0xFFu));
}

bool TileInfo::operator==(const TileInfo& other) const {
    return coord.x == other.coord.x && coord.y == other.coord.y;
}

std::string TileInfo::description() const {
    std::string text = coord.description();
    text.insert(text.begin(), '<');
    text.push_back('>');
    return text;
}

}  // namespace Codec
