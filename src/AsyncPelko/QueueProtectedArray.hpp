#pragma once
// An array many threads may read and write at once. Reads run synchronously on the instance's
// own concurrent queue and overlap; writes are barrier blocks submitted without waiting, so a
// writer never blocks and a write never overlaps another access. A read issued after a write
// call has returned sees that write. Encodes and decodes exactly like a plain JSON array.
//
// Closures given to reads run on the queue and must not call this instance again.

#include "Platform/Dispatch/DispatchQueue.hpp"
#include "Support/Coding/Coding.hpp"

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <random>
#include <utility>
#include <vector>

namespace AsyncPelko {

template <typename Element>
class QueueProtectedArray {
public:
    QueueProtectedArray() : queue_(makeQueue()) {}

    template <typename Sequence>
    explicit QueueProtectedArray(const Sequence& elements)
        : array_(std::begin(elements), std::end(elements)), queue_(makeQueue())
    {
    }

    ~QueueProtectedArray()
    {
        // Pending writes touch array_; let them finish before it goes.
        queue_.sync(Platform::DispatchWorkItemFlags::barrier, [] {});
    }

    QueueProtectedArray(const QueueProtectedArray&) = delete;
    QueueProtectedArray& operator=(const QueueProtectedArray&) = delete;

    // Reads.
    std::size_t count() const { return read([](const auto& a) { return a.size(); }); }
    bool isEmpty() const { return read([](const auto& a) { return a.empty(); }); }
    std::optional<Element> last() const
    {
        return read([](const auto& a) { return a.empty() ? std::nullopt : std::optional<Element>(a.back()); });
    }
    template <typename P>
    std::optional<Element> firstWhere(P&& predicate) const
    {
        return read([&](const auto& a) -> std::optional<Element> {
            for (const auto& e : a) {
                if (predicate(e)) {
                    return e;
                }
            }
            return std::nullopt;
        });
    }
    template <typename P>
    std::vector<Element> filter(P&& predicate) const
    {
        return read([&](const auto& a) {
            std::vector<Element> out;
            for (const auto& e : a) {
                if (predicate(e)) {
                    out.push_back(e);
                }
            }
            return out;
        });
    }
    template <typename F>
    auto map(F&& transform) const -> std::vector<std::invoke_result_t<F&, const Element&>>
    {
        return read([&](const auto& a) {
            std::vector<std::invoke_result_t<F&, const Element&>> out;
            out.reserve(a.size());
            for (const auto& e : a) {
                out.push_back(transform(e));
            }
            return out;
        });
    }
    template <typename P>
    bool containsWhere(P&& predicate) const
    {
        return read([&](const auto& a) {
            for (const auto& e : a) {
                if (predicate(e)) {
                    return true;
                }
            }
            return false;
        });
    }
    bool contains(const Element& element) const
        requires requires(const Element& x) { x == x; }
    {
        return containsWhere([&](const Element& e) { return e == element; });
    }
    std::optional<Element> randomElement() const
    {
        return read([](const auto& a) -> std::optional<Element> {
            if (a.empty()) {
                return std::nullopt;
            }
            thread_local std::mt19937_64 generator{std::random_device{}()};
            std::uniform_int_distribution<std::size_t> pick(0, a.size() - 1);
            return a[pick(generator)];
        });
    }
    std::vector<Element> makeCopy() const { return read([](const auto& a) { return a; }); }

    // Writes: submitted as barrier blocks; they return at once.
    void set(std::vector<Element> elements)
    {
        write([elements = std::move(elements)](auto& a) mutable { a = std::move(elements); });
    }
    void append(Element element)
    {
        write([element = std::move(element)](auto& a) mutable { a.push_back(std::move(element)); });
    }
    template <typename Sequence>
    void appendContentsOf(const Sequence& elements)
    {
        write([copy = std::vector<Element>(std::begin(elements), std::end(elements))](auto& a) mutable {
            a.insert(a.end(), std::make_move_iterator(copy.begin()), std::make_move_iterator(copy.end()));
        });
    }
    void removeAll()
    {
        write([](auto& a) { std::vector<Element>().swap(a); }); // storage released too
    }

    // Coding: exactly a plain array of the elements, through Support::Coding.
    nlohmann::json encode(const Support::Coding::EncodingOptions& options = {}) const
    {
        return read([&](const auto& a) { return Support::Coding::encodeValue(a, options); });
    }
    // Strict: Support::Coding::DecodingError when `json` is not an array of the element type,
    // its coding path naming the offending index (1.5 or true is no integer, 300 no 8-bit one).
    static std::shared_ptr<QueueProtectedArray> decode(const nlohmann::json& json,
                                                       const Support::Coding::DecodingOptions& options = {})
    {
        return fromDecoder(Support::Coding::Decoder(json, options));
    }
    static std::shared_ptr<QueueProtectedArray> fromDecoder(const Support::Coding::Decoder& decoder)
    {
        return std::make_shared<QueueProtectedArray>(Support::Coding::Coding<std::vector<Element>>::decode(decoder));
    }

private:
    static Platform::DispatchQueue makeQueue()
    {
        return Platform::DispatchQueue("QueueProtectedArray", Platform::DispatchQoS::unspecified,
                                       Platform::DispatchQueue::Attributes::concurrent,
                                       Platform::DispatchQueue::AutoreleaseFrequency::inherit,
                                       Platform::DispatchQueue::global(Platform::DispatchQoS::defaultQoS));
    }

    template <typename F>
    auto read(F&& body) const
    {
        return queue_.sync([&] { return body(std::as_const(array_)); });
    }

    template <typename F>
    void write(F&& body)
    {
        // The destructor waits for pending writes, so capturing this is safe.
        queue_.async(std::nullopt, Platform::DispatchQoS::unspecified, Platform::DispatchWorkItemFlags::barrier,
                     [this, body = std::forward<F>(body)]() mutable { body(array_); });
    }

    std::vector<Element> array_;
    Platform::DispatchQueue queue_;
};

} // namespace AsyncPelko

namespace Support::Coding {

// A model field holding one is coded as the plain array (an absent instance as an empty one).
template <class Element>
struct Coding<std::shared_ptr<AsyncPelko::QueueProtectedArray<Element>>> {
    using Array = AsyncPelko::QueueProtectedArray<Element>;

    static std::shared_ptr<Array> decode(const Decoder& decoder)
        requires Decodable<Element>
    {
        return Array::fromDecoder(decoder);
    }
    static void encode(Encoder& encoder, const std::shared_ptr<Array>& value)
        requires Encodable<Element>
    {
        Coding<std::vector<Element>>::encode(encoder, value ? value->makeCopy() : std::vector<Element>());
    }
};

} // namespace Support::Coding

namespace nlohmann {

template <typename Element>
struct adl_serializer<std::shared_ptr<AsyncPelko::QueueProtectedArray<Element>>> {
    static void to_json(json& j, const std::shared_ptr<AsyncPelko::QueueProtectedArray<Element>>& value)
    {
        j = value ? value->encode() : json::array();
    }
    static std::shared_ptr<AsyncPelko::QueueProtectedArray<Element>> from_json(const json& j)
    {
        return AsyncPelko::QueueProtectedArray<Element>::decode(j);
    }
};

} // namespace nlohmann
