// The real flankguard program as a child process of the tests: the one
// child-process helper of the project, under the name the tests use.
#pragma once

#include "sim/child.h"

namespace e2e {

using Program = sim::Child;
using sim::FreeUdpPort;

}  // namespace e2e
