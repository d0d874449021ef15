#pragma once
// A picture for end-to-end tests of the screen stream: a smooth, detailed pattern shown on the X
// server in a window of the test's own, the root's pixels written as a reference picture, and the
// test tablet's PSNR of its decoded picture against it. Header-only; include after GoogleTest
// (Xlib's macros break its headers).
#include <QVTestSupport/TabletProcess.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

// The pattern's pixel (0x00RRGGBB).
inline uint32_t screenPattern(int x, int y) {
    auto channel = [](double v) { return uint32_t(std::lround(127.5 + 110 * std::sin(v))); };
    return channel(x / 9.0 + 1) << 16 | channel(y / 7.0 + 0.5) << 8 | channel((x + y) / 13.0);
}

// Shows the pattern over the root's rectangle in an override-redirect window raised on top; the
// window, or 0 when the picture could not be made.
inline ::Window showScreenPattern(::Display* display, int x0, int y0, int width, int height) {
    const int screen = DefaultScreen(display);
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.background_pixel = 0;
    const ::Window window = XCreateWindow(display, RootWindow(display, screen), x0, y0, unsigned(width), unsigned(height), 0,
                                          CopyFromParent, InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel,
                                          &attributes);
    XMapRaised(display, window);
    XSync(display, False);
    std::vector<uint32_t> pixels(size_t(width) * size_t(height));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) pixels[size_t(y) * size_t(width) + size_t(x)] = screenPattern(x, y);
    XImage* image = XCreateImage(display, DefaultVisual(display, screen), unsigned(DefaultDepth(display, screen)), ZPixmap, 0,
                                 reinterpret_cast<char*>(pixels.data()), unsigned(width), unsigned(height), 32, width * 4);
    if (!image) return 0;
    XPutImage(display, window, DefaultGC(display, screen), image, 0, 0, 0, 0, unsigned(width), unsigned(height));
    XSync(display, False);
    image->data = nullptr;  // the vector owns the pixels
    XDestroyImage(image);
    return window;
}

// The root's rectangle as it is now, as a binary PPM at path; the path, or empty on failure.
inline std::string writeScreenReference(::Display* display, const std::filesystem::path& path, int x0, int y0, int width,
                                        int height) {
    XImage* image = XGetImage(display, DefaultRootWindow(display), x0, y0, unsigned(width), unsigned(height), AllPlanes, ZPixmap);
    if (!image) return {};
    std::ofstream out(path, std::ios::binary);
    out << "P6\n" << width << " " << height << "\n255\n";
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const unsigned long p = XGetPixel(image, x, y);
            const char rgb[3] = {char(p >> 16), char(p >> 8), char(p)};
            out.write(rgb, 3);
        }
    }
    XDestroyImage(image);
    return path.string();
}

// The tablet's PSNR of its picture against the reference; -1 when it has none.
inline double tabletPSNR(TabletProcess& tablet, const std::string& reference) {
    const auto answer = tablet.askValue(R"({"cmd":"video-psnr","reference":")" + reference + "\"}");
    const Platform::Plist::Value* value = answer ? answer->find("psnr") : nullptr;
    return value && value->doubleValue() ? *value->doubleValue() : -1;
}
