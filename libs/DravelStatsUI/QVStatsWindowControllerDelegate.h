#pragma once
// The statistics window controller's source of numbers and listener; the application delegate
// adopts it with the video service's statistics. Called on the main thread.
#include <Platform/PropertyList/PlistValue.h>

class QVStatsWindowController;

class QVStatsWindowControllerDelegate {
public:
    virtual ~QVStatsWindowControllerDelegate() = default;

    // The current statistics: "rtt", "lastRtt" (seconds), "measuredThroughput",
    // "measuredLastThroughput", "meteredThroughput" (bytes per second). Missing entries read as 0.
    virtual Platform::Plist::Dictionary dataForStatsWindowController(QVStatsWindowController& controller) = 0;
    // The window was closed with its close button; the delegate may release the controller here.
    virtual void statsWindowControllerDidClose(QVStatsWindowController& controller) = 0;
    // Start and stop recording rate-control decisions. Optional: by default the button only
    // toggles its title and the controller's flag.
    virtual void statsWindowControllerDidStartRecording(QVStatsWindowController&) {}
    virtual void statsWindowControllerDidStopRecording(QVStatsWindowController&) {}
};
