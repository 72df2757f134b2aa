// A second AST decoder, as plain as can be: a bit, a sample and a pixel at a time. It says what the
// fast one must give for the first frame of a connection, sound or damaged.
#pragma once

#include "Telmir/Common/DecoderRecords.h"
#include "Telmir/RFB/AST/JpegBlock.h"
#include "tests/support/Testing.h"

struct AstOutcome {
    bool complete = false;
    std::vector<BlockRect> blocks;
    Bytes frame;

    bool operator==(const AstOutcome&) const = default;
};

// Both paint over a copy of `frame`, which must hold the screen's rows at their rounded width.
AstOutcome DecodeAstPlainly(BytesView update, int width, int height, const Bytes& frame);
AstOutcome DecodeAstWith(VectorForm form, BytesView update, int width, int height, const Bytes& frame);
