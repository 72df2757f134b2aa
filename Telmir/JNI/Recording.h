// Screen recording and playback, as the video loop and destory see them. The natives only ask for a change;
// the video thread makes it between two messages. Both outlive the connection.
#pragma once

#include "Telmir/Base/RMProtocol.h"

#include <cstdio>
#include <memory>

// Points the protocol at the loaded recording, rewound if Java has asked for that, or else at the network.
// The caller holds the result while it reads, which keeps the file open through an unload.
[[nodiscard]] std::shared_ptr<std::FILE> ChooseSource(RMProtocol& protocol);

bool IsRecordingLoaded();

// True once after a played recording has been unloaded. The frame then shows the recording, and the BMC's
// next update would repaint only what changed on its own screen.
bool TakeEndOfPlayback();

// True while a loaded recording is playing and has not reached its end.
bool IsReplaying();
void NoteEndOfReplay();

// True when a recording was armed and begins now.
bool BeginArmedRecording(RMProtocol& protocol);
void EndStoppedRecording(RMProtocol& protocol);

// For the end of a connection: the file is brought up to date, and a running recording goes on with the next
// one.
void SuspendRecording();
