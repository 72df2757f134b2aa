// The natives of screen recording and playback, and the state that they share with the video thread. A
// recording is the frame-update messages as they came from the BMC, back to back, and nothing else.
#include "Telmir/JNI/Recording.h"

#include "Support/File.h"
#include "Support/Immortal.h"
#include "Support/Jni.h"
#include "Support/SafeC.h"
#include "Telmir/Common/DbgPrint.h"

#include <utility>

namespace {

enum class Capture { Idle, Armed, Running, StopRequested };
enum class Playback { Off, Playing, RewindRequested };

using PathField = char[64];

struct Recordings {
    std::mutex mutex; // Guards all below, but not the reading and writing of the files.

    Capture startCapture = Capture::Idle;
    File captureFile;
    PathField captureName = {};

    Playback playbackStatus = Playback::Off;
    std::shared_ptr<std::FILE> sourceFile; // The screen's source; null for the network.
    PathField sourceName = {};
    bool isReplayRecord = true;
    bool hasPlayed = false; // The video loop has read from the source file.
};
Immortal<Recordings> gRecordings;

// A path that is too long leaves the name empty. One with a zero character would name another file.
bool TakeName(PathField& name, const std::string& path)
{
    return CopyField(name, path) && path.find('\0') == std::string::npos;
}

// Unbuffered, so that a write that fails does so within the update that it belongs to, which can then be
// taken out of the file again.
File CreateRecording(PathField& name, const std::string& path)
{
    File file = TakeName(name, path) ? OpenStdioFile(name, "wb") : nullptr;
    if (file)
        std::setvbuf(file.get(), nullptr, _IONBF, 0);
    return file;
}

// Only a regular file can hold a recording. Opening a pipe would keep Java's thread waiting for a writer.
File OpenRecording(PathField& name, const std::string& path)
{
    return TakeName(name, path) ? OpenRegularFileToRead(name) : nullptr;
}

template <typename Body>
auto Locked(Body&& body)
{
    const std::lock_guard lock(gRecordings->mutex);
    return body(*gRecordings);
}

bool ArmRecording(const std::string& path)
{
    std::unique_lock lock(gRecordings->mutex);
    Recordings& state = *gRecordings;
    if (state.startCapture != Capture::Idle) // The file is open in every other state.
        return false;
    state.captureFile = CreateRecording(state.captureName, path);
    if (state.captureFile) {
        state.startCapture = Capture::Armed;
        return true;
    }
    lock.unlock();
    _DbgPrint(1, "captureFile == NULL.");
    return false;
}

bool Load(Recordings& state, const std::string& path)
{
    if (state.sourceFile)
        return false;
    state.sourceFile = OpenRecording(state.sourceName, path);
    state.isReplayRecord = state.sourceFile != nullptr;
    state.playbackStatus = state.sourceFile ? Playback::Playing : Playback::Off;
    return state.sourceFile != nullptr;
}

bool Unload(Recordings& state)
{
    if (!state.sourceFile)
        return false;
    state.sourceFile.reset();
    state.playbackStatus = Playback::Off;
    return true;
}

bool Advance(Recordings& state, Capture from, Capture to)
{
    if (state.startCapture != from)
        return false;
    state.startCapture = to;
    return true;
}

// A recording that is armed and has not begun cannot be stopped.
bool AskToStop(Recordings& state)
{
    return Advance(state, Capture::Running, Capture::StopRequested);
}

void LogIfUnwritten(bool written)
{
    if (!written)
        _DbgPrint(3, "fwrite Error");
}

} // namespace

std::shared_ptr<std::FILE> ChooseSource(RMProtocol& protocol)
{
    return Locked([&](Recordings& state) {
        if (!state.sourceFile) {
            protocol.ChangeSourceToSocket();
            return state.sourceFile;
        }
        if (state.playbackStatus == Playback::RewindRequested) {
            std::rewind(state.sourceFile.get());
            state.playbackStatus = Playback::Playing;
        }
        protocol.ChangeSourceToFile(state.sourceFile.get());
        state.hasPlayed = true;
        return state.sourceFile;
    });
}

bool IsRecordingLoaded()
{
    return Locked([](Recordings& state) { return state.sourceFile != nullptr; });
}

bool TakeEndOfPlayback()
{
    return Locked(
        [](Recordings& state) { return !state.sourceFile && std::exchange(state.hasPlayed, false); });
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

bool BeginArmedRecording(RMProtocol& protocol)
{
    return Locked([&](Recordings& state) {
        if (!Advance(state, Capture::Armed, Capture::Running))
            return false;
        protocol.StartDumpData(RMProtocol::kDumpFrameUpdates, state.captureFile.get());
        return true;
    });
}

void EndStoppedRecording(RMProtocol& protocol)
{
    // The file is closed under the lock, since Java may start on the same path at once.
    LogIfUnwritten(Locked([&](Recordings& state) {
        if (!Advance(state, Capture::StopRequested, Capture::Idle))
            return true;
        protocol.StopDumpData(RMProtocol::kDumpFrameUpdates);
        return std::fclose(state.captureFile.release()) == 0;
    }));
}

void SuspendRecording()
{
    LogIfUnwritten(Locked([](Recordings& state) {
        Advance(state, Capture::Running, Capture::Armed);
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
    return RunNative(env, false, [&] {
        const std::string name = Utf8Of(env, path);
        return Locked([&](Recordings& state) { return Load(state, name); });
    });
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
