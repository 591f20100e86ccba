#pragma once
// The content-security policy of the program's pages and the script hash it names.

#include <string>
#include <string_view>

namespace vc {

// The hash source of a script for the policy's script-src: a single quote, "sha256-", the
// Base64 form of the SHA-256 of `script` after every CR LF pair is turned into LF, and a single
// quote (53 characters). A script with CR LF line ends hashes like the same text with LF ends.
std::string script_hash(std::string_view script);

// The four directives, "; " between them: default-src 'self' and the page scheme, style-src
// 'self', script-src 'self' and `script_hash`, img-src 'self' data:. So no inline script or
// style runs, and the page reaches nothing outside its own origin.
std::string security_policy(std::string_view page_scheme, std::string_view script_hash);

}  // namespace vc
