#include "TracePlot.h"

#include <cairo.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <vector>

namespace RateControlSim {
namespace {

std::vector<std::vector<double>> parse(const std::string& csv) {
    std::vector<std::vector<double>> rows;
    std::istringstream in(csv);
    std::string line;
    std::getline(in, line);  // header
    while (std::getline(in, line)) {
        std::vector<double> row;
        std::istringstream fields(line);
        std::string field;
        while (std::getline(fields, field, ',')) row.push_back(std::strtod(field.c_str(), nullptr));
        if (row.size() >= 3) rows.push_back(std::move(row));
    }
    return rows;
}

}  // namespace

bool writeTracePng(const std::string& csv, const std::string& path, std::string* error) {
    const auto rows = parse(csv);
    if (rows.empty()) {
        if (error) *error = "empty trace";
        return false;
    }
    std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> surface(
        cairo_image_surface_create(CAIRO_FORMAT_RGB24, kTracePlotWidth, kTracePlotHeight), cairo_surface_destroy);
    std::unique_ptr<cairo_t, decltype(&cairo_destroy)> cr(cairo_create(surface.get()), cairo_destroy);
    cairo_set_source_rgb(cr.get(), 1, 1, 1);
    cairo_paint(cr.get());

    const double margin = 40, top = 20, rateHeight = 340, delayTop = 400, delayHeight = 120;
    const double width = kTracePlotWidth - 2 * margin;
    const double tMax = rows.back()[0];
    double rateMax = 1;
    for (const auto& r : rows) {
        rateMax = std::max(rateMax, r[1]);
        for (size_t i = 3; i < r.size(); ++i) rateMax = std::max(rateMax, r[i] * 8);
    }
    auto x = [&](double t) { return margin + width * t / tMax; };
    auto yRate = [&](double bps) { return top + rateHeight * (1 - bps / (rateMax * 1.05)); };
    auto yDelay = [&](double ms) { return delayTop + delayHeight * (1 - std::min(ms, 400.0) / 400.0); };

    cairo_set_source_rgb(cr.get(), 0.8, 0.8, 0.8);
    cairo_set_line_width(cr.get(), 1);
    cairo_rectangle(cr.get(), margin, top, width, rateHeight);
    cairo_rectangle(cr.get(), margin, delayTop, width, delayHeight);
    cairo_stroke(cr.get());

    auto series = [&](size_t column, double scale, auto y, double r, double g, double b) {
        cairo_set_source_rgb(cr.get(), r, g, b);
        cairo_set_line_width(cr.get(), 1.5);
        bool first = true;
        for (const auto& row : rows) {
            if (column >= row.size()) continue;
            if (first) cairo_move_to(cr.get(), x(row[0]), y(row[column] * scale));
            else cairo_line_to(cr.get(), x(row[0]), y(row[column] * scale));
            first = false;
        }
        cairo_stroke(cr.get());
    };
    series(1, 1, yRate, 0, 0, 0);  // capacity, bit/s
    const double colours[][3] = {{0.85, 0.2, 0.1}, {0.1, 0.35, 0.85}, {0.1, 0.6, 0.2}};
    for (size_t flow = 0; 3 + 2 * flow < rows.front().size(); ++flow) {
        const double* c = colours[flow % 3];
        series(3 + 2 * flow, 8, yRate, c[0], c[1], c[2]);                                       // rate
        series(4 + 2 * flow, 8, yRate, 0.5 + c[0] / 2, 0.5 + c[1] / 2, 0.5 + c[2] / 2);  // delivered
    }
    series(2, 1, yDelay, 0.4, 0.2, 0.6);  // queueing delay, ms

    cairo_surface_flush(surface.get());
    if (cairo_surface_write_to_png(surface.get(), path.c_str()) != CAIRO_STATUS_SUCCESS) {
        if (error) *error = "cannot write " + path;
        return false;
    }
    return true;
}

}  // namespace RateControlSim
