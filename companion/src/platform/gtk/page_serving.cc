/*
 * Looks up embedded page files by exact path, tells whether a URI lies under an origin, and
 * unpacks a page's brotli bytes into a buffer of its recorded size.
 */
#include "platform/gtk/page_serving.h"

#include <brotli/decode.h>

#include <cstdint>

namespace vc {

EmbeddedPage const* find_page(std::span<EmbeddedPage const> pages, std::string_view path) {
    for (auto const& page : pages) {
        if (page.path == path) return &page;
    }
    return nullptr;
}

bool is_own_page(std::string_view uri, std::string_view origin) {
    return uri.size() > origin.size() && uri.substr(0, origin.size()) == origin && uri[origin.size()] == '/';
}

Result<std::string> unpack_page(EmbeddedPage const& page) {
    // The buffer holds exactly the recorded size, so longer output makes the decoder fail and
    // shorter output is caught by the size check below.
    std::string bytes(page.size, '\0');
    std::size_t size = bytes.size();
    auto outcome =
        BrotliDecoderDecompress(page.brotli.size(), reinterpret_cast<std::uint8_t const*>(page.brotli.data()), &size,
                                reinterpret_cast<std::uint8_t*>(bytes.data()));
    if (outcome != BROTLI_DECODER_RESULT_SUCCESS || size != page.size) {
        return failure("the page " + std::string(page.path) + " does not unpack");
    }
    return bytes;
}

}  // namespace vc
