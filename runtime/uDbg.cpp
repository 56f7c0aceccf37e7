#include "runtime/uDbg.h"

extern "C" IMAGE_DOS_HEADER __ImageBase;

namespace {

TDebugClient* Client = nullptr;
bool ClassRegistered = false;

// Should the unload sequence stop before it reaches FinDebugClient, the library's own finalization still
// takes the window away before the code goes.
struct FinalizeAtUnload {
    ~FinalizeAtUnload() { FinDebugClient(); }
} finalizeAtUnload;

HINSTANCE ThisModule()
{
    return reinterpret_cast<HINSTANCE>(&__ImageBase);
}

LRESULT HandleClientRequest(TDebugClient& client, WPARAM request, LPARAM argument)
{
    switch (request) {
    case dcAttachViewer:
        client.Viewer = reinterpret_cast<HWND>(argument);
        return 0;
    case dcDetachViewer:
        client.Viewer = nullptr;
        return 0;
    case dcEnableCategory:
    case dcDisableCategory:
        if (argument >= 0 && static_cast<size_t>(argument) < client.Categories.size())
            client.Categories[argument].Enabled = request == dcEnableCategory;
        return 0;
    default:
        return 1;
    }
}

LRESULT CALLBACK DebugClientWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    try {
        if (Client && message == Client->ClientMessage && message != 0)
            return HandleClientRequest(*Client, wParam, lParam);
    } catch (...) {
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

// A class of that name with another procedure is replaced by ours.
bool RegisterClientClass()
{
    WNDCLASSA existing;
    if (GetClassInfoA(ThisModule(), kDebugClientClass, &existing)) {
        if (existing.lpfnWndProc == DebugClientWndProc)
            return true;
        if (!UnregisterClassA(kDebugClientClass, ThisModule()))
            return false;
    }
    WNDCLASSA wc{};
    wc.lpfnWndProc = DebugClientWndProc;
    wc.hInstance = ThisModule();
    wc.lpszClassName = kDebugClientClass;
    return RegisterClassA(&wc) != 0;
}

// A window belongs to the thread that made it, and only that thread can destroy it. From any other
// thread the window and the class are handed to the system's default procedure instead, so nothing can
// call into this library once it is gone.
void RemoveWindowAndClass(TDebugClient& client)
{
    HWND window = client.Window;
    client.Window = nullptr;
    bool destroyed = !window || !IsWindow(window)
        || (client.WindowThread == GetCurrentThreadId() && DestroyWindow(window));
    if (!destroyed)
        SetWindowLongPtrA(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(DefWindowProcA));
    if (ClassRegistered && !UnregisterClassA(kDebugClientClass, ThisModule()) && !destroyed)
        SetClassLongPtrA(window, GCLP_WNDPROC, reinterpret_cast<LONG_PTR>(DefWindowProcA));
    ClassRegistered = false;
}

} // namespace

const TDebugClient* GetDebugClient()
{
    return Client;
}

void InitDebugClient()
{
    FinDebugClient();
    Client = new TDebugClient();
    ClassRegistered = RegisterClientClass();
    if (ClassRegistered) {
        Client->Window = CreateWindowExA(
            0, kDebugClientClass, "", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, ThisModule(), nullptr);
        Client->WindowThread = GetCurrentThreadId();
    }
    Client->ViewerMessage = RegisterWindowMessageA("NxDbgViewer");
    Client->ClientMessage = RegisterWindowMessageA("NxDbgClient");
    Client->Categories.push_back({"General", "All nonspecific messages", true});
}

void FinDebugClient()
{
    if (!Client)
        return;
    // Posted, not sent: unload runs under the loader lock and must not wait for the viewer.
    if (Client->Viewer && Client->ViewerMessage)
        PostMessageA(
            Client->Viewer, Client->ViewerMessage, dcDetachViewer, reinterpret_cast<LPARAM>(Client->Window));
    RemoveWindowAndClass(*Client);
    delete Client;
    Client = nullptr;
}
