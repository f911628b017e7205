// What dialling a paired machine's host takes from the pairing service: its
// running endpoint (with the relay it was built with) and the paired machines
// of its file, behind the narrow interface of src/host_links/remote_connect.h.
//
// Any thread; every call reads the service's state afresh.
#pragma once

#include <memory>

#include "src/host_links/remote_connect.h"
#include "src/pairing/service.h"

namespace velto::app {

std::unique_ptr<host_links::PairingAccess> pairing_access(std::shared_ptr<pairing::PairingService> service);

}  // namespace velto::app
