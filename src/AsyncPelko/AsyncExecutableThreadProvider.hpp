#pragma once
// Hands out one AsyncExecutableThread per key and keeps it: the first request for a key
// creates the thread, later requests for an equal key get the same one. Threads are never
// removed or cancelled here; destroying the provider leaves them running.

#include "AsyncPelko/Actor.hpp"
#include "AsyncPelko/AsyncExecutableThread.hpp"

#include <memory>
#include <unordered_map>

namespace AsyncPelko {

template <AsyncExecutableThreadName Key>
class AsyncExecutableThreadProvider {
public:
    asio::awaitable<std::shared_ptr<AsyncExecutableThread>> threadNamed(Key key)
    {
        auto lookup = [this, key]() -> asio::awaitable<std::shared_ptr<AsyncExecutableThread>> {
            auto found = threads_.find(key);
            if (found == threads_.end()) {
                found = threads_.emplace(key, std::make_shared<AsyncExecutableThread>(std::string(key.threadName()))).first;
            }
            co_return found->second;
        };
        co_return co_await actor_.isolated(std::move(lookup));
    }

private:
    Actor actor_;
    std::unordered_map<Key, std::shared_ptr<AsyncExecutableThread>> threads_;
};

} // namespace AsyncPelko
