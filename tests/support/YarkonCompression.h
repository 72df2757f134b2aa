// Compressed Yarkon updates, made with the library's own compressors; a program that uses this links them.
#pragma once

#include "Telmir/Common/Huffman.h"
#include "Telmir/Common/RLE.h"
#include "tests/support/TileEncoders.h"

inline Bytes CompressYarkon(uint8_t coding, const Bytes& list)
{
    Bytes coded(2 * list.size() + 320);
    coded.resize((coding == kYarkonHuffman ? Huffman_Compress : RLE_Compress)(list, coded));
    return WrapYarkon(coding, coded, list.size());
}
