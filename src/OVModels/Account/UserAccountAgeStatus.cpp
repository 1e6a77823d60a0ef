/*
 * Reads and writes the account's age as a keyed container in which the key itself, newUser or
 * oldUser, carries the value.
 */
#include "OVModels/Account/AccountEnums.hpp"

namespace Support::Coding {

OVModels::UserAccountAgeStatus Coding<OVModels::UserAccountAgeStatus>::decode(const Decoder& decoder)
{
    const auto c = decoder.container();
    const bool isNew = c.contains("newUser");
    const bool isOld = c.contains("oldUser");
    // Equal flags mean that neither key or both are present, and both cases are refused. Past this
    // point exactly one is there, so testing isNew alone settles the result.
    if (isNew == isOld) {
        throw DecodingError::typeMismatch(c.codingPath(), "Invalid number of keys found, expected one.");
    }
    const char* key = isNew ? "newUser" : "oldUser";
    (void)c.nestedContainer(key);
    return isNew ? OVModels::UserAccountAgeStatus::newUser : OVModels::UserAccountAgeStatus::oldUser;
}

void Coding<OVModels::UserAccountAgeStatus>::encode(Encoder& encoder, const OVModels::UserAccountAgeStatus& value)
{
    auto c = encoder.container();
    (void)c.nestedContainer(value == OVModels::UserAccountAgeStatus::newUser ? "newUser" : "oldUser");
}

} // namespace Support::Coding
