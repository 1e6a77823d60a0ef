#pragma once
// The links of the home-screen widget: an error state, an action, or the location search.
// Built and parsed as query items of the host "homewidget"; building and parsing are inverse.

#include "OVModels/DeepLinks/DeepLinkError.hpp"
#include "OVModels/DeepLinks/URL.hpp"

#include "Support/UUID.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace OVModels {

class HomeWidgetParameters {
public:
    static constexpr std::string_view host = "homewidget";

    // A type of its own with the same raw texts as the menu-bar widget's.
    enum class Error { unauthorized, noSubscription, noActiveSubscription };
    static std::string rawValue(Error error);
    static std::optional<Error> errorFromRawValue(std::string_view rawValue);

    class Action {
    public:
        enum class Kind { connectAndMoveToBackground, connect, reconnectAndMoveToBackground, disconnect, pause };

        static Action connectAndMoveToBackground(std::optional<Support::UUID> clusterId = std::nullopt)
        {
            return Action(Kind::connectAndMoveToBackground, clusterId);
        }
        static Action connect() { return Action(Kind::connect, std::nullopt); }
        static Action reconnectAndMoveToBackground() { return Action(Kind::reconnectAndMoveToBackground, std::nullopt); }
        static Action disconnect() { return Action(Kind::disconnect, std::nullopt); }
        static Action pause() { return Action(Kind::pause, std::nullopt); }

        Kind kind() const noexcept { return kind_; }
        const std::optional<Support::UUID>& clusterId() const noexcept { return clusterId_; }

        // Always an action; the first rule that holds decides: a valid identifier in the first
        // "connectAndMoveToBackground" item, "reconnect", "pause", "connect", "disconnect",
        // else connectAndMoveToBackground without identifier.
        static Action fromQueryItems(const std::vector<URLQueryItem>& items);
        URLQueryItem queryItem() const;

        friend bool operator==(const Action&, const Action&) = default;

    private:
        Action(Kind kind, std::optional<Support::UUID> clusterId) : kind_(kind), clusterId_(clusterId) {}
        Kind kind_;
        std::optional<Support::UUID> clusterId_;
    };

    struct PresentSearch {
        friend bool operator==(const PresentSearch&, const PresentSearch&) = default;
    };

    static HomeWidgetParameters error(Error error) { return HomeWidgetParameters(error); }
    static HomeWidgetParameters action(Action action) { return HomeWidgetParameters(action); }
    static HomeWidgetParameters presentSearch() { return HomeWidgetParameters(PresentSearch{}); }

    const Error* errorValue() const noexcept { return std::get_if<Error>(&value_); }
    const Action* actionValue() const noexcept { return std::get_if<Action>(&value_); }
    bool isPresentSearch() const noexcept { return std::holds_alternative<PresentSearch>(value_); }

    // The "error" rule, else an action when any item is "action", else presentSearch when any
    // item is "presentSearch".
    static std::optional<HomeWidgetParameters> fromQueryItems(const std::vector<URLQueryItem>& items);
    static DeepLinkResult<HomeWidgetParameters> parse(const URL& url);
    static std::optional<HomeWidgetParameters> fromURL(const URL& url) { return parse(url).optional(); }

    std::vector<URLQueryItem> queryItems() const;

    friend bool operator==(const HomeWidgetParameters&, const HomeWidgetParameters&) = default;

private:
    explicit HomeWidgetParameters(std::variant<Error, Action, PresentSearch> value) : value_(std::move(value)) {}
    std::variant<Error, Action, PresentSearch> value_;
};

} // namespace OVModels
