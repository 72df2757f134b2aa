// The drives that the last scan found, grouped by media-type code, and the filling of a device's list from
// them.
#include "Core/Storage/MediaList.h"

#include "Core/lib_VirtualStorage/Log.h"
#include "Core/lib_VirtualStorage/Policy.h"
#include "Core/lib_VirtualStorage/Queues.h"
#include "Core/lib_VirtualStorage/State.h"
#include "Support/Immortal.h"
#include "Support/Lock.h"
#include "Support/SafeC.h"

#include <algorithm>
#include <cstdio>

namespace {

constexpr int32_t kPoolSize = 512;
constexpr int32_t kNoNode = -1;

struct MediaNode {
    char text[256];
    int32_t next;
};

struct MediaHeads {
    int32_t byCode[kMediaTypeCount];
    int32_t free;
};

// A fill can come before the first scan, and must find every list empty.
constexpr MediaHeads NoLists()
{
    MediaHeads heads{.byCode = {}, .free = kNoNode};
    std::ranges::fill(heads.byCode, kNoNode);
    return heads;
}

// Guards the pool and the heads through a whole scan or fill.
Immortal<Mutex> gMediaListLock;
MediaNode media_linked_list_body[kPoolSize];
constinit MediaHeads rec_media_info = NoLists();

int32_t& HeadOf(uint8_t code)
{
    return rec_media_info.byCode[code - kFirstMediaType];
}

void Media_list_info_init()
{
    rec_media_info = NoLists();
    for (int32_t node = 0; node < kPoolSize; ++node)
        media_linked_list_body[node].next = node + 1 < kPoolSize ? node + 1 : kNoNode;
    rec_media_info.free = 0;
}

int32_t Media_getnode()
{
    const int32_t node = rec_media_info.free;
    if (node != kNoNode)
        rec_media_info.free = media_linked_list_body[node].next;
    return node;
}

// Puts a new node in front of the one that the link leads to.
int32_t InsertAt(int32_t& link, const char* text)
{
    const int32_t node = Media_getnode();
    if (node == kNoNode)
        return kNoNode;
    CopyField(media_linked_list_body[node].text, text);
    media_linked_list_body[node].next = link;
    link = node;
    return node;
}

int32_t Media_add_head_info(uint8_t code, const char* text)
{
    return InsertAt(HeadOf(code), text);
}

int Media_insafter(int32_t node, const char* text)
{
    return InsertAt(media_linked_list_body[node].next, text) != kNoNode ? 1 : -1;
}

void ScanMediaOnClientComputer()
{
    const std::lock_guard lock(*gMediaListLock);
    Media_list_info_init();
    PrepareMediaInfoOnClientComputer();
}

void RefreshBtnMode_Scan()
{
    MsgIDQueueAPI(kLibraryMessageDevice, MSGID_SCANNING);
    _DbgVMPrint(VMLOG_TRACE, "RefreshBtnMode_Scan-1");
    ScanMediaOnClientComputer();
}

const char* GetFileDevStr(uint8_t code)
{
    constexpr const char* kTexts[kFileStorRows] = {"ISO File",   "IMA/IMG Read-Only", "IMA/IMG File",
                                                   "Upload IMA", "Web ISO",           "Folder"};

    std::printf("%s:%d media_type = %x\n", __func__, __LINE__, code);
    return IsFileStor(code) && MediaRowOf(code) < kFileStorRows ? kTexts[MediaRowOf(code)] : " ";
}

void InitGUIDevTypeInfo(int dev)
{
    std::ranges::fill(DeviceOf(dev).CBIdxToMediaType, REC_NO_SELECT);
}

void RecGUIDevTypeInfo(int dev, int listIndex, uint8_t code)
{
    DeviceOf(dev).CBIdxToMediaType[static_cast<size_t>(listIndex)] = code;
}

// Calls visit for each code of the run that the device offers. An integrator's order offers all that it
// lists.
template <typename Visit>
void ForEachOffered(const VM_Info& device, std::span<const uint8_t> run, Visit visit)
{
    for (const uint8_t code : run) {
        if (code == REC_NO_SELECT)
            break;
        if (code >= kFirstMediaType &&
            (device.OEMSequence_flg || device.MediaTypeState[code - kFirstMediaType]))
            visit(code);
    }
}

void RefreshBtnMode_Fill(int dev, MediaListInsertCB insert)
{
    const VM_Info& device = DeviceOf(dev);
    const MediaOrder order = Core_GetMediaOrderForDev(dev);
    const std::lock_guard lock(*gMediaListLock);
    InitGUIDevTypeInfo(dev);
    MsgIDQueueAPI(dev, MSGID_FILLING_LIST);

    int listIndex = 0;
    const auto append = [&](uint8_t code, const char* text) {
        if (listIndex == kMaxListEntries)
            return;
        insert(dev, listIndex, text);
        RecGUIDevTypeInfo(dev, listIndex++, code);
    };

    if (device.NoSelect_flg)
        append(REC_NO_SELECT, "No Select");
    ForEachOffered(device, order.File, [&](uint8_t code) { append(code, GetFileDevStr(code)); });
    ForEachOffered(device, order.Physical, [&](uint8_t code) {
        for (int32_t node = HeadOf(code); node != kNoNode; node = media_linked_list_body[node].next)
            append(code, media_linked_list_body[node].text);
    });
}

} // namespace

// The drive found first stays the first of its code; the others follow it, the latest first.
int MapAndInsafter(uint8_t code, const char* text)
{
    if (code < kFirstMediaType)
        return -1;
    return HeadOf(code) == kNoNode ? Media_add_head_info(code, text) : Media_insafter(HeadOf(code), text);
}

void UI_RefreshBtn_Main(int dev, MediaListInsertCB insert, int mode)
{
    if (dev < 0 || dev >= DeviceCount()) {
        MsgIDQueueAPI(dev, MSGID_DEVICE_OUT_OF_RANGE);
        _DbgVMPrint(VMLOG_ERROR, "out of range,%d,dev_idx=%d", DeviceCount(), dev);
        return;
    }

    switch (mode) {
    case REFRESH_FILL:
        _DbgVMPrint(VMLOG_TRACE, "UI_RefreshBtn_Main: fill mode");
        return RefreshBtnMode_Fill(dev, insert);
    case REFRESH_SCAN:
        _DbgVMPrint(VMLOG_TRACE, "UI_RefreshBtn_Main: scan mode");
        return RefreshBtnMode_Scan();
    case REFRESH_SCAN_AND_FILL:
        _DbgVMPrint(VMLOG_TRACE, "UI_RefreshBtn_Main: normal mode");
        ScanMediaOnClientComputer();
        return RefreshBtnMode_Fill(dev, insert);
    }
}
