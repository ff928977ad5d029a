// Build-time generator of the compiled-in time-zone table. Walks a zoneinfo directory (the host's tzdata),
// keeps every TZif file of version 2 or later under its zone or alias name (adding alias names the host lacks
// from the link lines of tzdata.zi), drops the 32-bit first block (the library reads only the 64-bit block and
// the footer rule), shares identical contents between aliases, and writes one C++ source with the sorted name
// table and the bytes.
//
// Usage: zonegen <zoneinfo dir> <output .cpp>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::uint32_t be32(const std::string& b, std::size_t at) {
    return (std::uint32_t(std::uint8_t(b[at])) << 24) | (std::uint32_t(std::uint8_t(b[at + 1])) << 16) |
           (std::uint32_t(std::uint8_t(b[at + 2])) << 8) | std::uint32_t(std::uint8_t(b[at + 3]));
}

constexpr std::size_t kHeaderSize = 44;

// The file from its second header on, or nothing when it is not a TZif file of version 2 or later, or one
// whose times count leap seconds (the "right/" variants), which the library does not read.
std::optional<std::string> strip_first_block(const std::string& file) {
    if (file.size() < kHeaderSize || file.compare(0, 4, "TZif") != 0 || file[4] < '2') return std::nullopt;
    const std::uint64_t isutcnt = be32(file, 20), isstdcnt = be32(file, 24), leapcnt = be32(file, 28);
    const std::uint64_t timecnt = be32(file, 32), typecnt = be32(file, 36), charcnt = be32(file, 40);
    const std::uint64_t v1 = timecnt * 5 + typecnt * 6 + charcnt + leapcnt * 8 + isstdcnt + isutcnt;
    if (kHeaderSize + v1 + kHeaderSize > file.size()) return std::nullopt;
    if (be32(file, kHeaderSize + v1 + 28) != 0) return std::nullopt;
    return file.substr(kHeaderSize + v1);
}

// Directory entries that are not zones: the leap-second variants, the duplicated POSIX tree and host links.
bool is_skipped(const std::string& rel) {
    return rel == "localtime" || rel == "posixrules" || rel.rfind("posix/", 0) == 0 || rel.rfind("right/", 0) == 0;
}

// Writes a string literal holding exactly `bytes`, broken into lines of about 100 characters.
void write_escaped(std::ostream& out, const std::string& bytes) {
    static const char kHex[] = "01234567";
    std::size_t column = 0;
    out << '"';
    for (unsigned char c : bytes) {
        if (column >= 100) {
            out << "\"\n\"";
            column = 0;
        }
        if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\' && c != '?') {
            out << char(c);
            column += 1;
        } else {
            out << '\\' << kHex[(c >> 6) & 7] << kHex[(c >> 3) & 7] << kHex[c & 7];
            column += 4;
        }
    }
    out << '"';
}

// Alias names whose files the host lacks (Debian 13 moved "US/Eastern" and the other backward names into a
// package of their own) are taken from the link lines ("L <target> <alias>") of the directory's tzdata.zi and
// share their target's data, so the table holds the same names on every host.
void add_missing_links(const fs::path& root, std::map<std::string, std::string>& zones) {
    std::ifstream in(root / "tzdata.zi");
    std::vector<std::pair<std::string, std::string>> links;  // alias, target
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::string kind, target, alias;
        if (fields >> kind >> target >> alias && kind == "L" && !is_skipped(alias)) links.emplace_back(alias, target);
    }
    // A link may name another link; repeat until no alias is added.
    for (bool added = true; added;) {
        added = false;
        for (const auto& [alias, target] : links) {
            const auto found = zones.find(target);
            if (found != zones.end() && zones.emplace(alias, found->second).second) added = true;
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: zonegen <zoneinfo dir> <output .cpp>\n");
        return 2;
    }
    const fs::path root = argv[1];
    std::error_code ec;
    if (!fs::is_directory(root, ec)) {
        std::fprintf(stderr, "zonegen: %s is not a directory (install tzdata)\n", argv[1]);
        return 1;
    }

    std::map<std::string, std::string> zones;  // name -> stripped bytes, sorted by name bytes
    for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::follow_directory_symlink, ec);
         it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const std::string rel = it->path().lexically_relative(root).generic_string();
        if (is_skipped(rel)) {
            if (it->is_directory(ec)) it.disable_recursion_pending();
            continue;
        }
        if (!it->is_regular_file(ec)) continue;  // follows symbolic links
        std::ifstream in(it->path(), std::ios::binary);
        std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (auto body = strip_first_block(file)) zones.emplace(rel, std::move(*body));
    }
    if (ec) {
        std::fprintf(stderr, "zonegen: cannot read %s: %s\n", argv[1], ec.message().c_str());
        return 1;
    }
    add_missing_links(root, zones);
    if (zones.empty()) {
        std::fprintf(stderr, "zonegen: no TZif files under %s (install tzdata)\n", argv[1]);
        return 1;
    }

    std::vector<const std::string*> blobs;
    std::map<std::string, std::uint32_t> blob_index;  // contents -> index, so aliases share one copy
    std::vector<std::pair<std::string, std::uint32_t>> names;
    for (const auto& [name, bytes] : zones) {
        auto [pos, inserted] = blob_index.emplace(bytes, std::uint32_t(blobs.size()));
        if (inserted) blobs.push_back(&pos->first);
        names.emplace_back(name, pos->second);
    }

    std::ostringstream out;
    out << "// Generated by cmake/zonegen.cpp from " << root.generic_string() << "; do not edit.\n"
        << "#include \"temporal/zone_data.h\"\n\nnamespace quillmere::temporal::zone_data {\n\n";
    out << "const ZoneName kZoneNames[] = {\n";
    for (const auto& [name, index] : names) {
        out << "    {";
        write_escaped(out, name);
        out << ", " << index << "},\n";
    }
    out << "};\nconst std::size_t kZoneNameCount = " << names.size() << ";\n\n";
    out << "const ZoneBlob kZoneBlobs[] = {\n";
    std::uint64_t offset = 0;
    for (const std::string* blob : blobs) {
        out << "    {" << offset << "u, " << blob->size() << "u},\n";
        offset += blob->size();
    }
    out << "};\nconst std::size_t kZoneBlobCount = " << blobs.size() << ";\n\n";
    out << "const char kZoneBytes[] =\n";
    for (const std::string* blob : blobs) {
        write_escaped(out, *blob);
        out << "\n";
    }
    out << ";\n\n}  // namespace quillmere::temporal::zone_data\n";

    const std::string text = out.str();
    std::ofstream file(argv[2], std::ios::binary | std::ios::trunc);
    file << text;
    file.close();
    if (!file) {
        std::fprintf(stderr, "zonegen: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
