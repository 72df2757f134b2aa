// Small things that most tests need: bytes, files, a temporary folder, and waiting with a deadline.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

using Bytes = std::vector<std::uint8_t>;
using BytesView = std::span<const std::uint8_t>;

// Wire bytes are written as sums: Hex("3b") + Be32(1) + Padded("admin", 34).
Bytes operator+(Bytes left, const Bytes& right);
Bytes& operator+=(Bytes& left, const Bytes& right);
Bytes Hex(std::string_view digits); // blanks are ignored
Bytes Ascii(std::string_view text);
std::string AsText(BytesView bytes); // each byte one character
Bytes Padded(std::string_view text, std::size_t size);
Bytes Be16(std::uint32_t value);
Bytes Be32(std::uint32_t value);
Bytes Le16(std::uint32_t value);
Bytes Le32(std::uint32_t value);
Bytes RandomBytes(std::size_t size, std::uint32_t seed);

// These throw when the bytes are not there.
Bytes Slice(BytesView bytes, std::size_t offset, std::size_t size);
std::uint32_t BigEndianAt(BytesView bytes, std::size_t offset, std::size_t size);
std::uint32_t LittleEndianAt(BytesView bytes, std::size_t offset, std::size_t size);

// A Windows build, which runs under Wine.
constexpr bool kOnWindows = std::filesystem::path::preferred_separator == '\\';

// How long a test waits for something that must happen. It is generous, since it only runs out on a failure.
constexpr std::chrono::seconds kPatience{60};

// False when the condition has not come true in time.
bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = kPatience);

// Paths travel as UTF-8 on both platforms.
std::filesystem::path PathOf(std::string_view utf8);
std::string Utf8Of(const std::filesystem::path& path);

// These throw on failure.
Bytes ReadWholeFile(const std::filesystem::path& path);
void WriteWholeFile(const std::filesystem::path& path, BytesView bytes);

// A new, empty folder that goes with all that it holds.
class TempFolder {
public:
    TempFolder();
    TempFolder(const TempFolder&) = delete;
    ~TempFolder();

    const std::filesystem::path& path() const { return mPath; }
    std::filesystem::path operator/(std::string_view utf8Name) const { return mPath / PathOf(utf8Name); }

private:
    std::filesystem::path mPath;
};
