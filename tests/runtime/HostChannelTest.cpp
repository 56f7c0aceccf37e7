// The library's end of the host channel against fakes of the communication module and its channel:
// the order of the calls it makes, the routing of what arrives, and the ways the channel goes away.
#include <gtest/gtest.h>

#include "runtime/EvConst.h"
#include "runtime/WiretapInjectDLLNotifier.h"

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

// Turns an event id into the short word used in the log lines; a null pointer is accepted and
// reads "nil".
std::string EventName(const GUID* id)
{
    if (!id)
        return "nil";
    if (*id == ControlEventId)
        return "control";
    if (*id == DataEventId)
        return "data";
    return "other";
}

// Counting is real, so the tests see leaks and early frees through the log's "free" entries.
template <typename Base> class TFakeUnknown : public Base {
public:
    HRESULT __stdcall QueryInterface(REFIID iid, void** obj) override
    {
        *obj = iid == IID_IUnknown ? this : nullptr;
        if (!*obj)
            return E_NOINTERFACE;
        this->AddRef();
        return S_OK;
    }
    ULONG __stdcall AddRef() override { return ++refs; }
    ULONG __stdcall Release() override { return --refs; }
    // The first reference stands for the test, which holds the fakes by value. Release never
    // deletes, so a count of 1 after a disconnect means that every reference taken was given back.
    ULONG refs = 1;
};

// One log is shared by the module, the channel and its state, so calls on different objects appear
// in a single order.
struct TLog {
    std::vector<std::string> lines;
    void Add(const std::string& s) { lines.push_back(s); }
    std::string Joined() const
    {
        std::string all;
        for (auto& l : lines)
            all += l + "\n";
        return all;
    }
};

class TFakeState : public TFakeUnknown<ICommChannelState> {
public:
    explicit TFakeState(TLog& log)
        : log_(log)
    {
    }
    HRESULT __stdcall Reserved3() override { return E_NOTIMPL; }
    HRESULT __stdcall Reserved4() override { return E_NOTIMPL; }
    HRESULT __stdcall Activate() override
    {
        log_.Add("Activate");
        // Runs inside Activate, so whatever it delivers arrives before the connecting call has
        // returned. It runs even when activateResult is a failure.
        if (onActivate)
            onActivate();
        return activateResult;
    }
    HRESULT activateResult = S_OK;
    std::function<void()> onActivate; // what the channel delivers as soon as it runs

private:
    TLog& log_;
};

// Stands in for both directions: Deliver plays blocks arriving from the host, while Send and Post
// log what goes out.
class TFakeChannel : public TFakeUnknown<ICommChannel> {
public:
    explicit TFakeChannel(TLog& log)
        : log_(log)
        , state(log)
    {
    }

private:
    TLog& log_;

public:
    HRESULT __stdcall GetState(ICommChannelState** s) override
    {
        log_.Add("GetState");
        // The caller gets its own reference and has to release it; the tests check this through
        // state.refs.
        state.AddRef();
        *s = &state;
        return S_OK;
    }
    HRESULT __stdcall RegisterDispatcher(const GUID* ev, IznMessageDispatcher* d) override
    {
        log_.Add("RegisterDispatcher " + EventName(ev));
        // One pointer serves both events, so the last registration wins. It is not counted, and
        // UnregisterDispatcher leaves it set; Deliver uses it only when a matching subscriber
        // exists.
        dispatcher = d;
        return S_OK;
    }
    HRESULT __stdcall Subscribe(const GUID* ev, IUnknown* r, int32_t flag) override
    {
        log_.Add("Subscribe " + EventName(ev) + " " + std::to_string(flag));
        // Each subscription holds a reference until Unsubscribe drops it. An object subscribed to
        // both events has two entries and two references.
        r->AddRef();
        subscribers.push_back({*ev, r});
        return S_OK;
    }
    HRESULT __stdcall UnregisterDispatcher(const GUID* ev, IznMessageDispatcher* d) override
    {
        log_.Add("UnregisterDispatcher " + EventName(ev));
        return S_OK;
    }
    HRESULT __stdcall Unsubscribe(const GUID* ev, IUnknown* r) override
    {
        log_.Add("Unsubscribe " + EventName(ev));
        // Removes one entry that matches both event and receiver, so leaving the control event
        // keeps the same receiver's data subscription.
        for (size_t i = 0; i < subscribers.size(); ++i)
            if (subscribers[i].first == *ev && subscribers[i].second == r) {
                r->Release();
                subscribers.erase(subscribers.begin() + i);
                break;
            }
        return S_OK;
    }
    HRESULT __stdcall Send(const GUID* ev, const void* data, int32_t size) override
    {
        return Record("Send", ev, data, size);
    }
    HRESULT __stdcall Post(const GUID* ev, const void* data, int32_t size, int32_t last) override
    {
        return Record("Post(" + std::to_string(last) + ")", ev, data, size);
    }
    HRESULT __stdcall Reserved6() override { return E_NOTIMPL; }
    HRESULT __stdcall Reserved9() override { return E_NOTIMPL; }
    HRESULT __stdcall Reserved10() override { return E_NOTIMPL; }
    HRESULT __stdcall Reserved12() override { return E_NOTIMPL; }

    // What the real channel does with an arriving block: the dispatcher once per subscriber.
    void Deliver(const GUID& ev, const void* data, int32_t size)
    {
        // Walks a copy, because handling a block may subscribe or unsubscribe and so change the
        // vector during the loop.
        auto subs = subscribers;
        for (auto& s : subs)
            if (s.first == ev)
                dispatcher->Dispatch(&ev, data, size, s.second);
    }
    void DeliverInts(const GUID& ev, std::vector<int32_t> words)
    {
        // The size is in bytes, four per word; an empty list becomes a block of size 0.
        Deliver(ev, words.data(), static_cast<int32_t>(words.size() * 4));
    }

    TFakeState state;
    IznMessageDispatcher* dispatcher = nullptr;
    std::vector<std::pair<GUID, IUnknown*>> subscribers;
    HRESULT sendResult = S_OK;

private:
    HRESULT Record(const std::string& what, const GUID* ev, const void* data, int32_t size)
    {
        std::string line = what + " " + EventName(ev) + " " + std::to_string(size);
        // A block shorter than an id is logged by size alone. Otherwise the line ends with the
        // leading int32, as in "Send data 12 id=1006", where 12 includes the 4 bytes of the id.
        if (size >= 4) {
            int32_t first;
            memcpy(&first, data, 4);
            line += " id=" + std::to_string(first);
        }
        log_.Add(line);
        return sendResult;
    }
};

// Hands out the same channel object on each successful open, so connections made one after the
// other share its subscribers, counts and log.
class TFakeModule : public TFakeUnknown<ICommModule> {
public:
    explicit TFakeModule(TLog& log)
        : log_(log)
        , channel(log)
    {
    }

private:
    TLog& log_;

public:
    HRESULT __stdcall AddDestroyNotifier(IModuleDestroyNotifier* n) override
    {
        log_.Add("AddDestroyNotifier");
        notifier = n; // not counted, as some modules keep their notifiers

        return S_OK;
    }
    HRESULT __stdcall RemoveDestroyNotifier(IModuleDestroyNotifier* n) override
    {
        log_.Add("RemoveDestroyNotifier");
        // Only the notifier currently held is cleared, so a removal for a different one leaves it
        // in place.
        if (n == notifier)
            notifier = nullptr;
        return S_OK;
    }
    HRESULT __stdcall RegisterDestroyNotifier(IModuleDestroyNotifier* n) override
    {
        return AddDestroyNotifier(n);
    }
    HRESULT __stdcall UnregisterDestroyNotifier(IModuleDestroyNotifier* n) override
    {
        return RemoveDestroyNotifier(n);
    }
    HRESULT __stdcall Reserved7() override { return E_NOTIMPL; }
    HRESULT __stdcall OpenChannel(
        int32_t kind, const GUID* id, PSECURITY_DESCRIPTOR, ICommChannel** c) override
    {
        log_.Add("OpenChannel " + std::to_string(kind) + " " + std::to_string(id->Data1));
        // Stored before the failure check, so the id and the log line exist for a refused open
        // too. A refused open takes no reference and leaves the out pointer untouched.
        openedId = *id;
        if (FAILED(openResult))
            return openResult;
        channel.AddRef();
        *c = &channel;
        return S_OK;
    }
    HRESULT __stdcall Configure(int32_t a, int32_t b) override { return S_OK; }

    // The module goes away on its own. The notifier's only reference is the one its own teardown drops.
    void Destroy() { notifier->ModuleDestroyed(0, 0); }

    TFakeChannel channel;
    IModuleDestroyNotifier* notifier = nullptr;
    GUID openedId{};
    HRESULT openResult = S_OK;
};

// The callbacks made here capture this object, so it must outlive the connection that holds them.
// They read the flags when called, which lets a test change tracking or dumpRaises after
// connecting.
struct TActionsLog {
    std::vector<std::string> calls;
    bool tracking = true;
    bool dumpRaises = false;
    TWiretapNotifierActions Make()
    {
        TWiretapNotifierActions a;
        a.DumpAllResources = [this] {
            // Recorded before the possible throw, so a test can tell a dump that failed from one
            // that was not attempted.
            calls.push_back("dump");
            if (dumpRaises)
                throw std::runtime_error("dump failed");
        };
        a.MemoryTracking = [this] { return tracking; };
        a.InstallMsvcHooks = [this] { calls.push_back("msvc"); };
        a.SetPublishCounters = [this](bool on) { calls.push_back(on ? "publish on" : "publish off"); };
        a.PublishCounters = [this] { calls.push_back("publish all"); };
        return a;
    }
};

class HostChannel : public ::testing::Test {
protected:
    // The connection is reached through free functions and is not owned by the fixture, so it has
    // to be closed before the fakes it points to are destroyed, even when a test stops early.
    void TearDown() override { DisconnectHostChannel(); }
    void Open(int32_t channelId = 0x1234)
    {
        // A failed ASSERT in this helper leaves only the helper; the calling test carries on.
        source = ConnectHostChannel(channelId, actions.Make(), &module);
        ASSERT_NE(source, nullptr);
    }
    // Pairs with Since: take the log length before a step, then read only the lines that the step
    // added.
    size_t Mark() { return log.lines.size(); }
    std::vector<std::string> Since(size_t mark)
    {
        return std::vector<std::string>(log.lines.begin() + static_cast<long>(mark), log.lines.end());
    }

    // Must stay declared before module, whose fakes keep references to it; members are destroyed
    // in reverse order.
    TLog log;
    TFakeModule module{log};
    TActionsLog actions;
    IEventSource* source = nullptr;
};

using Lines = std::vector<std::string>;

TEST_F(HostChannel, OpensSubscribesActivatesAndClosesInOrder)
{
    Open(0x0BADF00D);
    // The channel id becomes Data1 of the GUID, which is why the log shows 195948557, the decimal
    // form of 0x0BADF00D.
    EXPECT_EQ(module.openedId, MakeChannelGuid(0x0BADF00D));
    EXPECT_EQ(module.openedId.Data2, 0xA657);
    // Dispatchers come before subscriptions and Activate comes last, so a block delivered on
    // activation already finds a receiver.
    EXPECT_EQ(log.lines,
        (Lines{"OpenChannel 3 195948557", "RegisterDispatcher control", "RegisterDispatcher data",
            "AddDestroyNotifier", "Subscribe control 0", "Subscribe data 0", "GetState", "Activate"}));
    size_t mark = Mark();
    DisconnectHostChannel();
    // Subscriptions are dropped before the dispatchers, and the module is left last.
    EXPECT_EQ(Since(mark),
        (Lines{"Unsubscribe control", "Unsubscribe data", "UnregisterDispatcher control",
            "UnregisterDispatcher data", "RemoveDestroyNotifier"}));
    // Everything the fakes were handed has been given back.
    EXPECT_EQ(module.channel.refs, 1u);
    EXPECT_EQ(module.channel.state.refs, 1u);
    EXPECT_TRUE(module.channel.subscribers.empty());
    EXPECT_EQ(module.notifier, nullptr);
}

TEST_F(HostChannel, RoutesControlCodesAndDataMessages)
{
    Open();
    struct TCase {
        const char* name;
        GUID event;
        std::vector<int32_t> words;
        Lines actions;
        Lines sent;
    };
    // Each row gives the words delivered, the callbacks expected and the log lines expected. Only
    // the dump request leads to a send, so an unwanted reply to any other row fails the test.
    const TCase cases[] = {
        {"1001 dumps, then answers 1002", ControlEventId, {1001}, {"dump"}, {"Post(0) control 4 id=1002"}},
        {"1002 from the host", ControlEventId, {1002}, {}, {}},
        {"unknown control code", ControlEventId, {77}, {}, {}},
        {"1005 with tracking on", DataEventId, {1005}, {"msvc"}, {}},
        {"1010", DataEventId, {1010, 5}, {"publish on", "publish all"}, {}},
        {"1011", DataEventId, {1011}, {"publish off"}, {}},
        {"unknown message", DataEventId, {4242, 1, 2}, {}, {}},
        {"empty block", DataEventId, {}, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // All rows run over one connection, so the calls of the previous row are cleared first.
        actions.calls.clear();
        size_t mark = Mark();
        module.channel.DeliverInts(c.event, c.words);
        EXPECT_EQ(actions.calls, c.actions);
        EXPECT_EQ(Since(mark), c.sent);
    }
}

TEST_F(HostChannel, ShortBlocksAreIgnoredAndFourBytesCarryNoPayload)
{
    Open();
    uint8_t three[3] = {0xE9, 0x03, 0x00}; // the first bytes of 1001
    // Three bytes are one short of an int32 id, so the block has to be dropped on either event,
    // not completed from whatever follows it in memory.
    module.channel.Deliver(ControlEventId, three, 3);
    module.channel.Deliver(DataEventId, three, 3);
    EXPECT_TRUE(actions.calls.empty());

    // A message id alone reaches the handling with no payload.
    int32_t id = 1011;
    // Four bytes is the smallest block that is handled.
    module.channel.Deliver(DataEventId, &id, 4);
    EXPECT_EQ(actions.calls, (Lines{"publish off"}));
}

// A host that connected before Init has its first messages delivered the moment the channel runs,
// while Init is still on its way: they are handled like any later message.
TEST_F(HostChannel, MessagesDeliveredAtActivationAreHandled)
{
    // Set before Open, because Activate runs inside the connecting call.
    module.channel.state.onActivate = [this] {
        module.channel.DeliverInts(DataEventId, {kMsgPublishCountersOn});
        module.channel.DeliverInts(DataEventId, {kMsgInstallMsvcHooks});
    };
    Open();
    EXPECT_EQ(actions.calls, (Lines{"publish on", "publish all", "msvc"}));
}

TEST_F(HostChannel, InstallsDebugRuntimeHooksOnlyWhileMemoryTrackingIsOn)
{
    Open();
    // The flag changes on a live connection, so this also shows that tracking is asked for at each
    // message and not remembered from the time of connecting.
    for (bool tracking : {false, true}) {
        actions.tracking = tracking;
        actions.calls.clear();
        module.channel.DeliverInts(DataEventId, {1005});
        EXPECT_EQ(actions.calls.size(), tracking ? 1u : 0u) << "tracking " << tracking;
    }
}

TEST_F(HostChannel, DumpRequestWithoutCallbackOrWithAFailingDumpIsNotAnswered)
{
    // Default-made actions carry no dump callback. No dump takes place, so the 1002 answer has to
    // stay away.
    TWiretapNotifierActions none;
    ConnectHostChannel(1, none, &module);
    size_t mark = Mark();
    module.channel.DeliverInts(ControlEventId, {1001});
    EXPECT_TRUE(Since(mark).empty());

    // Replaces the connection made above; the new mark is taken afterwards so that its teardown
    // and opening lines do not count.
    Open();
    actions.dumpRaises = true;
    mark = Mark();
    module.channel.DeliverInts(ControlEventId, {1001});
    // The dump was attempted, yet its exception neither reached the delivering channel nor led to
    // an answer.
    EXPECT_EQ(actions.calls, (Lines{"dump"}));
    EXPECT_TRUE(Since(mark).empty());
}

TEST_F(HostChannel, SendsMessagesWithTheirIdAndReportsFailureWithoutRaising)
{
    Open();
    char name[] = "ext.hxl";
    size_t mark = Mark();
    source->SendEvent(1006, name, sizeof name);
    source->SendEventEx(1009, name, 0);
    EXPECT_EQ(Since(mark), (Lines{"Send data 12 id=1006", "Post(0) data 4 id=1009"}));

    module.channel.sendResult = E_FAIL;
    mark = Mark();
    EXPECT_NO_THROW(source->SendEvent(1006, name, sizeof name));
    EXPECT_NO_THROW(source->SendEventEx(1006, name, sizeof name));
    EXPECT_EQ(Since(mark), (Lines{"Send data 12 id=1006", "Post(0) data 12 id=1006"}));
}

TEST_F(HostChannel, ASecondInitClosesTheFirstChannel)
{
    Open();
    size_t mark = Mark();
    Open();
    Lines expected{"Unsubscribe control", "Unsubscribe data", "UnregisterDispatcher control",
        "UnregisterDispatcher data", "RemoveDestroyNotifier"};
    Lines since = Since(mark);
    ASSERT_GE(since.size(), expected.size());
    // Only the first five lines are compared, since the lines of the second opening follow them in
    // the same log.
    EXPECT_EQ(Lines(since.begin(), since.begin() + 5), expected);
    // Both connections use the same fake channel, so four entries here would mean that the first
    // one had kept its two.
    EXPECT_EQ(module.channel.subscribers.size(), 2u);

    // One answer per request.
    mark = Mark();
    // A receiver left over from the first connection would add a second 1002 line.
    module.channel.DeliverInts(ControlEventId, {1001});
    EXPECT_EQ(Since(mark), (Lines{"Post(0) control 4 id=1002"}));
}

TEST_F(HostChannel, ModuleGoingAwayDisconnectsAndLaterSendsDoNothing)
{
    Open();
    size_t mark = Mark();
    module.Destroy();
    // The notifier's teardown, then the handler's own disconnect, which only leaves the module again.
    EXPECT_EQ(Since(mark),
        (Lines{"Unsubscribe control", "Unsubscribe data", "UnregisterDispatcher control",
            "UnregisterDispatcher data", "RemoveDestroyNotifier", "RemoveDestroyNotifier"}));
    mark = Mark();
    char name[] = "ext.hxl";
    EXPECT_NO_THROW(source->SendEvent(1006, name, sizeof name));
    DisconnectHostChannel();
    EXPECT_TRUE(Since(mark).empty());
    EXPECT_EQ(module.channel.refs, 1u);
}

TEST_F(HostChannel, OpenFailureRaisesAndLeavesNoChannel)
{
    // Here the failure comes at the first step, before anything is registered, so no notifier may
    // be left with the module.
    module.openResult = E_ACCESSDENIED;
    EXPECT_THROW(ConnectHostChannel(7, actions.Make(), &module), std::exception);
    EXPECT_EQ(HostEventSource(), nullptr);
    EXPECT_EQ(module.notifier, nullptr);

    module.openResult = S_OK;
    // Now the failure comes at the last step, with dispatchers, notifier and subscriptions already
    // in place. The raise must be preceded by a full teardown, which the empty subscriber list,
    // the null notifier and the count of 1 confirm.
    module.channel.state.activateResult = E_FAIL;
    EXPECT_THROW(ConnectHostChannel(7, actions.Make(), &module), std::exception);
    EXPECT_EQ(HostEventSource(), nullptr);
    EXPECT_TRUE(module.channel.subscribers.empty());
    EXPECT_EQ(module.notifier, nullptr);
    EXPECT_EQ(module.channel.refs, 1u);
}

} // namespace
