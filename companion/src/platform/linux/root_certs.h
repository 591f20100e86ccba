#pragma once
// The public root certificates the HTTP client trusts, built into the program so that the
// machine's own certificate store is never consulted.

#include <string_view>

namespace vc {

// PEM text of every root certificate, concatenated.
std::string_view builtin_root_certificates();

}  // namespace vc
