// The library's state: one global record and a record for each connection slot.
//
// Locks are taken in this order: a device's PipelineLock, its SourceLock or a slot's QueryLock, a slot's
// SendLock or ReceiveLock, then any one of the small locks (SettingsLock, the queues', the descriptors').
#pragma once

#include "Core/Storage/DriveHandle.h"
#include "Core/lib_VirtualStorage/BackEnd.h"
#include "Core/lib_VirtualStorage/MediaTypes.h"
#include "Platform/ImageFile.h"
#include "Support/Immortal.h"
#include "Support/Lock.h"
#include "Support/RC4.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct FolderImage;

constexpr int kMaxDevices = 4;
// Record n is the connection slot of the one-shot queries and record n + 1 that of the status thread.
constexpr int kQuerySlots = 2;
constexpr int kMaxListEntries = 512;

constexpr size_t kCredentialSize = 34;
constexpr size_t kAddressSize = 72;
constexpr size_t kFileNameSize = 512;
constexpr size_t kTransferBufferSize = 200000;

// What the BMC says it holds for a device.
enum : uint8_t {
    FW_EXIST_MEDIA_UPLOADIMA = 0,
    FW_EXIST_MEDIA_CDROM_ISO = 1, // 2 and 3 mean the same.
    FW_EXIST_MEDIA_WEBISO = 4,
    FW_DEVICE_FREE = 0xFF,
};

enum : int { CMDSET_DEFAULT, CMDSET_BYPASS, CMDSET_PREMOUNT, CMDSET_COUNT };
enum : int { TCPTYPE_IPV4, TCPTYPE_IPV6, TCPTYPE_OEM1, TCPTYPE_OEM2, TCPTYPE_COUNT };
enum : int { ERRORHANDLE_FAILED = 1, ERRORHANDLE_OK = 255 };

// BulkOutDataWaitCut while no write is being waited out.
constexpr uint8_t kNoRecentWrite = 0xFF;

// Names one connection of a slot, from its connect to its close.
using ConnectionId = uint64_t;
constexpr ConnectionId kNoConnection = 0;

// A sense key with its additional sense code and qualifier.
struct Sense {
    uint8_t key = 0;
    uint8_t asc = 0;
    uint8_t ascq = 0;

    friend constexpr bool operator==(const Sense&, const Sense&) = default;

    static const Sense Good, BecomingReady, NoMedium, WriteError, ReadError, InternalFailure, InvalidCommand,
        BlockOutOfRange, InvalidField, IncompatibleMedium, SavingNotSupported, MediumChanged, WriteProtected;
};

inline constexpr Sense Sense::Good{0, 0, 0};
inline constexpr Sense Sense::BecomingReady{2, 0x04, 0x01};
inline constexpr Sense Sense::NoMedium{2, 0x3A, 0};
inline constexpr Sense Sense::WriteError{3, 0x0C, 0};
inline constexpr Sense Sense::ReadError{3, 0x11, 0};
inline constexpr Sense Sense::InternalFailure{4, 0x44, 0};
inline constexpr Sense Sense::InvalidCommand{5, 0x20, 0};
inline constexpr Sense Sense::BlockOutOfRange{5, 0x21, 0};
inline constexpr Sense Sense::InvalidField{5, 0x24, 0};
inline constexpr Sense Sense::IncompatibleMedium{5, 0x30, 0x02};
inline constexpr Sense Sense::SavingNotSupported{5, 0x39, 0};
inline constexpr Sense Sense::MediumChanged{6, 0x28, 0};
inline constexpr Sense Sense::WriteProtected{7, 0x27, 0};

// The working state of a device thread, which no other thread touches.
struct VMThrdInfoStructure {
    bool b_RxEnable = false;
    bool b_TxEnable = false;
    uint8_t b_PDUTag = 0;
    uint8_t b_State = 0;
    std::unique_ptr<uint8_t[]> p_TxBuf;
    std::unique_ptr<uint8_t[]> p_RxBuf;
    uint32_t RxDataCnt = 0;    // Bytes that this pass has received.
    uint64_t RxDataRemain = 0; // Bytes of the current packet still to come.
    int32_t TxLength = 0;
    int32_t RxResult = 0;
    uint32_t RxLength = 0;
    uint32_t RxOffset = 0;
    ConnectionId Connection = kNoConnection; // The connection being served.
    uint8_t WaitCutBefore = 0;               // BulkOutDataWaitCut before the OUT data of the current command.
};

// The identity in an INQUIRY answer: padded with blanks, not terminated.
struct OEMStrings {
    char OEMVendor[8];
    char OEMProduct[16];
    char OEMRevision[4];
};

class SlotSocket;

struct VM_Info {
    // Held through a whole mount, unmount or reset of the device.
    RecursiveMutex PipelineLock;
    // Held while a command or a poll uses the source. It guards changes of SourceConnection.
    Mutex SourceLock;

    // Media choice and mount state.
    std::atomic<bool> DevExist_flg = false;
    std::atomic<uint8_t> DevExistType = 0;
    std::atomic<uint8_t> VM_Mt_Process_Stage = 0;
    std::array<std::atomic<uint8_t>, kMaxListEntries> CBIdxToMediaType{};
    std::atomic<uint8_t> BulkOutDataWaitCut = kNoRecentWrite;
    std::array<std::atomic<uint8_t>, kMediaTypeCount> MediaTypeState{};
    std::atomic<bool> NoSelect_flg = false;
    std::atomic<bool> OEMSequence_flg = false;
    std::atomic<int> CurCBIdx = 0;
    // The code chosen at the mount, kept until the source is closed. Read it through CurrentMediaType.
    std::atomic<uint8_t> MountedMediaType = REC_NO_SELECT;
    // The connection whose commands the source answers; none once its closing has begun.
    std::atomic<ConnectionId> SourceConnection = kNoConnection;

    // GUI and status flags.
    std::atomic<bool> UnCheckGUIObjAtb_flg = false;
    std::atomic<bool> DevInUse_flg = false;
    int32_t LastGUIObjAtb = 0; // Guarded by the queues' lock.
    uint32_t ToldChanges = 0;  // Guarded by the queues' lock: the states pushed but by the polls.

    // The source, whatever its kind.
    bool WriteProtect_flg = false;
    bool CloseFailed_flg = false;
    // Nothing was taken back: the server wrote too recently, or the BMC could not be asked or told.
    bool UnmountRefused_flg = false;

    // A physical source.
    char b_dev_id[32]{};
    char b_dev_str[28]{};
    DriveHandle fileHandle;
    DriveHandle volumeHandle; // Only on Windows: the volume of a flash disk that is driven whole.
    std::map<std::string, DriveHandle> otherVolumes; // Only on Windows: those of a disk addressed whole,
                                                     // locked, by path.
    DriveHandle driveClaim; // Only on Linux: a drive that the server may write, claimed or marked.
    std::optional<DriveCapacity> Capacity; // What block I/O can reach, once it has been measured.
    std::atomic<int> ErrorHandleState = ERRORHANDLE_OK;
    bool b_DevCreate = false;
    int64_t ClientAccessTimeOut = 0;
    std::atomic<uint32_t> DiscModeSenseStatus = 0;
    std::atomic<int> EventStatusCount = 0;
    std::atomic<bool> MediaChange_flg = false;

    // A file source.
    ImageFile pImageFile;
    HostChar b_file_name[kFileNameSize]{};
    int64_t FileNameLen = 0;
    int64_t FileBlockNum = 0;
    std::shared_ptr<FolderImage> Folder;

    // The slot's connection. Only Transport.cpp changes the identity and the row.
    Mutex QueryLock;     // Held through one query on the slot.
    TimedMutex SendLock; // Held while a packet goes out, so that packets never interleave.
    Mutex ReceiveLock;   // Held during a receive, so that a new connection can wait it out.
    std::atomic<ConnectionId> Connection = kNoConnection;
    std::atomic<const TCP_FP*> ConnectionRow = nullptr;
    bool PatientSend_flg = false; // The send under way is the device thread's, which has no time limit.
    Mutex SocketLock;             // Guards SocketFD; a call under way keeps its own reference.
    std::shared_ptr<SlotSocket> SocketFD;
    std::atomic<bool> Secure_flg = false; // The connection was made through the Java TLS bridge.
    std::atomic<bool> SocketEnable_flg = false;
    std::atomic<bool> Mounted_flg = false;
    std::atomic<int> LanPort = 0;
    std::atomic<int> CMDSetIdx = CMDSET_DEFAULT;

    // The current command, which belongs to the device thread; see Command.h.
    uint8_t PDUEndPoint = 0;
    std::array<uint8_t, 4> dCBWTag{};
    int64_t dCBWDataTransferLength = 0;
    uint8_t bCBWCBLength = 0;
    uint8_t bmCBWFlags = 0;
    std::array<uint8_t, 16> CBWCB{};
    bool b_DataIn = false;
    int32_t DataInLen = 0;
    int32_t DataOutLen = 0; // The bytes of OUT data that the command took.
    uint8_t bCSWStatus = 0;
    Sense CSWSense;
    std::array<uint8_t, 32> SenseData{};

    // Threads and cipher.
    VMThrdInfoStructure Thread;
    Claim ThreadLock; // Held by the device thread for as long as it runs.
    std::atomic<bool> HasThread_flg = false;
    std::atomic<bool> VMThreadStop_flg = false;
    std::atomic<bool> UnplugWait_flg = false;
    // The connection on which an unmount has gone out, and when, on the steady clock in milliseconds.
    std::atomic<ConnectionId> UnplugAwaited = kNoConnection;
    std::atomic<int64_t> UnplugAskedAtMs = 0;
    std::atomic<bool> ErrorUnMount_flg = false;
    rc4_state RC4State{};

    // Presentation to the server. SettingsLock guards the strings and their masks.
    std::atomic<uint8_t> HostDevType = 0;
    int32_t OEMStrMask = 0;
    std::array<int32_t, kMediaTypeCount> OEMStrMaskByType{};
    OEMStrings OEMStr{};
    std::array<OEMStrings, kMediaTypeCount> OEMStrByType{};
};

// A device's list order. Each run of codes ends at its first 0.
struct MediaOrder {
    std::array<uint8_t, 32> Physical{};
    std::array<uint8_t, 32> File{};
};

// Who this client is to the BMC, and where the BMC is.
struct VMLogin {
    uint8_t UserNameLen = 0;
    uint8_t PasswordLen = 0;
    std::array<uint8_t, 4> RandomTimeStamp{};
    char UserName[kCredentialSize]{};
    char Password[kCredentialSize]{};
    char ServerIP[kAddressSize]{}; // An IPv6 literal is kept without its brackets.
};

struct VMMainInfo {
    // Guards Login, the OEM strings, the OEM list order and the transport rows that an integrator fills.
    Immortal<Mutex> SettingsLock;
    VMLogin Login;

    // These stay as they are while any RecordsLease is held.
    VM_Info* p_VM_Info = nullptr;
    const FileStorDevRelativeFP* p_FileStorDevFP = nullptr;
    TCP_FP* p_TCP_FP = nullptr;
    const MediaOrder* p_MediaSupportTable = nullptr;
    std::array<const PhyStorDevRelativeFP*, CMDSET_COUNT> p_PhyStorDevFP{};

    std::atomic<uint8_t> USBPlugInPktEncrypt_flg = 0;
    std::atomic<uint8_t> USBPlugInPktSIDAuth_flg = 0;
    std::atomic<int> TCPType = TCPTYPE_IPV4;
    std::atomic<int> PlugInDev_flg = 0;
    std::atomic<int> VMMainInfo_GUI_VMCount = 0;
    std::atomic<int> sec_type = 0;
    std::atomic<int> ServerPort = 0;
    std::atomic<bool> ErrorHandleThreadStop_flg = false;
    std::atomic<bool> DevStatusThreadStop_flg = false;
    std::atomic<bool> BmcReached_flg = false; // The last status query that tells the operator was answered.
};

extern VMMainInfo st_VMMainInfo;

// The record of a device or slot. Indices are checked where they enter the library, which also holds the
// records alive; code below the entry points does neither.
inline VM_Info& DeviceOf(int dev)
{
    return st_VMMainInfo.p_VM_Info[dev];
}

inline int DeviceCount()
{
    return st_VMMainInfo.VMMainInfo_GUI_VMCount;
}

// The code of the device's source; without a source, that of the list entry chosen last.
inline uint8_t CurrentMediaType(const VM_Info& device)
{
    const uint8_t mounted = device.MountedMediaType;
    return mounted != REC_NO_SELECT ? mounted
                                    : device.CBIdxToMediaType[size_t(device.CurCBIdx.load())].load();
}

inline VMLogin CurrentLogin()
{
    const std::lock_guard lock(*st_VMMainInfo.SettingsLock);
    return st_VMMainInfo.Login;
}

// The credentials and the address as a mount or an unmount is given them.
struct LoginRequest {
    std::string user;
    std::string password;
    std::string address;
};

// Stores them in Login. A credential that does not fit its field with its NUL, 34 bytes or more, is refused
// with message 5 or 6, and nothing is stored.
bool Core_StoreLogin(int dev, const LoginRequest& request);
void Core_StoreServerIP(std::string_view address);
LoginRequest Core_StoredLogin();

// Clears the global record and the queues. There must be no device records.
void InitVMSW();
void UI_PrepareVMResource(int count);
void Core_InitDevStateInfo(int dev);

// Closes the device's source once no command is using it, and sets the stage to 0.
void ReSetVMInfo_Main(int dev);

// The same for a device that may have no source.
void Core_CloseSource(int dev);

// Each platform defines this.
void SleepTimer(int milliseconds);
