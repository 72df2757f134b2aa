// A SCSI drive in memory, and what the simulated machines of both platforms have in common. The device thread
// and the test take turns, since a test looks only between commands.
#pragma once

#include "tests/Dravena/Drives/LinkedDrives.h"
#include "tests/Dravena/EveryCommand.h"

#include <deque>
#include <set>

class SimulatedDrive {
public:
    // How a pass-through ends, where a test wants something other than the drive's good answer.
    struct Ending {
        uint8_t status = 0;
        Bytes sense;
        size_t residual = 0;
    };

    static Bytes FixedSense(SenseCode code);
    static Ending CheckCondition(SenseCode code, size_t residual = 0)
    {
        return {2, FixedSense(code), residual};
    }

    // What the medium holds at a byte offset. No two blocks are alike.
    static Bytes Content(uint64_t offset, size_t size);

    // `route` goes into the journal.
    Ending Execute(char route, BytesView command, std::span<uint8_t> data, bool dataIn,
                   unsigned timeOutSeconds);

    // Block I/O, at offsets on the whole disk. They give the bytes moved.
    size_t Read(uint64_t offset, std::span<uint8_t> data);
    size_t Write(uint64_t offset, BytesView data);

    uint64_t size() const { return blocks * blockLength; }

    // How the drive ends a command with IN data of this length.
    ExpectedAnswer Expected(BytesView command, size_t length) const;

    uint32_t blockLength = 512;
    uint64_t blocks = 1 << 20;
    uint64_t partitionStart = 0; // In bytes, where the entry names a partition or a volume.
    uint64_t partitionSize = 0;  // 0 for all of the disk.
    bool removable = true;
    bool writeProtected = false;
    SenseCode readiness = 0;                      // The answer to TEST UNIT READY.
    Bytes events = Hex("0006 04 56 00 02 00 00"); // The answer to GET EVENT STATUS NOTIFICATION.

    std::deque<Ending> endings;     // For the next commands, in order.
    std::atomic<int> callError = 0; // The system's error for every call, while it is not 0.
    size_t shortfall = 0;           // Block I/O moves this many bytes too few.

    // A letter for each call: P the platform's pass-through, K a CD-ROM packet, S a Smart Array request, B
    // block I/O, f a flush.
    std::string journal;
    std::vector<Bytes> commands;
    std::vector<std::pair<uint64_t, Bytes>> writes;
    Bytes parameters; // The OUT data of the last command that was not a write.
    unsigned timeOut = 0;

    // Like a real drive it fails what it does not know as an unknown command: TEST UNIT READY, FORMAT UNIT,
    // INQUIRY, the MODE SENSEs, PREVENT ALLOW MEDIUM REMOVAL, the capacities, READ(10), WRITE(10),
    // VERIFY(10), SYNCHRONIZE CACHE and GET EVENT STATUS NOTIFICATION.
    static bool Knows(BytesView command);

private:
    Bytes Answer(BytesView command) const;
};

// Each platform's machine provides these.

// Empties the machine.
void ResetMachine();

// Puts a drive of that media type into the machine in place of the last, and gives its list entry.
std::string Install(uint8_t code, SimulatedDrive& drive);

size_t OpenHandleCount();

// The system's errors for a bad block and for a drive that has been taken away.
extern const int kBadBlockError;
extern const int kGoneError;

// The length of the READ FORMAT CAPACITIES that the library makes for a hard disk, where it makes one.
extern const std::optional<size_t> kHardDiskFormatCapacities;

class SimulatedDrives : public LinkedDrives {
protected:
    ~SimulatedDrives() override
    {
        host.Stop();
        EXPECT_EQ(OpenHandleCount(), 0u);
        ResetMachine();
    }

    using LinkedDrives::Lend;

    void Lend(uint8_t code, int commandSet)
    {
        drive.blockLength = IsCdromDrive(code) ? 2048 : IsFloppyDrive(code) ? 512 : drive.blockLength;
        Lend(code, commandSet, Install(code, drive));
        drive.journal.clear();
        drive.commands.clear();
    }

    // Where TEST UNIT READY, INQUIRY, MODE SENSE(6), READ FORMAT CAPACITIES, READ CAPACITY, READ(10) and
    // WRITE(10) go, in the journal's letters; where one stays in the library, the length of its answer.
    std::string Routes();

    // That the lent device refuses every command block that may change its medium or its settings before the
    // drive sees it, whichever the direction of the wrapper, while those that only read pass on; a disk also
    // shows its write protection in both MODE SENSE headers. What only reads is told by the device's type.
    enum class Shown { Disk, Disc };
    void ExpectWriteProtected(Shown shown = Shown::Disk);

    SimulatedDrive drive;
};
