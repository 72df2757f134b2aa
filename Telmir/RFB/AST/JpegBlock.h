// Decodes one JPEG-style block of an AST stream, in whichever vector form the processor can run.
#pragma once

#include "Telmir/Common/FrameView.h"
#include "Telmir/RFB/AST/CodeReader.h"
#include "Telmir/RFB/AST/JpegTables.h"

// Both forms come from one source and give the same pixels.
enum class VectorForm { Sse2, Avx2 };

VectorForm BestVectorForm();

// A block in 4:4:4 is one unit each of Y, Cb and Cr. One in 4:2:0 has four units of Y, from left to
// right and top to bottom, and each of its Cb and Cr samples serves 2 x 2 pixels.
enum class Sampling { Yuv444, Yuv420 };

// What passes from one block of a frame to the next.
struct JpegState {
    // All zero between units, but for the DC term; so only those in the stream need be written.
    alignas(32) int32_t coefficients[kUnitSize] = {};
    int16_t predictors[3] = {}; // The latest DC values of Y, Cb and Cr.
};

struct JpegBlock {
    Sampling sampling;
    uint8_t quantTables; // kNormalTables or kAdvanceTables.
    // As wide as the block, and as high as the frame buffer allows; empty if it is not to be drawn.
    FrameView place;
};

// Reads the block, and paints it unless the stream ran out.
void DecodeJpegBlock(VectorForm form, const JpegBlock& block, const JpegTables& tables, JpegState& state,
                     CodeReader& in);
