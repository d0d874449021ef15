#include "JXKextLoadWait.h"

std::optional<JXKextLoadWait::Outcome> JXKextLoadWait::step(bool loaded, bool running) {
    if (elapsed_ > 10.0f && loaded && running) return Outcome::Running;
    elapsed_ += 0.1f;
    if (elapsed_ < 60.0f) return std::nullopt;
    if (!loaded) return Outcome::NotLoaded;
    return running ? Outcome::Running : Outcome::LoadedNotRunning;
}
