#include <DravelStatsUI/QVStatsGraph.h>

#include <gtest/gtest.h>

namespace {

// The text context lives for the process; released at its end so the leak checker sees real leaks.
class TextCachesEnvironment : public ::testing::Environment {
public:
    void TearDown() override { QVStatsGraphReleaseTextCaches(); }
};

const auto* const environment = ::testing::AddGlobalTestEnvironment(new TextCachesEnvironment);

}  // namespace

// The font libraries keep process-wide caches for good; the leak checker is told so.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\nleak:libpango\nleak:libcairo.so\nleak:libharfbuzz.so\nleak:libglib-2.0.so\n"
           "leak:libgobject-2.0.so\n";
}
