#pragma once
// A compressed binary property list of a few hundred bytes whose shared references expand
// exponentially: a dictionary holding every key a video-channel message reads, well formed, and
// "bomb": `levels` arrays, each holding the next one twice, so 2^levels values once expanded.
#include <CorvexFoundation/QVCompress.h>

#include <cstdint>
#include <string>
#include <vector>

namespace qv_test {

inline std::vector<uint8_t> expandingPlistPayload(uint8_t levels) {
    auto ascii = [](const std::string& text) {
        std::vector<uint8_t> object{uint8_t(0x50 | text.size())};
        for (char c : text) object.push_back(uint8_t(c));
        return object;
    };
    std::vector<std::vector<uint8_t>> objects;
    objects.push_back({0xD6, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
    for (const char* key : {"size", "scale", "computeMode", "engineVersion", "colorGamut", "bomb"})
        objects.push_back(ascii(key));
    objects.push_back(ascii("{1280, 800}"));
    objects.push_back({0x23, 0x40, 0, 0, 0, 0, 0, 0, 0});  // 2.0
    objects.push_back({0x10, 1});
    objects.push_back({0x10, 1});
    objects.push_back({0x10, 0});
    for (uint8_t level = 0; level < levels; ++level) objects.push_back({0xA2, uint8_t(13 + level), uint8_t(13 + level)});
    objects.push_back(ascii("x"));
    // One-byte offsets and references, the first object the top.
    std::vector<uint8_t> bytes{'b', 'p', 'l', 'i', 's', 't', '0', '0'};
    std::vector<uint8_t> offsets;
    for (const auto& object : objects) {
        offsets.push_back(uint8_t(bytes.size()));
        bytes.insert(bytes.end(), object.begin(), object.end());
    }
    const size_t table = bytes.size();
    bytes.insert(bytes.end(), offsets.begin(), offsets.end());
    for (uint8_t b : {0, 0, 0, 0, 0, 0, 1, 1}) bytes.push_back(b);
    for (uint64_t field : {uint64_t(objects.size()), uint64_t(0), uint64_t(table)})
        for (int shift = 56; shift >= 0; shift -= 8) bytes.push_back(uint8_t(field >> shift));
    return QVCompress(bytes);
}

}  // namespace qv_test
