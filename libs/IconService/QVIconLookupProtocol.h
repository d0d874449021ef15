#pragma once
// What makes icons for the icon service's server: PNG data of a file's icon drawn at a pixel
// size. Called on the main thread.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class QVIconLookupProtocol {
public:
    virtual ~QVIconLookupProtocol() = default;
    // PNG of the file's icon at width × height pixels (each truncated to an integer); none when
    // there is no icon or it cannot be drawn.
    virtual std::optional<std::vector<uint8_t>> pngIconDataForPathWithPixelSize(const std::string& path, double width,
                                                                                double height) = 0;
};
