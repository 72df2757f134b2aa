// libjpeg-turbo as an outside witness and a peer for the AST decoder: it is given the same
// coefficients and tables, as a JPEG file. Only the 64-bit Linux builds have it.
#pragma once

#include "tests/support/AstEncoder.h"

std::vector<uint8_t> JpegOf(std::span<const AstBlock> blocks, int width, int height, AstHeader header);

// Y, Cb and Cr of each pixel by the accurate transform, with chrominance repeated, not smoothed.
std::vector<uint8_t> DecodeJpegToYCbCr(std::span<const uint8_t> jpeg);

// The fastest way that libjpeg-turbo has to pixels of four bytes.
void DecodeJpegFast(std::span<const uint8_t> jpeg, std::span<uint8_t> frame);

// The library's own copies of the typical tables.
AstHuffmanTable JpegDcTable(AstPlane plane);
AstHuffmanTable JpegAcTable(AstPlane plane);
