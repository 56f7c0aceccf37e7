/*
 * Turns host messages into calls of the actions supplied at start-up, and keeps at most one
 * notifier in g_notifier, guarded by g_lock. Connecting closes the previous notifier before it
 * creates the next; disconnecting clears the pointer and then closes. An arriving message goes to
 * the base class first, and the switch here sees only what the base did not handle.
 */
#include "runtime/WiretapInjectDLLNotifier.h"

namespace {

std::mutex g_lock;
TWiretapInjectDLLNotifier* g_notifier = nullptr;

// Close comes first because Release alone need not end the notifier while others still hold
// references.
void CloseNotifier(TWiretapInjectDLLNotifier* notifier)
{
    if (notifier) {
        notifier->Close();
        notifier->Release();
    }
}

} // namespace

TWiretapInjectDLLNotifier::TWiretapInjectDLLNotifier(
    TWiretapNotifierActions actions, int32_t channelId, ICommModule* module)
    : TInjectDLLNotifier(actions.DumpAllResources, TConnectLater{})
    , actions_(std::move(actions))
{
    // Connecting waits until actions_ is filled, since a message may arrive as soon as the channel
    // is open.
    Connect(channelId, module);
}

bool TWiretapInjectDLLNotifier::HandleMessage(int32_t msgId, const void* data, int32_t size)
{
    if (TInjectDLLNotifier::HandleMessage(msgId, data, size))
        return true;
    switch (msgId) {
    case kMsgInstallMsvcHooks:
        if (actions_.MemoryTracking && actions_.MemoryTracking() && actions_.InstallMsvcHooks)
            actions_.InstallMsvcHooks();
        // Reported as handled even when the hooks were skipped.
        return true;
    case kMsgPublishCountersOn:
        SetRealTimeCounters(true);
        return true;
    case kMsgPublishCountersOff:
        SetRealTimeCounters(false);
        return true;
    default:
        return false;
    }
}

void TWiretapInjectDLLNotifier::SetRealTimeCounters(bool enable)
{
    if (actions_.SetPublishCounters)
        actions_.SetPublishCounters(enable);
    if (enable && actions_.PublishCounters)
        actions_.PublishCounters();
}

IEventSource* ConnectHostChannel(int32_t channelId, TWiretapNotifierActions actions, ICommModule* module)
{
    std::lock_guard<std::mutex> l(g_lock);
    TWiretapInjectDLLNotifier* old = g_notifier;
    // Cleared before the constructor runs, so if that raises, HostEventSource returns null and not
    // the closed notifier.
    g_notifier = nullptr;
    CloseNotifier(old);
    g_notifier = new TWiretapInjectDLLNotifier(std::move(actions), channelId, module);
    return static_cast<IEventSource*>(g_notifier);
}

void DisconnectHostChannel()
{
    TWiretapInjectDLLNotifier* old;
    {
        std::lock_guard<std::mutex> l(g_lock);
        old = g_notifier;
        g_notifier = nullptr;
    }
    // Closing runs outside g_lock, so a HostEventSource call made meanwhile gets null without
    // waiting.
    CloseNotifier(old);
}

IEventSource* HostEventSource()
{
    std::lock_guard<std::mutex> l(g_lock);
    return g_notifier ? static_cast<IEventSource*>(g_notifier) : nullptr;
}
