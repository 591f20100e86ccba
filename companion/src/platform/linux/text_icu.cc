#include "platform/text.h"

#include <unicode/ucasemap.h>

#include <climits>

#include "common/utf8.h"

namespace vc {

// ICU with the root locale rather than a library that follows the process locale: under a
// Turkish or Azeri locale those map 'I' to dotless 'ı', and "CLASSIC" would stop matching.
std::string unicode_lower(std::string_view utf8) {
    std::string source = is_valid_utf8(utf8) ? std::string(utf8) : utf8_lossy(utf8);
    if (source.empty() || source.size() > INT_MAX / 4) return source;

    UErrorCode status = U_ZERO_ERROR;
    UCaseMap* map = ucasemap_open("", 0, &status);
    if (U_FAILURE(status)) return source;

    // Lower-casing grows UTF-8 text by at most half again (U+0130 takes 2 bytes, gives 3).
    std::string out(source.size() * 2 + 16, '\0');
    int32_t length = ucasemap_utf8ToLower(map, out.data(), static_cast<int32_t>(out.size()), source.data(),
                                          static_cast<int32_t>(source.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        status = U_ZERO_ERROR;
        out.assign(static_cast<std::size_t>(length), '\0');
        length =
            ucasemap_utf8ToLower(map, out.data(), length, source.data(), static_cast<int32_t>(source.size()), &status);
    }
    ucasemap_close(map);
    if (U_FAILURE(status)) return source;
    out.resize(static_cast<std::size_t>(length));
    return out;
}

}  // namespace vc
