// The rows of the table of video families.
#include "tests/Telmir/VideoFamilies.h"

#include "tests/Telmir/AST/AstReference.h"
#include "tests/Telmir/AST/AstSamples.h"
#include "tests/support/YarkonCompression.h"

#include <cstdlib>
#include <stdexcept>

namespace {

using enum SourceFormat;

// The plain AST decoder is slow, so the screens that it checks are small.
constexpr int kLargestAstSide = 96;
// The width of a row in the check below is rounded up to this many pixels, and the spare rows stay
// below it; the family's table row gives it as the rounding too.
constexpr int kLargestAstBlock = 16;

std::vector<FuzzSession> AstSessions()
{
    std::vector<FuzzSession> sessions;
    for (const uint16_t mode : {kAst444, kAst420}) {
        const Bytes photograph = EncodeAst(PhotoPicture(32, 21), {mode});
        sessions.push_back({32, 21, {photograph}, true});
        // Selector 12 names no tables, so this update leans on those the photograph named. The
        // photograph has to come first in the session.
        sessions.push_back({32, 21, {photograph, MixedAstStream({0, 12, 12}, 3, 2, 2, 0)}});
        // Selectors 0 to 11 each get a session, with the same number in both places, so mixed
        // pairs are left to the fuzzer's mutations. At 40 by 27, neither side is a multiple of 16.
        for (uint8_t selector = 0; selector < 12; ++selector)
            sessions.push_back({40, 27, {MixedAstStream({mode, selector, selector}, 6, 6, 5, selector)}});
    }
    return sessions;
}

// Both vector forms must make of the first update just what the plain decoder makes of it.
void CompareWithPlainAstDecoder(BytesView input)
{
    // An input is read in a fixed order: two bytes of width, two of height, one of spare rows, two
    // of length, then the update. The sides wrap at 97, so 00 28 gives 40, and 00 61 gives 0, an
    // empty screen.
    ByteReader in(input);
    const int width = in.u16be() % (kLargestAstSide + 1);
    const int height = in.u16be() % (kLargestAstSide + 1);
    const int spareRows = in.u8() % kLargestAstBlock; // The cipher's type, for which there is no use here.
    const BytesView update = in.takeUpTo(in.u16be());

    // Rounded up to whole blocks: 40 becomes (40 + 15) / 16 * 16 = 48, while 48 and 0 stay as they
    // are. The height is not rounded; the spare rows vary the room below it instead.
    const size_t rowPixels = (width + kLargestAstBlock - 1) / kLargestAstBlock * kLargestAstBlock;
    // Every decoder is given this same frame, so a difference in outcome can't come from what was
    // there before. For 40 by 27 with 5 spare rows it holds 48 * 32 = 1536 pixels.
    const Bytes frame(rowPixels * (height + spareRows) * kBytesPerPixel, 0xEE);
    const AstOutcome expected = DecodeAstPlainly(update, width, height, frame);
    // Sse2 is named outright because the best form depends on the machine, and would otherwise
    // leave Sse2 unchecked wherever a better one exists.
    for (const VectorForm form : {VectorForm::Sse2, BestVectorForm()})
        if (DecodeAstWith(form, update, width, height, frame) != expected)
            std::abort();
}

std::vector<FuzzSession> HermonSessions()
{
    // With tiles of 16 this size gives two columns and two rows, the last column 11 pixels wide
    // and the last row 4 high.
    const Picture picture = PhotoPicture(27, 20);
    std::vector<FuzzSession> sessions;
    for (const SourceFormat format : {Rgb555, Bgr222}) {
        const Bytes tiles = EncodeHermonTiles(picture, EveryTile(picture, 16), format);
        sessions.push_back({picture.width, picture.height, {EncodeHermonFrame(picture, format)}});
        sessions.push_back({picture.width, picture.height, {tiles}});
        // The same tiles on a far wider screen: column 1 is the cut-off edge at 27 pixels, but
        // lies well inside a row of 100 tiles here.
        sessions.push_back({1600, 20, {tiles}});
    }
    return sessions;
}

// Has the format parameter only to fit encodeTiles, and ignores it.
Bytes EncodeYarkonTiles(const Picture& picture, const std::vector<TilePlace>& tiles, SourceFormat)
{
    return EncodeYarkon(YarkonShortestTiles(picture, tiles));
}

// Both uncompressors too.
std::vector<FuzzSession> YarkonSessions()
{
    const Picture picture = PhotoPicture(27, 20);
    const Bytes raw = EncodeYarkon(YarkonRawTiles(picture, {{0, 0}, {1, 1}}), kYarkonWholeScreen);
    // Three of the four tiles; the one in column 0 of row 1 is not sent.
    const Bytes subrects = EncodeYarkon({{{0, 0}, Hex("00")},
                                         {{1, 0}, Hex("0e 007c 1f00 02 0002 4122")},
                                         {{1, 1}, Hex("18 02 e003 1033 1f00 f2ff")}});
    std::vector<FuzzSession> sessions;
    for (const Bytes& list : {raw, subrects})
        for (const Bytes& update :
             {list, CompressYarkon(kYarkonRunLength, list), CompressYarkon(kYarkonHuffman, list)})
            sessions.push_back({picture.width, picture.height, {update}});
    return sessions;
}

std::vector<FuzzSession> Pilot3Sessions()
{
    const Picture picture = PhotoPicture(44, 34);
    const Bytes palette = RandomBytes(1024, 1);
    const Bytes indices = RandomBytes(1024, 2);
    // The first tile has one index for each of its 32 * 32 pixels; the second claims 8 by 8 and
    // brings no data.
    const Bytes tiles = Pilot3TilePayload({{{0, 0}, 32, 32, indices}, {{1, 1}, 8, 8, {}}});
    // In the middle session only the first update brings a palette, so the order of the two
    // matters.
    std::vector<std::vector<Bytes>> updates{
        {WrapPilot3({1, 1, 0}, palette + indices)},
        {WrapPilot3({1, 5, 2}, palette + indices), WrapPilot3({0, 1, 1}, tiles)},
        {WrapPilot3({1, 1, 1}, RandomBytes(3 * 160 + 8192, 3))},
    };
    for (const SourceFormat format : {Rgb565, Rgb888}) {
        updates.push_back({EncodePilot3Screen(picture, format)});
        updates.push_back({EncodePilot3Tiles(picture, {{0, 0}, {1, 1}}, format)});
    }
    std::vector<FuzzSession> sessions;
    // The reference must not be const, or the move would quietly become a copy.
    for (auto& session : updates)
        sessions.push_back({picture.width, picture.height, std::move(session)});
    return sessions;
}

// Fills fuzzCheck for the families without a second decoder to compare with, so no row leaves it
// null.
void NothingMore(BytesView) {}

} // namespace

Bytes VideoFamily::encode(const VideoForm& form, const Picture& picture,
                          const std::vector<TilePlace>& tiles) const
{
    // A side of 0 means a whole frame, and the tiles are then ignored. The chosen encoder must not
    // be null: Yarkon has none for whole frames and so lists no form of side 0, and Ast has
    // neither encoder and no forms.
    return form.side ? encodeTiles(picture, tiles, form.format) : encodeWhole(picture, form.format);
}

Bytes VideoFamily::encode(const VideoForm& form, const Picture& picture) const
{
    // For a whole frame the 16 merely keeps EveryTile from being asked for tiles of no size; the
    // list goes unused.
    return encode(form, picture, EveryTile(picture, form.side ? form.side : 16));
}

std::span<const VideoFamily> VideoFamilies()
{
    // Static because the returned span points into it, as do the references that VideoFamilyNamed
    // hands out. It is built at the first call.
    static const std::vector<VideoFamily> families{
        {.name = "Ast",
         .id = kAstDecoderId,
         .farewell = "[1] Destruct ASTVideoDecoder",
         .refusesAtOnePixel = false,
         .encodeWhole = nullptr,
         .encodeTiles = nullptr,
         .forms = {},
         .optionalTail = 0,
         .fuzzSessions = AstSessions,
         .rounding = kLargestAstBlock,
         .fuzzCheck = CompareWithPlainAstDecoder},
        {.name = "Hermon",
         .id = kHermonDecoderId,
         .farewell = "[1] Destruct HermonVideoDecoder\n",
         .refusesAtOnePixel = true,
         .encodeWhole = EncodeHermonFrame,
         .encodeTiles = EncodeHermonTiles,
         .forms = {{"Hermon 555 tiles", Rgb555, 16},
                   {"Hermon 222 tiles", Bgr222, 16},
                   {"Hermon 555 frame", Rgb555, 0},
                   {"Hermon 222 frame", Bgr222, 0}},
         .optionalTail = 0,
         .fuzzSessions = HermonSessions,
         .rounding = 1,
         .fuzzCheck = NothingMore},
        {.name = "Yarkon",
         .id = kYarkonDecoderId,
         .farewell = "[1] Destruct YarkonVideoDecoder\n",
         .refusesAtOnePixel = true,
         .encodeWhole = nullptr,
         .encodeTiles = EncodeYarkonTiles,
         .forms = {{"Yarkon", Rgb555, 16}},
         .optionalTail = 0,
         .fuzzSessions = YarkonSessions,
         .rounding = 1,
         .fuzzCheck = NothingMore},
        {.name = "Pilot3",
         .id = kPilot3DecoderId,
         .farewell = "[1] Destruct Pilot3VideoDecoder\n",
         .refusesAtOnePixel = false,
         .encodeWhole = EncodePilot3Screen,
         .encodeTiles = EncodePilot3Tiles,
         .forms = {{"Pilot3 16-bit tiles", Rgb565, 32},
                   {"Pilot3 32-bit tiles", Rgb888, 32},
                   {"Pilot3 16-bit screen", Rgb565, 0},
                   {"Pilot3 32-bit screen", Rgb888, 0}},
         .optionalTail = 3, // padding
         .fuzzSessions = Pilot3Sessions,
         .rounding = 1,
         .fuzzCheck = NothingMore},
    };
    return families;
}

const VideoFamily& VideoFamilyNamed(const std::string& name)
{
    for (const VideoFamily& family : VideoFamilies())
        if (family.name == name)
            return family;
    // A reference can't stand for "none", so an unknown name throws. Names must match exactly,
    // capitals included.
    throw std::invalid_argument("no video family is named " + name);
}
