#pragma once
// Helpers of the tests that store graphs built from backend data: a file's bytes, to show a
// refused write left it as it was, and a plain backend location record.

#include "OVModels/ServerLocations/OVAPICluster.hpp"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

namespace StoredGraphTest {

inline std::string fileBytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A "generic" location in Germany under a new id, named after its host.
inline std::shared_ptr<OVModels::OVAPICluster> backendLocation(const std::string& host)
{
    auto r = std::make_shared<OVModels::OVAPICluster>();
    r->id = Support::UUID::random();
    r->type = "generic";
    r->regionCode = "EU";
    r->region = "Europe";
    r->countryCode = "DE";
    r->country = "Germany";
    r->location = host + " city";
    r->connectionName = host;
    r->load = 42;
    return r;
}

} // namespace StoredGraphTest
