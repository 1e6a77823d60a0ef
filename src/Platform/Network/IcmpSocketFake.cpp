/*
 * Imitates ICMP sockets without touching the network, with the factory holding both the script and
 * the record. Each socket shares a state object with the factory, and one factory mutex guards all
 * those states along with the script. Sends and option calls read the script and update the record
 * at once, while a delivered datagram travels through the socket's run loop to its handler. Hooks
 * and handlers run with the mutex released, so they can call back into the factory or the socket.
 */
#include "Platform/Network/IcmpSocketFake.hpp"

#include <system_error>

namespace Platform {

// Holds the factory alive, since its mutex is needed even in the destructor. The state is shared
// with the factory's table and stays there after the socket is gone.
class FakeIcmpSocketFactory::Socket final : public IcmpSocket {
public:
    Socket(std::shared_ptr<FakeIcmpSocketFactory> factory, std::shared_ptr<SocketState> state)
        : factory_(std::move(factory)), state_(std::move(state))
    {
    }
    ~Socket() override { invalidate(); }

    int setNoSigPipe() override { return option("noSigPipe"); }
    int setTimeToLive(std::int64_t ttl) override
    {
        const int r = option("ttl");
        // Recorded only when the option call succeeds, so later sends show the last value that
        // took effect. No range is checked here.
        if (r == 0) {
            std::lock_guard lock(factory_->mutex_);
            state_->ttl = static_cast<int>(ttl);
        }
        return r;
    }
    int bindToInterface(unsigned index) override
    {
        int r = option("bind");
        // Index 0 fails even without a scripted failure, as on the real socket.
        if (r == 0 && index == 0) {
            r = -1;
        }
        if (r == 0) {
            std::lock_guard lock(factory_->mutex_);
            state_->boundTo = index;
        }
        return r;
    }

    void schedule(const std::shared_ptr<RunLoop>& loop, DataHandler onData) override
    {
        std::lock_guard lock(factory_->mutex_);
        // The loop is only remembered for deliver(); a second call, or one after closing, changes
        // nothing.
        if (!state_->open || state_->loop) {
            return;
        }
        state_->loop = loop;
        state_->handler = std::make_shared<DataHandler>(std::move(onData));
    }

    int send(std::span<const std::uint8_t> message, const std::array<std::uint8_t, 4>& address, double timeout) override
    {
        Sent record;
        std::function<void(const Sent&)> hook;
        int result = sent;
        {
            std::lock_guard lock(factory_->mutex_);
            if (!state_->open) {
                return sendError;
            }
            // The queue is common to all sockets, and each send on an open one takes one entry.
            // With -2 and 0 queued, the first send returns -2, the second 0, and later ones
            // `sent`. A send on a closed socket takes none.
            if (!factory_->sendResults_.empty()) {
                result = factory_->sendResults_.front();
                factory_->sendResults_.pop_front();
            }
            // Recorded whatever the result, so scripted failures appear in the record too.
            record = Sent{state_->number, {message.begin(), message.end()}, address, timeout, state_->ttl, state_->boundTo};
            factory_->sent_.push_back(record);
            hook = factory_->sendHook_;
        }
        // Runs on a copy with the mutex released: the mutex isn't recursive, so a hook calling
        // deliver() or sentCount() would otherwise deadlock.
        if (hook) {
            hook(record);
        }
        return result;
    }

    void invalidate() override
    {
        std::lock_guard lock(factory_->mutex_);
        state_->open = false;
        state_->loop.reset();
        state_->handler.reset();
    }

private:
    int option(const std::string& name)
    {
        std::lock_guard lock(factory_->mutex_);
        if (!state_->open) {
            return -1;
        }
        auto it = factory_->optionFailures_.find(name);
        // A scripted result is returned as given, not reduced to -1.
        return it == factory_->optionFailures_.end() ? 0 : it->second;
    }

    std::shared_ptr<FakeIcmpSocketFactory> factory_;
    std::shared_ptr<SocketState> state_;
};

// The factory must be owned by a shared_ptr, or shared_from_this() throws. A refused call leaves
// the count and the last identifier unchanged.
std::unique_ptr<IcmpSocket> FakeIcmpSocketFactory::makeSocket(std::uint16_t identifier, const std::array<std::uint8_t, 4>&)
{
    std::shared_ptr<SocketState> state;
    {
        std::lock_guard lock(mutex_);
        if (refuse_ != 0) {
            throw std::system_error(refuse_, std::generic_category(), "fake ICMP socket refused");
        }
        state = std::make_shared<SocketState>();
        state->number = ++made_;
        sockets_.emplace(state->number, state);
        lastIdentifier_ = identifier;
    }
    return std::make_unique<Socket>(shared_from_this(), state);
}

unsigned FakeIcmpSocketFactory::interfaceIndex(const std::string& name) const
{
    std::lock_guard lock(mutex_);
    auto it = interfaces_.find(name);
    return it == interfaces_.end() ? 0 : it->second;
}

void FakeIcmpSocketFactory::refuseSockets(int error)
{
    std::lock_guard lock(mutex_);
    refuse_ = error;
}

void FakeIcmpSocketFactory::failOption(const std::string& name, int result)
{
    std::lock_guard lock(mutex_);
    if (result == 0) {
        optionFailures_.erase(name);
    } else {
        optionFailures_[name] = result;
    }
}

void FakeIcmpSocketFactory::addInterface(const std::string& name, unsigned index)
{
    std::lock_guard lock(mutex_);
    interfaces_[name] = index;
}

void FakeIcmpSocketFactory::queueSendResults(std::vector<int> results)
{
    std::lock_guard lock(mutex_);
    sendResults_.insert(sendResults_.end(), results.begin(), results.end());
}

void FakeIcmpSocketFactory::onSend(std::function<void(const Sent&)> hook)
{
    std::lock_guard lock(mutex_);
    sendHook_ = std::move(hook);
}

bool FakeIcmpSocketFactory::deliver(std::vector<std::uint8_t> datagram, std::optional<std::size_t> socket)
{
    std::shared_ptr<SocketState> target;
    std::shared_ptr<RunLoop> loop;
    {
        std::lock_guard lock(mutex_);
        // Keys are creation numbers, so walking backwards meets the newest first: with 1, 2 and 3
        // scheduled and 3 closed, 2 is chosen.
        for (auto it = sockets_.rbegin(); it != sockets_.rend(); ++it) {
            if (it->second->open && it->second->loop && (!socket || *socket == it->first)) {
                target = it->second;
                // Copied under the lock, because invalidate() may clear the state's own pointer
                // before perform() is called.
                loop = target->loop;
                break;
            }
        }
        if (!target) {
            return false;
        }
    }
    loop->perform([self = shared_from_this(), target, data = std::move(datagram)] {
        std::shared_ptr<IcmpSocket::DataHandler> handler;
        {
            std::lock_guard lock(self->mutex_);
            // The socket may have closed since deliver() returned true; the datagram is then
            // dropped silently.
            if (!target->open) {
                return;
            }
            handler = target->handler;
        }
        // The local shared pointer keeps the handler alive even if it invalidates its own socket.
        if (handler && *handler) {
            (*handler)(data);
        }
    });
    return true;
}

std::vector<FakeIcmpSocketFactory::Sent> FakeIcmpSocketFactory::sent() const
{
    std::lock_guard lock(mutex_);
    return sent_;
}

std::size_t FakeIcmpSocketFactory::sentCount() const
{
    std::lock_guard lock(mutex_);
    return sent_.size();
}

std::size_t FakeIcmpSocketFactory::socketsMade() const
{
    std::lock_guard lock(mutex_);
    return made_;
}

std::size_t FakeIcmpSocketFactory::openSockets() const
{
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    // Closed sockets stay in the table, so its size wouldn't give this number.
    for (const auto& [number, state] : sockets_) {
        n += state->open ? 1 : 0;
    }
    return n;
}

std::uint16_t FakeIcmpSocketFactory::lastIdentifier() const
{
    std::lock_guard lock(mutex_);
    return lastIdentifier_;
}

} // namespace Platform
