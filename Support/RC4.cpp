// The RC4 key schedule and keystream.
#include "Support/RC4.h"

#include <iterator>
#include <numeric>
#include <utility>

void RC4_init(rc4_state& state, const std::uint8_t* key, std::size_t keyLength)
{
    auto& permutation = state.permutation;
    std::iota(std::begin(permutation), std::end(permutation), std::uint8_t{0});
    std::uint8_t j = 0;
    for (std::size_t i = 0; i < std::size(permutation); ++i) {
        j += permutation[i] + key[i % keyLength];
        std::swap(permutation[i], permutation[j]);
    }
    state.i = state.j = 0;
}

std::uint8_t RC4_byte(rc4_state& state)
{
    auto& [i, j, permutation] = state;
    j += permutation[++i];
    std::swap(permutation[i], permutation[j]);
    return permutation[static_cast<std::uint8_t>(permutation[i] + permutation[j])];
}

void RC4_encrypt(rc4_state& state, std::uint8_t* out, const std::uint8_t* in, std::size_t length)
{
    for (std::size_t at = 0; at < length; ++at)
        out[at] = in[at] ^ RC4_byte(state);
}
