#pragma once
// The statistics window on the screen: a borderless black Qt window at level 27 loaded from the
// interface file "QVStatsWindowController" (this part's bundle), showing what its controller
// draws — the two graph layers' images, the five labels in their colours and the recording
// button's title — each time the controller refreshes on its own timer. The buttons call the
// controller's actions from the main run loop, so a delegate may release the controller in them.
// Dragging the background moves the window; a window manager's close counts as the close button.
//
// Made by its controller through factory() and owned by it:
//     auto controller = std::make_shared<QVStatsWindowController>(QVStatsWindowWidget::factory());
// Main thread only.
#include <DravelStatsUI/QVStatsWindowController.h>
#include <DravelStatsUI/QVStatsWindowPresenter.h>

#include <Platform/Kit/Window.h>

#include <memory>

class QLabel;
class QPushButton;
class QVStatsGraphView;

class QVStatsWindowWidget final : public QVStatsWindowPresenter {
public:
    static QVStatsWindowController::PresenterFactory factory();

    // Loads the interface file; a failure is logged and leaves a presenter that shows nothing.
    explicit QVStatsWindowWidget(QVStatsWindowController& controller);
    ~QVStatsWindowWidget() override;
    QVStatsWindowWidget(const QVStatsWindowWidget&) = delete;
    QVStatsWindowWidget& operator=(const QVStatsWindowWidget&) = delete;

    void showWindow() override;
    void windowWillClose() override;
    void controllerDidUpdate() override;

    // Null when the interface file could not be loaded.
    Platform::Kit::Window* window() const { return window_.get(); }

private:
    // Runs the controller's action on the main run loop, unless this presenter is gone by then.
    void postAction(void (QVStatsWindowController::*action)());

    QVStatsWindowController& controller_;
    std::unique_ptr<Platform::Kit::Window> window_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    QVStatsGraphView* rttGraphView_ = nullptr;
    QVStatsGraphView* meterGraphView_ = nullptr;
    QLabel* currentMeteredThroughputLabel_ = nullptr;
    QLabel* currentThroughputLabel_ = nullptr;
    QLabel* currentSmoothedThroughputLabel_ = nullptr;
    QLabel* currentLatencyLabel_ = nullptr;
    QLabel* currentSmoothedLatencyLabel_ = nullptr;
    QPushButton* recordingButton_ = nullptr;
};
