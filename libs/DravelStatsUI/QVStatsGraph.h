#pragma once
// Draws one statistics graph into a layer: a plain function of the series, the label options and
// the upper bound M. Every graph starts at 0; a value v is drawn at height v / M × H. A graph
// whose M is not above 0 or not finite draws its series on the bottom line and labels 0. Main
// thread (it replaces the layer's contents).
//
// The image is W·s × H·s pixels (truncated) in cairo's RGB24, drawn in points with the origin at
// the bottom left: a dark grey ground (0.22 at alpha 0.85), for i = 0 to 7 at y = i·H/7 a white
// line of 1/s (i = 1 to 6) and a right-aligned "Sans 9" label of i/7 of M, drawn only for i = 0
// and 7 unless allLabels; then the series as lines of width 2: the first light grey at alpha 0.5,
// the second cyan, the third "FF005A". Samples that are not a number are skipped.
#include <DravelStatsUI/QVStatsGraphLayer.h>

#include <functional>
#include <string>
#include <vector>

using QVStatsGraphFormatter = std::function<std::string(double)>;

// layer may be null (nothing is drawn into, W = H = 0); without a formatter a value is written as
// a number's description ("12.5", "10"). s is the main screen's backing scale factor.
QVStatsGraphDrawing QVStatsDrawGraph(const std::vector<double>& first, const std::vector<double>& second,
                                     const std::vector<double>* third, QVStatsGraphLayer* layer, bool allLabels,
                                     const QVStatsGraphFormatter& formatter, double upperBound, double scale);

// A number as its description: the shortest text that reads back to the same double.
std::string QVStatsNumberDescription(double value);

// Releases the text context drawing keeps for the life of the process. Main thread, after the
// last drawing; for the end of test processes. The font libraries' own process-wide caches stay:
// tearing them down while their loader threads may still run aborts inside cairo.
void QVStatsGraphReleaseTextCaches();
