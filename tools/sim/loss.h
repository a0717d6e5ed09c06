// Datagrams the game loses on the way to Flankguard, as UDP may: named
// packets that a scenario's drop lines arm, and a share of all at random
// from a seeded generator, so that a run repeats.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "sim/packets.h"

namespace sim {

class Loss {
public:
    // `percent` of the datagrams (0 to 100) lost at random.
    explicit Loss(double percent = 0, unsigned seed = 1) : percent_(percent), random_(seed) {}

    // The next packet of `kind` (STA, NPL, PLP or PLL of today's protocol)
    // for player `plid` (0: any; a STA has none) is lost.
    void Arm(const std::string& kind, uint8_t plid);
    // Whether `bytes`, about to be sent by the game, are lost: an armed
    // packet of their kind first, else the random share.
    bool Lose(const Bytes& bytes);
    size_t Lost() const { return lost_; }
    size_t Armed() const { return armed_.size(); }

private:
    struct Named {
        uint8_t type;
        uint8_t plid;
    };
    double percent_;
    std::mt19937 random_;
    std::vector<Named> armed_;
    size_t lost_ = 0;
};

}  // namespace sim
