// A build step: writes a C++ source file that holds the page files, each compressed with
// brotli, the script hash of main.js and the default window icon, for app/tray/built_in_files.h.
//
//   vc-embed-files OUT.cc --page PATH FILE ... [--script FILE] [--icon FILE]
//
// PATH is the page's path from the origin's root ("/index.html"); its type comes from its
// ending (.html, .js, .css, .png, .svg, else application/octet-stream). --script names the file
// whose hash goes into the policy. Exits 1 with a message when a file cannot be read or
// compressed; the output is then left as it was.

#include <brotli/encode.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/tray/page_policy.h"

namespace {

std::optional<std::string> read_file(std::string const& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::optional<std::string> compress(std::string const& bytes) {
    std::string out(BrotliEncoderMaxCompressedSize(bytes.size()) + 16, '\0');
    std::size_t size = out.size();
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, bytes.size(),
                               reinterpret_cast<uint8_t const*>(bytes.data()), &size,
                               reinterpret_cast<uint8_t*>(out.data()))) {
        return std::nullopt;
    }
    out.resize(size);
    return out;
}

// A string literal of `bytes` in octal escapes of three digits, so no escape runs into the
// next character; lines of 40 bytes.
void write_literal(std::ostringstream& out, std::string const& bytes) {
    out << '"';
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i > 0 && i % 40 == 0) out << "\"\n    \"";
        auto byte = static_cast<unsigned char>(bytes[i]);
        char escape[5];
        std::snprintf(escape, sizeof escape, "\\%03o", byte);
        out << escape;
    }
    out << '"';
}

struct Page {
    std::string path, file;
};

std::string mime_type(std::string const& path) {
    auto ends_with = [&](std::string const& end) {
        return path.size() >= end.size() && path.compare(path.size() - end.size(), end.size(), end) == 0;
    };
    if (ends_with(".html")) return "text/html; charset=utf-8";
    if (ends_with(".js")) return "text/javascript; charset=utf-8";
    if (ends_with(".css")) return "text/css; charset=utf-8";
    if (ends_with(".png")) return "image/png";
    if (ends_with(".svg")) return "image/svg+xml";
    return "application/octet-stream";
}

int fail(std::string const& message) {
    std::fprintf(stderr, "vc-embed-files: %s\n", message.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) return fail("usage: vc-embed-files OUT.cc --page PATH FILE ... [--script FILE] [--icon FILE]");
    std::string output = args[0];
    std::vector<Page> pages;
    std::string script_file, icon_file;
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--page" && i + 2 < args.size()) {
            pages.push_back({args[i + 1], args[i + 2]});
            i += 2;
        } else if (args[i] == "--script" && i + 1 < args.size()) {
            script_file = args[++i];
        } else if (args[i] == "--icon" && i + 1 < args.size()) {
            icon_file = args[++i];
        } else {
            return fail("unknown or incomplete argument " + args[i]);
        }
    }

    if (pages.empty()) return fail("no --page given");

    std::ostringstream out;
    out << "// Written by vc-embed-files when the program is built.\n\n"
           "#include \"app/tray/built_in_files.h\"\n\nnamespace vc {\nnamespace {\n\n";
    std::ostringstream table;
    for (std::size_t i = 0; i < pages.size(); ++i) {
        auto bytes = read_file(pages[i].file);
        if (!bytes) return fail("cannot read " + pages[i].file);
        auto packed = compress(*bytes);
        if (!packed) return fail("cannot compress " + pages[i].file);
        out << "char const page_" << i << "[] =\n    ";
        write_literal(out, *packed);
        out << ";\n\n";
        table << "    {\"" << pages[i].path << "\", \"" << mime_type(pages[i].path) << "\", std::string_view(page_" << i
              << ", " << packed->size() << "), " << bytes->size() << "},\n";
    }
    out << "EmbeddedPage const pages[] = {\n" << table.str() << "};\n\n";
    std::string hash;
    if (!script_file.empty()) {
        auto script = read_file(script_file);
        if (!script) return fail("cannot read " + script_file);
        hash = vc::script_hash(*script);
    }
    std::string icon;
    if (!icon_file.empty()) {
        auto bytes = read_file(icon_file);
        if (!bytes) return fail("cannot read " + icon_file);
        icon = *bytes;
    }
    out << "char const icon[] =\n    ";
    write_literal(out, icon);
    out << ";\n\n}  // namespace\n\n"
        << "EmbeddedPages built_in_pages() { return {pages, \"" << hash << "\"}; }\n\n"
        << "std::string_view built_in_icon_png() { return std::string_view(icon, " << icon.size() << "); }\n\n"
        << "}  // namespace vc\n";

    // Written beside the target and renamed over it, so a failed build step leaves no half file.
    std::string temporary = output + "." + std::to_string(::getpid()) + ".tmp";
    {
        std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
        file << out.str();
        if (!file.flush()) return fail("cannot write " + temporary);
    }
    if (std::rename(temporary.c_str(), output.c_str()) != 0) return fail("cannot replace " + output);
    return 0;
}
