#pragma once
// A producer of one notification name from a notification centre, from any sender. Each start
// registers its own observer and removes it when the run ends, so a run sees exactly the
// notifications posted while it lasts, on the posting thread.

#include "Platform/NotificationCenter.hpp"
#include "Support/Reactive/SignalProducer.hpp"

#include <memory>
#include <variant>

namespace OVModels {

// The value of streams whose events carry no data.
using NoValue = std::monostate;

using NotificationProducer = Support::Reactive::SignalProducer<Platform::Notification>;
using EmptyProducer = Support::Reactive::SignalProducer<NoValue>;

// Keeps the centre alive for as long as the producer or one of its runs lives.
// std::invalid_argument for a null centre.
NotificationProducer notificationsProducer(std::shared_ptr<Platform::NotificationCenter> center,
                                           Platform::NotificationName name);
// `center` must outlive the producer and every run of it.
NotificationProducer notificationsProducer(Platform::NotificationCenter& center, Platform::NotificationName name);

} // namespace OVModels
