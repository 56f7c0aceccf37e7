// The library's end of a debug-output channel to a viewer window. Nothing in the library sends through
// it; a viewer may attach and switch categories.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

struct TDbgCategory {
    std::string Name;
    std::string Description;
    bool Enabled = true;
};

struct TDebugClient {
    HWND Window = nullptr; // nullptr when the window could not be made
    DWORD WindowThread = 0;
    UINT ViewerMessage = 0; // "NxDbgViewer"
    UINT ClientMessage = 0; // "NxDbgClient"
    HWND Viewer = nullptr; // the attached viewer, if any
    std::vector<TDbgCategory> Categories;
};

// What the client message's first parameter asks.
enum TDbgClientRequest : WPARAM {
    dcAttachViewer = 1, // second parameter: the viewer's window
    dcDetachViewer = 2,
    dcEnableCategory = 4, // second parameter: the category's index
    dcDisableCategory = 5,
};

constexpr const char* kDebugClientClass = "TDebuggerClientWindow";

// nullptr outside InitDebugClient / FinDebugClient.
const TDebugClient* GetDebugClient();

// Registers the window class and creates the hidden window, the messages and the category "General". A
// window that cannot be made is no failure: the channel then has none.
void InitDebugClient();
// Tells an attached viewer, then removes the window and the class, so that no window of this library's
// procedure is left once the library's code is gone.
void FinDebugClient();
