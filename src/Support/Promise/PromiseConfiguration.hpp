#pragma once
// The two process-wide default queues of the promises library: one for intermediate steps
// (then, map, recover, mapError) and one for final steps (done, catchError, ensure). A step
// reads the default when it is attached, so changing it affects later steps only.
//
// Both default to one serial queue of the library, "com.orvanta.promises". Most of our
// processes run no main loop, so the main queue would never run the steps; a single serial
// queue keeps what callers get from the main queue elsewhere: steps never overlap and run in
// the order they became ready. Blocking inside a step on a promise whose chain needs the same
// queue (wait() on it) deadlocks, as it would on the main queue.

#include "Platform/Dispatch/DispatchQueue.hpp"

namespace Support {

class PromiseConfiguration {
public:
    static void setDefaultQueues(Platform::DispatchQueue map, Platform::DispatchQueue final);
    // Back to the library's own serial queue for both.
    static void resetDefaultQueues();

    static Platform::DispatchQueue defaultMapQueue();
    static Platform::DispatchQueue defaultReturnQueue();
    // The library's own serial queue.
    static Platform::DispatchQueue libraryQueue();
};

} // namespace Support
