// The benchmark feed over the unit tests' fake backend: every queued
// datagram, send and play is a std container entry there.
#include "feed.h"

#include "fake/fake_platform.h"

namespace {

std::vector<std::vector<uint8_t>> cycle;
size_t next = 0;
// The largest image among the plays forgotten since FeedReset.
size_t largestForgotten = 0;

size_t LargestRecorded() {
    size_t largest = 0;
    for (const fake::Played& p : fake::Plays())
        if (p.image.size() > largest) largest = p.image.size();
    return largest;
}

}  // namespace

void FeedReset() {
    fake::Reset();
    cycle.clear();
    next = 0;
    largestForgotten = 0;
}

void FeedLoad(const std::vector<std::vector<uint8_t>>& datagrams) {
    cycle = datagrams;
    next = 0;
}

void FeedRefill(size_t count) {
    for (size_t i = 0; i < count && !cycle.empty(); ++i) {
        fake::QueueDatagram(cycle[next]);
        next = (next + 1) % cycle.size();
    }
}

size_t FeedQueued() { return fake::QueuedCount(); }
bool FeedRefillIsFree() { return false; }

void FeedForget() {
    const size_t largest = LargestRecorded();
    if (largest > largestForgotten) largestForgotten = largest;
    fake::Sent().clear();
    fake::Plays().clear();
}

size_t FeedSentCount() { return fake::Sent().size(); }
size_t FeedPlayCount() { return fake::Plays().size(); }
size_t FeedLargestPlay() {
    const size_t largest = LargestRecorded();
    return largest > largestForgotten ? largest : largestForgotten;
}
const char* FeedName() { return "fake"; }
