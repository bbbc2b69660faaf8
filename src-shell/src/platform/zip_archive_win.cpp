// The zip file on Windows: each entry deflated by zlib (Debian's libz-mingw-w64-dev, linked
// statically), in the container of PKWARE's APPNOTE.TXT (local headers, central directory, end
// record; names in UTF-8, flag bit 11). Without ZIP64: the bundle stays far below 4 GiB.
#include "platform/zip_archive.hpp"

#include <windows.h>
#include <zlib.h>

#include <cstdint>
#include <limits>
#include <system_error>

#include "platform/filesystem.hpp"

namespace corvanta::platform {
namespace {

// Appends the low 16 bits in little-endian order, which is the byte order zip uses for every
// field.
void put16(std::string& out, std::uint32_t value) {
    out += static_cast<char>(value & 0xff);
    out += static_cast<char>((value >> 8) & 0xff);
}
// Little-endian 32 bits: the low half is written first, then the high half.
void put32(std::string& out, std::uint32_t value) {
    put16(out, value & 0xffff);
    put16(out, value >> 16);
}

// Raw deflate (no zlib header), as the zip method 8 stores it.
Result<std::string> deflate_raw(const std::string& bytes) {
    // Zero-initialising the stream leaves zalloc, zfree and opaque null, so zlib uses its default
    // allocators.
    z_stream stream{};
    // A window-bits value of -15 selects raw deflate without a zlib header or trailer, as zip
    // method 8 requires; 8 is the memory level.
    if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return fail("zlib cannot start deflating");
    // deflateBound gives the worst-case compressed size, so a single deflate call with Z_FINISH
    // has room for the whole output.
    std::string out(deflateBound(&stream, static_cast<uLong>(bytes.size())), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    stream.avail_in = static_cast<uInt>(bytes.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    // All input and all output space are handed over in one go, so a success here reports
    // Z_STREAM_END.
    const int status = deflate(&stream, Z_FINISH);
    // Trims the buffer to the bytes actually produced.
    out.resize(stream.total_out);
    // The stream is ended before the status check so that its memory is freed on both paths.
    deflateEnd(&stream);
    if (status != Z_STREAM_END) return fail("zlib could not deflate an entry");
    return out;
}

// Holds the MS-DOS time and date words used in both zip headers. The default values encode
// midnight of the earliest date the format can hold.
struct DosTime {
    std::uint32_t time = 0;
    std::uint32_t date = (1 << 5) | 1;  // 1980-01-01
};

// Packs local time as hour << 11 | minute << 5 | second / 2, and the date as (year - 1980) << 9 |
// month << 5 | day. For example, 02:30:10 gives 4096 + 960 + 5 = 5061.
DosTime dos_now() {
    SYSTEMTIME local{};
    ::GetLocalTime(&local);
    // Years before 1980 cannot be stored in the date field, so the defaults are used instead.
    if (local.wYear < 1980) return {};
    return {static_cast<std::uint32_t>((local.wHour << 11) | (local.wMinute << 5) | (local.wSecond / 2)),
            static_cast<std::uint32_t>(((local.wYear - 1980) << 9) | (local.wMonth << 5) | local.wDay)};
}

// Builds the whole archive in memory. Local headers and compressed data go into zip, while the
// matching central-directory entries collect in directory; that directory and the end record are
// appended after the last entry.
Result<std::string> zip_bytes(std::span<const ZipEntry> entries) {
    constexpr std::uint32_t kVersion = 20;     // 2.0: deflate
    constexpr std::uint32_t kUtf8Names = 0x0800;
    constexpr std::uint32_t kDeflated = 8;
    // The largest value a 32-bit size or offset field can hold without ZIP64.
    constexpr std::uint64_t kLimit = std::numeric_limits<std::uint32_t>::max();
    const DosTime stamp = dos_now();
    std::string zip;
    std::string directory;
    for (const auto& entry : entries) {
        auto packed = deflate_raw(entry.bytes);
        if (!packed) return fail(packed.error());
        // Rejects an entry whose size, running offset or name length would not fit its header
        // field.
        if (entry.bytes.size() >= kLimit || zip.size() + packed->size() >= kLimit || entry.name.size() > 0xffff)
            return fail("the entry " + entry.name + " is too large for a zip file without ZIP64");
        // The CRC is computed over the uncompressed bytes and starts from the value zlib returns
        // for an empty buffer.
        const auto crc = static_cast<std::uint32_t>(
            crc32(crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(entry.bytes.data()), static_cast<uInt>(entry.bytes.size())));
        // The offset of this entry's local header, taken before anything is appended; the central
        // directory points back to it.
        const auto offset = static_cast<std::uint32_t>(zip.size());
        // The fields both headers share, from "version needed" to the name's length.
        std::string common;
        put16(common, kVersion);
        // Bit 11 marks the name as UTF-8.
        put16(common, kUtf8Names);
        put16(common, kDeflated);
        put16(common, stamp.time);
        put16(common, stamp.date);
        put32(common, crc);
        // The compressed size comes before the uncompressed size, as both header layouts expect.
        put32(common, static_cast<std::uint32_t>(packed->size()));
        put32(common, static_cast<std::uint32_t>(entry.bytes.size()));
        put16(common, static_cast<std::uint32_t>(entry.name.size()));
        put16(common, 0);  // extra field length

        // The local file header signature.
        put32(zip, 0x04034b50);
        zip += common;
        zip += entry.name;
        zip += *packed;

        // The central directory header signature; its layout puts "version made by" before the
        // fields it shares with the local header.
        put32(directory, 0x02014b50);
        // A high byte of 0 declares MS-DOS attributes, which is why the external attributes below
        // are 0.
        put16(directory, kVersion);  // made by: MS-DOS attributes, 2.0
        directory += common;
        put16(directory, 0);  // comment length
        put16(directory, 0);  // disk number
        put16(directory, 0);  // internal attributes
        put32(directory, 0);  // external attributes
        put32(directory, offset);
        directory += entry.name;
    }
    // The end record has 16-bit entry counts and a 32-bit directory offset, so larger archives are
    // refused.
    if (entries.size() > 0xffff || zip.size() + directory.size() >= kLimit)
        return fail("too many or too large entries for a zip file without ZIP64");
    // The directory begins right after the last entry's data, and this offset goes into the end
    // record.
    const auto directory_offset = static_cast<std::uint32_t>(zip.size());
    zip += directory;
    put32(zip, 0x06054b50);
    put16(zip, 0);  // this disk
    put16(zip, 0);  // the directory's disk
    // The entry count on this disk and the total are written twice because there is only one disk.
    put16(zip, static_cast<std::uint32_t>(entries.size()));
    put16(zip, static_cast<std::uint32_t>(entries.size()));
    put32(zip, static_cast<std::uint32_t>(directory.size()));
    put32(zip, directory_offset);
    put16(zip, 0);  // comment length
    return zip;
}

}  // namespace

// Builds the archive in memory, writes it to path with ".partial" appended, then renames it into
// place. Every failure carries the path in its message.
Result<void> write_zip(const std::filesystem::path& path, std::span<const ZipEntry> entries) {
    const auto failed = [&](const std::string& reason) {
        return fail("cannot write the zip file " + path_to_text(path) + ": " + reason);
    };
    // Nothing touches the disk until the whole archive has been built.
    auto zip = zip_bytes(entries);
    if (!zip) return failed(zip.error());
    // The suffix is a wide literal because Windows paths are held as UTF-16.
    const auto partial = std::filesystem::path(path).concat(L".partial");
    // A failed write removes whatever part was written, and the result of that removal is ignored.
    if (auto written = write_file(partial, *zip); !written) {
        (void)remove_file(partial);
        return failed(written.error());
    }
    std::error_code error;
    // The rename replaces an existing file at path.
    std::filesystem::rename(partial, path, error);
    if (error) {
        (void)remove_file(partial);
        return failed(error.message());
    }
    return {};
}

}  // namespace corvanta::platform
