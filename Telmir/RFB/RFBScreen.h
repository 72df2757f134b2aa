// The remote frame buffer: frame updates and the cursor coming in, requests and screen settings going out.
#pragma once

#include "Telmir/Base/RMDecoder.h"
#include "Telmir/Base/RMScreen.h"
#include "Telmir/Common/CriticalSection.h"
#include "Telmir/Common/FrameView.h"

#include <array>
#include <atomic>
#include <memory>
#include <optional>
#include <vector>

class RFBScreen final : public RMScreen {
public:
    explicit RFBScreen(RMProtocol* protocol);
    ~RFBScreen() override;

    bool SetPowerOnOff(PowerOperation operation, uint8_t parameter) override;
    bool ScreenUpdate(ScreenReqInfo_t request) override;
    bool ScreenCalibration() override;
    bool ScreenSetPosition(ScreenPos_t position) override;
    bool ScreenSetInfo(ScreenInfo_t info) override;
    ScreenInfo_t ScreenGetInfo() override;
    void ScreenSetFrameBuff(std::span<uint8_t> frame, std::span<uint8_t> cursor) override;
    uint8_t* ScreenGetFrame() override { return mFrameBuff.data(); }
    uint8_t* GetFrontGround() override;
    void GetScreenUILang() override;
    bool ScreenDecode() override;
    bool ScreenCursorPosProc() override;
    int32_t GetFrameBufferTxRxCount() override { return mReqCount; }
    uint32_t QuickCursorMode() override;
    std::optional<RecordingOpening> RecordingPreamble() override;

    bool _GetCursorPos();

    // Copy a rectangle between the frame and rows without gaps; false, and nothing copied, unless it lies
    // wholly inside the frame. No decode may be running.
    bool _ScreenGetRect(ScreenReqInfo_t rect, std::span<uint8_t> destination) const;
    bool _ScreenSetRect(ScreenReqInfo_t rect, std::span<const uint8_t> source);

private:
    static constexpr size_t kDataBuffSize = 6 * 1024 * 1024;
    static constexpr size_t kMaxCursorPixels = 4096;
    static constexpr uint32_t kQuickCursor = 1; // The mode in which the BMC is asked where the cursor is.
    using CursorShape = std::array<uint16_t, kMaxCursorPixels>;

    // A stream of updates and all that it builds up: the record of its last update with the blocks that
    // it changed, and the decoder that its first known identifier chose, with what that keeps from one
    // update to the next. The BMC's updates and played ones each have a stream of their own, and nothing
    // of a played stream reaches the BMC's.
    struct VideoStream {
        explicit VideoStream(bool played);
        VideoStream(const VideoStream&) = delete;
        VideoStream& operator=(const VideoStream&) = delete;

        // Forgets the record, as before a stream's first update, and gives up the decoder. A decoder's
        // destructor logs, so it is deleted once mScreenLock has been let go.
        [[nodiscard]] std::unique_ptr<RMDecoder> Restart();

        const bool played;
        std::vector<BlockRect> blockStore; // Lives as long as the screen, as copies of the record point here.
        ScreenInfo_t info;
        std::unique_ptr<RMDecoder> decoder;
    };

    void FinishDeferredDecode();
    DecodeInfo ReadUpdateHeader();
    size_t ReadUpdateData(int32_t length);
    bool ReadCursorShape(const ScreenReqInfo_t& rect, CursorShape& shape);

    // These need mScreenLock.
    VideoStream& StreamOfThisUpdate(std::unique_ptr<RMDecoder>& ended);
    const VideoStream& Shown() const { return mShowsPlayed ? mPlayed : mBmc; }
    void TakeOverHeader(const DecodeInfo& header, VideoStream& stream);
    bool DecodeOrDefer(VideoStream& stream);
    bool Decode(VideoStream& stream);
    void DecodeIfDeferred();
    size_t CursorPixelsToShow() const;
    void ClearCursorHeader();
    void WriteCursorHeader();
    void BlendCursor(size_t pixels);
    std::optional<FrameView> ViewOf(const ScreenReqInfo_t& rect) const;

    std::atomic<int32_t> mReqCount = 0;
    uint32_t mRequestedSession = 0; // Where the last request went. Guarded by the stream's write lock.
    std::atomic<bool> mCursorPosPending = false; // After the next request, ask where the cursor is.

    // Guards all below, and is never held while waiting for the network. The one exception is mDataBuff,
    // which the video thread fills without it while no decode is pending. Where both are held, the
    // stream's write lock is taken first.
    CriticalSection mScreenLock;
    std::span<uint8_t> mFrameBuff;
    std::span<uint8_t> mCursorBuff;
    std::unique_ptr<uint8_t, void (*)(void*)> mDataStore;
    std::span<uint8_t> mDataBuff;
    VideoStream mBmc{false};
    VideoStream mPlayed{true}; // From a recording's first update to the BMC's next; never deferred.
    bool mShowsPlayed = false; // The frame shows the played stream's last update.
    uint32_t mQcMode = 0;      // The BMC's last word. Not 0: the cursor is blended here.
    bool mCursorValid = false;
    CursorShape mCursorShape = {};
    ScreenReqInfo_t mCursorRect;
    int32_t mCursorType = 0;
    std::vector<uint8_t> mCursorBack; // The frame's pixels under the cursor.
};
