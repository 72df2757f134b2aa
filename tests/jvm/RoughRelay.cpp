// Each direction of a connection draws its own misfortunes.
#include "tests/jvm/RoughRelay.h"

#include <cmath>
#include <random>
#include <thread>

namespace {

using std::chrono::milliseconds;

// One in so many directions is split or cut; one in so many receives is stalled.
constexpr unsigned kSplitOdds = 3, kCutOdds = 8, kStallOdds = 200;
constexpr double kLargestPiece = 16 << 10, kLatestCut = 16 << 20;

// Small numbers are as likely as large ones: as many fall below 10 as between 1000 and 10000.
std::size_t AnyMagnitude(std::mt19937& random, double most)
{
    return static_cast<std::size_t>(std::pow(most, std::uniform_real_distribution()(random)));
}

void Carry(Peer& from, Peer& to, std::mt19937 random, milliseconds longestStall)
{
    Mischief mischief;
    if (random() % kCutOdds == 0)
        mischief.cutAfter = AnyMagnitude(random, kLatestCut);
    if (random() % kSplitOdds == 0)
        mischief.pieceSize = AnyMagnitude(random, kLargestPiece);
    to.setMischief(mischief);

    Bytes buffer(64 << 10);
    try {
        while (const std::size_t count = from.receiveSome(buffer, std::chrono::hours(24))) {
            if (random() % kStallOdds == 0)
                std::this_thread::sleep_for(milliseconds(AnyMagnitude(random, longestStall.count())));
            to.send(std::span(buffer).first(count));
        }
    } catch (const PeerClosed&) {
        // Cut here, or ended by the other direction.
    }
    to.close();
    from.close();
}

} // namespace

void RelayRoughly(Peer& client, Peer& service, std::uint32_t seed, milliseconds longestStall)
{
    std::mt19937 random(seed);
    const std::jthread answers(Carry, std::ref(service), std::ref(client), std::mt19937(random()),
                               longestStall);
    Carry(client, service, std::mt19937(random()), longestStall);
}
