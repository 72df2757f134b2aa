// Screen recording and playback, as the video loop and destory see them. The natives only ask for a change;
// the video thread makes it between two messages. Both outlive the connection.
#pragma once

#include "Telmir/Base/RMProtocol.h"
#include "Telmir/Base/RMScreen.h"

#include <cstdio>
#include <memory>

// What one video cycle reads: the loaded recording, rewound if Java has asked for that, or else the network.
struct CycleSource {
    // Null for the network. The cycle holds it while it reads, which keeps the file open through an unload.
    std::shared_ptr<std::FILE> file;
    // The first cycle on the network since an unload. The frame shows the recording, and the BMC is not asked
    // for anything while one plays, so this cycle has to ask for the whole screen before it waits.
    bool followsUnload = false;
};

// Points the protocol at the cycle's source.
[[nodiscard]] CycleSource ChooseSource(RMProtocol& protocol);

// True while a loaded recording is playing and has not reached its end.
bool IsReplaying();
void NoteEndOfReplay();

// True when a recording was armed and begins now, with the screen's preamble. One that cannot yet be given
// waits for a later cycle, and one whose file holds a part of another video family ends instead. A running
// recording whose file could not take the last update is armed again first.
bool BeginArmedRecording(RMProtocol& protocol, RMScreen& screen);
void EndStoppedRecording(RMProtocol& protocol);

// For the end of a connection: the file is brought up to date, and a running recording goes on with the next
// one. One that Java has asked to stop ends here.
void SuspendRecording();
