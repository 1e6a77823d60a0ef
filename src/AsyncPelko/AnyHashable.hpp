#pragma once
// A type-erased hashable key: equal only to a key of the same type and equal value. Text of
// any string type is stored as std::string, so a text context equals a queue label.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeindex>

namespace AsyncPelko {

class AnyHashable {
public:
    template <typename T>
        requires(!std::is_same_v<std::decay_t<T>, AnyHashable>)
    AnyHashable(T&& value) // NOLINT: implicit, like the platform's
        : box_(makeBox(std::forward<T>(value)))
    {
    }

    std::size_t hash() const { return box_->hash(); }
    std::type_index type() const { return box_->type(); }

    friend bool operator==(const AnyHashable& a, const AnyHashable& b)
    {
        return a.box_->type() == b.box_->type() && a.box_->equals(*b.box_);
    }

private:
    struct Box {
        virtual ~Box() = default;
        virtual std::size_t hash() const = 0;
        virtual std::type_index type() const = 0;
        virtual bool equals(const Box& other) const = 0; // other has the same type
    };

    template <typename T>
    struct Holder final : Box {
        explicit Holder(T v) : value(std::move(v)) {}
        std::size_t hash() const override { return std::hash<T>{}(value); }
        std::type_index type() const override { return typeid(T); }
        bool equals(const Box& other) const override { return value == static_cast<const Holder&>(other).value; }
        T value;
    };

    template <typename T>
    static std::shared_ptr<const Box> makeBox(T&& value)
    {
        using D = std::decay_t<T>;
        if constexpr (std::is_convertible_v<const D&, std::string_view> && !std::is_same_v<D, std::nullptr_t>) {
            return std::make_shared<Holder<std::string>>(std::string(std::string_view(value)));
        } else {
            return std::make_shared<Holder<D>>(std::forward<T>(value));
        }
    }

    std::shared_ptr<const Box> box_;
};

} // namespace AsyncPelko

template <>
struct std::hash<AsyncPelko::AnyHashable> {
    std::size_t operator()(const AsyncPelko::AnyHashable& key) const { return key.hash(); }
};
