#include <CorvexKit/QVPeerLogText.h>

std::string QVPeerLogText(std::string_view text) {
    size_t characters = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        // A byte that does not continue a UTF-8 sequence starts a character.
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && characters++ == QVPeerLogTextLimit)
            return std::string(text.substr(0, i));
    }
    return std::string(text);
}

std::string QVPeerLogValue(const Platform::Plist::Value* value) {
    return value ? QVPeerLogText(value->description()) : std::string("(null)");
}
