// Sends one command to a drive through SCSI generic, the CD-ROM packet interface or a Smart Array controller.
#include "Core/Storage/Scsi.h"
#include "Core/lib_VirtualStorage/Log.h"
#include "Core/lib_VirtualStorage/Supervision.h"
#include "Platform/Linux/DriveCalls.h"
#include "Platform/Linux/Drives.h"

#include <cerrno>
#include <cstdio>
#include <linux/cciss_ioctl.h>
#include <linux/cdrom.h>
#include <unistd.h>

namespace {

constexpr size_t kRead10Length = 10;
constexpr unsigned kDriverErrorMask = 0x07; // The next bit only says that there is sense data.
constexpr unsigned kLogicalVolumeAddressing = 1;

size_t Moved(size_t asked, int64_t residual)
{
    return asked - static_cast<size_t>(std::clamp<int64_t>(residual, 0, static_cast<int64_t>(asked)));
}

// The kernel turns down commands that the descriptor's mode, the user's rights or the driver do not allow,
// which says nothing about the drive.
DriveReply FailedCall(int dev, const DriveRequest& request, int error)
{
    if (Linux_NoteIfDriveIsGone(dev, error) || error == ENOMEDIUM)
        return DriveReply::Failure(Sense::NoMedium);
    switch (error) {
    case EPERM:
    case EACCES:
    case EROFS:
        return DriveReply::Refusal(request.opcode() == SCSI_WRITE_10 ? Sense::WriteProtected
                                                                     : Sense::InvalidCommand);
    case EINVAL:
    case ENOTTY:
    case ENOSYS:
    case EOPNOTSUPP:
    case EMSGSIZE:
        return DriveReply::Refusal(Sense::InvalidCommand);
    default:
        return DriveReply::Failure(kDriveUnreachable);
    }
}

void LogTrouble(const sg_io_hdr& header)
{
    _DbgVMPrint(VMLOG_TRACE, "INQUIRY cmd: 0x%X", header.cmdp[0]);
    if (header.sb_len_wr > 0)
        std::printf("INQUIRY sense data (%x) = ", header.sb_len_wr);
    if (header.masked_status != 0)
        _DbgVMPrint(VMLOG_TRACE, "INQUIRY SCSI status=0x%x", header.status);
    if (header.host_status != 0)
        _DbgVMPrint(VMLOG_TRACE, "INQUIRY host_status=0x%x", header.host_status);
    if (header.driver_status != 0)
        _DbgVMPrint(VMLOG_TRACE, "INQUIRY driver_status=0x%x", header.driver_status);
}

void FillSmartArrayRequest(RequestBlock_struct& block, const DriveRequest& request, int64_t timeOutSeconds)
{
    std::ranges::copy(request.commandBlock, block.CDB);
    block.CDBLen = static_cast<uint8_t>(request.commandBlock.size());
    block.Type.Type = TYPE_CMD;
    block.Type.Attribute = ATTR_SIMPLE;
    // The driver refuses a direction without data.
    block.Type.Direction = request.data.empty() ? XFER_NONE : request.dataIn ? XFER_READ : XFER_WRITE;
    block.Timeout = static_cast<uint16_t>(timeOutSeconds);
}

DriveReply SmartArrayReply(int dev, const ErrorInfo_struct& result, size_t asked)
{
    DriveReply reply;
    switch (result.CommandStatus) {
    case CMD_SUCCESS:
    case CMD_DATA_OVERRUN: // The drive had more to say than was asked for.
        reply.length = asked;
        break;
    case CMD_DATA_UNDERRUN:
        reply.length = Moved(asked, result.ResidualCnt);
        break;
    case CMD_TARGET_STATUS:
        reply =
            DriveReply::Completed(result.ScsiStatus, ByteReader(result.SenseInfo).takeUpTo(result.SenseLen),
                                  Moved(asked, result.ResidualCnt));
        break;
    case CMD_INVALID:
        return DriveReply::Refusal(Sense::InvalidCommand);
    default:
        ErrorHandle_Set(dev, ERRORHANDLE_FAILED);
        return DriveReply::Failure(kDriveUnreachable);
    }
    ErrorHandle_Set(dev, ERRORHANDLE_OK);
    return reply;
}

} // namespace

ScsiGenericCommand::ScsiGenericCommand(const DriveRequest& request, unsigned timeOutMs)
{
    // Servers pad READ(10) to twelve bytes, which not every drive takes.
    const size_t length = request.commandBlock.size();
    mHeader.cmd_len =
        static_cast<uint8_t>(request.opcode() == SCSI_READ_10 ? std::min(length, kRead10Length) : length);
    mHeader.cmdp = const_cast<uint8_t*>(request.commandBlock.data());
    mHeader.interface_id = 'S';
    mHeader.dxfer_direction = request.dataIn ? SG_DXFER_FROM_DEV : SG_DXFER_TO_DEV;
    mHeader.dxfer_len = static_cast<unsigned>(request.data.size());
    mHeader.dxferp = request.data.data();
    mHeader.mx_sb_len = static_cast<uint8_t>(mSense.size());
    mHeader.sbp = mSense.data();
    mHeader.timeout = timeOutMs;
}

bool ScsiGenericCommand::Send(const DriveHandle& drive)
{
    return Sys_Ioctl(drive, SG_IO, &mHeader) >= 0;
}

DriveReply ScsiGenericCommand::reply() const
{
    const ByteSpan sense = ByteReader(mSense).takeUpTo(mHeader.sb_len_wr);
    const bool cutShort = mHeader.host_status != 0 || (mHeader.driver_status & kDriverErrorMask) != 0;
    if (cutShort)
        return DriveReply::Completed(SCSI_STATUS_CHECK_CONDITION, sense, 0);
    return DriveReply::Completed(mHeader.status, sense, Moved(mHeader.dxfer_len, mHeader.resid));
}

DriveReply Linux_PhyStorCMD_API(int dev, const DriveRequest& request)
{
    const VM_Info& device = DeviceOf(dev);
    std::printf("*cdb=%x\n", request.opcode());
    ScsiGenericCommand command(request, static_cast<unsigned>(device.ClientAccessTimeOut * 1000));
    if (!command.Send(device.fileHandle)) {
        const int error = errno;
        std::perror("sg_simple0: Inquiry SG_IO ioctl error");
        return FailedCall(dev, request, error);
    }

    const sg_io_hdr& header = command.header();
    _DbgVMPrint(VMLOG_TRACE, "ioctl: %i, %i, %i", 0, header.sb_len_wr, header.dxfer_len);
    if (header.info & SG_INFO_CHECK)
        LogTrouble(header);
    ErrorHandle_Set(dev, header.host_status != 0 ? ERRORHANDLE_FAILED : ERRORHANDLE_OK);
    std::printf("io_hdr.dxfer_len=%d\n", header.dxfer_len);
    return command.reply();
}

DriveReply Linux_PhyStorCMD_IDECDROM_API(int dev, const DriveRequest& request)
{
    const VM_Info& device = DeviceOf(dev);
    alignas(request_sense) std::array<uint8_t, sizeof(request_sense)> sense{};
    cdrom_generic_command command{};
    std::ranges::copy(ByteReader(request.commandBlock).takeUpTo(CDROM_PACKET_SIZE), command.cmd);
    command.buffer = request.data.data();
    command.buflen = static_cast<unsigned>(request.data.size());
    command.data_direction = request.sendsData() ? CGC_DATA_WRITE : CGC_DATA_READ;
    command.sense = reinterpret_cast<request_sense*>(sense.data());
    command.quiet = 1;
    command.timeout = static_cast<int>(device.ClientAccessTimeOut * sysconf(_SC_CLK_TCK));

    // A command that the drive fails is a failed call with sense data; after one that passes, buflen is the
    // residual.
    const bool passed = Sys_Ioctl(device.fileHandle, CDROM_SEND_PACKET, &command) >= 0;
    if (!passed && sense[0] == 0)
        return FailedCall(dev, request, errno);
    ErrorHandle_Set(dev, ERRORHANDLE_OK);
    if (!passed)
        return DriveReply::Completed(SCSI_STATUS_CHECK_CONDITION, sense, 0);
    return DriveReply::Completed(SCSI_STATUS_GOOD, {}, Moved(request.data.size(), command.buflen));
}

DriveReply Linux_PhyStorCMD_SASHD_API(int dev, const DriveRequest& request)
{
    // A request without the logical drive's address would go to the controller itself.
    const VM_Info& device = DeviceOf(dev);
    LogvolInfo_struct volume{};
    if (Sys_Ioctl(device.fileHandle, CCISS_GETLUNINFO, &volume) < 0)
        return FailedCall(dev, request, errno);

    BIG_IOCTL_Command_struct command{};
    command.LUN_info.LogDev.VolId = volume.LunID;
    command.LUN_info.LogDev.Mode = kLogicalVolumeAddressing;
    FillSmartArrayRequest(command.Request, request, device.ClientAccessTimeOut);
    command.buf = request.data.data();
    command.buf_size = static_cast<uint32_t>(request.data.size());
    command.malloc_size = std::min<uint32_t>(command.buf_size, MAX_KMALLOC_SIZE);
    if (Sys_Ioctl(device.fileHandle, CCISS_BIG_PASSTHRU, &command) < 0)
        return FailedCall(dev, request, errno);
    return SmartArrayReply(dev, command.error_info, request.data.size());
}

DriveReply PhyStorCMD_API(int dev, const DriveRequest& request)
{
    return Linux_PhyStorCMD_API(dev, request);
}
