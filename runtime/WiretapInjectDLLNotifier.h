// The library's handling of the host's messages, and the channel's life from Init to unload.
#pragma once

#include "runtime/InjectDLLComm.h"

// What the host's messages make the library do; start-up wires these to the hook manager and the
// resource manager. An action left empty is skipped.
struct TWiretapNotifierActions {
    std::function<void()> DumpAllResources; // control 1001, answered by 1002 afterwards
    std::function<bool()> MemoryTracking; // the global block's memory-tracking switch
    std::function<void()> InstallMsvcHooks; // 1005, only while memory tracking is on
    std::function<void(bool)> SetPublishCounters; // 1010 (true), 1011 (false)
    std::function<void()> PublishCounters; // 1010, after publishing is switched on
};

class TWiretapInjectDLLNotifier final : public TInjectDLLNotifier {
public:
    TWiretapInjectDLLNotifier(
        TWiretapNotifierActions actions, int32_t channelId, ICommModule* module = nullptr);

    // 1005: the debug C runtime hooks again; with memory tracking off their items do not exist and
    // every debug-runtime block would be booked as an error, so nothing is done then.
    // 1010 / 1011: counter publishing on (and a full publish) / off. Other ids are ignored.
    bool HandleMessage(int32_t msgId, const void* data, int32_t size) override;

private:
    void SetRealTimeCounters(bool enable);

    TWiretapNotifierActions actions_;
};

// Init: closes the channel a previous Init opened (its requests would otherwise be answered twice),
// then opens a new one for channelId. Raises when the channel cannot be opened; no channel is open
// then. The result is the notifier's event source for the hook manager (not counted: it stays valid
// until DisconnectHostChannel, or as long as the hook manager holds a reference of its own).
IEventSource* ConnectHostChannel(
    int32_t channelId, TWiretapNotifierActions actions, ICommModule* module = nullptr);
// Unload: closes the channel when Init opened one; messages sent afterwards reach no host.
void DisconnectHostChannel();
// The open channel's event source, or nil.
IEventSource* HostEventSource();
