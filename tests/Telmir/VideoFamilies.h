// Each video family that the console decodes, described once for the tests: the decoder tests and the
// fuzzers iterate over this table, and a new family is a new row (CMake builds a fuzzer for each name).
#pragma once

#include "tests/support/DecoderIds.h"
#include "tests/support/TileEncoders.h"

#include <span>
#include <string>

// One way in which a family sends a picture: whole when `side` is 0, else as tiles of that side.
struct VideoForm {
    const char* name;
    SourceFormat format;
    int16_t side;
};

// What a fuzzer starts from: updates of one screen, each at most 65535 bytes long.
struct FuzzSession {
    int width;
    int height;
    std::vector<Bytes> updates;
    bool encrypted = false;
};

struct VideoFamily {
    const char* name; // its fuzzer is NameFuzzer
    uint32_t id;
    const char* farewell; // what its decoder's destructor logs, before the base's line

    // A screen of 1 x 1 pixels means that the BMC refuses a further session.
    bool refusesAtOnePixel;

    // The encoders, where the family's test support has them. Whole frames take no tile list.
    Bytes (*encodeWhole)(const Picture&, SourceFormat);
    Bytes (*encodeTiles)(const Picture&, const std::vector<TilePlace>&, SourceFormat);
    std::vector<VideoForm> forms;

    Bytes encode(const VideoForm& form, const Picture& picture, const std::vector<TilePlace>& tiles) const;
    Bytes encode(const VideoForm& form, const Picture& picture) const; // every tile, or the whole picture

    // Bytes at the end of an update that the decoder may go without.
    size_t optionalTail;

    // The fuzzer's seeds, the side to which the decoder may round a screen up, and what the fuzzer checks
    // beyond the rules that every decoder keeps (it aborts on a broken promise).
    std::vector<FuzzSession> (*fuzzSessions)();
    int rounding;
    void (*fuzzCheck)(BytesView input);
};

std::span<const VideoFamily> VideoFamilies();
const VideoFamily& VideoFamilyNamed(const std::string& name);
