#pragma once
// The extension's object database as a whole: opening it, and observing all records of one type,
// with every change delivered on the "AntivirusRealm notifications" queue (serial, made on first
// use).

#include "OVModels/Database/Realm.hpp"
#include "Platform/Dispatch/DispatchQueue.hpp"

#include <functional>
#include <memory>
#include <optional>

namespace Antivirus::AntivirusRealm {

using Opener = std::function<std::shared_ptr<OVModels::Realm>()>;

// getAntivirusRealm(): the extension's file; its errors pass through.
std::shared_ptr<OVModels::Realm> get();

// All records of `observedType`, the initial state and then each change passed on unchanged on the
// notification queue until the token ends; no token (and never a callback) when the database
// cannot be opened or watched. `open` stands in for get() (tests).
std::optional<OVModels::NotificationToken> observe(const OVModels::ObjectSchema& observedType,
                                                   OVModels::RealmChangeCallback notificationCallback,
                                                   const Opener& open = {});
template <class T>
std::optional<OVModels::NotificationToken> observe(OVModels::RealmChangeCallback notificationCallback,
                                                   const Opener& open = {})
{
    return observe(T::schema(), std::move(notificationCallback), open);
}

Platform::DispatchQueue notificationQueue();

} // namespace Antivirus::AntivirusRealm
