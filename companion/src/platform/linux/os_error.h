#pragma once
// The failure for an error number of the system's calls, with the system's own message.

#include <system_error>

#include "common/result.h"

namespace vc {

inline Failure os_failure(int error) {
    return failure(std::system_category().message(error), error);
}

}  // namespace vc
