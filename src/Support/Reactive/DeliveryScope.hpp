#pragma once
// Nested deliveries on one thread (internal). A signal's delivery can end other signals (an
// operator completing its output, the output stopping its upstream runs); ending a signal's
// work takes the send locks of upstream signals, which must not happen while this thread still
// owns the send lock of any signal, or two threads delivering in opposite directions deadlock.
// So work ended inside a delivery is ended when the outermost delivery on the thread returns.

#include "Support/Reactive/Disposable.hpp"

#include <memory>

namespace Support::Reactive::detail {

class DeliveryScope {
public:
    DeliveryScope() noexcept;
    ~DeliveryScope();
    DeliveryScope(const DeliveryScope&) = delete;
    DeliveryScope& operator=(const DeliveryScope&) = delete;

    // Disposes `work` now when no delivery runs on this thread, else when the outermost ends.
    static void end(std::shared_ptr<Disposable> work);
};

} // namespace Support::Reactive::detail
