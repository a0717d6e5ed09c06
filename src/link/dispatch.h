// The original InSim: incoming packets validated, acknowledged and
// dispatched by identifier, and the attempt's packets of this protocol.
// The race state these packets carry lives in the race model.
#pragma once

#include <cstdint>

#include "link/bytes.h"
#include "spotter/race.h"

// Receives one datagram from the endpoint and acts on it.
void HandlePacket();

// The original protocol's attempt: ISI, the state request SST, and the
// close packet ISC.
void SendOriginalInit();
void RequestOriginalState();
void SendOriginalClose();
