#pragma once
// Told by the antivirus service after it uninitialised and initialised the engine again, so that
// engine-dependent state can be applied anew. Held weakly by the service; awaited as the last step
// of a reload (the callback form: call `done` once when finished).

#include <functional>

namespace Antivirus {

class AntivirusEngineServiceDelegate {
public:
    virtual ~AntivirusEngineServiceDelegate() = default;
    virtual void didReloadService(std::function<void()> done) = 0;
};

} // namespace Antivirus
