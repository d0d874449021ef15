#include <DravelCodec/QVImageHelpers.h>

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

uint32_t crc32(const uint8_t* p, size_t n) {
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) {
        c ^= p[i];
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return ~c;
}

void putBE32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

// BGRX pixels with a padded stride; the padding and the ignored byte hold junk.
std::vector<uint8_t> bgrx(int w, int h, int stride) {
    std::vector<uint8_t> p(size_t(stride) * size_t(h), 0xA5);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* px = p.data() + size_t(y) * size_t(stride) + size_t(x) * 4;
            px[0] = uint8_t(x * 3);      // B
            px[1] = uint8_t(y * 5);      // G
            px[2] = uint8_t(x + y * 2);  // R
            px[3] = uint8_t(x ^ y);      // ignored
        }
    return p;
}

std::vector<uint8_t> validPng() {
    const std::vector<uint8_t> pixels = bgrx(8, 4, 32);
    return *QVPngDataForBuffer(pixels.data(), 8, 4, 32);
}

// The PNG with its IHDR size replaced (and the chunk's checksum made right again).
std::vector<uint8_t> withPngSize(std::vector<uint8_t> png, uint32_t w, uint32_t h) {
    putBE32(png.data() + 16, w);  // IHDR data starts after signature, length and type
    putBE32(png.data() + 20, h);
    putBE32(png.data() + 29, crc32(png.data() + 12, 17));
    return png;
}

// The JPEG with its frame header's size replaced.
std::vector<uint8_t> withJpegSize(std::vector<uint8_t> jpeg, uint16_t w, uint16_t h) {
    for (size_t i = 2; i + 9 <= jpeg.size(); ++i)
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) {
            jpeg[i + 5] = uint8_t(h >> 8);
            jpeg[i + 6] = uint8_t(h);
            jpeg[i + 7] = uint8_t(w >> 8);
            jpeg[i + 8] = uint8_t(w);
            return jpeg;
        }
    ADD_FAILURE() << "no baseline frame header";
    return jpeg;
}

// Peak resident memory of this process in KiB ("VmHWM").
long peakResidentKiB() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

// Starts a new peak at the current resident size; false where the kernel offers no reset.
bool resetPeakResident() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.flush();
    return bool(clear);
}

bool hasChunk(const std::vector<uint8_t>& png, const char* type) {
    for (size_t i = 8; i + 8 <= png.size();) {
        const uint32_t length = uint32_t(png[i]) << 24 | uint32_t(png[i + 1]) << 16 | uint32_t(png[i + 2]) << 8 | png[i + 3];
        if (std::memcmp(png.data() + i + 4, type, 4) == 0) return true;
        i += 12 + size_t(length);
    }
    return false;
}

TEST(CodecImageHelpers, PngRoundTripReadsBytesPerRow) {
    const int w = 64, h = 32, stride = 64 * 4 + 20;
    const std::vector<uint8_t> pixels = bgrx(w, h, stride);
    const auto png = QVPngDataForBuffer(pixels.data(), w, h, stride);
    ASSERT_TRUE(png);
    EXPECT_TRUE(hasChunk(*png, "sRGB"));
    const auto image = QVImageFromData(*png);
    ASSERT_TRUE(image);
    ASSERT_EQ(image->width, 64u);
    ASSERT_EQ(image->height, 32u);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const uint8_t* src = pixels.data() + size_t(y) * stride + size_t(x) * 4;
            const uint8_t* got = image->pixels.data() + (size_t(y) * w + size_t(x)) * 4;
            ASSERT_EQ(got[0], src[2]) << x << "," << y;  // R
            ASSERT_EQ(got[1], src[1]);
            ASSERT_EQ(got[2], src[0]);
            ASSERT_EQ(got[3], 255);
        }
}

TEST(CodecImageHelpers, JpegIsFullQualityWithoutSubsampling) {
    const int w = 48, h = 16;
    std::vector<uint8_t> rgbx(size_t(w) * h * 4);
    for (size_t i = 0; i < rgbx.size(); i += 4) {
        rgbx[i] = 200;
        rgbx[i + 1] = 30;
        rgbx[i + 2] = 90;
        rgbx[i + 3] = 0;
    }
    const auto jpeg = QVJpegDataForBuffer(rgbx.data(), w, h);
    ASSERT_TRUE(jpeg);
    // Walk the markers: every quantiser step is 1 (quality 100), every component samples 1x1.
    const std::vector<uint8_t>& j = *jpeg;
    ASSERT_GE(j.size(), 4u);
    EXPECT_EQ(j[0], 0xFF);
    EXPECT_EQ(j[1], 0xD8);
    bool sawFrame = false, sawTables = false;
    for (size_t i = 2; i + 4 <= j.size() && j[i] == 0xFF && j[i + 1] != 0xDA;) {
        const size_t length = size_t(j[i + 2]) << 8 | j[i + 3];
        const uint8_t* body = j.data() + i + 4;
        if (j[i + 1] == 0xC0) {
            sawFrame = true;
            EXPECT_EQ(body[1] << 8 | body[2], h);
            EXPECT_EQ(body[3] << 8 | body[4], w);
            ASSERT_EQ(body[5], 3);
            for (int c = 0; c < 3; ++c) EXPECT_EQ(body[6 + c * 3 + 1], 0x11) << c;
        } else if (j[i + 1] == 0xDB) {
            sawTables = true;
            for (size_t t = 0; t + 65 <= length - 2; t += 65)
                for (size_t k = 1; k <= 64; ++k) EXPECT_EQ(body[t + k], 1);
        }
        i += 2 + length;
    }
    EXPECT_TRUE(sawFrame);
    EXPECT_TRUE(sawTables);

    const auto image = QVImageFromData(*jpeg);
    ASSERT_TRUE(image);
    for (size_t i = 0; i < image->pixels.size(); i += 4) {
        ASSERT_NEAR(image->pixels[i], 200, 2);
        ASSERT_NEAR(image->pixels[i + 1], 30, 2);
        ASSERT_NEAR(image->pixels[i + 2], 90, 2);
    }
}

TEST(CodecImageHelpers, EncodersRefuseBadArguments) {
    const std::vector<uint8_t> pixels(64 * 4 * 4);
    struct Case {
        int w, h, stride;
    };
    const Case cases[] = {{0, 4, 256}, {4, 0, 16}, {-1, 4, 16}, {64, 4, 255}, {20000, 1, 80000}};
    for (const Case& c : cases) {
        testing::internal::CaptureStderr();
        EXPECT_FALSE(QVPngDataForBuffer(pixels.data(), c.w, c.h, c.stride)) << c.w << "x" << c.h;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "Failed to compress image\n");
    }
    testing::internal::CaptureStderr();
    EXPECT_FALSE(QVJpegDataForBuffer(pixels.data(), 0, 4));
    EXPECT_FALSE(QVJpegDataForBuffer(nullptr, 4, 4));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Failed to compress image\nFailed to compress image\n");
}

TEST(CodecImageHelpers, MissingFileLogsNullSource) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(QVCGImageFromFile("/nonexistent/folder/picture.png"), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Image source is NULL.\n");
}

TEST(CodecImageHelpers, LoadsFromFile) {
    const std::vector<uint8_t> png = validPng();
    const std::filesystem::path path = std::filesystem::temp_directory_path() /
                                       ("codec_image_" + std::to_string(::getpid()) + ".png");
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));
    const auto image = QVCGImageFromFile(path.string());
    std::filesystem::remove(path);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, 8u);
    EXPECT_EQ(image->height, 4u);
}

TEST(CodecImageHelpers, MalformedInputIsRefusedCleanly) {
    const std::vector<uint8_t> good = validPng();
    auto withIhdrSize = [&](uint32_t w, uint32_t h) { return withPngSize(good, w, h); };
    std::vector<std::pair<const char*, std::vector<uint8_t>>> cases;
    cases.emplace_back("empty", std::vector<uint8_t>{});
    cases.emplace_back("signature only", std::vector<uint8_t>(good.begin(), good.begin() + 8));
    cases.emplace_back("truncated", std::vector<uint8_t>(good.begin(), good.begin() + long(good.size() / 2)));
    cases.emplace_back("huge dimensions", withIhdrSize(100000, 100000));
    cases.emplace_back("too many pixels", withIhdrSize(16384, 16384));
    cases.emplace_back("zero width", withIhdrSize(0, 4));
    {
        std::vector<uint8_t> bad = good;
        bad[30] ^= 0xFF;  // IHDR checksum
        cases.emplace_back("bad checksum", bad);
    }
    {
        std::vector<uint8_t> bad = good;
        for (size_t i = 41; i < bad.size() - 12; ++i) bad[i] = uint8_t(i * 13);  // compressed data
        cases.emplace_back("corrupt data", bad);
    }
    cases.emplace_back("jpeg marker only", std::vector<uint8_t>{0xFF, 0xD8, 0xFF, 0xE0, 0, 16});
    cases.emplace_back("text", std::vector<uint8_t>{'h', 'e', 'l', 'l', 'o'});
    for (const auto& [name, bytes] : cases) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(QVImageFromData(bytes), nullptr) << name;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "Image not created from image source.\n") << name;
    }
}

TEST(CodecImageHelpers, SizeClaimsTheDataCannotHoldAllocateNothing) {
    // An 8x4 picture whose header claims 8192 x 8192 pixels (256 MiB of RGBA): a header alone
    // must not size the pixel buffer.
    const std::vector<uint8_t> pixels = bgrx(8, 4, 32);
    const std::vector<std::pair<const char*, std::vector<uint8_t>>> cases = {
        {"PNG", withPngSize(validPng(), 8192, 8192)},
        {"JPEG", withJpegSize(*QVJpegDataForBuffer(pixels.data(), 8, 4), 8192, 8192)},
    };
    for (const auto& [name, bytes] : cases) {
        ASSERT_LT(bytes.size(), 1000u) << name;
        if (!resetPeakResident()) GTEST_SKIP() << "peak resident size cannot be reset here";
        const long before = peakResidentKiB();
        testing::internal::CaptureStderr();
        EXPECT_EQ(QVImageFromData(bytes), nullptr) << name;
        testing::internal::GetCapturedStderr();
        EXPECT_LT(peakResidentKiB() - before, 16 * 1024) << name << ": KiB of peak memory for a tiny file";
    }
    // Large pictures that compress well still load: the bound follows what the formats can hold.
    const int side = 1024;
    const std::vector<uint8_t> flat(size_t(side) * side * 4, 0x40);
    const std::vector<std::vector<uint8_t>> files = {*QVPngDataForBuffer(flat.data(), side, side, side * 4),
                                                     *QVJpegDataForBuffer(flat.data(), side, side)};
    for (const auto& file : files) {
        auto image = QVImageFromData(file);
        ASSERT_NE(image, nullptr) << file.size() << " bytes";
        EXPECT_EQ(image->width, uint32_t(side));
        EXPECT_EQ(image->height, uint32_t(side));
    }
}

TEST(CodecImageHelpers, BitmapIsDrawnOverBlack) {
    QVImage image;
    image.width = 2;
    image.height = 1;
    image.pixels = {200, 100, 50, 255, 200, 100, 50, 128};
    uint8_t* bitmap = QVBitmapDataForCGImage(image);
    ASSERT_NE(bitmap, nullptr);
    const uint8_t expected[8] = {200, 100, 50, 255, 100, 50, 25, 255};
    EXPECT_EQ(std::memcmp(bitmap, expected, 8), 0);
    std::free(bitmap);
    EXPECT_EQ(QVBitmapDataForCGImage(QVImage{}), nullptr);
}

}  // namespace
