// Win32 backend: the IPv4 UDP endpoint on Windows Sockets 2. Readiness is
// recorded through an event selection (which also makes the socket
// non-blocking) and polled with WSAEnumNetworkEvents; PlatUdpWait sleeps on
// the selection's event.
#include "platform/win32/win32.h"

#include <climits>
#include <cstring>

#include "platform/platform.h"

namespace {

// The event every socket selects its network events onto, made with the
// first socket and kept for the life of the process. One event for all:
// a wake-up for another socket is only a spurious one for the waiter.
HANDLE networkEvent = nullptr;

}  // namespace

bool PlatNetStart() {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
}

void PlatNetStop() {
    WSACleanup();
}

PlatSocket PlatUdpOpen(uint16_t port, bool loopbackOnly) {
    sockaddr_in local;
    memset(&local, 0, sizeof local);
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(loopbackOnly ? INADDR_LOOPBACK : INADDR_ANY);
    local.sin_port = htons(port);

    const SOCKET s = socket(AF_INET, SOCK_DGRAM, 0);
    if (s == INVALID_SOCKET) return kPlatNoSocket;
    // Room for a few seconds of traffic while a call-out plays; a refusal
    // keeps the default.
    const int receiveBuffer = kPlatReceiveBuffer;
    setsockopt(s, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&receiveBuffer), sizeof receiveBuffer);
    if (bind(s, reinterpret_cast<const sockaddr*>(&local), sizeof local) == SOCKET_ERROR) {
        closesocket(s);
        return kPlatNoSocket;
    }
    // Automatic reset, not signalled at first; PlatUdpWait sleeps on it.
    if (!networkEvent) networkEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    if (!networkEvent || WSAEventSelect(s, networkEvent, FD_READ | FD_CLOSE) == SOCKET_ERROR) {
        closesocket(s);
        return kPlatNoSocket;
    }
    return static_cast<PlatSocket>(s);
}

bool PlatUdpSend(PlatSocket s, const char* address, uint16_t port, const uint8_t* data, size_t len) {
    if (s == kPlatNoSocket || len > INT_MAX) return false;
    sockaddr_in to;
    memset(&to, 0, sizeof to);
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = inet_addr(address);
    to.sin_port = htons(port);
    return sendto(static_cast<SOCKET>(s), reinterpret_cast<const char*>(data), static_cast<int>(len), 0,
                  reinterpret_cast<const sockaddr*>(&to), sizeof to) != SOCKET_ERROR;
}

bool PlatUdpWaiting(PlatSocket s) {
    if (s == kPlatNoSocket) return false;
    WSANETWORKEVENTS events;
    memset(&events, 0, sizeof events);
    // No event object: the recorded events are read and cleared, the event
    // is left alone. A receive records FD_READ again while more datagrams wait.
    if (WSAEnumNetworkEvents(static_cast<SOCKET>(s), nullptr, &events) == SOCKET_ERROR) return false;
    return (events.lNetworkEvents & FD_READ) != 0;
}

bool PlatUdpWait(PlatSocket s, uint32_t ms) {
    if (s != kPlatNoSocket && networkEvent) {
        // The event may still be set by a datagram received since: clear
        // it, then look once whether one waits, so that one that came in
        // between is not slept through. Receiving records FD_READ (and sets
        // the event) again while more wait.
        ResetEvent(networkEvent);
        u_long waiting = 0;
        if (ioctlsocket(static_cast<SOCKET>(s), FIONREAD, &waiting) != SOCKET_ERROR) {
            if (waiting > 0) return true;
            const DWORD woke = WaitForSingleObject(networkEvent, ms);
            if (woke == WAIT_OBJECT_0) return true;
            if (woke == WAIT_TIMEOUT) return false;
        }
    }
    // No socket, a closed one or an error: sleep the whole time, so that a
    // caller waiting in a loop does not spin.
    Sleep(ms);
    return false;
}

int32_t PlatUdpReceive(PlatSocket s, uint8_t* buf, size_t cap, uint32_t* from) {
    if (s == kPlatNoSocket) return -1;
    const int size = cap > INT_MAX ? INT_MAX : static_cast<int>(cap);
    sockaddr_in sender;
    memset(&sender, 0, sizeof sender);
    int senderLen = sizeof sender;
    int n = recvfrom(static_cast<SOCKET>(s), reinterpret_cast<char*>(buf), size, 0,
                     reinterpret_cast<sockaddr*>(&sender), &senderLen);
    // A datagram longer than the buffer fills it and fails with
    // WSAEMSGSIZE; its rest is lost. That counts as a full buffer.
    if (n == SOCKET_ERROR) {
        if (WSAGetLastError() != WSAEMSGSIZE) return -1;
        n = size;
    }
    if (from) *from = ntohl(sender.sin_addr.s_addr);
    return n;
}

bool PlatIPv4(const char* text, uint32_t* address) {
    if (!text) return false;
    const unsigned long parsed = inet_addr(text);
    // inet_addr gives INADDR_NONE for a bad text and for 255.255.255.255:
    // only the spelled-out broadcast address is taken as itself.
    if (parsed == INADDR_NONE && strcmp(text, "255.255.255.255") != 0) return false;
    *address = ntohl(parsed);
    return true;
}
