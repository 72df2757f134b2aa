// The video loop, as RemoteVideo's init sees it.
#pragma once

// A viewer that Java has just bound keeps nothing of the frames before it: the size of the next frame is
// announced through changeResolution, whatever it is, and the next request is for the whole screen.
void StartVideoAfresh();
