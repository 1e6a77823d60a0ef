#pragma once
// A task body that calls a coroutine function with arguments carried in one heap block instead
// of lambda captures: g++ 12 has been seen to release the captured shared pointers of a task
// body twice. The body must be called exactly once, as tasks do.

#include <functional>
#include <memory>
#include <tuple>
#include <utility>

namespace PelkoNetworking::detail {

template <typename Fn, typename... Args>
auto taskBody(Fn fn, Args... args)
{
    auto* packed = new std::tuple<Args...>(std::move(args)...);
    return [fn, packed] {
        std::unique_ptr<std::tuple<Args...>> owned(packed);
        return std::apply(fn, std::move(*owned));
    };
}

} // namespace PelkoNetworking::detail
