// The player table that each spotter run reads (its slots filled by the
// race model) and the built-in table of car models with their lengths.
#pragma once

#include <cstdint>

// Player indexes of the original protocol: 0 to 31.
const int kPlayerSlots = 32;
// The table's size: every player a game can have (0.8: 48).
const int kTableSlots = 48;
const int kCarInfoSize = 24;

// One car record of a car-position packet, decoded field by field.
struct CarInfo {
    uint8_t opaqueHead[4];
    int32_t x;  // 1/65536 m
    int32_t y;  // 1/65536 m
    uint8_t opaqueMid[4];
    uint16_t speed;      // 32768 = 100 m/s
    uint16_t direction;  // direction of motion, 182 units a degree
    uint16_t heading;    // direction the body points, same unit
    int16_t angVel;
};

struct PlayerSlot {
    CarInfo car;
    int32_t model;  // row of CarModelTable; 0 = "UNKNOWN"
};

struct CarModel {
    int32_t id;
    char name[256];
    float length;  // metres
};

const int kCarModelRows = 20;
extern const CarModel CarModelTable[kCarModelRows];

// kTableSlots slots on the heap, from CreatePlayerTable to FreePlayerTable.
extern PlayerSlot* PlayerTable;

void CreatePlayerTable();
void FreePlayerTable();
