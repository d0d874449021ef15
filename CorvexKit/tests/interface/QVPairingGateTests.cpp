#include <CorvexKit/QVPairingGate.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace {

using namespace std::chrono_literals;
using Verdict = QVPairingGate::Verdict;

const QVPairingGate::TimePoint t0 = QVPairingGate::TimePoint{} + 1000h;

}  // namespace

// One question at a time; refusals, cancellations and abandoned questions cool their address
// down for 10 s, doubling to 5 min; an acceptance forgets the address; one new question a second.
TEST(QVPairingGate, OneQuestionAtATimeCoolDownsThatDoubleAndOneQuestionASecond) {
    QVPairingGate gate;
    const struct Step {
        const char* what;
        const char* address;
        std::chrono::milliseconds at;
        Verdict verdict;
        std::optional<bool> endAccepted;  // end the question at once with this answer
    } steps[] = {
        {"first question", "A", 0ms, Verdict::Ask, std::nullopt},
        {"a second while it is open", "B", 5s, Verdict::Busy, std::nullopt},
        {"the same address too", "A", 5s, Verdict::Busy, std::nullopt},
    };
    uint64_t open = 0;
    for (const auto& s : steps) {
        SCOPED_TRACE(s.what);
        auto decision = gate.open(s.address, t0 + s.at);
        EXPECT_EQ(decision.verdict, s.verdict);
        if (decision.verdict == Verdict::Ask) open = decision.question;
    }
    ASSERT_TRUE(gate.close(open, false, t0 + 5s));  // refused: A cools down until 15 s
    EXPECT_FALSE(gate.close(open, true, t0 + 5s)) << "ended once only";

    EXPECT_EQ(gate.open("A", t0 + 14999ms).verdict, Verdict::CoolingDown);
    auto b = gate.open("B", t0 + 6s);
    ASSERT_EQ(b.verdict, Verdict::Ask);
    ASSERT_TRUE(gate.close(b.question, true, t0 + 6s));
    EXPECT_EQ(gate.open("C", t0 + 6500ms).verdict, Verdict::TooSoon);

    // A's cool-downs double with every end without acceptance: 20, 40, 80, 160, then 300 s.
    auto at = t0 + 15s;
    for (auto coolDown : {20s, 40s, 80s, 160s, 300s, 300s}) {
        SCOPED_TRACE(coolDown.count());
        auto a = gate.open("A", at);
        ASSERT_EQ(a.verdict, Verdict::Ask);
        ASSERT_TRUE(gate.close(a.question, false, at));
        EXPECT_EQ(gate.open("A", at + coolDown - 1ms).verdict, Verdict::CoolingDown);
        at += coolDown;
    }
    // An acceptance starts A afresh: the next refusal costs 10 s.
    auto a = gate.open("A", at);
    ASSERT_EQ(a.verdict, Verdict::Ask);
    ASSERT_TRUE(gate.close(a.question, true, at));
    a = gate.open("A", at + 1s);
    ASSERT_EQ(a.verdict, Verdict::Ask);
    ASSERT_TRUE(gate.close(a.question, false, at + 1s));
    EXPECT_EQ(gate.open("A", at + 11s).verdict, Verdict::Ask);
}

// A question whose end never came (its session lost) does not shut the gate for good.
TEST(QVPairingGate, AQuestionOpenTooLongCountsAsAbandoned) {
    QVPairingGate gate;
    auto lost = gate.open("A", t0);
    ASSERT_EQ(lost.verdict, Verdict::Ask);
    EXPECT_EQ(gate.open("B", t0 + QVPairingGate::longestQuestion).verdict, Verdict::Busy);
    const auto later = t0 + QVPairingGate::longestQuestion + 1s;
    auto next = gate.open("B", later);
    EXPECT_EQ(next.verdict, Verdict::Ask);
    EXPECT_FALSE(gate.close(lost.question, true, later));
    ASSERT_TRUE(gate.close(next.question, true, later));
    EXPECT_EQ(gate.open("A", later + 2s).verdict, Verdict::CoolingDown);
}

// Strangers from ever new addresses cannot grow the gate without bound.
TEST(QVPairingGate, RemembersABoundedNumberOfAddresses) {
    QVPairingGate gate;
    auto at = t0;
    for (size_t i = 0; i < 3 * QVPairingGate::maxRememberedAddresses; ++i) {
        auto decision = gate.open("10.0." + std::to_string(i), at);
        ASSERT_EQ(decision.verdict, Verdict::Ask);
        ASSERT_TRUE(gate.close(decision.question, false, at));
        at += QVPairingGate::questionSpacing;
    }
    EXPECT_LE(gate.rememberedAddresses(), QVPairingGate::maxRememberedAddresses);
    // The newest are still cooling down.
    EXPECT_EQ(gate.open("10.0." + std::to_string(3 * QVPairingGate::maxRememberedAddresses - 1), at).verdict,
              Verdict::CoolingDown);
}

// A question this side withdrew (its session ended here) costs its address nothing: the next
// question from it is put at once; a withdrawn or ended number cannot end a later question.
TEST(QVPairingGate, AWithdrawnQuestionCostsItsAddressNothing) {
    QVPairingGate gate;
    auto first = gate.open("A", t0);
    ASSERT_EQ(first.verdict, Verdict::Ask);
    EXPECT_TRUE(gate.isOpen(first.question));
    ASSERT_TRUE(gate.withdraw(first.question));
    EXPECT_FALSE(gate.isOpen(first.question));
    EXPECT_FALSE(gate.withdraw(first.question));
    EXPECT_FALSE(gate.close(first.question, false, t0));
    auto again = gate.open("A", t0 + 100ms);
    ASSERT_EQ(again.verdict, Verdict::Ask);
    EXPECT_FALSE(gate.withdraw(first.question));
    EXPECT_TRUE(gate.isOpen(again.question));
    // Ended without acceptance it still cools the address down.
    ASSERT_TRUE(gate.close(again.question, false, t0 + 200ms));
    EXPECT_EQ(gate.open("A", t0 + 5s).verdict, Verdict::CoolingDown);
}
