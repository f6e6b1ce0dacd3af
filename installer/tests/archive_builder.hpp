#pragma once
// Archives made in the test with libarchive's writer, hostile ones included,
// and zips written byte by byte for what that writer never makes (no Unix
// modes, names that are not valid UTF-8).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <archive.h>
#include <archive_entry.h>
#include <locale.h>
#include <zlib.h>

namespace velvary::installer::test {

struct ArchiveItem {
    enum class Type { file, dir, symlink, hardlink, fifo } type = Type::file;
    std::string path;
    std::string content;  // a file's bytes, a link's target
    unsigned mode = 0644;
};

inline ArchiveItem file_item(std::string path, std::string content, unsigned mode = 0644) {
    return {ArchiveItem::Type::file, std::move(path), std::move(content), mode};
}
inline ArchiveItem dir_item(std::string path) { return {ArchiveItem::Type::dir, std::move(path), {}, 0755}; }
inline ArchiveItem symlink_item(std::string path, std::string target) {
    return {ArchiveItem::Type::symlink, std::move(path), std::move(target), 0777};
}
inline ArchiveItem hardlink_item(std::string path, std::string target) {
    return {ArchiveItem::Type::hardlink, std::move(path), std::move(target), 0644};
}

enum class ArchiveKind { zip, tar_gz };

// Paths are UTF-8: the writer runs in a UTF-8 locale on this thread, so a
// zip marks such names with its UTF-8 flag and a tar keeps them in pax form.
inline std::string build_archive(ArchiveKind kind, const std::vector<ArchiveItem>& items) {
    const locale_t utf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    const locale_t previous = utf8 ? ::uselocale(utf8) : LC_GLOBAL_LOCALE;
    archive* a = archive_write_new();
    if (kind == ArchiveKind::zip) {
        archive_write_set_format_zip(a);
    } else {
        archive_write_set_format_pax_restricted(a);
        archive_write_add_filter_gzip(a);
    }
    std::vector<char> buffer(1 << 22);
    size_t used = 0;
    archive_write_open_memory(a, buffer.data(), buffer.size(), &used);
    for (const auto& item : items) {
        archive_entry* e = archive_entry_new();
        archive_entry_set_pathname(e, item.path.c_str());
        archive_entry_set_perm(e, item.mode);
        switch (item.type) {
            case ArchiveItem::Type::file:
                archive_entry_set_filetype(e, AE_IFREG);
                archive_entry_set_size(e, static_cast<la_int64_t>(item.content.size()));
                break;
            case ArchiveItem::Type::dir: archive_entry_set_filetype(e, AE_IFDIR); break;
            case ArchiveItem::Type::symlink:
                archive_entry_set_filetype(e, AE_IFLNK);
                archive_entry_set_symlink(e, item.content.c_str());
                break;
            case ArchiveItem::Type::hardlink:
                archive_entry_set_filetype(e, AE_IFREG);
                archive_entry_set_hardlink(e, item.content.c_str());
                archive_entry_set_size(e, 0);
                break;
            case ArchiveItem::Type::fifo: archive_entry_set_filetype(e, AE_IFIFO); break;
        }
        archive_write_header(a, e);
        if (item.type == ArchiveItem::Type::file) archive_write_data(a, item.content.data(), item.content.size());
        archive_entry_free(e);
    }
    archive_write_close(a);
    archive_write_free(a);
    if (utf8) {
        ::uselocale(previous);
        ::freelocale(utf8);
    }
    return std::string(buffer.data(), used);
}

// One stored (uncompressed) file of a zip written byte by byte.
struct ZipFile {
    std::string name;  // the bytes as stored
    std::string content;
    // The UTF-8 flag (general purpose bit 11).
    bool utf8_name = false;
    // Made on Unix with this mode; none: made on MS-DOS, no mode at all.
    std::optional<unsigned> unix_mode;
};

inline ZipFile zip_file(std::string name, std::string content, bool utf8_name = false,
                        std::optional<unsigned> unix_mode = std::nullopt) {
    return {std::move(name), std::move(content), utf8_name, unix_mode};
}

inline std::string build_zip_bytes(const std::vector<ZipFile>& files) {
    const auto u16 = [](std::string& out, unsigned v) {
        out += static_cast<char>(v & 0xFF);
        out += static_cast<char>((v >> 8) & 0xFF);
    };
    const auto u32 = [](std::string& out, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    std::string out;
    std::string directory;
    for (const auto& f : files) {
        const auto offset = static_cast<std::uint32_t>(out.size());
        const auto crc = static_cast<std::uint32_t>(
            ::crc32(0, reinterpret_cast<const Bytef*>(f.content.data()), static_cast<uInt>(f.content.size())));
        const auto size = static_cast<std::uint32_t>(f.content.size());
        const unsigned flags = f.utf8_name ? 0x0800 : 0;
        // Local header: version 2.0, stored, no time, no extra field.
        u32(out, 0x04034b50);
        u16(out, 20);
        u16(out, flags);
        u16(out, 0);
        u16(out, 0);
        u16(out, 0);
        u32(out, crc);
        u32(out, size);
        u32(out, size);
        u16(out, static_cast<unsigned>(f.name.size()));
        u16(out, 0);
        out += f.name;
        out += f.content;
        // Central directory record: the host (3 is Unix) and its mode in the
        // high half of the external attributes.
        u32(directory, 0x02014b50);
        u16(directory, f.unix_mode ? (3u << 8) | 20u : 20u);
        u16(directory, 20);
        u16(directory, flags);
        u16(directory, 0);
        u16(directory, 0);
        u16(directory, 0);
        u32(directory, crc);
        u32(directory, size);
        u32(directory, size);
        u16(directory, static_cast<unsigned>(f.name.size()));
        u16(directory, 0);
        u16(directory, 0);
        u16(directory, 0);
        u16(directory, 0);
        u32(directory, f.unix_mode ? (0100000u | *f.unix_mode) << 16 : 0u);
        u32(directory, offset);
        directory += f.name;
    }
    const auto directory_offset = static_cast<std::uint32_t>(out.size());
    out += directory;
    u32(out, 0x06054b50);
    u16(out, 0);
    u16(out, 0);
    u16(out, static_cast<unsigned>(files.size()));
    u16(out, static_cast<unsigned>(files.size()));
    u32(out, static_cast<std::uint32_t>(directory.size()));
    u32(out, directory_offset);
    u16(out, 0);
    return out;
}

}  // namespace velvary::installer::test
