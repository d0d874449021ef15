#include "QVRPCConstants.h"

std::string QVRPCLogText(std::string_view text) {
    size_t characters = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        // A byte that starts a character (not a UTF-8 continuation byte).
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && characters++ == QVRPCLogTextLimit)
            return std::string(text.substr(0, i));
    }
    return std::string(text);
}
