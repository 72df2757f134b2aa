// The natives of screen recording and playback, and the state that they share with the video thread. A
// recording is the frame-update messages as they came from the BMC, back to back, and nothing else.
#include "Telmir/JNI/Recording.h"

#include "Support/File.h"
#include "Support/Immortal.h"
#include "Support/Jni.h"
#include "Support/Lock.h"
#include "Support/SafeC.h"
#include "Telmir/Common/DbgPrint.h"

#include <optional>
#include <span>
#include <utility>

namespace {

// A recording that has begun is Suspended while no connection writes to it: from the end of one connection,
// or from an update that the file could not take, to the opening of the next part.
enum class Capture { Idle, Opening, Armed, Running, Suspended, StopRequested };
enum class Playback { Off, Playing, RewindRequested };

using PathField = char[64];

struct Recordings {
    Mutex mutex; // Guards all below, but not the opening, reading and writing of the files.

    Capture startCapture = Capture::Idle;
    File captureFile;
    PathField captureName = {};
    // The video family that a player of the file settles on: that of its first opening. None until then.
    std::optional<uint32_t> captureFamily;

    Playback playbackStatus = Playback::Off;
    std::shared_ptr<std::FILE> sourceFile; // The screen's source; null for the network.
    PathField sourceName = {};
    bool isReplayRecord = true;
    bool wholeScreenOwed = false; // Unloaded since the last cycle that read the network began.
};
Immortal<Recordings> gRecordings;

// The path, once it fits the field. One that is too long, or has a zero character and so would name another
// file, is not taken.
std::optional<std::string> NameOf(const std::string& path)
{
    PathField name = {};
    if (!CopyField(name, path) || path.find('\0') != std::string::npos)
        return std::nullopt;
    return name;
}

// Unbuffered, so that a write that fails does so within the update that it belongs to, which can then be
// taken out of the file again.
File CreateRecording(const std::string& name)
{
    File file = OpenUsersFile(name, FileUse::Rewrite);
    if (file)
        std::setvbuf(file.get(), nullptr, _IONBF, 0);
    return file;
}

template <typename Body>
auto Locked(Body&& body)
{
    const std::lock_guard lock(gRecordings->mutex);
    return body(*gRecordings);
}

// Every video cycle takes the lock, so the file is opened without it, while the state says Opening and so
// keeps any other start away from a path that the first may be writing.
bool ArmRecording(const std::string& path)
{
    const std::optional<std::string> name = NameOf(path);
    const bool free = Locked([](Recordings& state) {
        if (state.startCapture != Capture::Idle) // The file is open, or about to be.
            return false;
        state.startCapture = Capture::Opening;
        return true;
    });
    if (!free)
        return false;

    File file;
    try {
        file = name ? CreateRecording(*name) : nullptr;
    } catch (...) {
        Locked(
            [](Recordings& state) { state.startCapture = Capture::Idle; }); // The next start may try again.
        throw;
    }
    const bool armed = Locked([&](Recordings& state) {
        CopyField(state.captureName, name.value_or(""));
        state.captureFile = std::move(file);
        state.startCapture = state.captureFile ? Capture::Armed : Capture::Idle;
        return state.startCapture == Capture::Armed;
    });
    if (!armed)
        _DbgPrint(1, "captureFile == NULL.");
    return armed;
}

// Opened before the lock is taken, as for a capture. A second file that is opened meanwhile is closed again.
bool Load(const std::string& path)
{
    const std::optional<std::string> name = NameOf(path);
    std::shared_ptr<std::FILE> file = name ? OpenUsersFile(*name, FileUse::Read) : nullptr;
    return Locked([&](Recordings& state) {
        if (state.sourceFile)
            return false;
        CopyField(state.sourceName, name.value_or(""));
        state.sourceFile = std::move(file);
        state.isReplayRecord = state.sourceFile != nullptr;
        state.playbackStatus = state.sourceFile ? Playback::Playing : Playback::Off;
        return state.sourceFile != nullptr;
    });
}

// The frame shows the recording until the BMC has repainted all of it.
bool Unload(Recordings& state)
{
    if (!state.sourceFile)
        return false;
    state.sourceFile.reset();
    state.playbackStatus = Playback::Off;
    state.wholeScreenOwed = true;
    return true;
}

bool Advance(Recordings& state, Capture from, Capture to)
{
    if (state.startCapture != from)
        return false;
    state.startCapture = to;
    return true;
}

void LogIfUnwritten(bool written)
{
    if (!written)
        _DbgPrint(3, "fwrite Error");
}

// Under the lock, since Java may start on the same path at once. False when the file could not take the
// last of what it was given.
bool CloseRecording(Recordings& state)
{
    state.startCapture = Capture::Idle;
    state.captureFamily.reset();
    return std::fclose(state.captureFile.release()) == 0;
}

// A recording that is armed and has not begun cannot be stopped. A running one ends after the cycle that
// reads its last update, and a suspended one at once, since no connection writes to it.
bool AskToStop(Recordings& state)
{
    if (state.startCapture == Capture::Suspended) {
        LogIfUnwritten(CloseRecording(state));
        return true;
    }
    return Advance(state, Capture::Running, Capture::StopRequested);
}

bool AwaitsOpening(const Recordings& state)
{
    return state.startCapture == Capture::Armed || state.startCapture == Capture::Suspended;
}

// A player settles a file's family once, at its first update of a known family, and plays every later part
// in that family's decoder. A BMC may send any value in any field of an update, and the file keeps them as
// they came, so nothing can mark a part of another family: the recording ends before it, with all that it
// holds.
bool EndBeforeAnotherFamily(Recordings& state)
{
    LogIfUnwritten(CloseRecording(state));
    _DbgPrint(1, "The recording ends, as the BMC's video is of another family than the recording's");
    return false;
}

// All of the bytes, or none.
bool WriteWhole(std::FILE* file, std::span<const uint8_t> bytes)
{
    std::fpos_t start;
    const bool canGoBack = std::fgetpos(file, &start) == 0;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    LogIfUnwritten(written);
    if (!written && !(canGoBack && CutStdioFileAt(file, start)))
        _DbgPrint(3, "An unfinished opening could not be taken out of the recording");
    return written;
}

// The updates after one that the file could not take lean on what it left, and a player would lack it: the
// recording opens again, with the decoder's state and a whole screen.
void ReopenAfterLeftOutUpdate(RMProtocol& protocol)
{
    if (!protocol.TakeLeftOutUpdate())
        return;
    Locked([&](Recordings& state) {
        if (Advance(state, Capture::Running, Capture::Suspended))
            protocol.StopDumpData(RMProtocol::kDumpFrameUpdates);
    });
}

} // namespace

CycleSource ChooseSource(RMProtocol& protocol)
{
    return Locked([&](Recordings& state) {
        if (!state.sourceFile) {
            protocol.ChangeSourceToSocket();
            return CycleSource{.followsUnload = std::exchange(state.wholeScreenOwed, false)};
        }
        if (state.playbackStatus == Playback::RewindRequested) {
            std::rewind(state.sourceFile.get());
            state.playbackStatus = Playback::Playing;
        }
        protocol.ChangeSourceToFile(state.sourceFile.get());
        return CycleSource{.file = state.sourceFile};
    });
}

bool IsReplaying()
{
    return Locked(
        [](Recordings& state) { return state.playbackStatus == Playback::Playing && state.isReplayRecord; });
}

void NoteEndOfReplay()
{
    Locked([](Recordings& state) { state.isReplayRecord = false; });
}

bool BeginArmedRecording(RMProtocol& protocol, RMScreen& screen)
{
    ReopenAfterLeftOutUpdate(protocol);
    if (!Locked(AwaitsOpening))
        return false;
    // Only this thread opens a recording, and one that Java stops or starts anew meanwhile is looked at
    // again.
    const std::optional<RecordingOpening> opening = screen.RecordingPreamble();
    if (!opening)
        return false;
    return Locked([&](Recordings& state) {
        if (!AwaitsOpening(state))
            return false;
        if (state.captureFamily && *state.captureFamily != opening->family)
            return EndBeforeAnotherFamily(state);
        if (!WriteWhole(state.captureFile.get(), opening->messages))
            return false;
        state.captureFamily = opening->family;
        state.startCapture = Capture::Running;
        protocol.StartDumpData(RMProtocol::kDumpFrameUpdates, state.captureFile.get());
        return true;
    });
}

void EndStoppedRecording(RMProtocol& protocol)
{
    LogIfUnwritten(Locked([&](Recordings& state) {
        if (state.startCapture != Capture::StopRequested)
            return true;
        protocol.StopDumpData(RMProtocol::kDumpFrameUpdates);
        return CloseRecording(state);
    }));
}

void SuspendRecording()
{
    LogIfUnwritten(Locked([](Recordings& state) {
        // A stopped recording ends here, as the cycle that would have closed it will not come.
        if (state.startCapture == Capture::StopRequested)
            return CloseRecording(state);
        Advance(state, Capture::Running, Capture::Suspended);
        return !state.captureFile || std::fflush(state.captureFile.get()) == 0;
    }));
}

extern "C" {

JNIEXPORT jboolean JNICALL Java_velnor_telmir_ui_RemoteVideo_screenRecordingStartCapture(JNIEnv* env, jobject,
                                                                                         jstring path)
{
    return RunNative(env, false, [&] { return ArmRecording(Utf8Of(env, path)); });
}

JNIEXPORT jboolean JNICALL Java_velnor_telmir_ui_RemoteVideo_screenRecordingStopCapture(JNIEnv* env, jobject)
{
    return RunNative(env, false, [] { return Locked(AskToStop); });
}

JNIEXPORT jboolean JNICALL Java_velnor_telmir_ui_RemoteVideo_screenRecordingLoad(JNIEnv* env, jobject,
                                                                                 jstring path)
{
    return RunNative(env, false, [&] { return Load(Utf8Of(env, path)); });
}

JNIEXPORT jboolean JNICALL Java_velnor_telmir_ui_RemoteVideo_screenRecordingUnload(JNIEnv* env, jobject)
{
    return RunNative(env, false, [] { return Locked(Unload); });
}

// Playback goes on from the start of the file.
JNIEXPORT jboolean JNICALL Java_velnor_telmir_ui_RemoteVideo_screenRecordingStop(JNIEnv* env, jobject)
{
    RunNative(env,
              [] { Locked([](Recordings& state) { state.playbackStatus = Playback::RewindRequested; }); });
    return JNI_TRUE;
}

JNIEXPORT jboolean JNICALL Java_velnor_telmir_ui_RemoteVideo_setReplayRecord(JNIEnv* env, jobject)
{
    RunNative(env, [] { Locked([](Recordings& state) { state.isReplayRecord = true; }); });
    return JNI_TRUE;
}

} // extern "C"
