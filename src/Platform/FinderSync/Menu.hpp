#pragma once
// A context menu as an extension hands it to the file manager: items with a title, the name of
// the action they trigger, an icon and an enabled state. A plain value; the file manager side
// (the action file, or a plug-in that asks the extension for its menu) renders it.

#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace Platform {

struct MenuItem {
    std::string title;
    // The selector-style name of the action ("scanSelectedFiles:").
    std::string action;
    std::string keyEquivalent;
    // An icon name of the desktop's icon theme; empty for none.
    std::string image;
    bool enabled = true;

    friend bool operator==(const MenuItem&, const MenuItem&) = default;
};

struct Menu {
    std::string title;
    std::vector<MenuItem> items;

    void addItem(MenuItem item) { items.push_back(std::move(item)); }

    // {"title": ..., "items": [{"title", "action", "keyEquivalent", "image", "enabled"}, ...]}
    nlohmann::json toJSON() const;

    friend bool operator==(const Menu&, const Menu&) = default;
};

// Where the file manager shows the menu; an extension may give each its own menu.
enum class MenuKind { contextualMenuForItems, contextualMenuForContainer, contextualMenuForSidebar, toolbarItemMenu };

} // namespace Platform
