#include "QVStatsWindowController.h"

#include <DravelStatsUI/BandwidthFormatter.h>

#include <CorvexFoundation/Bramble.h>
#include <CorvexFoundation/QVFormat.h>
#include <Platform/Base/RunLoop.h>

#include <cmath>
#include <limits>

namespace {

// The window's layout: only its outlets and actions are fixed.
const Platform::Rect kWindowFrame{{0, 0}, {440, 380}};
const Platform::Size kGraphSize{420, 140};

float number(const Platform::Plist::Dictionary& data, const char* key) {
    const auto it = data.find(key);
    return it == data.end() ? 0.0f : static_cast<float>(it->second.doubleValue().value_or(0));
}

// A rate as the whole number of bytes per second the formatter takes; nothing sensible gives 0.
long long wholeBytes(double value) {
    if (!std::isfinite(value)) return 0;
    if (value >= 9.2e18) return std::numeric_limits<long long>::max();
    if (value <= -9.2e18) return std::numeric_limits<long long>::min();
    return static_cast<long long>(value);
}

std::string latencyText(double milliseconds) { return QVStringWithFormat("%.2f ms", milliseconds); }

}  // namespace

QVStatsWindowController::QVStatsWindowController() : QVStatsWindowController(PresenterFactory{}) {}

QVStatsWindowController::QVStatsWindowController(const PresenterFactory& presenterFactory)
    : window_(kWindowFrame, QVStatsWindow::kBorderlessStyle, QVStatsWindow::kBufferedBacking, true),
      rttGraphView_(kGraphSize),
      meterGraphView_(kGraphSize) {
    window_.setWillClose([this] { windowWillClose(); });
    if (presenterFactory) presenter_ = presenterFactory(*this);
}

QVStatsWindowController::~QVStatsWindowController() {
    stopTimer();
}

void QVStatsWindowController::showWindow() {
    if (!windowLoaded_) {
        windowLoaded_ = true;
        windowDidLoad();
    }
    window_.orderFront();
    if (presenter_) presenter_->showWindow();
}

void QVStatsWindowController::windowDidLoad() {
    window_.setLevel(kWindowLevel);
    stopTimer();
    dataTimer_ = Platform::RunLoop::main().scheduleTimer(kRefreshInterval, true, [this](Platform::Timer&) { newData(); });
    const QVStatsColor metered = QVStatsColor::metered();
    currentLatencyLabel_.textColor = QVStatsColor::lightGray().withAlpha(0.75);
    currentSmoothedLatencyLabel_.textColor = QVStatsColor::cyan().withAlpha(0.75);
    currentMeteredThroughputLabel_.textColor = metered.withAlpha(0.75);
    currentThroughputLabel_.textColor = QVStatsColor::lightGray().withAlpha(0.75);
    currentSmoothedThroughputLabel_.textColor = QVStatsColor::cyan().withAlpha(0.75);
    presenterUpdate();
}

void QVStatsWindowController::windowWillClose() {
    stopTimer();
    if (presenter_) presenter_->windowWillClose();
}

void QVStatsWindowController::presenterUpdate() {
    if (presenter_) presenter_->controllerDidUpdate();
}

void QVStatsWindowController::stopTimer() {
    if (dataTimer_) dataTimer_->invalidate();
    dataTimer_.reset();
}

std::vector<std::vector<double>*> QVStatsWindowController::allSeries() {
    return {&rttData_,      &smoothedRttData_,        &powerData_,           &smoothedPowerData_,
            &measuredThroughputData_, &smoothedThroughputData_, &meteredThroughputData_};
}

void QVStatsWindowController::newData() {
    if (rttData_.size() >= kMaximumSamples)
        for (auto* series : allSeries()) series->erase(series->begin());

    const auto delegate = delegate_.lock();
    const Platform::Plist::Dictionary data = delegate ? delegate->dataForStatsWindowController(*this)
                                                      : Platform::Plist::Dictionary{};
    const float lastRtt = number(data, "lastRtt");
    const float rtt = number(data, "rtt");
    const float measuredLastThroughput = number(data, "measuredLastThroughput");
    const float measuredThroughput = number(data, "measuredThroughput");
    const auto metered = data.find("meteredThroughput");

    rttData_.push_back(lastRtt * 1000.0f);
    smoothedRttData_.push_back(rtt * 1000.0f);
    measuredThroughputData_.push_back(measuredLastThroughput);
    smoothedThroughputData_.push_back(measuredThroughput);
    powerData_.push_back(lastRtt > 0 ? measuredLastThroughput / lastRtt : 0.0f);
    smoothedPowerData_.push_back(rtt > 0 ? measuredThroughput / rtt : 0.0f);
    meteredThroughputData_.push_back(metered == data.end() ? 0.0 : metered->second.doubleValue().value_or(0));

    const double scale = backingScaleFactor_;
    if (const double top = Bramble::max(rttData_).value_or(0); top != 0) maximumGraphedLatency_ = top;
    QVStatsDrawGraph(rttData_, smoothedRttData_, nullptr, &rttGraphView_, true, latencyText, maximumGraphedLatency_,
                     scale);
    currentLatencyLabel_.text = latencyText(rttData_.back());
    currentSmoothedLatencyLabel_.text = latencyText(smoothedRttData_.back());

    if (const double top = Bramble::max(meteredThroughputData_).value_or(0); top != 0)
        maximumGraphedMeteredThroughput_ = top;
    QVStatsDrawGraph(measuredThroughputData_, smoothedThroughputData_, &meteredThroughputData_, &meterGraphView_, false,
                     [](double value) { return bandwidthStringForBytecount(wholeBytes(value)); },
                     maximumGraphedMeteredThroughput_, scale);
    currentMeteredThroughputLabel_.text = bandwidthStringForBytecount(wholeBytes(meteredThroughputData_.back()));
    currentThroughputLabel_.text = bandwidthStringForBytecount(wholeBytes(measuredThroughputData_.back()));
    currentSmoothedThroughputLabel_.text = bandwidthStringForBytecount(wholeBytes(smoothedThroughputData_.back()));
    presenterUpdate();
}

void QVStatsWindowController::toggleRecording() {
    const auto delegate = delegate_.lock();
    if (recording_) {
        if (delegate) delegate->statsWindowControllerDidStopRecording(*this);
        recordingButtonTitle_ = "Start Recording";
    } else {
        if (delegate) delegate->statsWindowControllerDidStartRecording(*this);
        recordingButtonTitle_ = "Stop Recording";
    }
    recording_ = !recording_;
    presenterUpdate();
}

void QVStatsWindowController::closeButtonAction() {
    window_.close();
    if (const auto delegate = delegate_.lock()) delegate->statsWindowControllerDidClose(*this);
}
