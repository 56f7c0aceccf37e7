#include "companions/znComm/HostChannel.h"
#include "runtime/EvConst.h"

#include <cstring>

namespace zncomm {

namespace {

class THostSink : public TEndpointSink {
public:
    explicit THostSink(THostHandlers h)
        : handlers_(std::move(h))
    {
    }

    // A block that does not carry its Int32 is dropped: it comes from outside.
    void OnBlock(const GUID& ev, const uint8_t* data, uint32_t size) override
    {
        if (size < 4)
            return;
        int32_t first;
        memcpy(&first, data, 4);
        // A handler that was not set is skipped, and so is a block with an unknown event id.
        if (ev == ControlEventId && handlers_.OnControl)
            handlers_.OnControl(first);
        else if (ev == DataEventId && handlers_.OnData)
            handlers_.OnData(first, data + 4, size - 4);
    }
    void OnDisconnected() override
    {
        if (handlers_.OnDisconnected)
            handlers_.OnDisconnected();
    }

private:
    THostHandlers handlers_;
};

} // namespace

DWORD THostChannel::Open(int32_t channelId, THostHandlers handlers, DWORD timeoutMs, DWORD expectedTargetPid)
{
    Close();
    const DWORD start = GetTickCount();
    auto endpoint = std::make_unique<TPipeEndpoint>();
    if (DWORD err = endpoint->ConnectClient(MakeChannelGuid(channelId), timeoutMs, expectedTargetPid))
        return err;
    if (DWORD err = endpoint->Start(std::make_shared<THostSink>(std::move(handlers))))
        return err;
    // The target's first sends come as soon as Open has returned: its end must have taken the
    // connection by then.
    const DWORD spent = GetTickCount() - start;
    if (DWORD err = endpoint->Handshake(spent < timeoutMs ? timeoutMs - spent : 0))
        return err;
    endpoint_ = std::move(endpoint);
    return 0;
}

void THostChannel::Close()
{
    if (endpoint_)
        endpoint_->Stop();
    endpoint_.reset();
}

bool THostChannel::IsConnected() const
{
    return endpoint_ && endpoint_->IsConnected();
}

bool THostChannel::SendControl(int32_t code)
{
    return endpoint_ && SUCCEEDED(endpoint_->Post(ControlEventId, &code, 4));
}

bool THostChannel::SendData(int32_t msgId, const void* payload, uint32_t size)
{
    // Comparing with the limit minus 4 leaves room for the message id and keeps size + 4 from
    // overflowing.
    if (!endpoint_ || size > kMaxBlockSize - 4 || (size && !payload))
        return false;
    std::vector<uint8_t> block(size + 4);
    memcpy(block.data(), &msgId, 4);
    if (size)
        memcpy(block.data() + 4, payload, size);
    return SUCCEEDED(endpoint_->Post(DataEventId, block.data(), size + 4));
}

} // namespace zncomm
