/*
 * Stores a path as a chain of nodes linked from the last step back to the first, so paths with a
 * common beginning share those nodes. Appending allocates one node and touches no other; reading
 * walks the chain backwards and turns the result round. The printed form is built from that
 * top-down list.
 */
#include "Support/Coding/CodingPath.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace Support::Coding {

struct CodingPath::Node {
    std::shared_ptr<const Node> parent;
    CodingKey key;
    // Kept in the node so that the depth is known without walking the chain; the first step has
    // depth 1.
    std::size_t depth;
};

std::string_view CodingKey::key() const noexcept
{
    const auto* key = std::get_if<std::string>(&value_);
    return key ? std::string_view(*key) : std::string_view();
}

std::size_t CodingKey::index() const noexcept
{
    const auto* index = std::get_if<std::size_t>(&value_);
    return index ? *index : 0;
}

CodingPath::CodingPath(std::initializer_list<CodingKey> keys)
{
    for (const auto& key : keys) {
        *this = appending(key);
    }
}

CodingPath CodingPath::appending(CodingKey key) const
{
    return CodingPath(std::make_shared<const Node>(Node{tail_, std::move(key), depth() + 1}));
}

std::size_t CodingPath::depth() const noexcept
{
    return tail_ ? tail_->depth : 0;
}

std::vector<CodingKey> CodingPath::keys() const
{
    std::vector<CodingKey> keys;
    keys.reserve(depth());
    for (const Node* node = tail_.get(); node; node = node->parent.get()) {
        keys.push_back(node->key);
    }
    std::reverse(keys.begin(), keys.end());
    return keys;
}

namespace {

bool isPlainIdentifier(std::string_view key)
{
    // A key such as "2" is refused here and printed as ["2"], which keeps it apart from the list
    // index [2]. The empty key is printed as [""].
    if (key.empty() || (key.front() >= '0' && key.front() <= '9')) {
        return false;
    }
    return std::all_of(key.begin(), key.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    });
}

} // namespace

std::string CodingPath::description() const
{
    std::string text;
    for (const auto& key : keys()) {
        if (key.isIndex()) {
            text += '[' + std::to_string(key.index()) + ']';
        } else if (isPlainIdentifier(key.key())) {
            if (!text.empty()) text += '.';
            text += key.key();
        } else {
            // Keys we print may come from a value being encoded, so they need not be valid UTF-8.
            text += '[' + nlohmann::json(key.key()).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + ']';
        }
    }
    return text;
}

} // namespace Support::Coding
