// Choosing the wire protocol and polling the endpoint for it.
#include "link/link.h"

#include "link/dispatch.h"
#include "link/endpoint.h"
#include "link/insim9.h"
#include "spotter/race.h"
#include "spotter/run_report.h"

namespace {

// The original protocol has no keep-alive, so its cycle slot does nothing.
void Nothing() {}

const WireProtocol kOriginal = {
    "original", SendOriginalInit, RequestOriginalState, SendOriginalClose, HandlePacket, Nothing,
    ConnectTimedOutOriginal,
};

const WireProtocol kToday = {
    "InSim 9", SendInit9, RequestState9, SendClose9, HandlePacket9, KeepAlive9, ConnectTimedOut9,
};

// Until SelectProtocol runs this stays the original protocol, and Wire and PollLink read it.
const WireProtocol* wire = &kOriginal;

}  // namespace

void SelectProtocol(int32_t insimVersion) {
    // Versions 9 and 10 both choose today's protocol; any other number, 0 included, keeps the
    // original.
    const bool today = insimVersion == 9 || insimVersion == 10;
    wire = today ? &kToday : &kOriginal;
    ResetRace(today ? kKeyedById : kKeyedByIndex);
    ResetInsim9();
    // Only today's protocol has buttons for the lights.
    if (today) AttachRunListener(LightsHearRun);
    else DetachRunListener(LightsHearRun);
    ResetOriginal();
}

const WireProtocol& Wire() {
    return *wire;
}

// Each handler must receive the datagram itself, or DatagramWaiting stays true and this loop never
// ends.
void PollLink() {
    while (DatagramWaiting()) wire->handleDatagram();
}
