#include "Platform/EndpointSecurity/ESClientCore.hpp"

#include <unistd.h>

#include <vector>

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

// Components of an absolute path; none for a relative or empty one.
std::optional<std::vector<std::string_view>> components(std::string_view path)
{
    if (path.empty() || path.front() != '/') {
        return std::nullopt;
    }
    std::vector<std::string_view> parts;
    std::size_t index = 0;
    while (index < path.size()) {
        while (index < path.size() && path[index] == '/') {
            ++index;
        }
        const std::size_t end = path.find('/', index);
        const std::size_t stop = end == std::string_view::npos ? path.size() : end;
        if (stop > index) {
            parts.push_back(path.substr(index, stop - index));
        }
        index = stop;
    }
    return parts;
}

} // namespace esTypesDetail

bool pathIsWithin(std::string_view path, std::string_view prefix)
{
    const auto pathParts = esTypesDetail::components(path);
    const auto prefixParts = esTypesDetail::components(prefix);
    if (!pathParts || !prefixParts || prefixParts->size() > pathParts->size()) {
        return false;
    }
    for (std::size_t i = 0; i < prefixParts->size(); ++i) {
        if ((*prefixParts)[i] != (*pathParts)[i]) {
            return false;
        }
    }
    return true;
}

} // namespace Platform
