/*
 * Names event kinds for messages, gives a delivered message its lifetime, and compares paths by
 * whole components. An ESMessage shares its answer state with the client core: fd() and answered()
 * read that state under its mutex, and the destructor hands it back to the core, or closes the
 * descriptor itself when the core is gone. pathIsWithin() walks both paths in step through
 * nextComponent().
 */
#include "Platform/EndpointSecurity/ESClientCore.hpp"

#include <unistd.h>

#include <algorithm>

namespace Platform {

std::string esEventTypeName(ESEventType type)
{
    switch (type) {
    case ESEventType::authExec: return "AUTH_EXEC";
    case ESEventType::authOpen: return "AUTH_OPEN";
    case ESEventType::authMmap: return "AUTH_MMAP";
    case ESEventType::authUnlink: return "AUTH_UNLINK";
    case ESEventType::notifyExec: return "NOTIFY_EXEC";
    case ESEventType::notifyOpen: return "NOTIFY_OPEN";
    case ESEventType::notifyFork: return "NOTIFY_FORK";
    case ESEventType::notifyCreate: return "NOTIFY_CREATE";
    case ESEventType::notifyWrite: return "NOTIFY_WRITE";
    case ESEventType::notifyUnlink: return "NOTIFY_UNLINK";
    case ESEventType::authCreate: return "AUTH_CREATE";
    case ESEventType::authSetattrlist: return "AUTH_SETATTRLIST";
    case ESEventType::authClone: return "AUTH_CLONE";
    case ESEventType::authReaddir: return "AUTH_READDIR";
    case ESEventType::authCopyfile: return "AUTH_COPYFILE";
    }
    return "EVENT_" + std::to_string(static_cast<std::uint32_t>(type));
}

ESMessage::ESMessage(ESMessageData data, std::shared_ptr<detail::ESAnswerState> state)
    : ESMessageData(std::move(data)), state_(std::move(state))
{
}

ESMessage::~ESMessage()
{
    if (!state_) {
        return;
    }
    // The weak pointer is locked so that the core cannot be destroyed while release() runs on it.
    if (auto core = state_->core.lock()) {
        core->release(*state_);
        return;
    }
    // The client is gone: its kernel side already let the opener go.
    std::lock_guard lock(state_->mutex);
    if (state_->fd >= 0) {
        ::close(state_->fd);
        state_->fd = -1;
    }
    state_->released = true;
}

int ESMessage::fd() const noexcept
{
    if (!state_) {
        return -1;
    }
    std::lock_guard lock(state_->mutex);
    return state_->fd;
}

bool ESMessage::answered() const noexcept
{
    if (!state_) {
        return false;
    }
    std::lock_guard lock(state_->mutex);
    return state_->answered;
}

namespace esTypesDetail {

// The next component of `path` from `index` on (repeated slashes skipped); empty at the end.
// Walked in place: the mute rules compare paths at every event, and must not allocate for it.
std::string_view nextComponent(std::string_view path, std::size_t& index)
{
    while (index < path.size() && path[index] == '/') {
        ++index;
    }
    // find() gives npos on the last component, and min() turns that into the length. For "/a//b"
    // successive calls give "a" (index 2), "b" (index 5), then an empty view.
    const std::size_t end = std::min(path.find('/', index), path.size());
    const std::string_view part = path.substr(index, end - index);
    index = end;
    return part;
}

} // namespace esTypesDetail

bool pathIsWithin(std::string_view path, std::string_view prefix)
{
    if (path.empty() || path.front() != '/' || prefix.empty() || prefix.front() != '/') {
        return false;
    }
    std::size_t pathIndex = 0;
    std::size_t prefixIndex = 0;
    while (true) {
        const std::string_view want = esTypesDetail::nextComponent(prefix, prefixIndex);
        // The prefix ran out first, so all of it matched: "/" holds every absolute path. When the
        // path runs out first, as "/a" against "/a/b", its empty component differs from "b" and
        // the answer is false.
        if (want.empty()) {
            return true;
        }
        if (esTypesDetail::nextComponent(path, pathIndex) != want) {
            return false;
        }
    }
}

} // namespace Platform
