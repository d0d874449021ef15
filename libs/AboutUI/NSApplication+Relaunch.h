#pragma once
// Restarting the program: a detached process (its own session, reparented away from us) waits
// the delay, then starts the program anew. The program's path is an argument of exec, never
// read by a shell, so no character of it has a meaning. Then the application is asked to
// terminate. The process that detaches it is waited for on a queue of its own, never on the
// main thread.
#include <Platform/Base/QVError.h>

#include <filesystem>
#include <functional>

// Relaunches this program (its executable's path as it is now) after delaySeconds.
void relaunchAfterDelay(float delaySeconds);
// Starts program (no arguments, this environment) after delaySeconds from a detached process;
// false with an error when that process cannot be made. Does not terminate anything.
bool QVStartDetachedAfterDelay(const std::filesystem::path& program, float delaySeconds, QVError* error = nullptr);
// The same on the relaunch queue; completion then runs on the main run loop with the outcome.
// Any thread.
void QVStartDetachedAfterDelayInBackground(const std::filesystem::path& program, float delaySeconds,
                                           std::function<void(bool started, const QVError& error)> completion);
