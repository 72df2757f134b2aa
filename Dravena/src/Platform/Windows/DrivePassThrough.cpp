// Sends one command to a drive through IOCTL_SCSI_PASS_THROUGH_DIRECT.
#include "Core/Storage/Scsi.h"
#include "Core/lib_VirtualStorage/Log.h"
#include "Core/lib_VirtualStorage/Supervision.h"
#include "Platform/Windows/DriveCalls.h"
#include "Platform/Windows/Drives.h"

#include <cstddef>
#include <cstdio>
#include <ntddscsi.h>
#include <winioctl.h>

namespace {

constexpr ULONG kProbeTimeOutSeconds = 2;
constexpr size_t kDeviceSpecificOffset = 3;

// The driver takes the request and gives the result and the sense data in one buffer.
struct PassThroughBuffer {
    SCSI_PASS_THROUGH_DIRECT request;
    ULONG padding;
    std::array<uint8_t, 32> sense;
};

// Nothing, with the reason for GetLastError, when the call itself failed.
std::optional<DriveReply> Send(const DriveHandle& drive, const DriveRequest& request, ULONG timeOutSeconds)
{
    PassThroughBuffer buffer{};
    SCSI_PASS_THROUGH_DIRECT& direct = buffer.request;
    direct.Length = sizeof direct;
    direct.TargetId = 1;
    direct.CdbLength = static_cast<UCHAR>(request.commandBlock.size());
    std::ranges::copy(request.commandBlock, direct.Cdb);
    direct.DataIn = request.dataIn ? SCSI_IOCTL_DATA_IN : SCSI_IOCTL_DATA_OUT;
    direct.DataBuffer = request.data.data();
    direct.DataTransferLength = static_cast<ULONG>(request.data.size());
    direct.SenseInfoOffset = offsetof(PassThroughBuffer, sense);
    direct.SenseInfoLength = static_cast<UCHAR>(buffer.sense.size());
    direct.TimeOutValue = timeOutSeconds;

    if (!Sys_Control(drive, IOCTL_SCSI_PASS_THROUGH_DIRECT, &buffer, sizeof buffer, &buffer, sizeof buffer))
        return std::nullopt;
    return DriveReply::Completed(direct.ScsiStatus, buffer.sense,
                                 std::min<size_t>(direct.DataTransferLength, request.data.size()));
}

void Win32_PrintErrorText(DWORD code)
{
    _DbgVMPrint(VMLOG_TRACE, "ErrorCode = %x", static_cast<unsigned>(code));
    std::array<char, 80> text{};
    if (FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                       text.data(), text.size(), nullptr) != 0)
        std::fputs(text.data(), stdout);
    else
        std::printf("Format message failed.  Error: %d\n", static_cast<int>(GetLastError()));
}

DriveReply FailedCall(int dev, const DriveRequest& request, DWORD error)
{
    _DbgVMPrint(VMLOG_ERROR, "OP Code = %x", request.opcode());
    Win32_PrintErrorText(error);
    return DriveReply::Failure(Win32_SenseOfError(dev, error, kDriveUnreachable));
}

} // namespace

DriveReply Win32_PhyStorCMD_API(int dev, const DriveRequest& request)
{
    const VM_Info& device = DeviceOf(dev);
    const auto sent = Send(device.fileHandle, request, static_cast<ULONG>(device.ClientAccessTimeOut));
    const DriveReply reply = sent ? *sent : FailedCall(dev, request, GetLastError());
    ErrorHandle_Set(dev, sent ? ERRORHANDLE_OK : ERRORHANDLE_FAILED);
    if (sent)
        _DbgVMPrint(VMLOG_TRACE, "Win32_PhyStorCMD_API ret=%d", TRUE);
    _DbgVMPrint(VMLOG_TRACE, "(*ioctl_ret_value)=%d", ErrorHandle_Get(dev));
    return reply;
}

DriveReply PhyStorCMD_API(int dev, const DriveRequest& request)
{
    return Win32_PhyStorCMD_API(dev, request);
}

int Win32_PhyStorGetWriteProtect(int dev)
{
    constexpr std::array<uint8_t, 10> kAllPages{SCSI_MODE_SENSE_10, 0, 0x3F, 0, 0, 0, 0, 0, 192, 0};
    // An adapter refuses a buffer that is not aligned to its liking.
    alignas(16) std::array<uint8_t, 256> answer{};
    const auto reply = Send(DeviceOf(dev).fileHandle, {kAllPages, answer, true}, kProbeTimeOutSeconds);
    return reply && reply->passed() ? answer[kDeviceSpecificOffset] : -1;
}
