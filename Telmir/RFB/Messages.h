// The type bytes of the console protocol, and the frame of a client message. All integers are big-endian.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

enum ServerMessageType : uint8_t {
    MTFramebufferUpdate = 0,
    MTCursor = 4,
    MTKeepAlive = 22,
    MTKeyboardInfo = 53,
    MTMouseInfo = 55,
    MTPrivilegeInfo = 57,
    MTScreenUILang = 60,
};

enum class ClientMessage : uint8_t {
    FrameUpdateRequest = 3,
    Key = 4,
    Pointer = 5,
    MouseSync = 7,
    MouseReset = 8,
    SetPosition = 21,
    KeepAliveAnswer = 22,
    Calibration = 23,
    CursorPositionRequest = 25,
    Power = 26,
    ScreenSettings = 50,
    KeyboardSettings = 52,
    KeyboardInfoRequest = 53,
    MouseMode = 54,
    MouseInfoRequest = 55,
    PrivilegeControl = 56,
    MouseHotPlug = 58,
    Qos = 59,
    ScreenUILangRequest = 60,
    ScreenUILangSetting = 61,
    ScreenEncryption = 63,
};

struct OpeningStep {};

// Writes one message on the protocol, which counts it, or straight on the stream, which does not:
//
//     MessageWriter(*mProtocol, ClientMessage::ScreenSettings).u16(level).u16(mode).Send();
//
// The stream's write lock is held from the construction to Send, or to a write that fails. Each field takes
// the low bits of its value.
template <typename Stream>
class [[nodiscard]] MessageWriter {
public:
    // Bytes that the caller may or may not give a type, once it holds the write lock.
    explicit MessageWriter(Stream& stream) : mStream(stream) { mStream.StreamWriteStart(); }

    MessageWriter(Stream& stream, ClientMessage type) : MessageWriter(stream) { u8(type); }

    // A step of the opening, which has no type byte. Only these go while a connection opens.
    MessageWriter(Stream& stream, OpeningStep) : mStream(stream) { mStream.OpeningStepStart(); }

    MessageWriter& u8(auto value)
    {
        mStream.StreamWrite8(static_cast<uint8_t>(value));
        return *this;
    }

    MessageWriter& u16(auto value)
    {
        mStream.StreamWrite16(static_cast<uint16_t>(value));
        return *this;
    }

    MessageWriter& u32(auto value)
    {
        mStream.StreamWrite32(static_cast<uint32_t>(value));
        return *this;
    }

    MessageWriter& bytes(std::span<const uint8_t> bytes)
    {
        mStream.StreamWrite(bytes);
        return *this;
    }

    MessageWriter& text(std::span<const char> field)
    {
        return bytes({reinterpret_cast<const uint8_t*>(field.data()), field.size()});
    }

    // Returns the length of the message.
    size_t Send() { return mStream.StreamWriteFlush(); }

private:
    Stream& mStream;
};
