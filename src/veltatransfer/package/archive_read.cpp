/*
 * Reads ZIP and tar data from memory through libarchive. A ZIP lookup walks the headers until a
 * name matches and then copies that entry; a TarReader keeps its position between calls, so the
 * order is open, next, then the content of the entry just returned. libarchive reads from the
 * caller's buffer without copying it, so the buffer must outlive the reader. Result codes below
 * ARCHIVE_WARN count as failures, while warnings are accepted and reading goes on.
 */
#include "veltatransfer/package/archive_read.h"

#include <archive.h>
#include <archive_entry.h>

namespace velta::transfer {

namespace {

std::string archive_fault(struct archive* a, std::string_view fallback) {
    // libarchive may have no message to give, and building a string from a null pointer is
    // undefined.
    const char* s = archive_error_string(a);
    return s ? std::string(s) : std::string(fallback);
}

struct ArchiveFree {
    void operator()(struct archive* a) const { archive_read_free(a); }
};

}  // namespace

ZipLookup zip_entry(std::span<const std::uint8_t> zip, std::string_view name) {
    ZipLookup out;
    // Frees the handle on every return below; the entry pointer belongs to the handle and must not
    // be freed separately.
    std::unique_ptr<struct archive, ArchiveFree> a(archive_read_new());
    archive_read_support_format_zip(a.get());
    if (archive_read_open_memory(a.get(), zip.data(), zip.size()) != ARCHIVE_OK) {
        out.fault = archive_fault(a.get(), "invalid Zip archive");
        return out;
    }
    struct archive_entry* entry = nullptr;
    for (;;) {
        const int r = archive_read_next_header(a.get(), &entry);
        if (r == ARCHIVE_EOF) {
            out.failed_at = ZipStage::Find;
            out.fault = "specified file not found in archive";
            return out;
        }
        if (r < ARCHIVE_WARN) {
            // The central directory or a local header is damaged before the entry.
            out.failed_at = ZipStage::Open;
            out.fault = archive_fault(a.get(), "invalid Zip archive");
            return out;
        }
        const char* path = archive_entry_pathname(entry);
        if (path && name == path) break;
        archive_read_data_skip(a.get());
    }
    // Set before reading so that a fault reports this stage. It keeps this value on success too,
    // so check found before failed_at.
    out.failed_at = ZipStage::Read;
    // The declared size only reserves memory; the length comes from the bytes read. An entry of
    // 150'000 bytes arrives as 65'536, 65'536 and 18'928, then 0 ends the loop.
    const la_int64_t declared = archive_entry_size_is_set(entry) ? archive_entry_size(entry) : 0;
    if (declared > 0) out.bytes.reserve(static_cast<std::size_t>(declared));
    char buf[1 << 16];
    for (;;) {
        const la_ssize_t n = archive_read_data(a.get(), buf, sizeof buf);
        if (n < 0) {
            out.fault = archive_fault(a.get(), "read error");
            // Drops the pieces already read, so a failed lookup never returns partial content.
            out.bytes.clear();
            return out;
        }
        if (n == 0) break;
        out.bytes.insert(out.bytes.end(), buf, buf + n);
    }
    out.found = true;
    return out;
}

TarReader::TarReader() = default;
TarReader::~TarReader() {
    if (a_) archive_read_free(a_);
}

// Call once per reader and before next, which uses the handle set here.
bool TarReader::open(std::span<const std::uint8_t> tar) {
    a_ = archive_read_new();
    archive_read_support_format_tar(a_);
    archive_read_support_format_gnutar(a_);
    if (archive_read_open_memory(a_, tar.data(), tar.size()) != ARCHIVE_OK) {
        fault_ = archive_fault(a_, "not a tar archive");
        return false;
    }
    return true;
}

// The entry is filled in only when Entry is returned. Content left unread is skipped by libarchive
// on the next call.
TarStep TarReader::next(TarEntry& entry) {
    struct archive_entry* e = nullptr;
    const int r = archive_read_next_header(a_, &e);
    if (r == ARCHIVE_EOF) return TarStep::End;
    if (r < ARCHIVE_WARN) {
        fault_ = archive_fault(a_, "damaged header");
        return TarStep::Failed;
    }
    const char* path = archive_entry_pathname(e);
    entry.path = path ? path : "";
    // An unset or negative size becomes 0, so 0 does not prove that the entry is empty.
    entry.size = archive_entry_size_is_set(e) && archive_entry_size(e) > 0
                     ? static_cast<std::uint64_t>(archive_entry_size(e))
                     : 0;
    entry.has_mtime = archive_entry_mtime_is_set(e) != 0;
    entry.mtime = entry.has_mtime ? archive_entry_mtime(e) : 0;
    // Tested first because a hard link can also carry a regular file type, which the switch would
    // report as File.
    if (archive_entry_hardlink(e)) {
        entry.kind = TarKind::Hardlink;
    } else {
        switch (archive_entry_filetype(e)) {
        case AE_IFREG: entry.kind = TarKind::File; break;
        case AE_IFDIR: entry.kind = TarKind::Directory; break;
        case AE_IFLNK: entry.kind = TarKind::Symlink; break;
        default: entry.kind = TarKind::Other; break;
        }
    }
    return TarStep::Entry;
}

// The end of the entry is a success with done set. The data pointer refers to libarchive's own
// buffer and holds only until the next read.
bool TarReader::read_block(const void*& data, std::size_t& size, bool& done) {
    la_int64_t offset = 0;
    const int r = archive_read_data_block(a_, &data, &size, &offset);
    if (r == ARCHIVE_EOF) {
        done = true;
        return true;
    }
    if (r < ARCHIVE_WARN) {
        fault_ = archive_fault(a_, "read error");
        return false;
    }
    done = false;
    return true;
}

// The sink never refuses, so false means a read fault; out then still holds the pieces that came
// before it.
bool TarReader::read_content(std::vector<std::uint8_t>& out) {
    out.clear();
    return stream_content([&](const std::uint8_t* p, std::size_t n) {
        out.insert(out.end(), p, p + n);
        return true;
    });
}

}  // namespace velta::transfer
