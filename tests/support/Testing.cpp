// Bytes, files and waiting, for tests.
#include "tests/support/Testing.h"

#include <fstream>
#include <random>
#include <stdexcept>
#include <thread>

namespace fs = std::filesystem;

Bytes operator+(Bytes left, const Bytes& right)
{
    left += right;
    return left;
}

Bytes& operator+=(Bytes& left, const Bytes& right)
{
    left.insert(left.end(), right.begin(), right.end());
    return left;
}

Bytes Hex(std::string_view digits)
{
    std::string packed(digits);
    std::erase(packed, ' ');
    if (packed.size() % 2 != 0)
        throw std::invalid_argument("odd number of hex digits: " + packed);
    Bytes bytes;
    for (std::size_t at = 0; at < packed.size(); at += 2)
        bytes.push_back(std::stoi(packed.substr(at, 2), nullptr, 16));
    return bytes;
}

Bytes Ascii(std::string_view text)
{
    return {text.begin(), text.end()};
}

std::string AsText(BytesView bytes)
{
    return {bytes.begin(), bytes.end()};
}

Bytes Padded(std::string_view text, std::size_t size)
{
    Bytes bytes = Ascii(text);
    bytes.resize(size);
    return bytes;
}

Bytes Be16(std::uint32_t value)
{
    return {static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
}

Bytes Be32(std::uint32_t value)
{
    return Be16(value >> 16) + Be16(value);
}

Bytes Le16(std::uint32_t value)
{
    return {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8)};
}

Bytes Le32(std::uint32_t value)
{
    return Le16(value) + Le16(value >> 16);
}

Bytes RandomBytes(std::size_t size, std::uint32_t seed)
{
    std::mt19937 random(seed);
    Bytes bytes(size);
    for (auto& byte : bytes)
        byte = static_cast<std::uint8_t>(random());
    return bytes;
}

Bytes Slice(BytesView bytes, std::size_t offset, std::size_t size)
{
    if (offset > bytes.size() || size > bytes.size() - offset)
        throw std::out_of_range("only " + std::to_string(bytes.size()) + " bytes");
    return {bytes.begin() + offset, bytes.begin() + offset + size};
}

std::uint32_t BigEndianAt(BytesView bytes, std::size_t offset, std::size_t size)
{
    std::uint32_t value = 0;
    for (const auto byte : Slice(bytes, offset, size))
        value = value << 8 | byte;
    return value;
}

std::uint32_t LittleEndianAt(BytesView bytes, std::size_t offset, std::size_t size)
{
    const Bytes field = Slice(bytes, offset, size);
    return BigEndianAt(Bytes(field.rbegin(), field.rend()), 0, size);
}

bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

fs::path PathOf(std::string_view utf8)
{
    return std::u8string(utf8.begin(), utf8.end());
}

std::string Utf8Of(const fs::path& path)
{
    const std::u8string text = path.u8string();
    return {text.begin(), text.end()};
}

Bytes ReadWholeFile(const fs::path& path)
{
    Bytes bytes(fs::file_size(path));
    std::ifstream file(path, std::ios::binary);
    if (!file.read(reinterpret_cast<char*>(bytes.data()), bytes.size()))
        throw std::runtime_error("cannot read " + Utf8Of(path));
    return bytes;
}

void WriteWholeFile(const fs::path& path, BytesView bytes)
{
    std::ofstream file(path, std::ios::binary);
    if (!file.write(reinterpret_cast<const char*>(bytes.data()), bytes.size()).flush())
        throw std::runtime_error("cannot write " + Utf8Of(path));
}

TempFolder::TempFolder()
{
    std::random_device random;
    do
        mPath = fs::temp_directory_path() / ("t" + std::to_string(random()));
    while (!fs::create_directory(mPath));
}

TempFolder::~TempFolder()
{
    std::error_code ignored;
    fs::remove_all(mPath, ignored);
}
