// An AST2100 update is a header (luminance selector, chrominance selector, big-endian mode word) and
// a stream of codes. Each code brings the next block of a grid, or one at a position that it names.
#include "Telmir/RFB/AST/ast2100.h"

#include "Support/Bytes.h"
#include "Telmir/Common/ChangedBlocks.h"
#include "Telmir/RFB/AST/BaseTables.h"

#include <algorithm>

namespace {

constexpr uint16_t kMode420 = 422; // The engine's own name for it.
constexpr uint16_t kMode444 = 444;
constexpr uint32_t kCryptRc4 = 1;

// A code is a flag for a position, and the kind of its block.
constexpr unsigned kCodeBits = 4;
constexpr uint32_t kEndOfFrame = 9;
constexpr uint32_t kHasPosition = 8;
constexpr unsigned kPositionBits = 8;
constexpr uint32_t kJpegNormal = 0;
constexpr uint32_t kJpegAdvance = 4;
constexpr uint32_t kVqOneColour = 5;
constexpr uint32_t kVqTwoColours = 6;
constexpr uint32_t kVqFourColours = 7;

constexpr unsigned kSlotBits = 2;
constexpr unsigned kColourBits = 24;
constexpr uint32_t kBlack = 0x008080;
constexpr uint32_t kWhite = 0xFF8080;
constexpr uint32_t kGrey = 0x808080;
constexpr uint32_t kLightGrey = 0xC08080;

// A frame may bring this many blocks however small it is.
constexpr int kLeastBlockLimit = 4096;

constexpr size_t kHeaderBytes = 4;
constexpr uint16_t kModeUnknown = 0; // Neither mode: the frame keeps the last one's.

// A frame that ends before its first block.
std::vector<uint8_t> EmptyFrame(uint8_t lumaSelector, uint8_t chromaSelector, uint16_t mode)
{
    std::vector<uint8_t> frame(kHeaderBytes + sizeof(uint32_t));
    ByteWriter(frame).u8(lumaSelector).u8(chromaSelector).u16be(mode).u32le(kEndOfFrame << (32 - kCodeBits));
    return frame;
}

} // namespace

ast2100::ast2100(std::span<uint8_t> data, std::span<uint8_t> frame, VectorForm form,
                 ValidSelectors& selectors)
    : ASTDecode(data, frame), mForm(form), mSelectors(selectors), mCodes(data)
{
}

ast2100::~ast2100()
{
    _DbgPrint(1, "Destruct ast2100");
    _DbgPrint(7, "Free Quantization Table...");
}

unsigned long ast2100::decode(ASTDecodeInfo& info, UpdateBlocks_t& blocks)
{
    _DbgPrint(7, "Decode and update blocks...");
    if (!SetOptions(info))
        return 0;
    VQ_Initialize(mCache);
    if (info.cryptType == kCryptRc4)
        RC4_crypt(DecodeRC4_setup(Keys_Expansion(info.key)), mCodes);
    SelectQuantTables(info, info.mode == kMode420 || info.mode == kMode444);

    const auto frame =
        FrameView::ForUpdate(mFrameBuff, RoundedUp(mWidth), mHeight, RoundedUp(mHeight) - mHeight);
    if (!frame)
        return 0;
    mFrame = *frame;
    mColumns = RoundedUp(mWidth) / blockSide();
    mRows = RoundedUp(mHeight) / blockSide();
    mColumn = mRow = 0;
    mIn = CodeReader(mCodes);
    mJpeg = {};

    _DbgPrint(7, "Enter do decompress loop");
    return DecodeBlocks(blocks) ? 1 : 0;
}

unsigned char* ast2100::get_ImageData()
{
    _DbgPrint(7, "Gets image data...");
    return mFrameBuff.data();
}

unsigned char* ast2100::get_buffer()
{
    _DbgPrint(7, "Gets buffer...");
    return mCodes.data();
}

int ast2100::RoundedUp(int pixels) const
{
    return (pixels + blockSide() - 1) & -blockSide();
}

// A frame with a known mode word builds the tables from the selectors that it names. One without keeps them
// while its luminance selector repeats the last frame's, even as its chrominance selector moves on, and a
// selector beyond the tables names none: so the tables and the selectors are set in that order.
std::optional<std::vector<std::vector<uint8_t>>> ast2100::Preamble() const
{
    if (!mBuiltForSelector)
        return std::nullopt;
    const uint16_t mode = mSampling == Sampling::Yuv420 ? kMode420 : kMode444;
    const auto lastLuma = static_cast<uint8_t>(*mBuiltForSelector);
    std::vector<std::vector<uint8_t>> frames = {EmptyFrame(mBuiltFrom.luma, mBuiltFrom.chroma, mode)};
    if (lastLuma != mBuiltFrom.luma) // One beyond the tables, which the next frame may repeat.
        frames.push_back(EmptyFrame(lastLuma, static_cast<uint8_t>(kSelectorCount), mode));
    if (mSelectors.chroma != mBuiltFrom.chroma)
        frames.push_back(EmptyFrame(lastLuma, mSelectors.chroma, kModeUnknown));
    return frames;
}

// False for an update that is too short for its header.
bool ast2100::SetOptions(ASTDecodeInfo& info)
{
    const auto length = static_cast<size_t>(std::max(info.dataLength, 0));
    const auto update = mDataBuff.first(std::min(length, mDataBuff.size()));
    ByteReader header(update);
    const uint8_t lumaSelector = header.u8();
    const uint8_t chromaSelector = header.u8();
    const uint16_t mode = header.u16be();
    if (!header.ok())
        return false;
    mCodes = update.last(header.remaining());

    info.id = DECODER_AST2100;
    info.lumaSelector = lumaSelector;
    info.chromaSelector = chromaSelector;
    info.mode = mode;
    _DbgPrint(7, "Set ASTDecode Options. ID: %d, Y_Sel: %d, UV_Sel:%d, Mode:%d", static_cast<int>(info.id),
              lumaSelector, chromaSelector, mode);
    init_jpg_table();

    // Any other mode word leaves the mode as it was.
    if (mode == kMode420)
        mSampling = Sampling::Yuv420;
    else if (mode == kMode444)
        mSampling = Sampling::Yuv444;
    SetBuffer(info);
    return true;
}

void ast2100::SetBuffer(const ASTDecodeInfo& info)
{
    _DbgPrint(7, "Sets buffer... w: %u, h: %u, YSel: %u, UVSel: %u, datalen: %u",
              static_cast<unsigned>(info.w), static_cast<unsigned>(info.h), info.lumaSelector,
              info.chromaSelector, static_cast<unsigned>(info.dataLength));
    mWidth = info.w;
    mHeight = info.h;
}

ast2100::ExpandedKey ast2100::Keys_Expansion(std::span<const uint8_t> key)
{
    ExpandedKey expanded;
    for (size_t i = 0; i < expanded.size(); ++i)
        expanded[i] = key[i % key.size()];
    return expanded;
}

// Every frame starts the keystream afresh.
rc4_state ast2100::DecodeRC4_setup(const ExpandedKey& key)
{
    rc4_state cipher;
    RC4_init(cipher, key.data(), key.size());
    return cipher;
}

void ast2100::RC4_crypt(rc4_state cipher, std::span<uint8_t> codes)
{
    RC4_encrypt(cipher, codes.data(), codes.data(), codes.size());
}

bool ast2100::DecodeBlocks(UpdateBlocks_t& blocks)
{
    const int limit = std::max({mWidth * mHeight / kUnitSize, mColumns * mRows, kLeastBlockLimit});
    for (int count = 0; count <= limit; ++count) {
        // The end code finishes with a one, so the zeros beyond the stream cannot complete it.
        const uint32_t code = mIn.getKbits(kCodeBits);
        if (code == kEndOfFrame)
            return true;
        if (code & kHasPosition) {
            mColumn = static_cast<int>(mIn.getKbits(kPositionBits));
            mRow = static_cast<int>(mIn.getKbits(kPositionBits));
        }
        if (!DecodeBlock(code & ~kHasPosition))
            return false;
        MoveBlockIndex(blocks);
    }
    return false;
}

// False for a kind without meaning, after which there is no telling where the next code begins,
// and for a block that is cut short.
bool ast2100::DecodeBlock(uint32_t kind)
{
    switch (kind) {
    case kJpegNormal:
        Decompress(kNormalTables);
        break;
    case kJpegAdvance:
        Decompress(kAdvanceTables);
        break;
    case kVqOneColour:
    case kVqTwoColours:
    case kVqFourColours:
        VQ_ReadColours(kind - kVqOneColour, mCache);
        VQ_Decompress(mCache);
        break;
    default:
        return false;
    }
    return !mIn.overrun();
}

void ast2100::Decompress(uint8_t quantTables)
{
    DecodeJpegBlock(mForm, {mSampling, quantTables, placeOfBlock(blockSide())}, mTables, mJpeg, mIn);
}

void ast2100::VQ_Initialize(COLOR_CACHE& cache)
{
    _DbgPrint(7, "Vector quantization initialize...");
    cache = {{kBlack, kWhite, kGrey, kLightGrey}, {0, 1, 2, 3}, 0};
}

void ast2100::VQ_ReadColours(unsigned bitsPerPixel, COLOR_CACHE& cache)
{
    cache.bitsPerPixel = bitsPerPixel;
    for (unsigned i = 0; i < 1u << bitsPerPixel; ++i) {
        const bool isNew = mIn.getKbits(1);
        cache.index[i] = static_cast<uint8_t>(mIn.getKbits(kSlotBits));
        if (isNew)
            cache.colour[cache.index[i]] = mIn.getKbits(kColourBits);
    }
}

// A VQ block is 8 x 8 pixels in either mode; in 4:2:0 it leaves the rest of its place alone.
void ast2100::VQ_Decompress(const COLOR_CACHE& cache)
{
    const unsigned bits = cache.bitsPerPixel;
    std::array<uint32_t, kUnitSide> rowCodes{};
    if (bits > 0)
        for (uint32_t& codes : rowCodes)
            codes = mIn.getKbits(kUnitSide * bits);
    if (mIn.overrun())
        return;

    std::array<uint32_t, 4> palette;
    for (unsigned i = 0; i < 1u << bits; ++i) {
        const uint32_t colour = cache.colour[cache.index[i]];
        palette[i] = mTables.colours.pixelOf(static_cast<uint8_t>(colour >> 16),
                                             static_cast<uint8_t>(colour >> 8), static_cast<uint8_t>(colour));
    }

    const FrameView place = placeOfBlock(kUnitSide);
    for (int y = 0; y < place.height(); ++y) {
        uint32_t codes = rowCodes[y];
        for (int x = kUnitSide - 1; x >= 0; --x, codes >>= bits) {
            uint8_t* pixel = place.row(y).data() + x * kBytesPerPixel;
            StoreLE32(pixel, (LoadLE32(pixel) & kKeptPixelBits) | palette[codes & ((1u << bits) - 1)]);
        }
    }
}

// Lists the block and moves on in raster order, from the last block round to the first.
void ast2100::MoveBlockIndex(UpdateBlocks_t& blocks)
{
    if (mColumn < mColumns && mRow < mRows) {
        const auto side = static_cast<int16_t>(blockSide());
        AddChangedBlock(blocks, {static_cast<int16_t>(mColumn), static_cast<int16_t>(mRow), side, side});
    }
    if (++mColumn >= mColumns) {
        mColumn = 0;
        ++mRow;
    }
    if (mRow >= mRows)
        mRow = 0;
}

// The frame is a whole number of blocks wide, so only its bottom edge can cut a block. The view is
// empty for a position outside the grid.
FrameView ast2100::placeOfBlock(int side) const
{
    return mFrame.clip(mColumn * blockSide(), mRow * blockSide(), side, side);
}
