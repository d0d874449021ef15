#pragma once
// Restarting the program: a detached process (its own session, reparented away from us) waits
// the delay, then starts the program anew. The program's path is an argument of exec, never
// read by a shell, so no character of it has a meaning. Then the application is asked to
// terminate. Main thread.
#include <Platform/Base/QVError.h>

#include <filesystem>

// Relaunches this program (its executable's path as it is now) after delaySeconds.
void relaunchAfterDelay(float delaySeconds);
// Starts program (no arguments, this environment) after delaySeconds from a detached process;
// false with an error when that process cannot be made. Does not terminate anything.
bool QVStartDetachedAfterDelay(const std::filesystem::path& program, float delaySeconds, QVError* error = nullptr);
