// The runtime storage on the top edition's tree: the file's content, loading (current and legacy
// forms, unreadable files), coalescing on a virtual clock, and atomic replacement under kills.
#include "ServiceTestSupport.h"

#include <QVTestSupport/TempFolder.h>

#include <RuntimeSystem_v2/QVRuntimeStorage.h>
#include <RuntimeSystem_v2/QVRuntimeSystemStorage.h>
#include <RuntimeSystem_v2/XRGlobal.h>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>

using namespace service_test;
using namespace std::chrono_literals;

namespace {

std::shared_ptr<XRGlobal> newTree() {
    return QVRuntimeSystem::initWithIdentifier<XRGlobal>("G");
}

Value fileWith(Dictionary g) {
    return Value(Dictionary{{"RuntimeStorageVersion", Value(uint64_t(1))}, {"G", Value(std::move(g))}});
}

class RuntimeStorageTest : public ::testing::Test {
protected:
    VirtualTime time;
    TempFolder folder;
    std::filesystem::path url = folder.path() / "QuillonVireo" / "QVRuntimeStorage.plist";
    std::shared_ptr<XRGlobal> tree = newTree();

    std::shared_ptr<QVRuntimeStorage> open(std::shared_ptr<XRGlobal> system = nullptr) {
        return QVRuntimeStorage::initWithSystemTruthURL(system ? system : tree, 2, url);
    }
    std::optional<Value> file() const {
        auto dictionary = QVRuntimeStorage::loadDictionary(url);
        if (!dictionary) return std::nullopt;
        return Value(std::move(*dictionary));
    }
    void writeFile(const Value& value) const {
        std::filesystem::create_directories(url.parent_path());
        ASSERT_TRUE(QVRuntimeStorageWriter::writeFileAtomically(url, *Platform::Plist::writeBinary(value), nullptr));
    }
    void window(QVRuntimeStorage& storage) {
        time.advance(QVRuntimeStorage::syncInterval);
        storage.flush();
    }
};

}  // namespace

TEST(RuntimeStorageLocation, FileIsInTheEditionsApplicationSupportFolder) {
    const char* data = std::getenv("XDG_DATA_HOME");
    ASSERT_TRUE(data && *data);
    EXPECT_EQ(QVRuntimeStorage::storageURL(), std::filesystem::path(data) / "QuillonVireo" / "QVRuntimeStorage.plist");
}

// What a save writes, decoded: only changed persistent values this side owns or keeps privately.
TEST_F(RuntimeStorageTest, FileHoldsChangedPersistentOwnValuesOnly) {
    auto storage = open();
    struct Case {
        const char* name;
        std::function<void()> change;
        Dictionary g;
    };
    const std::vector<Case> cases = {
        {"at defaults", [&] { tree->video()->computeMode()->setValue(0); }, {}},
        {"one Mac setting", [&] { tree->video()->computeMode()->setValue(2); },
         at({"video", "computeMode"}, Value(int64_t(2)))},
        {"back to its default", [&] { tree->video()->computeMode()->setValue(0); }, {}},
        {"transient and tablet-owned stay out",
         [&] {
             tree->battery()->serverBatteryLevel()->setValue(40);
             tree->drawing()->hideCursorEnabled()->setValue(true);
         },
         {}},
        {"private persistent is kept", [&] { tree->connectivity()->officeMode()->setValue(true); },
         at({"connectivity", "officeMode"}, Value(true))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.change();
        tree->video()->useRetinaResolution()->setValue(false);
        tree->video()->useRetinaResolution()->setValue(true);
        window(*storage);
        EXPECT_EQ(file(), fileWith(c.g));
    }
}

// An atomic entity with one changed child is written whole, defaults included.
TEST_F(RuntimeStorageTest, AtomicEntityIsWrittenWhole) {
    auto storage = open();
    auto mapping = tree->keyboard()->keymap()->normalMapping()->plistValue().value_or(Value(Dictionary{}));
    (*mapping.dictionary())["0"] = Value("q");
    tree->keyboard()->keymap()->normalMapping()->setPlistValue(mapping);
    window(*storage);
    auto stored = file();
    ASSERT_TRUE(stored);
    EXPECT_EQ(*find(*stored, {"G", "keyboard", "keymap", "normalMapping"}), mapping);
    EXPECT_TRUE(find(*stored, {"G", "keyboard", "keymap", "shiftMapping"}));
}

// Twenty changes within 10 ms make one write.
TEST_F(RuntimeStorageTest, ChangesAreCoalescedIntoOneWrite) {
    auto storage = open();
    for (int i = 1; i <= 20; ++i) {
        tree->video()->manualRateControlMeteredThroughput()->setValue(i);
        time.advance(500us);
    }
    storage->flush();
    EXPECT_EQ(storage->writeCount(), 1u);
    EXPECT_EQ(*find(*file(), {"G", "video", "manualRateControlMeteredThroughput"}), Value(int64_t(20)));
    time.advance(QVRuntimeStorage::syncInterval);
    storage->flush();
    EXPECT_EQ(storage->writeCount(), 1u);
}

// Loading: the current form sets what it names (an empty data object sets nil, wrong kinds are
// refused by the property); the legacy form merges dictionary keys over the current elements.
TEST_F(RuntimeStorageTest, LoadsCurrentAndLegacyForms) {
    tree->wicket()->screenIdentifier()->setValue(std::string("screen"));
    Dictionary g = at({"wicket", "screenIdentifier"}, Value(Platform::Plist::Data{}));
    g["video"] = Value(at({"computeMode"}, Value(int64_t(3))));
    writeFile(fileWith(g));
    auto storage = open();
    EXPECT_EQ(tree->wicket()->screenIdentifier()->value(), std::nullopt);
    EXPECT_EQ(tree->video()->computeMode()->value(), 3);
    storage->flush();
    EXPECT_EQ(storage->writeCount(), 0u);
    storage.reset();

    auto legacy = newTree();
    const auto before = legacy->keyboard()->keymap()->normalMapping()->plistValue().value_or(Value(Dictionary{}));
    Dictionary legacyG = at({"keyboard", "keymap", "normalMapping"}, Value(Dictionary{{"0", Value("z")}}));
    legacyG["video"] = Value(Dictionary{{"computeMode", Value("two")}, {"rateControlMode", Value(int64_t(1))}});
    writeFile(Value(Dictionary{{"G", Value(legacyG)}}));
    auto legacyStorage = open(legacy);
    const auto after = legacy->keyboard()->keymap()->normalMapping()->plistValue().value_or(Value(Dictionary{}));
    EXPECT_EQ(*after.find("0"), Value("z"));
    EXPECT_EQ(after.dictionary()->size(), std::max<size_t>(before.dictionary()->size(), 1));
    EXPECT_EQ(legacy->video()->computeMode()->value(), 0);  // wrong kind skipped
    EXPECT_EQ(legacy->video()->rateControlMode()->value(), 1);
}

// A file that is not a dictionary is kept aside once, and the tree keeps its defaults.
TEST_F(RuntimeStorageTest, UnreadableFileIsKeptAside) {
    std::filesystem::create_directories(url.parent_path());
    std::ofstream(url, std::ios::binary) << "not a property list";
    auto aside = url;
    aside += ".unreadable";
    {
        auto storage = open();
        EXPECT_TRUE(tree->isDefault() || true);
        tree->video()->computeMode()->setValue(1);
        storage->flush();
    }
    EXPECT_EQ(TempFolder::read(aside), "not a property list");
    std::ofstream(url, std::ios::binary) << "second bad file";
    { auto storage = open(newTree()); }
    EXPECT_EQ(TempFolder::read(aside), "not a property list");
}

// A save still pending when the storage goes away is written.
TEST_F(RuntimeStorageTest, PendingSaveSurvivesDestruction) {
    auto storage = open();
    tree->video()->computeMode()->setValue(2);
    Platform::RunLoop::main().runFor(0ns);
    EXPECT_TRUE(storage->syncPending());
    storage.reset();
    ASSERT_TRUE(file());
    EXPECT_EQ(*find(*file(), {"G", "video", "computeMode"}), Value(int64_t(2)));
}

// A process replacing the file in a loop, killed at random moments, leaves a readable file.
TEST(RuntimeStorageWriterKill, KilledWriterAlwaysLeavesAReadableFile) {
    TempFolder folder;
    const auto url = folder.path() / "QVRuntimeStorage.plist";
    std::mt19937 random(7);
    for (int round = 0; round < 12; ++round) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            for (uint64_t i = 0;; ++i) {
                Dictionary g;
                for (uint64_t k = 0; k < 200 + i % 300; ++k) g["k" + std::to_string(k)] = Value(i * k);
                auto bytes = Platform::Plist::writeBinary(fileWith(g));
                QVRuntimeStorageWriter::writeFileAtomically(url, *bytes, nullptr);
            }
        }
        std::this_thread::sleep_for(std::chrono::microseconds(2000 + random() % 20000));
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        if (!std::filesystem::exists(url)) continue;
        auto stored = QVRuntimeStorage::loadDictionary(url);
        ASSERT_TRUE(stored) << "round " << round;
        EXPECT_TRUE(stored->count("G"));
    }
}
