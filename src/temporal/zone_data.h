// The compiled-in time-zone table. Its definitions are generated at build time from the build machine's
// tzdata (cmake/zonegen.cpp, wired by cmake/zones.cmake); only zones.cpp reads them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace quillmere::temporal::zone_data {

// A zone or alias name and the blob holding its TZif data. Names are sorted by their bytes and unique.
struct ZoneName {
    std::string_view name;
    std::uint32_t blob;
};

// A TZif file from its 64-bit (second) header on: header, data block and footer, as in the file.
struct ZoneBlob {
    std::uint32_t offset;  // into kZoneBytes
    std::uint32_t size;
};

extern const ZoneName kZoneNames[];
extern const std::size_t kZoneNameCount;
extern const ZoneBlob kZoneBlobs[];
extern const std::size_t kZoneBlobCount;
extern const char kZoneBytes[];

}  // namespace quillmere::temporal::zone_data
