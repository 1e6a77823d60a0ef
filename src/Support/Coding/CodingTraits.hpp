#pragma once
// How a type is coded: specialise Coding<T> next to the type, before anything codes it.
//
//   template <>
//   struct Support::Coding::Coding<Member> {
//       static Member decode(const Decoder& decoder)
//       {
//           auto c = decoder.container();
//           return Member{c.decode<std::string>("name"), c.decodeIfPresent<int>("age")};
//       }
//       static void encode(Encoder& encoder, const Member& member)
//       {
//           auto c = encoder.container();
//           c.encode("name", member.name);
//           c.encodeIfPresent("age", member.age);
//       }
//   };
//
// A type that is only read (or only written) leaves out the other function. decode returns the
// value, so the type needs no default constructor. The built-in specialisations are in
// Support/Coding/Coding.hpp, the header to include.

#include <concepts>

namespace Support::Coding {

class Decoder;
class Encoder;

template <class T>
struct Coding;

template <class T>
concept Decodable = requires(const Decoder& decoder) {
    { Coding<T>::decode(decoder) } -> std::convertible_to<T>;
};

template <class T>
concept Encodable = requires(Encoder& encoder, const T& value) { Coding<T>::encode(encoder, value); };

} // namespace Support::Coding
