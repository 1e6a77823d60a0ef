#pragma once
// What the localized texts read of a server location; defined beside the location value.

#include "OVModels/ServerLocations/OVCluster.hpp"
