// The original InSim: incoming packets validated, acknowledged and
// dispatched by identifier, and the attempt's packets of this protocol.
// The race state these packets carry lives in the race model.
#pragma once

#include <cstdint>

#include "link/bytes.h"
#include "spotter/race.h"

#include "spotter/player_table.h"

const int kPlayerPacketSize = 100;
const int kCarInfoPacketSize = 204;

// Receives one datagram from the endpoint and acts on it.
void HandlePacket();

// Decodes the 24-byte car record at `p`.
CarInfo ReadCarInfo(const uint8_t* p);

// A 100-byte NPL packet: recognises the player's car model.
void HandlePlayer(const uint8_t* packet);

// A 204-byte MCI packet: files its car records and runs the spotter when
// it completes a set.
void HandleCarInfo(const uint8_t* packet);

// Sends an NPL request for every player index below the state's player
// count whose car model is not recognised yet.
void RequestPlayers();

// The original protocol's attempt: ISI, the state request SST, and the
// close packet ISC.
void SendOriginalInit();
void RequestOriginalState();
void SendOriginalClose();
// The connection loop's word that an attempt got no state in time: after
// three in a row, one hint a run of what to check.
void ConnectTimedOutOriginal();

// Back to start-up: no time-outs counted, no hint given.
void ResetOriginal();
