// The event record's bytes and its descriptions.
#include "EventTestSupport.h"

#include <Event/QVEventSourceStream.h>
#include <Event/QVEventStream.h>

#include <gtest/gtest.h>

#include <bit>
#include <functional>

using namespace event_test;

namespace {

// A float whose four bytes are all non-zero.
const float kFull = std::bit_cast<float>(0x3F818181u);

struct Member {
    const char* name;
    size_t offset;
    size_t width;
    std::function<void(QVEventStruct&)> set;  // writes a value with every byte non-zero
};

}  // namespace

// Each member writes exactly its own bytes.
TEST(QVEventStruct, EveryMemberSitsAtItsOffsetWithItsWidth) {
    const std::vector<Member> members = {
        {"header.sequenceIndex", 0, 4, [](QVEventStruct& e) { e.header.sequenceIndex = 0x01020304; }},
        {"header.type", 4, 1, [](QVEventStruct& e) { e.header.type = 0xFF; }},
        {"point.x", 8, 4, [](QVEventStruct& e) { e.payload.point.x = kFull; }},
        {"point.y", 12, 4, [](QVEventStruct& e) { e.payload.point.y = kFull; }},
        {"character", 8, 1, [](QVEventStruct& e) { e.payload.character = '+'; }},
        {"key.modifierFlags", 8, 4, [](QVEventStruct& e) { e.payload.key.modifierFlags = 0x01010101; }},
        {"key.keyCode", 12, 2, [](QVEventStruct& e) { e.payload.key.keyCode = 0xFFFF; }},
        {"key.state", 16, 4, [](QVEventStruct& e) { e.payload.key.state = 0x02020202; }},
        {"keyCombo.modifierFlags", 8, 4, [](QVEventStruct& e) { e.payload.keyCombo.modifierFlags = 0x01010101; }},
        {"keyCombo.keyCode", 12, 2, [](QVEventStruct& e) { e.payload.keyCombo.keyCode = 0x0101; }},
        {"button", 8, 1, [](QVEventStruct& e) { e.payload.button = 7; }},
        {"value", 8, 4, [](QVEventStruct& e) { e.payload.value = 0x01010101; }},
        {"pan.location", 8, 8, [](QVEventStruct& e) { e.payload.pan.location = {kFull, kFull}; }},
        {"pan.prevLocation", 16, 8, [](QVEventStruct& e) { e.payload.pan.prevLocation = {kFull, kFull}; }},
        {"pinch.pointA", 8, 8, [](QVEventStruct& e) { e.payload.pinch.pointA = {kFull, kFull}; }},
        {"pinch.pointB", 16, 8, [](QVEventStruct& e) { e.payload.pinch.pointB = {kFull, kFull}; }},
        {"rotation.location", 8, 8, [](QVEventStruct& e) { e.payload.rotation.location = {kFull, kFull}; }},
        {"rotation.angleDelta", 16, 4, [](QVEventStruct& e) { e.payload.rotation.angleDelta = kFull; }},
        {"scale", 24, 4, [](QVEventStruct& e) { e.info.scale = kFull; }},
        {"pen.pressure", 24, 4, [](QVEventStruct& e) { e.info.pen.pressure = kFull; }},
        {"pen.tilt", 28, 8, [](QVEventStruct& e) { e.info.pen.tilt = {kFull, kFull}; }},
        {"pen.clickCount", 36, 1, [](QVEventStruct& e) { e.info.pen.clickCount = 2; }},
        {"velocity", 24, 8, [](QVEventStruct& e) { e.info.velocity = {kFull, kFull}; }},
        {"pinchInfo.velocity", 28, 4, [](QVEventStruct& e) { e.info.pinchInfo.velocity = kFull; }},
        {"clickCount", 24, 1, [](QVEventStruct& e) { e.info.clickCount = 1; }},
        {"scroll.deltaX", 24, 2, [](QVEventStruct& e) { e.info.scroll.deltaX = -1; }},
        {"scroll.deltaY", 26, 2, [](QVEventStruct& e) { e.info.scroll.deltaY = -1; }},
        {"scroll.scrollPhase", 28, 1, [](QVEventStruct& e) { e.info.scroll.scrollPhase = -1; }},
        {"scroll.momentumPhase", 29, 1, [](QVEventStruct& e) { e.info.scroll.momentumPhase = -1; }},
    };
    EXPECT_EQ(sizeof(QVEventStruct), 40u);
    for (const auto& m : members) {
        QVEventStruct e{};
        m.set(e);
        const auto bytes = bytesOf(e);
        for (size_t i = 0; i < bytes.size(); ++i) {
            const bool inside = i >= m.offset && i < m.offset + m.width;
            EXPECT_EQ(bytes[i] != 0, inside) << m.name << " byte " << i;
        }
    }
}

TEST(QVEventStruct, SentinelIsFortyDelimitersBuiltAtCompileTime) {
    static_assert(QVEventEndSentinelEvent.header.type == QVEventEndSentinel);
    static_assert(QVEventEndSentinelEvent.header.sequenceIndex == 0x2F2F2F2Fu);
    EXPECT_EQ(bytesOf(QVEventEndSentinelEvent), std::vector<uint8_t>(40, 0x2F));
    EXPECT_EQ(QVEventDescription(&QVEventEndSentinelEvent), "[#791621423 Event type:47]");
    EXPECT_EQ(QVEventDescription(nullptr), "[NULL event]");
}

TEST(QVEventStruct, TypeDescriptions) {
    auto with = [](uint8_t type, const std::function<void(QVEventStruct&)>& fill = {}) {
        QVEventStruct e{};
        e.header.type = type;
        if (fill) fill(e);
        return QVEventTypeDescription(&e);
    };
    struct Case {
        std::string got, want;
    };
    const std::vector<Case> cases = {
        {with(0), "Event type:0"},
        {with(1), "QVEventPenDownType"},
        {with(2, [](QVEventStruct& e) { e.payload.point = {0.25f, -0.5f}; e.info.pen.pressure = 0.75f; }),
         "QVEventPenDraggedType(0.250, -0.500 p:0.750)"},
        {with(3), "QVEventStokeEnd"},
        {with(4), "Event type:4"},
        {with(7), "Event type:7"},
        {with(19), "Event type:19"},
        {with(20, [](QVEventStruct& e) { e.info.scroll = {-3, 4, -1, 2}; }),
         "QVEventScrollWheelType(-3, 4) scrollPhase:-1 momentumPhase:2"},
        {with(21), "QVEventPanBeginType"},
        {with(22, [](QVEventStruct& e) { e.payload.pan = {{0.5f, 0.25f}, {0.125f, -1.0f}}; }),
         "QVEventPanMovedType( {0.125, -1.000} => {0.500, 0.250} )"},
        {with(23), "QVEventPanEndedType"},
        {with(24), "QVEventPinchBeginType"},
        {with(25, [](QVEventStruct& e) { e.payload.pinch = {{0.5f, 0.5f}, {0.1f, 0.1f}}; }), "QVEventPinchMovedType"},
        {with(26), "QVEventPinchEndedType"},
        {with(27), "QVEventSelectionWillMove"},
        {with(28, [](QVEventStruct& e) { e.payload.point = {0.5f, -0.25f}; }), "QVEventSelectionMoving(0.50, -0.25)"},
        {with(29, [](QVEventStruct& e) { e.payload.point = {0.125f, 1}; }), "QVEventSelectionDidMove(0.12, 1.00)"},
        {with(30), "QVEventSelectionDidCancelMove"},
        {with(31), "QVEventSelectionWillPinchType"},
        {with(32, [](QVEventStruct& e) { e.payload.point = {0.5f, 0.5f}; e.info.scale = 1.5f; }),
         "QVEventSelectionPinching(0.50, 0.50) : 1.50"},
        {with(33), "QVEventSelectionDidPinchType"},
        {with(34), "QVEventSelectionDidCancelPinchType"},
        {with(35), "QVEventSelectionFullscreen(0.00, 0.00)"},
        {with(36), "QVEventSelectionZoom100(0.00, 0.00)"},
        {with(37), "QVEventSelectionZoomIn(0.00, 0.00)"},
        {with(38), "QVEventSelectionZoomOut(0.00, 0.00)"},
        {with(39), "Event type:39"},
        {with(42, [](QVEventStruct& e) { e.payload.button = 5; }), "QVEventButton(5)"},
        {with(43), "Event type:43"},
        {with(44, [](QVEventStruct& e) { e.payload.key = {0x20000, 0x24, {}, 2}; }), "QVEventKey(24 mod:20000 up:2)"},
        {with(45, [](QVEventStruct& e) { e.payload.keyCombo = {0x100000, 12, {}}; }), "QVEventKeyCombo(12 mod:100000)"},
        {with(46), "Event type:46"},
        {with(47), "Event type:47"},
        {with(48), "QVEventRotationBeginType"},
        {with(49), "QVEventRotationMovedType"},
        {with(50), "QVEventRotationEndedType"},
        {with(51), "Event type:51"},
        {with(255), "Event type:255"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
    QVEventStruct e = makeEvent(1);
    e.header.sequenceIndex = 7;
    EXPECT_EQ(QVEventDescription(&e), "[#7 QVEventPenDownType]");
    const QVEventPoint p{0.5f, -0.125f};
    EXPECT_EQ(QVEventPointDescription(&p), "EventPoint {0.50, -0.12}");
}

TEST(QVEventStruct, NormalisedPointsMapThroughTheRectangle) {
    const Platform::Rect rect = Platform::makeRect(30, 40, 200, 100);
    const QVEventPoint topLeft = QVMakeEventPoint({0, 0}, rect);
    EXPECT_FLOAT_EQ(topLeft.x, -1);
    EXPECT_FLOAT_EQ(topLeft.y, 1);
    const QVEventPoint bottomRight = QVMakeEventPoint({200, 100}, rect);
    EXPECT_FLOAT_EQ(bottomRight.x, 1);
    EXPECT_FLOAT_EQ(bottomRight.y, -1);
    const QVEventPoint centre{0, 0};
    EXPECT_EQ(QVPointFromEventPoint(&centre, rect), (Platform::Point{130, 90}));
}

// The one record the Mac sends: a zero-filled record of type 46 with value 1.
TEST(QVEventStruct, ClientCrashPayloadIsEightyFourBytes) {
    auto stream = QVEventSourceStream::eventStream();
    QVEventStruct crash = QVEventStream::event();
    EXPECT_EQ(bytesOf(crash), std::vector<uint8_t>(40, 0));
    crash.header.type = QVEventClientCrashType;
    crash.payload.value = 1;
    const auto bytes = bytesOf(stream->writeDataAddingEvent(&crash));
    std::vector<uint8_t> want = {0, 0, 0, 0};
    std::vector<uint8_t> record(40, 0);
    record[4] = 46;
    record[8] = 1;
    want.insert(want.end(), record.begin(), record.end());
    want.insert(want.end(), 40, 0x2F);
    EXPECT_EQ(bytes, want);
    EXPECT_EQ(crash.header.sequenceIndex, 0u);
    EXPECT_EQ(bytesOf(stream->ackWriteData()), (std::vector<uint8_t>{1, 0, 0, 0}));
}
