// What the benchmarks share: timing work in turn with its peer, and one form of row.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

// A benchmark that has measured the wrong work stops.
inline void Require(bool condition, const char* what)
{
    if (!condition)
        throw std::runtime_error(what);
}

template <typename Work>
double MillisecondsOf(Work&& work)
{
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

inline double Median(std::vector<double> samples)
{
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
}

// Median times in milliseconds.
struct Comparison {
    double ours;
    double peer;
};

// The two take turns, after a round that warms the caches, so that a busy machine slows both alike.
template <typename Ours, typename Peer>
Comparison Compare(int rounds, Ours&& ours, Peer&& peer)
{
    ours();
    peer();
    std::vector<double> ourTimes, peerTimes;
    for (int round = 0; round < rounds; ++round) {
        ourTimes.push_back(MillisecondsOf(ours));
        peerTimes.push_back(MillisecondsOf(peer));
    }
    return {Median(ourTimes), Median(peerTimes)};
}

// `limit` is the ratio that the work must reach; 0 where there is none.
inline void PrintComparison(const std::string& work, const std::string& peer, Comparison times,
                            double limit = 0)
{
    const double ratio = times.ours / times.peer;
    std::printf("%-44s %9.2f ms   %-14s %9.2f ms   %5.2f x", work.c_str(), times.ours, peer.c_str(),
                times.peer, ratio);
    if (limit > 0)
        std::printf("   %s %g x", ratio <= limit ? "within" : "MISSES", limit);
    std::printf("\n");
    std::fflush(stdout);
}

inline void PrintFigure(const std::string& what, double value, const char* unit)
{
    std::printf("%-44s %9.2f %s\n", what.c_str(), value, unit);
    std::fflush(stdout);
}
