#pragma once
// A dedicated-IP tunnel account, decoded with the other dedicated-IP records: the facade keeps
// `password` under the key `userName`.

#include "OVModels/ServerLocations/DedicatedIPRecords.hpp"

namespace OVSecurity {

using OVModels::OVAPIDedicatedIPVPNCredentials;

} // namespace OVSecurity
