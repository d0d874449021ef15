#pragma once
// Plane geometry values in double precision: a point, a size, and a rectangle made of an origin
// and a size. Plain values; y grows downwards wherever a "top" is meant.
namespace Platform {

struct Point {
    double x = 0;
    double y = 0;
    friend bool operator==(const Point&, const Point&) = default;
};

struct Size {
    double width = 0;
    double height = 0;
    friend bool operator==(const Size&, const Size&) = default;
};

struct Rect {
    Point origin;
    Size size;
    friend bool operator==(const Rect&, const Rect&) = default;
};

inline Rect makeRect(double x, double y, double width, double height) {
    return Rect{{x, y}, {width, height}};
}

}  // namespace Platform
