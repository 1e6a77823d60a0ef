#pragma once
// The whole reactive core in one include.

#include "Support/Reactive/Combine.hpp"
#include "Support/Reactive/Disposable.hpp"
#include "Support/Reactive/Event.hpp"
#include "Support/Reactive/EventHooks.hpp"
#include "Support/Reactive/EventLogging.hpp"
#include "Support/Reactive/Flatten.hpp"
#include "Support/Reactive/Lifetime.hpp"
#include "Support/Reactive/Observer.hpp"
#include "Support/Reactive/Operators.hpp"
#include "Support/Reactive/Property.hpp"
#include "Support/Reactive/Result.hpp"
#include "Support/Reactive/Signal.hpp"
#include "Support/Reactive/SignalProducer.hpp"
