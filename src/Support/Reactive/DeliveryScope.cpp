#include "Support/Reactive/DeliveryScope.hpp"

#include <utility>
#include <vector>

namespace Support::Reactive::detail {

namespace {

struct ThreadDeliveries {
    int depth = 0;
    std::vector<std::shared_ptr<Disposable>> ended;
};

thread_local ThreadDeliveries deliveries;

} // namespace

DeliveryScope::DeliveryScope() noexcept
{
    ++deliveries.depth;
}

DeliveryScope::~DeliveryScope()
{
    if (deliveries.depth > 1) {
        --deliveries.depth;
        return;
    }
    // The outermost delivery has released its lock. Work ended while ending this work is
    // collected too (the depth stays 1), so the loop runs until nothing is left.
    while (!deliveries.ended.empty()) {
        for (auto& work : std::exchange(deliveries.ended, {})) {
            work->dispose();
        }
    }
    --deliveries.depth;
}

void DeliveryScope::end(std::shared_ptr<Disposable> work)
{
    if (deliveries.depth > 0) {
        deliveries.ended.push_back(std::move(work));
        return;
    }
    work->dispose();
}

} // namespace Support::Reactive::detail
