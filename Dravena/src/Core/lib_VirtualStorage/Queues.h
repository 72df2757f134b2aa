// The two queues that tell the operator what happens: message identifiers and GUI states. Any thread may push
// at any time, with any lock held. The texts and the meaning of the GUI bits belong to the Java application.
#pragma once

#include <cstdint>
#include <optional>

enum MsgID : int {
    MSGID_MOUNT_STATUS_1 = 1, // The BMC refused the plug-in with this mount status.
    MSGID_MOUNT_STATUS_2 = 2,
    MSGID_MOUNT_STATUS_3 = 3,
    MSGID_UNPLUGGED = 4,
    MSGID_USER_NAME_TOO_LONG = 5,
    MSGID_PASSWORD_TOO_LONG = 6,
    MSGID_WIN32_DRIVE_OPEN_FAILED = 7,
    MSGID_NOT_ISO_NAME = 8,
    MSGID_NOT_IMA_NAME = 9,
    MSGID_IMAGE_OPEN_FAILED = 10,
    MSGID_UPLOAD_OPEN_FAILED = 11,
    MSGID_BMC_UNREACHABLE = 12,
    MSGID_MOUNTED = 13,
    MSGID_UNKNOWN_MEDIA_TYPE = 14,
    MSGID_DRIVE_LOCK_FAILED = 15,
    MSGID_WEB_ISO_CONNECT_FAILED = 16,
    MSGID_UPLOAD_TOO_LARGE = 17,
    MSGID_UPLOAD_DONE = 20,
    MSGID_UPLOAD_PLUGGED_OUT = 21,
    MSGID_BMC_HOLDS_UPLOAD = 22,
    MSGID_DEVICE_IN_USE = 23,
    MSGID_WRONG_DRIVE_KIND = 24,
    MSGID_DRIVE_FAILED = 25,
    MSGID_MOUNT_STATUS_4 = 26,
    MSGID_DRIVE_OPEN_FAILED = 27,
    MSGID_SERVER_STILL_WRITING = 28,
    MSGID_WEB_ISO_MOUNTED = 29,
    MSGID_WEB_ISO_PLUGGED_OUT = 30,
    MSGID_DEVICE_FREE = 31,
    MSGID_MOUNT_STATUS_5 = 33,
    MSGID_MOUNT_STATUS_6 = 34,
    MSGID_NO_MEDIUM = 36,
    MSGID_VM_COUNT_SET = 37,
    MSGID_RESOURCES_PREPARED = 38,
    MSGID_ENCRYPTION_SET = 39,
    MSGID_DEVICE_OUT_OF_RANGE = 40,
    MSGID_SCANNING = 41,
    MSGID_FILLING_LIST = 42,
    MSGID_ALREADY_MOUNTED = 43,
    MSGID_MOUNT_REQUEST_STORED = 44,
    MSGID_MOUNT_SOURCE_CHECKED = 45,
    MSGID_MOUNT_INFO_CHECKED = 46,
    MSGID_MOUNT_BMC_SET_UP = 47,
    MSGID_MtVM_Engine_FAIL = 48,
    MSGID_UNMOUNT_UNKNOWN_MEDIA_TYPE = 49,
    MSGID_UNMOUNT_UNKNOWN_BMC_MEDIUM = 50,
    MSGID_FOLDER_TOO_LARGE = 51,
    MSGID_MALFORMED_STATUS_REPLY = 53,
};

enum GUIKind : int {
    GUIKIND_FREE = 1,
    GUIKIND_FILE = 2,
    GUIKIND_IN_USE = 3,
    GUIKIND_FOLDER = 4,
};

// Messages that concern the whole library carry this device index.
constexpr int kLibraryMessageDevice = 1;

// Queues a message. It is lost when the queue is full.
void MsgIDQueueAPI(int dev, MsgID id);

// What a status query, or an unplug, has learnt of what the BMC holds on a device. What is not set stays.
struct BmcFinding {
    std::optional<bool> DevExist_flg;
    std::optional<uint8_t> DevExistType;
    std::optional<bool> DevInUse_flg;
    std::optional<bool> UnCheckGUIObjAtb_flg;

    // Nothing is held.
    static BmcFinding Free() { return {false, std::nullopt, false, false}; }
};

// Queues a GUI state unless the device already shows it. A finding is written to the device's flags in the
// same step, under the lock that a poll takes to see that no state was told since its query went out: a
// poll's finding and another thread's can never interleave.
void GUIAtbQueueAPI(int dev, GUIKind kind, const BmcFinding& finding = {});

// The same for the status thread, whose findings also come with a message when they are news. A poll that the
// BMC answered before a mount, an unplug or another query was told would show the state of before, so it
// records and tells nothing of the device when the count has moved since its query went out.
void GUIAtbQueueAPI_StatusPoll(int dev, GUIKind kind, uint32_t toldBefore, const BmcFinding& finding);

// How many states other than the polls' have been pushed for the device.
uint32_t GUIAtbQueue_ToldChanges(int dev);

void MsgIDQueue_Init();
void GUIAtbQueue_Init();

// These give 1 and the oldest value, or -1 when the queue is empty.
int UI_MsgIDQueue_Pop(int* out);
int UI_GUIAtbQueue_Pop(int* out);

// These return when the queue holds a value, or after the time given.
void UI_MsgIDQueue_Wait(int milliseconds);
void UI_GUIAtbQueue_Wait(int milliseconds);
