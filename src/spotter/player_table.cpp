// The player table that spotter runs read, and the built-in table of car
// models with their lengths.
#include "spotter/player_table.h"

#include <cstdlib>
#include <cstring>


// Null until CreatePlayerTable runs, and null again after FreePlayerTable.
PlayerSlot* PlayerTable = nullptr;

// The rows run in id order from -1, so row r holds id r - 1 up to row 18. Row 0, "UNKNOWN", is the
// model that a zeroed slot points at.
const CarModel CarModelTable[kCarModelRows] = {
    {-1, "UNKNOWN", 8.4f},    {0, "XF GTI", 6.8f},      {1, "XR GT", 8.2f},
    {2, "XR GT TURBO", 8.3f}, {3, "RB4 GT", 8.6f},      {4, "FXO TURBO", 8.6f},
    {5, "LX4", 6.4f},         {6, "LX6", 6.5f},         {7, "MRT5", 5.6f},
    {8, "UF 1000", 5.8f},     {9, "RA", 7.6f},          {10, "FX50", 8.4f},
    {11, "FORMULA XR", 7.6f}, {12, "XF GTR", 6.6f},     {13, "UF GTR", 5.8f},
    {14, "FORMULA V8", 8.4f}, {15, "FXO GTR", 8.35f},   {16, "XR GTR", 8.35f},
    {17, "FZ50 GTR", 8.35f},  {255, "", 0.0f},
};

void CreatePlayerTable() {
    // calloc zeroes every slot, so each model starts as row 0 ("UNKNOWN") with every car field at
    // zero. If allocation fails, PlayerTable stays null.
    PlayerTable = static_cast<PlayerSlot*>(calloc(kTableSlots, sizeof(PlayerSlot)));
}

void FreePlayerTable() {
    free(PlayerTable);
    // Setting null lets a second FreePlayerTable call free(nullptr), which does nothing.
    PlayerTable = nullptr;
}
