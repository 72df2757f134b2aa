// Generated pictures of what a server's screen shows. They are made with integer arithmetic only,
// so every build gets the same pixels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct Colour {
    uint8_t red = 0;
    uint8_t green = 0;
    uint8_t blue = 0;

    bool operator==(const Colour&) const = default;
};

struct Picture {
    Picture(int w, int h, Colour ground = {}) : width(w), height(h), pixels(size_t(w) * h, ground) {}

    Colour& at(int x, int y) { return pixels[size_t(y) * width + x]; }
    const Colour& at(int x, int y) const { return pixels[size_t(y) * width + x]; }

    int width;
    int height;
    std::vector<Colour> pixels; // Row by row from the top.
};

// Windows full of sharp text on flat and gently shaded ground. Laid out for 640 x 480 and more.
Picture DesktopPicture(int width, int height);

// A landscape with soft shapes, fine texture and sensor grain: no two neighbours need be alike.
Picture PhotoPicture(int width, int height);
