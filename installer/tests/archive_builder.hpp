#pragma once
// Archives made in the test with libarchive's writer, hostile ones included.

#include <string>
#include <vector>

#include <archive.h>
#include <archive_entry.h>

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

inline std::string build_archive(ArchiveKind kind, const std::vector<ArchiveItem>& items) {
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
    return std::string(buffer.data(), used);
}

}  // namespace velvary::installer::test
