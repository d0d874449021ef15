#pragma once
// The statistics window's controller: a round-trip-time graph and a throughput graph that scroll
// every 0.05 s, five numeric labels and a button that starts and stops the recording of rate-
// control decisions. It knows nothing of the video service: its numbers come from its delegate.
// This is the window's model: series, timer, label texts and colours, the button's title, the
// window's attributes, and each graph drawn into its layer's contents. A presenter, made from the
// factory given at creation, puts it on the screen (QVStatsWindowWidget, a Qt window); without
// one the window stays a model.
//
// Owned by the application shell (created while a tablet is connected, released when its close
// button is pressed); holds its delegate weakly. Main thread only; destruction stops the timer.
#include <DravelStatsUI/QVStatsColor.h>
#include <DravelStatsUI/QVStatsGraph.h>
#include <DravelStatsUI/QVStatsGraphLayer.h>
#include <DravelStatsUI/QVStatsWindow.h>
#include <DravelStatsUI/QVStatsWindowControllerDelegate.h>
#include <DravelStatsUI/QVStatsWindowPresenter.h>

#include <Platform/Base/Timer.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QVStatsWindowController {
public:
    struct Label {
        std::string text;
        QVStatsColor textColor = QVStatsColor::black();
    };

    static constexpr std::chrono::milliseconds kRefreshInterval{50};
    static constexpr size_t kMaximumSamples = 201;
    static constexpr int kWindowLevel = 27;  // above the status-window level

    using PresenterFactory = std::function<std::unique_ptr<QVStatsWindowPresenter>(QVStatsWindowController&)>;

    // Creates the window (with its presenter, when a factory is given) and the seven empty
    // series; both maxima start at 0.
    QVStatsWindowController();
    explicit QVStatsWindowController(const PresenterFactory& presenterFactory);
    ~QVStatsWindowController();
    QVStatsWindowController(const QVStatsWindowController&) = delete;
    QVStatsWindowController& operator=(const QVStatsWindowController&) = delete;

    // Loads the window on first use (windowDidLoad) and shows it.
    void showWindow();
    // Window level 27, the repeating 0.05 s refresh timer on the main run loop, label colours.
    void windowDidLoad();
    // The window's delegate: the window is closing, so the timer stops.
    void windowWillClose();
    // One refresh: a sample of each series from the delegate, both graphs and the five labels.
    void newData();
    // The recording button: stop or start through the delegate, then flip the title and flag.
    void toggleRecording();
    // The close button: closes the window, then tells the delegate (which may release this).
    void closeButtonAction();

    bool isRecording() const { return recording_; }
    void setRecording(bool recording) { recording_ = recording; }
    std::shared_ptr<QVStatsWindowControllerDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<QVStatsWindowControllerDelegate> delegate) { delegate_ = std::move(delegate); }
    // The main screen's backing scale factor the graphs are drawn at (1 until set).
    double backingScaleFactor() const { return backingScaleFactor_; }
    void setBackingScaleFactor(double scale) { backingScaleFactor_ = scale; }

    QVStatsWindow& window() { return window_; }
    // Null without a presenter factory.
    QVStatsWindowPresenter* presenter() const { return presenter_.get(); }
    bool isWindowLoaded() const { return windowLoaded_; }
    // The graph views' layers (their bounds follow the window's layout).
    QVStatsGraphLayer& rttGraphView() { return rttGraphView_; }
    QVStatsGraphLayer& meterGraphView() { return meterGraphView_; }
    const std::string& recordingButtonTitle() const { return recordingButtonTitle_; }
    const std::shared_ptr<Platform::Timer>& dataTimer() const { return dataTimer_; }

    const std::vector<double>& rttData() const { return rttData_; }
    const std::vector<double>& smoothedRttData() const { return smoothedRttData_; }
    const std::vector<double>& powerData() const { return powerData_; }
    const std::vector<double>& smoothedPowerData() const { return smoothedPowerData_; }
    const std::vector<double>& measuredThroughputData() const { return measuredThroughputData_; }
    const std::vector<double>& smoothedThroughputData() const { return smoothedThroughputData_; }
    const std::vector<double>& meteredThroughputData() const { return meteredThroughputData_; }

    const Label& currentMeteredThroughputLabel() const { return currentMeteredThroughputLabel_; }
    const Label& currentThroughputLabel() const { return currentThroughputLabel_; }
    const Label& currentSmoothedThroughputLabel() const { return currentSmoothedThroughputLabel_; }
    const Label& currentLatencyLabel() const { return currentLatencyLabel_; }
    const Label& currentSmoothedLatencyLabel() const { return currentSmoothedLatencyLabel_; }

    double maximumGraphedLatency() const { return maximumGraphedLatency_; }
    double maximumGraphedMeteredThroughput() const { return maximumGraphedMeteredThroughput_; }

private:
    std::vector<std::vector<double>*> allSeries();
    void stopTimer();
    void presenterUpdate();

    bool recording_ = false;
    std::weak_ptr<QVStatsWindowControllerDelegate> delegate_;
    QVStatsWindow window_;
    bool windowLoaded_ = false;
    double backingScaleFactor_ = 1;
    QVStatsGraphLayer rttGraphView_;
    QVStatsGraphLayer meterGraphView_;
    std::string recordingButtonTitle_ = "Start Recording";
    std::shared_ptr<Platform::Timer> dataTimer_;

    std::vector<double> rttData_;
    std::vector<double> smoothedRttData_;
    std::vector<double> powerData_;
    std::vector<double> smoothedPowerData_;
    std::vector<double> measuredThroughputData_;
    std::vector<double> smoothedThroughputData_;
    std::vector<double> meteredThroughputData_;

    Label currentMeteredThroughputLabel_;
    Label currentThroughputLabel_;
    Label currentSmoothedThroughputLabel_;
    Label currentLatencyLabel_;
    Label currentSmoothedLatencyLabel_;

    double maximumGraphedLatency_ = 0;
    double maximumGraphedMeteredThroughput_ = 0;

    // Last: it goes first, while everything it shows still exists.
    std::unique_ptr<QVStatsWindowPresenter> presenter_;
};
