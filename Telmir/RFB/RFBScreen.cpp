// The screen's client messages, and the road of a frame update from the stream to the decoder. The cursor is
// in RFBScreenCursor.cpp.
#include "Telmir/RFB/RFBScreen.h"

#include "Support/Bytes.h"
#include "Telmir/Common/Callbacks.h"
#include "Telmir/RFB/Messages.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <new>
#include <utility>

namespace {

constexpr size_t kUpdateHeaderSize = 23;
constexpr size_t kPaddingSize = 1;
constexpr size_t kPaddingAndCountSize = kPaddingSize + 2; // An update always has one rectangle.
constexpr uint16_t kRectangles = 1;

// Newer firmware answers with three values. Older firmware has only the first, and these stand in for the
// others.
constexpr size_t kLongLanguageSize = 12;
constexpr size_t kShortLanguageSize = 4;
constexpr int kImpliedSecondValue = 0;
constexpr int kImpliedThirdValue = 15;

// Few updates come near the data buffer's size, and with calloc the pages that none reaches cost nothing.
uint8_t* AllocateZeroed(size_t size)
{
    if (void* memory = std::calloc(size, 1))
        return static_cast<uint8_t*>(memory);
    throw std::bad_alloc();
}

int16_t Magnitude(int16_t size)
{
    return static_cast<int16_t>(size < 0 ? -size : size);
}

} // namespace

RFBScreen::RFBScreen(RMProtocol* protocol)
    : RMScreen(protocol), mDataStore(AllocateZeroed(kDataBuffSize), std::free),
      mDataBuff(mDataStore.get(), kDataBuffSize)
{
}

RFBScreen::~RFBScreen()
{
    _DbgPrint(1, "Destruct RFBScreen");
}

RFBScreen::VideoStream::VideoStream(bool fromRecording)
    : played(fromRecording),
      blockStore(UpdateBlocks_t::kCapacity), info{.blocks = {.rects = blockStore.data()}, .played = played}
{
}

std::unique_ptr<RMDecoder> RFBScreen::VideoStream::Restart()
{
    info = {.blocks = {.rects = blockStore.data()}, .played = played};
    return std::move(decoder);
}

bool RFBScreen::SetPowerOnOff(PowerOperation operation, uint8_t parameter)
{
    MessageWriter(*mProtocol, ClientMessage::Power).u8(operation).u8(parameter).Send();
    return true;
}

bool RFBScreen::ScreenUpdate(ScreenReqInfo_t request)
{
    _DbgPrint(7, "ScreenUpdate() with changed scinfo, send FrameBufferUpdateRequest.");
    MessageWriter message(*mProtocol, ClientMessage::FrameUpdateRequest);
    // The BMC of a new session knows nothing of what the frame shows, whoever made the request and when.
    if (std::exchange(mRequestedSession, mProtocol->Session()) != mProtocol->Session())
        request.incremental = 0;
    message.u8(request.incremental).u16(request.x).u16(request.y).u16(request.w).u16(request.h).Send();
    ++mReqCount;
    if (mCursorPosPending.exchange(false))
        _GetCursorPos();
    return true;
}

bool RFBScreen::ScreenCalibration()
{
    MessageWriter(*mProtocol, ClientMessage::Calibration).u8(1).Send();
    return true;
}

bool RFBScreen::ScreenSetPosition(ScreenPos_t position)
{
    MessageWriter(*mProtocol, ClientMessage::SetPosition).u32(position.x).u32(position.y).Send();
    return true;
}

// Settings that are in force already are not sent, and so need no connection. Others take the write lock
// before they change, so that the BMC hears of changes in the order in which they were made and is left at
// the settings that the getters report.
bool RFBScreen::ScreenSetInfo(ScreenInfo_t info)
{
    ScreenInfo_t& current = mBmc.info;
    const auto differs = [&] { return info.level != current.level || info.mode != current.mode; };
    std::unique_lock lock(mScreenLock);
    if (!differs())
        return true;
    lock.unlock();

    MessageWriter message(*mProtocol);
    lock.lock();
    const bool changes = differs();
    current.level = info.level;
    current.mode = info.mode;
    lock.unlock();

    if (changes)
        message.u8(ClientMessage::ScreenSettings).u16(info.level).u16(info.mode);
    message.Send();
    return true;
}

ScreenInfo_t RFBScreen::ScreenGetInfo()
{
    const std::lock_guard lock(mScreenLock);
    DecodeIfDeferred();
    return Shown().info;
}

void RFBScreen::ScreenSetFrameBuff(std::span<uint8_t> frame, std::span<uint8_t> cursor)
{
    std::unique_ptr<RMDecoder>
        unpainting[2]; // Deleted after the lock is let go, as a decoder's destructor logs.
    const std::lock_guard lock(mScreenLock);
    mCursorBuff = cursor;
    if (mFrameBuff.data())
        return;
    mFrameBuff = frame;
    // A decoder that was made without a frame buffer would never paint.
    unpainting[0] = std::move(mBmc.decoder);
    unpainting[1] = std::move(mPlayed.decoder);
}

void RFBScreen::GetScreenUILang()
{
    // Nothing in the message tells its form, so the form is taken from how much of it arrives at once.
    std::array<uint8_t, kLongLanguageSize> body = {};
    const size_t arrived = mProtocol->StreamRecv(body);
    if (arrived < kShortLanguageSize)
        mProtocol->StreamRead(std::span(body).subspan(arrived, kShortLanguageSize - arrived));

    const bool isLong = arrived == kLongLanguageSize;
    ByteReader in(body);
    const int first = static_cast<int>(in.u32be());
    const int second = isLong ? static_cast<int>(in.u32be()) : kImpliedSecondValue;
    const int third = isLong ? static_cast<int>(in.u32be()) : kImpliedThirdValue;
    mProtocol->SetFWProtocol(isLong);
    _GetScreenUILangConfig(first, second, third);
}

bool RFBScreen::ScreenDecode()
{
    _DbgPrint(7, "ScreenDecode() - read the return framebufferupdate msg data and decode the blocks.");
    FinishDeferredDecode();

    const DecodeInfo header = ReadUpdateHeader();
    if (!mProtocol->ReadsRecording()) // A played update answers no request.
        --mReqCount;
    const auto length = static_cast<int32_t>(header.data_len);
    const auto kept = static_cast<int32_t>(ReadUpdateData(length));
    _DbgPrint(7, "x:%d, y:%d, w:%d, h:%d, id:%d", header.x, header.y, header.w, header.h,
              static_cast<int>(header.id));
    _DbgPrint(7, "crypt_type:%d", static_cast<int>(header.crypt_type));
    _DbgPrint(7, "qc_mode:%d, data_len:%d, read_data_count:%d", static_cast<int>(header.qc_mode), length,
              kept);

    std::unique_ptr<RMDecoder> ended; // Deleted after the lock is let go.
    std::unique_lock lock(mScreenLock);
    VideoStream& stream = StreamOfThisUpdate(ended);
    TakeOverHeader(header, stream);
    const bool hasDecoder = stream.decoder != nullptr;
    if (length > 0 && hasDecoder) {
        stream.info.blocks.block_count = 0;
        if (kept == length)
            return DecodeOrDefer(stream);
    }
    lock.unlock(); // No getter should have to wait for Java's logger.

    if (length <= 0)
        _DbgPrint(1, "return (false) because data_len <= %d", length);
    else if (!hasDecoder)
        _DbgPrint(1, "mRFBDecoderPtr is NULL");
    return false;
}

// Updates build on one another, so the last one is painted before the next takes its place in the data
// buffer.
void RFBScreen::FinishDeferredDecode()
{
    std::unique_lock lock(mScreenLock);
    try {
        DecodeIfDeferred();
    } catch (const ErrMsg& error) {
        // Passing it on would leave the stream in the middle of the next update.
        mBmc.decoder->mDecodePending = 0;
        lock.unlock();
        _DbgPrint(1, "[ScreenDecode()] Error Code: %d\tReason: %s\n", error.code, error.reason);
    }
}

DecodeInfo RFBScreen::ReadUpdateHeader()
{
    std::array<uint8_t, kUpdateHeaderSize> bytes;
    mProtocol->StreamRead(bytes);

    ByteReader in(bytes);
    in.skip(kPaddingAndCountSize);
    DecodeInfo header;
    header.x = static_cast<int16_t>(in.u16be());
    header.y = static_cast<int16_t>(in.u16be());
    header.w = static_cast<int16_t>(in.u16be());
    header.h = static_cast<int16_t>(in.u16be());
    header.id = in.u32be();
    header.qc_mode = in.u32be();
    header.data_len = in.u32be();
    return header;
}

// Returns how many bytes the data buffer has taken: all of them, or none.
size_t RFBScreen::ReadUpdateData(int32_t length)
{
    if (length <= 0)
        return 0;
    const auto size = static_cast<size_t>(length);
    if (size <= mDataBuff.size())
        return mProtocol->StreamRead(mDataBuff.first(size));

    _DbgPrint(2, "An update of %d bytes does not fit the data buffer and is dropped", length);
    mProtocol->StreamReadSkip(size);
    return 0;
}

// A played update goes to the recording's stream, which begins afresh at the start of the file. The BMC's
// next update ends it, and the BMC's stream goes on as if nothing had been played.
RFBScreen::VideoStream& RFBScreen::StreamOfThisUpdate(std::unique_ptr<RMDecoder>& ended)
{
    mShowsPlayed = mProtocol->ReadsRecording();
    if (!mShowsPlayed || mProtocol->ReadsRecordingFromItsStart())
        ended = mPlayed.Restart();
    return mShowsPlayed ? mPlayed : mBmc;
}

void RFBScreen::TakeOverHeader(const DecodeInfo& header, VideoStream& stream)
{
    ScreenInfo_t& info = stream.info;
    info.w = header.w;
    info.h = header.h;
    info.id = static_cast<int32_t>(header.id);
    info.crypt_type = 0;
    std::ranges::fill(info.crypt_str, '\0');

    // A stream's first update with a known identifier settles its family; the BMC's settles the session's.
    if (!stream.decoder)
        stream.decoder =
            stream.played ? RMDecoder::MakeDecoder(header, mDataBuff, mFrameBuff)
                          : std::unique_ptr<RMDecoder>(RMDecoder::GetDecoder(header, mDataBuff, mFrameBuff));
    if (stream.decoder)
        stream.decoder->mDecodeInfo = header;

    if (stream.played) // A played update says nothing of the BMC's cursor.
        return;
    // On entering quick-cursor mode, the BMC has to be asked for the cursor anew.
    if (header.qc_mode == kQuickCursor && mQcMode == 0) {
        mCursorPosPending = true;
        mCursorValid = false;
    }
    mQcMode = header.qc_mode;
}

// A played update is decoded at once, so that whatever its decoder throws is met while its file is read.
bool RFBScreen::DecodeOrDefer(VideoStream& stream)
{
    DecodeInfo& update = stream.decoder->mDecodeInfo;
    update.w = Magnitude(update.w);
    update.h = Magnitude(update.h);
    if (update.qc_mode != 0 && !stream.played) { // In a quick-cursor mode, the decode waits for a reader.
        stream.decoder->mDecodePending = 1;
        return false;
    }
    const bool decoded = Decode(stream);
    stream.info.crypt_type = static_cast<int32_t>(update.crypt_type);
    std::ranges::copy(update.crypt_str, stream.info.crypt_str);
    return decoded;
}

// An update that the decoder refuses with an ErrMsg stays pending. If a getter meets the refusal first, and
// can only log it, the video thread meets it too and tells Java.
void RFBScreen::DecodeIfDeferred()
{
    if (!mBmc.decoder || !mBmc.decoder->mDecodePending)
        return;
    Decode(mBmc);
    mBmc.decoder->mDecodePending = 0;
}

bool RFBScreen::Decode(VideoStream& stream)
{
    RMDecoder& decoder = *stream.decoder;
    const bool decoded = decoder.Decode(stream.info.blocks);
    stream.info.level = static_cast<int32_t>(decoder.mDecodeInfo.level);
    stream.info.mode = static_cast<int32_t>(decoder.mDecodeInfo.qc_mode);
    return decoded;
}

// Each as the BMC would send it, the size of the BMC's last update.
std::optional<RecordingOpening> RFBScreen::RecordingPreamble()
{
    const std::lock_guard lock(mScreenLock);
    const ScreenInfo_t& last = mBmc.info;
    const auto width = static_cast<int16_t>(last.w);
    const auto height = static_cast<int16_t>(last.h);
    const std::optional<Preamble> preamble =
        mBmc.decoder ? mBmc.decoder->PreambleFor(Magnitude(width), Magnitude(height)) : std::nullopt;
    if (!preamble)
        return std::nullopt;

    RecordingOpening opening{.family = preamble->id};
    std::vector<uint8_t>& messages = opening.messages;
    for (const std::vector<uint8_t>& data : preamble->updates) {
        std::array<uint8_t, 1 + kUpdateHeaderSize> header;
        ByteWriter(header)
            .u8(MTFramebufferUpdate)
            .zeros(kPaddingSize)
            .u16be(kRectangles)
            .u16be(0)
            .u16be(0)
            .u16be(static_cast<uint16_t>(width))
            .u16be(static_cast<uint16_t>(height))
            .u32be(preamble->id)
            .u32be(0) // Decoded at once.
            .u32be(static_cast<uint32_t>(data.size()));
        messages.insert(messages.end(), header.begin(), header.end());
        messages.insert(messages.end(), data.begin(), data.end());
    }
    return opening;
}

bool RFBScreen::_ScreenGetRect(ScreenReqInfo_t rect, std::span<uint8_t> destination) const
{
    const std::optional<FrameView> view = ViewOf(rect);
    if (view)
        view->copyTo(destination);
    return view.has_value();
}

bool RFBScreen::_ScreenSetRect(ScreenReqInfo_t rect, std::span<const uint8_t> source)
{
    const std::optional<FrameView> view = ViewOf(rect);
    if (view)
        view->copyFrom(source);
    return view.has_value();
}

std::optional<FrameView> RFBScreen::ViewOf(const ScreenReqInfo_t& rect) const
{
    // The decoder's rows may be longer or shorter than the screen is wide; the rectangle has to fit both.
    const VideoStream& shown = Shown();
    const int width = shown.info.w;
    const int rowPixels = shown.decoder ? shown.decoder->RowPixels(width) : width;
    const std::optional<FrameView> frame = FrameView::Of(mFrameBuff, rowPixels, shown.info.h);
    if (!frame || !frame->contains(rect.x, rect.y, rect.w, rect.h) || rect.x + rect.w > width)
        return std::nullopt;
    return frame->clip(rect.x, rect.y, rect.w, rect.h);
}
