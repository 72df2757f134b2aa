// The RC4 stream cipher, which the BMC uses for the plug-in packet and for AST video.
#pragma once

#include <cstddef>
#include <cstdint>

struct rc4_state {
    std::uint8_t i;
    std::uint8_t j;
    std::uint8_t permutation[256];
};

// Runs the key schedule. The key has at least one byte.
void RC4_init(rc4_state& state, const std::uint8_t* key, std::size_t keyLength);

// The next byte of the keystream.
std::uint8_t RC4_byte(rc4_state& state);

// Encrypts or decrypts; `out` may be `in`.
void RC4_encrypt(rc4_state& state, std::uint8_t* out, const std::uint8_t* in, std::size_t length);
