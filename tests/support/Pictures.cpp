// Draws the desktop and the landscape.
#include "tests/support/Pictures.h"

#include <algorithm>
#include <iterator>
#include <string_view>

namespace {

constexpr int kGlyphWidth = 5;
constexpr int kGlyphHeight = 9;
constexpr int kGlyphsPerBand = 16;
constexpr int kCellWidth = kGlyphWidth + 1;
constexpr int kCellHeight = kGlyphHeight + 2;

// The characters from the space to 0x7F, which serves as the text cursor.
// clang-format off
constexpr std::string_view kFont[] = {
    "        #    # #   # #    #   ##  #  ##     #      #   #                                      #",
    "        #    # #   # #   #### ##  # #  #    #     #     #     #     #                         #",
    "        #         ##### # #      #  # #          #       #  # # #   #                        # ",
    "        #          # #   ###    #    #           #       #   ###  #####       #####         #  ",
    "        #         #####   # #  #    # # #        #       #  # # #   #                      #   ",
    "                   # #  ####  #  ## #  #          #     #     #     #     #               #    ",
    "        #          # #    #   #  ##  ## #          #   #                  #           #   #    ",
    "                                                                         #                     ",
    "                                                                                               ",
    " ###    #    ###   ###     #  #####   ##  #####  ###   ###                 #         #     ### ",
    "#   #  ##   #   # #   #   ##  #      #        # #   # #   #               #           #   #   #",
    "#  ##   #       #     #  # #  ####  #        #  #   # #   #   #     #    #    #####    #      #",
    "# # #   #      #    ##  #  #      # ####    #    ###   ####             #               #    # ",
    "##  #   #     #       # #####     # #   #  #    #   #     #              #    #####    #    #  ",
    "#   #   #    #    #   #    #  #   # #   #  #    #   #    #    #     #     #           #        ",
    " ###   ###  #####  ###     #   ###   ###   #     ###   ##           #      #         #      #  ",
    "                                                                   #                           ",
    "                                                                                               ",
    " ###   ###  ####   ###  ####  ##### #####  ###  #   #  ###    ### #   # #     #   # #   #  ### ",
    "#   # #   # #   # #   # #   # #     #     #   # #   #   #      #  #  #  #     ## ## ##  # #   #",
    "# ### #   # #   # #     #   # #     #     #     #   #   #      #  # #   #     # # # ##  # #   #",
    "# # # ##### ####  #     #   # ####  ####  # ### #####   #      #  ##    #     # # # # # # #   #",
    "# ### #   # #   # #     #   # #     #     #   # #   #   #      #  # #   #     #   # #  ## #   #",
    "#     #   # #   # #   # #   # #     #     #   # #   #   #   #  #  #  #  #     #   # #  ## #   #",
    " ###  #   # ####   ###  ####  ##### #      ###  #   #  ###   ##   #   # ##### #   # #   #  ### ",
    "                                                                                               ",
    "                                                                                               ",
    "####   ###  ####   #### ##### #   # #   # #   # #   # #   # #####  ###  #      ###    #        ",
    "#   # #   # #   # #       #   #   # #   # #   # #   # #   #     #  #    #        #   # #       ",
    "#   # #   # #   # #       #   #   # #   # #   #  # #   # #     #   #     #       #  #   #      ",
    "####  #   # ####   ###    #   #   # #   # # # #   #     #     #    #      #      #             ",
    "#     # # # # #       #   #   #   #  # #  # # #  # #    #    #     #       #     #             ",
    "#     #  #  #  #      #   #   #   #  # #  ## ## #   #   #   #      #        #    #             ",
    "#      ## # #   # ####    #    ###    #   #   # #   #   #   #####  ###      #  ###             ",
    "                                                                                          #####",
    "                                                                                               ",
    " #          #               #         ###       #       #      #  #      ##                    ",
    "  #         #               #        #          #                 #       #                    ",
    "       ###  ####   ####  ####  ###  ####   #### ####   ##     ##  #  #    #   ####  ####   ### ",
    "          # #   # #     #   # #   #  #    #   # #   #   #      #  # #     #   # # # #   # #   #",
    "       #### #   # #     #   # #####  #    #   # #   #   #      #  ###     #   # # # #   # #   #",
    "      #   # #   # #     #   # #      #    #   # #   #   #      #  #  #    #   # # # #   # #   #",
    "       #### ####   ####  ####  ###   #     #### #   #  ###     #  #   #  ###  # # # #   #  ### ",
    "                                              #             #  #                               ",
    "                                           ###               ##                                ",
    "                         #                                           ##   #   ##          #####",
    "                         #                                          #     #     #         #####",
    "####   #### # ##   #### ####  #   # #   # #   # #   # #   # #####   #     #     #    #    #####",
    "#   # #   # ##  # #      #    #   # #   # #   #  # #  #   #    #   #      #      #  # # # #####",
    "#   # #   # #      ###   #    #   # #   # # # #   #   #   #   #     #     #     #      #  #####",
    "#   # #   # #         #  #    #   #  # #  # # #  # #  #   #  #      #     #     #         #####",
    "####   #### #     ####    ###  ####   #    # #  #   #  #### #####    ##   #   ##          #####",
    "#         #                                               #               #               #####",
    "#         #                                            ###                                     ",
};
// clang-format on

constexpr Colour kWhite{250, 250, 250};
constexpr Colour kInk{32, 36, 44};
constexpr Colour kGrey{200, 204, 212};
constexpr Colour kGreen{110, 210, 120};
constexpr Colour kAmber{240, 190, 80};
constexpr Colour kRed{230, 95, 85};
constexpr Colour kBlue{48, 108, 200};

struct Box {
    int x, y, width, height;
};

uint8_t Clamped(int value)
{
    return static_cast<uint8_t>(std::clamp(value, 0, 255));
}

// The colour at share / 256 of the way from one colour to the other.
Colour Mix(Colour from, Colour to, int share)
{
    const auto mix = [share](int a, int b) { return Clamped(a + (b - a) * share / 256); };
    return {mix(from.red, to.red), mix(from.green, to.green), mix(from.blue, to.blue)};
}

// A number from 0 to 255 that looks random and depends only on the arguments.
int Scatter(int x, int y, int seed)
{
    uint32_t bits = uint32_t(x) * 0x9E3779B1u + uint32_t(y) * 0x85EBCA77u + uint32_t(seed);
    bits = (bits ^ bits >> 15) * 0x2C1B3C6Du;
    bits = (bits ^ bits >> 12) * 0x297A2D39u;
    return static_cast<int>(bits >> 24);
}

void Fill(Picture& picture, Box box, Colour colour)
{
    const int right = std::min(box.x + box.width, picture.width);
    const int bottom = std::min(box.y + box.height, picture.height);
    for (int y = std::max(box.y, 0); y < bottom; ++y)
        for (int x = std::max(box.x, 0); x < right; ++x)
            picture.at(x, y) = colour;
}

// Writes lines of text into a box, leaving out what does not fit.
class Typist {
public:
    Typist(Picture& picture, Box box, int scale) : mPicture(picture), mBox(box), mScale(scale) {}

    int linesLeft() const { return mBox.height / (kCellHeight * mScale) - mLine; }

    Typist& type(std::string_view text, Colour colour)
    {
        for (const char character : text) {
            if (linesLeft() > 0 && (mColumn + 1) * kCellWidth * mScale <= mBox.width)
                draw(character - ' ', colour);
            ++mColumn;
        }
        return *this;
    }

    void newLine()
    {
        mColumn = 0;
        ++mLine;
    }

private:
    void draw(int glyph, Colour colour)
    {
        const int left = mBox.x + mColumn * kCellWidth * mScale;
        const int top = mBox.y + (mLine * kCellHeight + 1) * mScale;
        for (int y = 0; y < kGlyphHeight; ++y) {
            const std::string_view row = kFont[glyph / kGlyphsPerBand * kGlyphHeight + y];
            for (int x = 0; x < kGlyphWidth; ++x)
                if (row[glyph % kGlyphsPerBand * kCellWidth + x] == '#')
                    Fill(mPicture, {left + x * mScale, top + y * mScale, mScale, mScale}, colour);
        }
    }

    Picture& mPicture;
    Box mBox;
    int mScale;
    int mColumn = 0;
    int mLine = 0;
};

// Draws an empty window and returns the part of it that is for its content.
Box DrawWindow(Picture& picture, Box box, std::string_view title, Colour ground, int scale)
{
    const int pad = 4 * scale;
    const int bar = kCellHeight * scale + pad;
    Fill(picture, {box.x + pad, box.y + pad, box.width, box.height}, {14, 34, 58});
    Fill(picture, box, {58, 64, 78});
    Fill(picture, {box.x + 1, box.y + bar, box.width - 2, box.height - bar - 1}, ground);
    Typist(picture, {box.x + pad, box.y + pad / 2, box.width, bar}, scale).type(title, kWhite);

    int x = box.x + box.width;
    for (const Colour button : {kRed, kAmber, kGreen}) {
        x -= bar - pad;
        Fill(picture, {x, box.y + pad, bar - 2 * pad, bar - 2 * pad}, button);
    }
    return {box.x + pad, box.y + bar + pad, box.width - 2 * pad, box.height - bar - 2 * pad};
}

void DrawBootLog(Typist typist)
{
    constexpr std::string_view kSteps[] = {"Started", "Checked", "Reached", "Loaded", "Verified"};
    constexpr std::string_view kSubjects[] = {"the journal of the root file system",
                                              "network interface eth0 (10 Gbit/s)",
                                              "the storage array, 8 of 8 disks",
                                              "time synchronisation",
                                              "the fan and power supply monitor",
                                              "virtual CD-ROM drive /dev/sr0",
                                              "memory bank A: 64 GiB, no errors",
                                              "the remote log-in service",
                                              "the nightly backup timer, 02:30",
                                              "device manager rules & quirks",
                                              "swap space on /dev/sda3"};

    for (int line = 0; typist.linesLeft() > 3; ++line) {
        typist.type("[", kGrey).type("  OK  ", kGreen).type("] ", kGrey);
        typist.type(kSteps[line % std::size(kSteps)], kGrey).type(" ", kGrey);
        typist.type(kSubjects[line % std::size(kSubjects)], kWhite).newLine();
    }
    typist.newLine();
    typist.type("Welcome to rack-07. All services are running.", kAmber).newLine();
    typist.type("operator@rack-07", kGreen).type(":~$ \x7F", kWhite);
}

void DrawNotes(Typist typist)
{
    constexpr std::string_view kLines[] = {"1. Lend the installation disc.",
                                           "2. Reset the server, press F11.",
                                           "3. Boot from the virtual drive.",
                                           "4. Keep the data volume as it is!",
                                           "5. Unmount the disc when done.",
                                           "",
                                           "The quick brown fox jumps over",
                                           "the lazy dog. 0123456789",
                                           "",
                                           "Questions? Ask the night shift",
                                           "(extension 4711, room B-12)."};

    typist.type("Maintenance plan", kBlue).newLine();
    typist.newLine();
    for (const std::string_view line : kLines)
        typist.type(line, kInk).newLine();
}

void DrawLoadChart(Picture& picture, Box box, int scale)
{
    const int pitch = 9 * scale;
    for (int bar = 0; (bar + 1) * pitch <= box.width; ++bar) {
        const int load = 30 + (Scatter(bar / 3, 0, 1) * 2 + Scatter(bar, 0, 2)) * 225 / 765;
        const int height = box.height * load / 256;
        Fill(picture, {box.x + bar * pitch, box.y + box.height - height, 7 * scale, height},
             load > 200 ? kAmber : kBlue);
    }
}

// Scatter at the corners of squares of 2^shift pixels, blended in between; -128 to 127.
int Swell(int x, int y, int shift, int seed)
{
    const int size = 1 << shift;
    const auto along = [&](int row) {
        return Scatter(x >> shift, row, seed) * (size - x % size) +
               Scatter((x >> shift) + 1, row, seed) * (x % size);
    };
    const int top = along(y >> shift);
    const int bottom = along((y >> shift) + 1);
    return ((top * (size - y % size) + bottom * (y % size)) >> 2 * shift) - 128;
}

Colour Sky(int x, int y, int height)
{
    const int cloud = Swell(x, 3 * y, 8, 1) + Swell(x, 2 * y, 6, 2) / 2 + Swell(x, y, 4, 3) / 6;
    return Mix(Mix({70, 125, 205}, {200, 215, 230}, y * 512 / height), kWhite, std::clamp(2 * cloud, 0, 256));
}

Colour Land(int x, int y)
{
    const int dryness = 128 + Swell(x, 2 * y, 7, 4) + Swell(x, y, 4, 5) / 3;
    const int light = Swell(x, y, 5, 6) / 3 + Swell(x, y, 3, 7) / 3 + Swell(x, y, 1, 8) / 4;
    const Colour ground = Mix({58, 112, 48}, {168, 136, 84}, std::clamp(dryness, 0, 256));
    return Mix(ground, {0, 0, 0}, -light);
}

} // namespace

Picture DesktopPicture(int width, int height)
{
    Picture picture(width, height);
    for (int y = 0; y < height; ++y)
        Fill(picture, {0, y, width, 1}, Mix({22, 56, 104}, {36, 128, 140}, y * 256 / height));

    const int scale = width >= 1200 ? 2 : 1;
    const auto window = [&](Box percent, std::string_view title, Colour ground) {
        const Box box{percent.x * width / 100, percent.y * height / 100, percent.width * width / 100,
                      percent.height * height / 100};
        return DrawWindow(picture, box, title, ground, scale);
    };
    DrawBootLog({picture, window({3, 4, 55, 86}, "Terminal", {18, 20, 26}), scale});
    DrawNotes({picture, window({61, 4, 36, 48}, "Notes", kWhite), scale});
    DrawLoadChart(picture, window({61, 56, 36, 34}, "Processor load", {232, 236, 242}), scale);

    const int bar = (kCellHeight + 8) * scale;
    Fill(picture, {0, height - bar, width, bar}, kInk);
    Typist(picture, {8 * scale, height - bar + 4 * scale, width, bar}, scale)
        .type("rack-07", kAmber)
        .type("  |  Terminal  |  Notes  |  Processor load", kGrey);
    return picture;
}

Picture PhotoPicture(int width, int height)
{
    Picture picture(width, height);
    for (int x = 0; x < width; ++x) {
        const int ridge = Swell(x, 0, 8, 9) + Swell(x, 0, 6, 10) / 4 + Swell(x, 0, 3, 11) / 24;
        const int horizon = height * (400 + ridge) / 1024;
        for (int y = 0; y < height; ++y) {
            const Colour scene = y < horizon ? Sky(x, y, height) : Land(x, y);
            const int grain = Scatter(x, y, 12) / 40 - 3;
            picture.at(x, y) = {Clamped(scene.red + grain), Clamped(scene.green + grain),
                                Clamped(scene.blue + grain)};
        }
    }
    return picture;
}
