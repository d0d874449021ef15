#include <DravelStatsUI/QVStatsGraph.h>

#include <gtest/gtest.h>

namespace {

// The font caches live for the process; released at its end so the leak checker sees real leaks.
class TextCachesEnvironment : public ::testing::Environment {
public:
    void TearDown() override { QVStatsGraphReleaseTextCaches(); }
};

const auto* const environment = ::testing::AddGlobalTestEnvironment(new TextCachesEnvironment);

}  // namespace
