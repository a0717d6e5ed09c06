// The session of 32 cars that the soak test and the latency measurement
// both play: a run directory with the voice pack and settings that point
// at the simulator, the simulator's state and players, and the sets of car
// positions, in the original protocol.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "sim/peer.h"

namespace field32 {

const int kCars = 32;
const int32_t kMetre = 65536;
const uint16_t kSpeed = 9830;  // 30 m/s, which is 19660.8 units per 10 ms

// Copies the voice pack's WAV files from `pack` into dir/spotter and writes
// the settings there: the simulator at 127.0.0.1:simPort, Flankguard on
// srcPort, no launch and no reconnect on a restart. Returns how many WAV
// files it copied.
inline int PrepareRunDir(const std::string& dir, const std::string& pack, unsigned simPort, unsigned srcPort) {
    std::filesystem::create_directories(dir + "/spotter");
    int sounds = 0;
    for (const auto& entry : std::filesystem::directory_iterator(pack)) {
        if (entry.path().extension() != ".wav") continue;
        std::filesystem::copy_file(entry.path(), dir + "/spotter/" + entry.path().filename().string());
        ++sounds;
    }
    std::ofstream cfg(dir + "/spotter/config.cfg");
    cfg << "[main]\naddress=127.0.0.1\ndestPort=" << simPort << "\nsrcPort=" << srcPort
        << "\nautorunLFS=0\nautoReconnectOnRestart=0\n[spotting]\n";
    return sounds;
}

// The simulator's answers: a race on BL1, the own car at index 0, 32
// players in XF GTIs.
inline void ConfigurePeer(sim::Peer& sim) {
    sim.config.state.raceActive = 1;
    sim.config.state.ownIndex = 0;
    sim.config.state.playerCount = kCars;
    sim.config.state.track = "BL1";
    sim.config.players.clear();
    for (int i = 0; i < kCars; ++i)
        sim.config.players.push_back({static_cast<uint8_t>(i), "Driver" + std::to_string(i), "XF GTI"});
}

// Everyone at 30 m/s heading +y from `base`: car 1 alongside on the left
// or 40 m ahead, car 2 alongside on the right or 40 m behind, the other 29
// far ahead or behind in a grid (every seventh of them the other way).
inline std::vector<sim::CarRecord> Scene(bool left, bool right, int32_t base = 0) {
    std::vector<sim::CarRecord> cars(kCars);
    for (sim::CarRecord& car : cars) {
        car.speed = kSpeed;
        car.y = base;
    }
    cars[1].x = -3 * kMetre;
    cars[1].y += left ? kMetre / 2 : 40 * kMetre;
    cars[2].x = 3 * kMetre;
    cars[2].y += right ? -kMetre / 2 : -40 * kMetre;
    for (int i = 3; i < kCars; ++i) {
        cars[i].x = ((i % 5) - 2) * 4 * kMetre;
        cars[i].y += (i / 5 + 2) * 15 * kMetre * (i % 2 ? 1 : -1);
        if (i % 7 == 0) cars[i].heading = 32768;
    }
    return cars;
}

// One set as four MCI packets of eight records. False when a send failed.
inline bool SendSet(sim::Peer& sim, const std::vector<sim::CarRecord>& cars) {
    for (int first = 0; first < kCars; first += 8) {
        const std::vector<sim::CarRecord> part(cars.begin() + first, cars.begin() + first + 8);
        if (!sim.SendMci(kCars, static_cast<uint8_t>(first), part)) return false;
    }
    return true;
}

}  // namespace field32
