#pragma once
// Declares the decoding of an account record that is only ever read, never written.

#include "Support/Coding/Coding.hpp"

#ifndef OV_ACCOUNT_DECODABLE
#define OV_ACCOUNT_DECODABLE(Type)                                                                                    \
    template <>                                                                                                        \
    struct Coding<Type> {                                                                                              \
        static Type decode(const Decoder& decoder);                                                                    \
    };
#endif
