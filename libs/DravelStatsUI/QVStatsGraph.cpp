#include "QVStatsGraph.h"

#include <DravelStatsUI/QVStatsColor.h>

#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>

namespace {

constexpr int kGridSteps = 7;
constexpr double kFontPoints = 9;
constexpr double kLabelMargin = 5;
constexpr double kSeriesWidth = 2;
// Heights beyond this many points are clamped: far off the image either way, and inside the
// range of cairo's fixed-point coordinates.
constexpr double kFarHeight = 1e6;

void setColor(cairo_t* cr, const QVStatsColor& c) { cairo_set_source_rgba(cr, c.red, c.green, c.blue, c.alpha); }

using LayoutPtr = std::unique_ptr<PangoLayout, decltype(&g_object_unref)>;

// The text context outlives drawings: making one per label costs a font lookup each time.
// Main thread; released by QVStatsGraphReleaseTextCaches().
PangoContext*& sharedTextContext() {
    static PangoContext* context = nullptr;
    return context;
}

// A "Sans 9" right-aligned layout for cr, in a context whose user unit is one point (72 dpi).
LayoutPtr makeLabelLayout(cairo_t* cr) {
    PangoContext*& context = sharedTextContext();
    if (!context) {
        context = pango_font_map_create_context(pango_cairo_font_map_get_default());
        pango_cairo_context_set_resolution(context, 72);
    }
    pango_cairo_update_context(cr, context);
    LayoutPtr layout(pango_layout_new(context), g_object_unref);
    std::unique_ptr<PangoFontDescription, decltype(&pango_font_description_free)> font(
        pango_font_description_from_string("Sans"), pango_font_description_free);
    pango_font_description_set_size(font.get(), static_cast<int>(kFontPoints * PANGO_SCALE));
    pango_layout_set_font_description(layout.get(), font.get());
    pango_layout_set_alignment(layout.get(), PANGO_ALIGN_RIGHT);
    return layout;
}

class GraphPainter {
public:
    GraphPainter(double width, double height, double scale)
        : W_(width), H_(height), s_(scale),
          pixelsWide_(std::max(0, static_cast<int>(width * scale))),
          pixelsHigh_(std::max(0, static_cast<int>(height * scale))),
          surface_(cairo_image_surface_create(CAIRO_FORMAT_RGB24, pixelsWide_, pixelsHigh_), cairo_surface_destroy),
          cr_(cairo_create(surface_.get()), cairo_destroy) {
        // Points with the origin at the bottom left.
        cairo_translate(cr_.get(), 0, pixelsHigh_);
        cairo_scale(cr_.get(), s_, -s_);
    }

    void fill() {
        cairo_rectangle(cr_.get(), 0, 0, W_, H_);
        setColor(cr_.get(), QVStatsColor{0.22, 0.22, 0.22, 0.85});
        cairo_fill(cr_.get());
    }

    void gridline(double y) {
        cairo_move_to(cr_.get(), 0, y);
        cairo_line_to(cr_.get(), W_, y);
        cairo_set_line_width(cr_.get(), 1 / s_);
        setColor(cr_.get(), QVStatsColor::white().withAlpha(0.15));
        cairo_stroke(cr_.get());
    }

    // Right-aligned 5 points from the right edge; bottom at 0 for the first label, top at the
    // top edge for the last, centred on its line otherwise.
    QVStatsGraphDrawing::Label label(int i, double y, const std::string& text) {
        cairo_t* cr = cr_.get();
        cairo_save(cr);
        cairo_identity_matrix(cr);
        cairo_scale(cr, s_, s_);  // points, y down, for the text
        if (!layout_) layout_ = makeLabelLayout(cr);
        pango_layout_set_text(layout_.get(), text.c_str(), static_cast<int>(text.size()));
        PangoRectangle logical;
        pango_layout_get_extents(layout_.get(), nullptr, &logical);
        const double width = static_cast<double>(logical.width) / PANGO_SCALE;
        const double height = static_cast<double>(logical.height) / PANGO_SCALE;
        const double bottom = i == 0 ? 0 : i == kGridSteps ? y - height : y - height / 2;
        const Platform::Rect rect{{W_ - width - kLabelMargin, bottom}, {width, height}};
        cairo_translate(cr, rect.origin.x, H_ - bottom - height);
        pango_cairo_layout_path(cr, layout_.get());
        setColor(cr, QVStatsColor::white().withAlpha(0.95));
        cairo_fill_preserve(cr);
        // A stroke width of -(1/s) is a percentage of the font size, drawn and filled.
        cairo_set_line_width(cr, kFontPoints * (1 / s_) / 100);
        setColor(cr, QVStatsColor::black().withAlpha(0.5));
        cairo_stroke(cr);
        cairo_restore(cr);
        return {text, rect};
    }

    void series(const std::vector<double>& values, const QVStatsColor& color, double upperBound) {
        if (values.empty()) return;
        const bool usable = std::isfinite(upperBound) && upperBound > 0;
        const auto height = [&](double v) { return usable ? std::clamp(v / upperBound * H_, -kFarHeight, kFarHeight) : 0.0; };
        const double n = static_cast<double>(values.size());
        bool started = false;
        for (size_t j = 0; j < values.size(); ++j) {
            if (std::isnan(values[j])) continue;
            const double x = static_cast<double>(j) * W_ / n;
            if (started) cairo_line_to(cr_.get(), x, height(values[j]));
            else cairo_move_to(cr_.get(), x, height(values[j]));
            started = true;
        }
        if (started && !std::isnan(values.back())) cairo_line_to(cr_.get(), W_, height(values.back()));
        cairo_set_line_width(cr_.get(), kSeriesWidth);
        setColor(cr_.get(), color);
        cairo_stroke(cr_.get());
    }

    QVStatsImage image() {
        cairo_surface_flush(surface_.get());
        std::vector<uint32_t> pixels(static_cast<size_t>(pixelsWide_) * static_cast<size_t>(pixelsHigh_));
        const unsigned char* data = cairo_image_surface_get_data(surface_.get());
        const int stride = cairo_image_surface_get_stride(surface_.get());
        for (int row = 0; data && row < pixelsHigh_; ++row)
            std::memcpy(pixels.data() + static_cast<size_t>(row) * static_cast<size_t>(pixelsWide_),
                        data + static_cast<size_t>(row) * static_cast<size_t>(stride),
                        static_cast<size_t>(pixelsWide_) * 4);
        return QVStatsImage(pixelsWide_, pixelsHigh_, std::move(pixels));
    }

private:
    const double W_, H_, s_;
    const int pixelsWide_, pixelsHigh_;
    std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> surface_;
    std::unique_ptr<cairo_t, decltype(&cairo_destroy)> cr_;
    LayoutPtr layout_{nullptr, g_object_unref};
};

}  // namespace

std::string QVStatsNumberDescription(double value) {
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

QVStatsGraphDrawing QVStatsDrawGraph(const std::vector<double>& first, const std::vector<double>& second,
                                     const std::vector<double>* third, QVStatsGraphLayer* layer, bool allLabels,
                                     const QVStatsGraphFormatter& formatter, double upperBound, double scale) {
    const Platform::Size bounds = layer ? layer->bounds() : Platform::Size{};
    const double s = std::isfinite(scale) && scale > 0 ? scale : 1;
    GraphPainter painter(bounds.width, bounds.height, s);
    QVStatsGraphDrawing drawing;
    painter.fill();
    const bool usable = std::isfinite(upperBound) && upperBound > 0;
    const double step = bounds.height / kGridSteps;
    for (int i = 0; i <= kGridSteps; ++i) {
        if (!allLabels && i != 0 && i != kGridSteps) continue;
        const double y = i * step;
        if (i >= 1 && i <= kGridSteps - 1) {
            painter.gridline(y);
            drawing.gridlines.push_back(y);
        }
        const double value = usable ? static_cast<double>(i) / kGridSteps * upperBound : 0;
        drawing.labels.push_back(painter.label(i, y, formatter ? formatter(value) : QVStatsNumberDescription(value)));
    }
    painter.series(first, QVStatsColor::lightGray().withAlpha(0.5), upperBound);
    painter.series(second, QVStatsColor::cyan(), upperBound);
    if (third && !third->empty()) painter.series(*third, QVStatsColor::metered(), upperBound);
    if (layer) layer->setContents(painter.image(), drawing);
    return drawing;
}

void QVStatsGraphReleaseTextCaches() {
    if (PangoContext*& context = sharedTextContext()) {
        g_object_unref(context);
        context = nullptr;
    }
}
