// Calls libjpeg-turbo. An error in it ends the process with the library's own message.
#include "tests/Telmir/AST/JpegWitness.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <numeric>

// This header needs <cstdio> before it.
#include <jpeglib.h>

namespace {

// Packs blocks of quantised coefficients into a JPEG file, and unpacks JPEG files into pixels, all
// in memory. JpegOf hands the coefficients straight to jpeg_write_coefficients, so no forward
// transform or quantisation alters them. Both decoding functions go through Decompressor and
// differ in colour space and inverse transform. The wrappers derive from the library's own
// structs, so `this` can be passed to its C calls and the destructors release what the library
// allocated.
struct Compressor : jpeg_compress_struct {
    Compressor()
    {
        // The error manager has to be in place first, since creating the object can already report
        // an error through it.
        err = jpeg_std_error(&errors);
        jpeg_create_compress(this);
        in_color_space = JCS_YCbCr;
        input_components = 3;
        // Derives the components, sampling factors and default tables from in_color_space, which
        // therefore has to be set before this call.
        jpeg_set_defaults(this);
    }
    ~Compressor() { jpeg_destroy_compress(this); }

    j_common_ptr common() { return reinterpret_cast<j_common_ptr>(this); }

    jpeg_error_mgr errors;
};

struct Decompressor : jpeg_decompress_struct {
    Decompressor(std::span<const uint8_t> jpeg, J_COLOR_SPACE colours, J_DCT_METHOD transform)
    {
        err = jpeg_std_error(&errors);
        jpeg_create_decompress(this);
        jpeg_mem_src(this, jpeg.data(), jpeg.size());
        jpeg_read_header(this, TRUE);
        // These settings must stand between the two calls: reading the header resets them to
        // defaults, and starting fixes the output size from them.
        out_color_space = colours;
        dct_method = transform;
        do_fancy_upsampling = FALSE;
        jpeg_start_decompress(this);
    }
    ~Decompressor() { jpeg_destroy_decompress(this); }

    size_t rowBytes() const { return size_t{output_width} * output_components; }

    void readInto(std::span<uint8_t> pixels)
    {
        std::vector<uint8_t*> rows(output_height);
        for (size_t y = 0; y < rows.size(); ++y)
            rows[y] = pixels.subspan(y * rowBytes(), rowBytes()).data();
        // One call may return fewer rows than asked for, so the loop resumes at output_scanline.
        // Finishing before the last row is an error.
        while (output_scanline < output_height)
            jpeg_read_scanlines(this, &rows[output_scanline], output_height - output_scanline);
        jpeg_finish_decompress(this);
    }

    jpeg_error_mgr errors;
};

AstHuffmanTable TableOf(const JHUFF_TBL& source)
{
    AstHuffmanTable table;
    // bits[0] is unused; bits[1] to bits[16] count the codes of each length, and their sum is the
    // number of symbols.
    std::copy_n(source.bits + 1, table.counts.size(), table.counts.begin());
    table.symbols.assign(source.huffval,
                         source.huffval + std::accumulate(table.counts.begin(), table.counts.end(), 0));
    return table;
}

} // namespace

std::vector<uint8_t> JpegOf(std::span<const AstBlock> blocks, int width, int height, AstHeader header)
{
    const int size = AstBlockSize(header.mode);
    const int span = size / 8; // Units of Y along a side of a block.
    const int columns = (width + size - 1) / size;
    const int rows = (height + size - 1) / size;

    Compressor jpeg;
    unsigned char* bytes = nullptr;
    unsigned long length = 0;
    jpeg_mem_dest(&jpeg, &bytes, &length);
    jpeg.image_width = width;
    jpeg.image_height = height;
    jpeg.comp_info[0].h_samp_factor = jpeg.comp_info[0].v_samp_factor = span;
    std::ranges::copy(AstQuantisation(AstPlane::Luma, header.lumaSelector), jpeg.quant_tbl_ptrs[0]->quantval);
    std::ranges::copy(AstQuantisation(AstPlane::Chroma, header.chromaSelector),
                      jpeg.quant_tbl_ptrs[1]->quantval);

    const auto newPlane = [&](int units) {
        return jpeg.mem->request_virt_barray(jpeg.common(), JPOOL_IMAGE, TRUE, columns * units, rows * units,
                                             units);
    };
    jvirt_barray_ptr planes[] = {newPlane(span), newPlane(1), newPlane(1)};
    // The arrays must be requested before this call, which allocates them. Their contents are not
    // read until jpeg_finish_compress, so they can be filled in between.
    jpeg_write_coefficients(&jpeg, planes);

    const auto put = [&](const AstUnit& unit, int plane, int column, int row) {
        const auto line = jpeg.mem->access_virt_barray(jpeg.common(), planes[plane], row, 1, TRUE);
        std::ranges::copy(unit, line[0][column]);
    };
    for (int i = 0; i < columns * rows; ++i) {
        const int column = i % columns;
        const int row = i / columns;
        // With span 2, unit 3 of block 1 goes to column 1 * 2 + 1 = 3, row 1. Cb and Cr follow as
        // units 4 and 5.
        for (int unit = 0; unit < span * span; ++unit)
            put(blocks[i][unit], 0, column * span + unit % span, row * span + unit / span);
        put(blocks[i][span * span], 1, column, row);
        put(blocks[i][span * span + 1], 2, column, row);
    }
    jpeg_finish_compress(&jpeg);

    // Finishing has set the final pointer and length. The buffer comes from malloc and
    // jpeg_destroy_compress leaves it alone, so it is freed here.
    const std::unique_ptr<unsigned char, decltype(&std::free)> owner(bytes, std::free);
    return {bytes, bytes + length};
}

std::vector<uint8_t> DecodeJpegToYCbCr(std::span<const uint8_t> jpeg)
{
    Decompressor decompressor(jpeg, JCS_YCbCr, JDCT_ISLOW);
    std::vector<uint8_t> pixels(decompressor.rowBytes() * decompressor.output_height);
    decompressor.readInto(pixels);
    return pixels;
}

void DecodeJpegFast(std::span<const uint8_t> jpeg, std::span<uint8_t> frame)
{
    Decompressor(jpeg, JCS_EXT_XBGR, JDCT_IFAST).readInto(frame);
}

AstHuffmanTable JpegDcTable(AstPlane plane)
{
    // The temporary Compressor owns the table and lives until the end of the statement, by which
    // time TableOf has copied it.
    return TableOf(*Compressor().dc_huff_tbl_ptrs[plane == AstPlane::Luma ? 0 : 1]);
}

AstHuffmanTable JpegAcTable(AstPlane plane)
{
    return TableOf(*Compressor().ac_huff_tbl_ptrs[plane == AstPlane::Luma ? 0 : 1]);
}
