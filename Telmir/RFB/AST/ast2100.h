// The stream decoder of the AST2100 engine. ast2100.cpp walks the blocks of a frame, and
// ast2100Tables.cpp sets up the tables that they are decoded with.
#pragma once

#include "Support/RC4.h"
#include "Telmir/RFB/AST/ASTDecode.h"
#include "Telmir/RFB/AST/JpegBlock.h"

#include <array>
#include <optional>

// The four colours that VQ blocks choose from, and the choice of the current block.
struct COLOR_CACHE {
    std::array<uint32_t, 4> colour; // Y << 16 | Cb << 8 | Cr
    std::array<uint8_t, 4> index;
    unsigned bitsPerPixel;
};

// The latest selectors in any stream header that named a table.
struct ValidSelectors {
    uint8_t luma = 0;
    uint8_t chroma = 0;
};

class ast2100 final : public ASTDecode {
public:
    ast2100(std::span<uint8_t> data, std::span<uint8_t> frame, VectorForm form = BestVectorForm(),
            ValidSelectors& selectors = gValidSelectors);
    ~ast2100() override;

    // 1 for a frame that reached its end code. A frame that fails keeps the blocks it completed.
    unsigned long decode(ASTDecodeInfo& info, UpdateBlocks_t& blocks) override;
    unsigned char* get_ImageData() override;
    unsigned char* get_buffer() override;
    unsigned long get_decoderID() override { return DECODER_AST2100; }
    int RoundedUp(int pixels) const override;
    std::optional<std::vector<std::vector<uint8_t>>> Preamble() const override;

private:
    struct HuffmanSource;
    using ExpandedKey = std::array<uint8_t, sizeof(rc4_state::permutation)>;

    bool SetOptions(ASTDecodeInfo& info);
    void SetBuffer(const ASTDecodeInfo& info);
    static ExpandedKey Keys_Expansion(std::span<const uint8_t> key);
    static rc4_state DecodeRC4_setup(const ExpandedKey& key);
    static void RC4_crypt(rc4_state cipher, std::span<uint8_t> codes);
    bool DecodeBlocks(UpdateBlocks_t& blocks);
    bool DecodeBlock(uint32_t kind);
    void Decompress(uint8_t quantTables);
    static void VQ_Initialize(COLOR_CACHE& cache);
    void VQ_ReadColours(unsigned bitsPerPixel, COLOR_CACHE& cache);
    void VQ_Decompress(const COLOR_CACHE& cache);
    void MoveBlockIndex(UpdateBlocks_t& blocks);
    int blockSide() const { return mSampling == Sampling::Yuv420 ? 2 * kUnitSide : kUnitSide; }
    FrameView placeOfBlock(int side) const;

    void init_jpg_table();
    void init_QT();
    void Init_Color_Table();
    void prepare_range_limit_table();
    void load_Huffman_table(Huffman_table_AST2100& table, const HuffmanSource& source) const;
    void SelectQuantTables(const ASTDecodeInfo& info, bool modeIsKnown);
    void init_JPG_decoding();
    void load_quant_table(QuantTable& table) const;
    void load_quant_tableCb(QuantTable& table) const;
    static void load_advance_quant_table(QuantTable& table);
    static void load_advance_quant_tableCb(QuantTable& table);
    static void set_quant_table(std::span<const uint8_t, kUnitSize> base, QuantTable& table);

    // One for the process, so that it lasts from one connection to the next.
    static inline ValidSelectors gValidSelectors;

    // What lasts from frame to frame.
    const VectorForm mForm;
    ValidSelectors& mSelectors;
    Sampling mSampling = Sampling::Yuv444;
    JpegTables mTables{};
    bool mTablesBuilt = false;
    std::array<QuantTable, 4> mQuantTables{};
    std::optional<uint32_t> mBuiltForSelector; // The luminance selector, as its header had it.
    ValidSelectors mBuiltFrom;                 // The selectors of the tables, which mSelectors may pass.

    // The frame being decoded.
    std::span<uint8_t> mCodes;
    CodeReader mIn;
    FrameView mFrame;
    int mWidth = 0;
    int mHeight = 0;
    int mColumns = 0;
    int mRows = 0;
    int mColumn = 0;
    int mRow = 0;
    JpegState mJpeg;
    COLOR_CACHE mCache{};
};
