// The calls up to Java's RemoteVideo, which the JNI layer defines. Each runs on the calling thread, and does
// nothing when Java lacks the method.
#pragma once

#include "Telmir/Common/DataStruct.h"

void addClipBounds(int x, int y, int w, int h);
void _GetQuickCursor();
void _PrivilegeControl(int first, int second, const PrivilegeInfoText& text);
void _SetThreadNormalStart(int normal);
void _GetScreenUILangConfig(int first, int second, int third);

// The configuration arrives with the login, before RemoteVideo is bound, so it is stored first and sent
// later.
void _StoreViewerConfig(int sessionId, const ViewerConfigBytes& config);
void _SendViewerConfig();
