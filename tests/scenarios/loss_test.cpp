// The simulator's lost datagrams: drops by name take the next packet of
// their kind and player, once each; the random share is the share asked
// for and the same for the same seed; the peer keeps what it lost out of
// its log of sent datagrams and sends the harness's own datagrams whatever
// the loss.
#include "sim/loss.h"

#include <gtest/gtest.h>

#include "sim/insim9.h"
#include "sim/peer.h"

namespace scenarios {
namespace {

sim::Player Car(uint8_t plid) {
    sim::Player p;
    p.index = static_cast<uint8_t>(plid - 1);
    p.plid = plid;
    p.name = "Driver";
    p.car = "XFG";
    return p;
}

TEST(SimLoss, NamedDropsTakeTheNextPacketOfTheirKindAndPlayer) {
    sim::Loss loss;
    loss.Arm("NPL", 2);
    loss.Arm("PLL", 0);
    loss.Arm("STA", 9);  // a state has no player: any
    EXPECT_EQ(3u, loss.Armed());
    const sim::Bytes npl1 = sim::BuildNpl9(0, Car(1), 2);
    const sim::Bytes npl2 = sim::BuildNpl9(0, Car(2), 2);
    EXPECT_FALSE(loss.Lose(npl1)) << "another player's NPL";
    EXPECT_FALSE(loss.Lose(sim::BuildPlp9(2))) << "another kind";
    EXPECT_TRUE(loss.Lose(npl2));
    EXPECT_FALSE(loss.Lose(npl2)) << "once";
    EXPECT_TRUE(loss.Lose(sim::BuildPll9(7))) << "any player's PLL";
    EXPECT_TRUE(loss.Lose(sim::BuildSta9(1, sim::StaFields())));
    EXPECT_FALSE(loss.Lose(sim::BuildSta9(1, sim::StaFields())));
    EXPECT_EQ(0u, loss.Armed());
    EXPECT_EQ(3u, loss.Lost());
}

TEST(SimLoss, TheRandomShareIsSeeded) {
    const sim::Bytes tiny = sim::BuildTiny(sim::Tiny::None);
    auto pattern = [&](double percent, unsigned seed) {
        sim::Loss loss(percent, seed);
        std::vector<bool> lost;
        for (int i = 0; i < 20000; ++i) lost.push_back(loss.Lose(tiny));
        return lost;
    };
    const std::vector<bool> a = pattern(5, 7);
    size_t n = 0;
    for (bool l : a) n += l;
    EXPECT_NEAR(1000.0, static_cast<double>(n), 120.0) << "5 % of 20000";
    EXPECT_EQ(a, pattern(5, 7)) << "the same seed, the same losses";
    EXPECT_NE(a, pattern(5, 8));
    for (bool l : pattern(0, 7)) EXPECT_FALSE(l);
    for (bool l : pattern(100, 7)) EXPECT_TRUE(l);
}

TEST(SimLoss, ThePeerKeepsLostDatagramsOutOfItsLog) {
    sim::Peer sender, receiver;
    ASSERT_TRUE(sender.Open(0));
    ASSERT_TRUE(receiver.Open(0));
    sender.SetPeer(0x7F000001, receiver.Port());
    sim::Loss loss(100, 1);
    sender.SetLoss(&loss);
    EXPECT_TRUE(sender.Send(sim::BuildTiny(sim::Tiny::None))) << "UDP does not tell";
    EXPECT_TRUE(sender.LastLost());
    EXPECT_TRUE(sender.SendSure(sim::BuildTiny(sim::Tiny::Ping, 1)));
    EXPECT_FALSE(sender.LastLost());
    ASSERT_EQ(1u, sender.Sent().size());
    EXPECT_TRUE(sim::IsTiny(sender.Sent()[0].bytes, sim::Tiny::Ping));
    ASSERT_EQ(1u, sender.Lost().size());
    EXPECT_TRUE(sim::IsTiny(sender.Lost()[0].bytes, sim::Tiny::None));
    receiver.config.answerPing = false;
    receiver.Pump(500);
    ASSERT_EQ(1u, receiver.Received().size());
    EXPECT_TRUE(sim::IsTiny(receiver.Received()[0].bytes, sim::Tiny::Ping));
}

}  // namespace
}  // namespace scenarios
