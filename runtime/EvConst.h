// Ids of the host message channel: the two event ids and the channel id, whose first 32-bit field is
// replaced by the channel id the host writes into the per-process block. Shared with the host side.
#pragma once

#include <windows.h>

#include <cstdint>

// {48BA6090-DBA8-4BBD-8EAB-BDA63FE2F8B7}: control blocks, one Int32 code.
constexpr GUID ControlEventId
    = {0x48BA6090, 0xDBA8, 0x4BBD, {0x8E, 0xAB, 0xBD, 0xA6, 0x3F, 0xE2, 0xF8, 0xB7}};
// {63B39EFF-3047-42C4-9EEB-B25B3BE54FD3}: data blocks, Int32 message id followed by the payload.
constexpr GUID DataEventId = {0x63B39EFF, 0x3047, 0x42C4, {0x9E, 0xEB, 0xB2, 0x5B, 0x3B, 0xE5, 0x4F, 0xD3}};
// {64CD4B9F-A657-426C-96A4-8C1527A24518}
constexpr GUID ChannelIdTemplate
    = {0x64CD4B9F, 0xA657, 0x426C, {0x96, 0xA4, 0x8C, 0x15, 0x27, 0xA2, 0x45, 0x18}};

inline GUID MakeChannelGuid(int32_t channelId)
{
    GUID g = ChannelIdTemplate;
    g.Data1 = static_cast<unsigned long>(static_cast<uint32_t>(channelId));
    return g;
}

// Control codes.
constexpr int32_t kCtlDumpRequest = 1001;
constexpr int32_t kCtlDumpDone = 1002;
