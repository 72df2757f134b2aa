// The rows through which the engine reaches every source and the network, and what each cell may rely on.
//
// Every source cell but CMDExecute is called with the device's PipelineLock held and no command running, so a
// cell needs no lock for the source's fields. CMDExecute has its own contract in Command.h. The device index
// is in range.
#pragma once

#include "Platform/ImageFile.h"

#include <cstdint>

// A file Open answers this when a folder does not fit its image; the engine then tells the operator.
constexpr int kOpenTooLarge = -2;
// CheckDevType answers this for a CD-ROM drive that is empty.
constexpr int kCheckNoMedium = -2;

struct PhyStorDevRelativeFP {
    void (*CMDExecute)(int dev);
    // Sets b_DevCreate on success. On failure it posts its own message, leaves nothing open and answers -1.
    int (*Open)(int dev);
    // Called only while b_DevCreate is set, which the engine then clears.
    void (*Close)(int dev);
    void (*MtMethod)(int dev);
    void (*UnMtMethod)(int dev);
    // Cuts the device string down to the device's name. Answers 1, -1 (no such drive) or kCheckNoMedium.
    int (*CheckDevType)(int dev, char* deviceString);
    // Sets CloseFailed_flg when what the server may have written cannot be known to be on the medium.
    void (*UpdateFS)(int dev);
    // For the row's own Open: 1 when the drive may be used, else -1.
    int (*LockDev)(int dev);
};

// Any cell but the two methods may be empty.
struct FileStorDevRelativeFP {
    void (*CMDExecute)(int dev);
    // On failure it leaves nothing open, and either posts its own message and answers -1, or answers
    // kOpenTooLarge.
    int (*Open)(int dev);
    // Sets CloseFailed_flg when what the server wrote could not be kept. It may find the source already
    // closed.
    void (*Close)(int dev);
    void (*MtMethod)(int dev);
    void (*UnMtMethod)(int dev);
    // Posts its own message and answers -1 to refuse the source.
    int (*CheckFileAttribute)(int dev);
    void (*StoreFileInfo)(int dev, const HostChar* path);
};

// One way of reaching the BMC. A slot is the index of a record. The engine goes through Transport.h, which
// orders the calls; a row only has to let Close wake a Tx or Rx that another thread has under way.
struct TCP_FP {
    using CloseFn = void (*)(int slot);
    using ConnectFn = int (*)(int slot, const char* host, int port);
    using TxFn = int (*)(int slot, const uint8_t* buffer, int length);
    using RxFn = int (*)(int slot, uint8_t* buffer, int offset, int length);

    CloseFn Close;
    ConnectFn Connect; // 1 when connected, else 0.
    TxFn Tx;           // The bytes accepted; less than 1 on failure.
    RxFn Rx;           // The bytes stored at buffer + offset; less than 1 at the end or on failure.
};

// Stores the platform's source tables in p_FileStorDevFP and p_PhyStorDevFP.
void VMCFGTable_InitSources();

// Forms the device's b_dev_id from the name that CheckDevType left.
void FillDevID(int dev, const char* name);

// The platform's part of a supervision pass over a mounted physical drive. It is called with the device's
// SourceLock held, so the drive is open and no command is running.
void ErrorHandle_PollDrive(int dev);
