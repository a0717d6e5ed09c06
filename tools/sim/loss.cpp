// The simulator's lost datagrams.
#include "sim/loss.h"

#include "sim/insim9.h"

namespace sim {

// Any kind other than NPL, PLP or PLL arms a STA. A STA entry stores plid 0, so it matches any
// STA.
void Loss::Arm(const std::string& kind, uint8_t plid) {
    Type9 type = Type9::Sta;
    if (kind == "NPL") type = Type9::Npl;
    else if (kind == "PLP") type = Type9::Plp;
    else if (kind == "PLL") type = Type9::Pll;
    armed_.push_back({static_cast<uint8_t>(type), static_cast<uint8_t>(type == Type9::Sta ? 0 : plid)});
}

bool Loss::Lose(const Bytes& bytes) {
    if (IsPacket9(bytes)) {
        for (size_t i = 0; i < armed_.size(); ++i) {
            // The first armed entry that fits is used up; plid 0 fits any player's packet.
            if (bytes[1] != armed_[i].type || (armed_[i].plid != 0 && bytes[3] != armed_[i].plid)) continue;
            armed_.erase(armed_.begin() + static_cast<long>(i));
            ++lost_;
            return true;
        }
    }
    if (percent_ <= 0) return false;
    // One draw a datagram, in hundredths of a percent.
    const bool lost = random_() % 10000u < static_cast<unsigned>(percent_ * 100.0 + 0.5);
    lost_ += lost;
    return lost;
}

}  // namespace sim
