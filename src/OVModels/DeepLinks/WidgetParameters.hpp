#pragma once
// The links of the menu-bar widget: an error state to show, or an action (connect, optionally
// to a named location, and move to the background). Built and parsed as query items of the
// host "widget"; building and parsing are inverse.

#include "OVModels/DeepLinks/DeepLinkError.hpp"
#include "OVModels/DeepLinks/URL.hpp"

#include "Support/UUID.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace OVModels {

class WidgetParameters {
public:
    static constexpr std::string_view host = "widget";

    // Raw texts equal the names.
    enum class Error { unauthorized, noSubscription, noActiveSubscription };
    static std::string rawValue(Error error);
    // Exactly the three raw texts.
    static std::optional<Error> errorFromRawValue(std::string_view rawValue);

    class Action {
    public:
        enum class Kind { connectAndMoveToBackground, connect };

        static Action connectAndMoveToBackground(std::optional<Support::UUID> clusterId = std::nullopt)
        {
            return Action(Kind::connectAndMoveToBackground, clusterId);
        }
        static Action connect() { return Action(Kind::connect, std::nullopt); }

        Kind kind() const noexcept { return kind_; }
        // The location of connectAndMoveToBackground, when the link names one.
        const std::optional<Support::UUID>& clusterId() const noexcept { return clusterId_; }

        // Always an action: a valid identifier in the first "connectAndMoveToBackground" item
        // wins, else any "connect" item, else connectAndMoveToBackground without identifier.
        static Action fromQueryItems(const std::vector<URLQueryItem>& items);
        URLQueryItem queryItem() const;

        friend bool operator==(const Action&, const Action&) = default;

    private:
        Action(Kind kind, std::optional<Support::UUID> clusterId) : kind_(kind), clusterId_(clusterId) {}
        Kind kind_;
        std::optional<Support::UUID> clusterId_;
    };

    static WidgetParameters error(Error error) { return WidgetParameters(error); }
    static WidgetParameters action(Action action) { return WidgetParameters(action); }

    // Null for the other case.
    const Error* errorValue() const noexcept { return std::get_if<Error>(&value_); }
    const Action* actionValue() const noexcept { return std::get_if<Action>(&value_); }

    // The first "error" item with a known raw text, else an action when any item is "action".
    static std::optional<WidgetParameters> fromQueryItems(const std::vector<URLQueryItem>& items);
    static DeepLinkResult<WidgetParameters> parse(const URL& url);
    static std::optional<WidgetParameters> fromURL(const URL& url) { return parse(url).optional(); }

    // "error=<raw>", or "action" followed by the action's item.
    std::vector<URLQueryItem> queryItems() const;

    friend bool operator==(const WidgetParameters&, const WidgetParameters&) = default;

private:
    explicit WidgetParameters(std::variant<Error, Action> value) : value_(std::move(value)) {}
    std::variant<Error, Action> value_;
};

} // namespace OVModels
