// The UDP endpoint to the simulator and the packets the program sends.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

// Starts the socket layer and opens the endpoint. 1 when ready, 0 when not.
// Names on the console an address that is no IPv4 address, and a port that
// cannot be opened (once, until it opens).
int Init();

// Tries again to open an endpoint that is not ready (a port another program
// held may be free now); does nothing when it is ready.
void ReopenEndpoint();

// Creates, binds and arms the socket on srcPort. Used by Init.
bool SetupUDPSocket();

// Sends `length` bytes as one datagram to address:destPort. Failures are
// ignored.
void SendPacket(const uint8_t* data, int32_t length);

// Sends the 8-byte packet: the three-letter id with its NUL, then `value`
// as signed 32-bit little-endian.
void SendSmallPacket(const char* id, int32_t value);

// True when the endpoint is open and a datagram waits on it. Never waits.
// The endpoint only hands datagrams out: the protocol in use pulls them.
bool DatagramWaiting();

// Waits up to `ms` for a datagram on the endpoint: true as soon as one
// waits (now and then falsely), false when the whole `ms` has passed.
// Without an open endpoint it sleeps the whole `ms`.
bool WaitForDatagram(uint32_t ms);

// Receives one datagram of the endpoint into buf (cut to cap bytes).
// Returns the byte count, or -1 when nothing could be received or the
// datagram came from another sender than `address`: such a datagram is
// dropped, and the first one of each sender is named on the console.
int32_t ReceiveDatagram(uint8_t* buf, size_t cap);

// Forgets the endpoint (without closing a socket: the platform's state is
// the backend's own): not ready, nothing sent, as at program start.
void ResetEndpoint();

// The tick count of the latest SendPacket, whatever became of the send
// (0 before the first).
TickMs LastSendTime();

// Packet builders; the buffers are fully written.
const int32_t kInitPacketSize = 24;
const int32_t kAnnouncePacketSize = 68;
void BuildInitPacket(uint8_t out[kInitPacketSize]);
void BuildAnnouncePacket(uint8_t out[kAnnouncePacketSize]);
