/*
 * Takes a received package from its version number to a summary, a preview or files on disk. The
 * version read by `transfer_check_magic` picks the opener; preview and extraction then bring the
 * payload to one form, a byte string that is a single file or, when `is_archive` is set, a tar.
 * Version 3 yields those bytes directly, while versions 2 and 1 keep them inside a zip. Extraction
 * leaves the version 3 digest comparison until the payload is open and runs it beside the writing.
 */
#include "veltatransfer/package/package_bodies.h"

#include <unistd.h>

#include <future>

#include "core/base64.h"
#include "message/svg_raster.h"
#include "text/utf8_lossy.h"
#include "veltatransfer/package/archive_read.h"
#include "veltatransfer/package/checksums.h"
#include "veltatransfer/package/package_open.h"
#include "veltatransfer/package/package_texts.h"
#include "veltatransfer/package/payload_extract.h"

namespace velta::transfer {

namespace {

struct ExtensionMime {
    std::string_view extension;
    std::string_view mime;
};

// Extensions must be lower case here, because the lookup lowers the name's extension and compares
// exactly. A row does more than name a type: being listed is what makes a file previewable.
constexpr ExtensionMime kMimeTable[] = {
    {"c", "text/plain"},        {"h", "text/plain"},         {"rs", "text/plain"},       {"js", "text/plain"},
    {"ts", "text/plain"},       {"py", "text/plain"},        {"go", "text/plain"},       {"sh", "text/plain"},
    {"txt", "text/plain"},      {"log", "text/plain"},       {"cpp", "text/plain"},      {"yml", "text/plain"},
    {"ini", "text/plain"},      {"text", "text/plain"},      {"java", "text/plain"},     {"toml", "text/plain"},
    {"yaml", "text/plain"},     {"md", "text/markdown"},     {"markdown", "text/markdown"},
    {"htm", "text/html"},       {"html", "text/html"},       {"xml", "text/xml"},        {"csv", "text/csv"},
    {"json", "application/json"}, {"pdf", "application/pdf"}, {"png", "image/png"},     {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},     {"gif", "image/gif"},        {"bmp", "image/bmp"},       {"webp", "image/webp"},
    {"svg", "image/svg+xml"},
};

// The last path component (invalid UTF-8 replaced), or the whole path when it has none.
std::string entry_display_name(const std::string& path) {
    // Trailing slashes go first, so "a/b/" is shown as "b". A path made only of slashes leaves
    // nothing and falls back to the whole path.
    std::string_view p = path;
    while (!p.empty() && p.back() == '/') p.remove_suffix(1);
    const auto slash = p.rfind('/');
    std::string_view last = slash == std::string_view::npos ? p : p.substr(slash + 1);
    if (last.empty() || last == "..") return mail::utf8_lossy(path);
    // "a/." names its folder, as a path's last component does.
    if (last == ".") {
        std::string_view rest = p.substr(0, slash == std::string_view::npos ? 0 : slash);
        if (rest.empty()) return mail::utf8_lossy(path);
        // Each call works on a shorter path, so the recursion ends: "a/b/." becomes "a/b", which
        // gives "b".
        return entry_display_name(std::string(rest));
    }
    return mail::utf8_lossy(last);
}

// Collects the entries in archive order. One bad entry fails the whole call, and the files
// gathered before it are dropped. Content is read before the next step because it belongs to the
// entry just returned.
Result<std::vector<PayloadFile>> tar_payload_files(std::span<const std::uint8_t> tar) {
    TarReader reader;
    if (!reader.open(tar)) return err_unreadable_tar(reader.fault());
    std::vector<PayloadFile> files;
    TarEntry entry;
    for (;;) {
        const TarStep step = reader.next(entry);
        if (step == TarStep::End) return files;
        if (step == TarStep::Failed) return err_tar_entry(reader.fault());
        PayloadFile f;
        f.name = entry_display_name(entry.path);
        if (!reader.read_content(f.bytes)) return err_tar_read(reader.fault());
        files.push_back(std::move(f));
    }
}

// The stage at which the lookup stopped picks the error: the zip could not be opened, it has no
// entry of that name, or the entry could not be read.
Result<std::vector<std::uint8_t>> zip_payload_bytes(std::span<const std::uint8_t> zip, const std::string& filename) {
    ZipLookup entry = zip_entry(zip, filename);
    if (entry.found) return std::move(entry.bytes);
    if (entry.failed_at == ZipStage::Open) return err_unreadable_zip(entry.fault);
    if (entry.failed_at == ZipStage::Find) return err_payload_missing(entry.fault);
    return err_reading_payload(entry.fault);
}

// Takes the bytes by value so that a single file is moved into the result, not copied. Only a tar
// is parsed; its entries bring their own names, while a single file takes the one in `info`.
Result<std::vector<PayloadFile>> payload_files(std::vector<std::uint8_t> bytes, const TransferPackageInfo& info) {
    if (!info.is_archive) {
        std::vector<PayloadFile> one;
        one.push_back({info.filename, std::move(bytes)});
        return one;
    }
    return tar_payload_files(bytes);
}

Result<std::vector<PayloadFile>> zip_payload_entries(std::span<const std::uint8_t> zip, const TransferPackageInfo& info) {
    VELTA_ASSIGN_OR_RETURN(auto bytes, zip_payload_bytes(zip, info.filename));
    return payload_files(std::move(bytes), info);
}

// The opened package's summary and payload bytes, any version.
struct OpenedPayload {
    TransferPackageInfo info;
    std::vector<std::uint8_t> bytes;
    bool checked = true;  // false: `verified` still to be computed over `bytes`
};

Result<OpenedPayload> open_payload(std::span<const std::uint8_t> package, const std::vector<VltrIdentity>& identities,
                                   const PackageLimits& limits) {
    VELTA_ASSIGN_OR_RETURN(std::uint32_t version, transfer_check_magic(package));
    if (version == 3) {
        // The comparison is left out here and the result marked unchecked, so whoever takes an
        // `OpenedPayload` must look at `checked` before relying on `info.verified`.
        VELTA_ASSIGN_OR_RETURN(OpenedV3 opened, transfer_open_v3(package, identities, limits, false));
        OpenedPayload out{std::move(opened.info), std::move(opened.payload.data), false};
        return out;
    }
    if (version == 2) {
        VELTA_ASSIGN_OR_RETURN(OpenedV2 opened, transfer_open_v2(package, identities));
        // Looked up while `opened.info` still holds the file name; the return below moves it away.
        VELTA_ASSIGN_OR_RETURN(auto bytes, zip_payload_bytes(opened.zip, opened.info.filename));
        return OpenedPayload{std::move(opened.info), std::move(bytes)};
    }
    if (version == 1) {
        VELTA_ASSIGN_OR_RETURN(OpenedLegacy opened, transfer_open_legacy_gpg(package));
        VELTA_ASSIGN_OR_RETURN(LegacyContent content, read_legacy_zip(opened.zip));
        // The summary is built from the payload, so this must come before the payload is moved
        // out.
        TransferPackageInfo info = legacy_package_info(content.manifest, content.payload, std::move(opened.signer));
        return OpenedPayload{std::move(info), std::move(content.payload)};
    }
    return err_unsupported_version(version);
}

}  // namespace

std::pair<std::string, bool> transfer_mime_for_name(std::string_view name) {
    // Only the part after the last dot counts: "a.tar.gz" is looked up as "gz" and is not
    // previewable. A name without a dot is looked up whole, so a file called "json" gets the JSON
    // type.
    const auto dot = name.rfind('.');
    std::string ext(dot == std::string_view::npos ? name : name.substr(dot + 1));
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    for (const auto& row : kMimeTable)
        if (row.extension == ext) return {std::string(row.mime), true};
    return {"application/octet-stream", false};
}

TransferPreviewFile preview_entry_from_file(std::string name, std::vector<std::uint8_t> bytes,
                                            const PackageLimits& limits, bool with_content) {
    TransferPreviewFile f;
    // The type is taken from the name before the name is moved into the entry.
    auto [mime, previewable] = transfer_mime_for_name(name);
    f.name = std::move(name);
    // Set before the early return, so an entry without content still shows its size. For a drawing
    // it stays the size of the source, not of the rendering.
    f.size = bytes.size();
    f.previewable = previewable;
    f.mime = std::move(mime);
    if (!previewable || !with_content || bytes.size() > limits.max_preview_file) return f;
    if (mail::sniff_svg(f.mime, bytes)) {
        // Never the drawing itself: a rendering, or nothing.
        auto rendered = mail::rasterize_svg_image(f.mime, std::move(bytes));
        // The type changes only together with the content. If the rendering fails, the entry keeps
        // its first type, carries no content and is still marked previewable.
        if (rendered && rendered->first == "image/png") {
            f.mime = rendered->first;
            f.content_base64 = base64_encode(rendered->second);
        }
        return f;
    }
    f.content_base64 = base64_encode(bytes);
    return f;
}

Result<TransferPackageInfo> transfer_package_inspect(std::span<const std::uint8_t> package,
                                                     const std::vector<VltrIdentity>& identities,
                                                     const PackageLimits& limits) {
    VELTA_ASSIGN_OR_RETURN(std::uint32_t version, transfer_check_magic(package));
    if (version == 3) {
        VELTA_ASSIGN_OR_RETURN(OpenedV3 opened, transfer_open_v3(package, identities, limits));
        return std::move(opened.info);
    }
    if (version == 2) {
        VELTA_ASSIGN_OR_RETURN(OpenedV2 opened, transfer_open_v2(package, identities));
        return std::move(opened.info);
    }
    if (version == 1) {
        VELTA_ASSIGN_OR_RETURN(OpenedLegacy opened, transfer_open_legacy_gpg(package));
        // The payload is read although no content is returned, because the legacy summary is made
        // from the manifest and the payload together.
        VELTA_ASSIGN_OR_RETURN(LegacyContent content, read_legacy_zip(opened.zip));
        return legacy_package_info(content.manifest, content.payload, std::move(opened.signer));
    }
    return err_unsupported_version(version);
}

Result<TransferPackageInfo> transfer_preview_legacy(std::span<const std::uint8_t> package,
                                                    const std::vector<VltrIdentity>& identities,
                                                    const PackageLimits& limits) {
    VELTA_ASSIGN_OR_RETURN(std::uint32_t version, transfer_check_magic(package));
    // Must come before the call below, whose version 1 branch opens the package through
    // `transfer_open_legacy_gpg`.
    if (version == 1) return err_needs_gnupg();
    return transfer_package_inspect(package, identities, limits);
}

Result<TransferPreview> transfer_package_preview(std::span<const std::uint8_t> package,
                                                 const std::vector<VltrIdentity>& identities,
                                                 const PackageLimits& limits) {
    VELTA_ASSIGN_OR_RETURN(std::uint32_t version, transfer_check_magic(package));
    TransferPreview preview;
    std::vector<PayloadFile> files;
    if (version == 3) {
        VELTA_ASSIGN_OR_RETURN(OpenedV3 opened, transfer_open_v3(package, identities, limits));
        preview.info = std::move(opened.info);
        VELTA_ASSIGN_OR_RETURN(files, payload_files(std::move(opened.payload.data), preview.info));
    } else if (version == 2) {
        VELTA_ASSIGN_OR_RETURN(OpenedV2 opened, transfer_open_v2(package, identities));
        preview.info = std::move(opened.info);
        VELTA_ASSIGN_OR_RETURN(files, zip_payload_entries(opened.zip, preview.info));
    } else if (version == 1) {
        VELTA_ASSIGN_OR_RETURN(OpenedLegacy opened, transfer_open_legacy_gpg(package));
        VELTA_ASSIGN_OR_RETURN(LegacyContent content, read_legacy_zip(opened.zip));
        preview.info = legacy_package_info(content.manifest, content.payload, std::move(opened.signer));
        // The bytes are fetched from the zip again under the summary's file name, by the same
        // route as version 2; `content.payload` served only the summary.
        VELTA_ASSIGN_OR_RETURN(files, zip_payload_entries(opened.zip, preview.info));
    } else {
        return err_unsupported_version(version);
    }
    // The total counts source bytes, not their base64 length. With 10 left and files of 6, 5 and 4
    // bytes, the first leaves 4, the second does not fit, and the third still does.
    std::uint64_t content_left = limits.max_preview_total;
    for (auto& f : files) {
        // Taken before the bytes are moved into the entry, since the charge below needs it.
        const std::uint64_t size = f.bytes.size();
        const bool fits = size <= content_left;
        TransferPreviewFile entry = preview_entry_from_file(std::move(f.name), std::move(f.bytes), limits, fits);
        // An entry that ended up without content costs nothing, whether it was too large, of an
        // unlisted type or not rendered.
        if (entry.content_base64) content_left -= size;
        preview.files.push_back(std::move(entry));
    }
    return preview;
}

Result<TransferPackageInfo> transfer_package_extract(std::span<const std::uint8_t> package,
                                                     const std::string& destination,
                                                     const std::vector<VltrIdentity>& identities,
                                                     const PackageLimits& limits) {
    VELTA_ASSIGN_OR_RETURN(OpenedPayload opened, open_payload(package, identities, limits));
    // Reached only once the package has opened, so one that cannot be opened leaves the
    // destination untouched.
    auto folder = open_destination(destination);
    if (!folder.ok()) return err_creating_folder(folder.error().inner());
    const int dir_fd = *folder;
    // The payload's digests are computed while its files are written: both only read it.
    std::future<bool> verified;
    // The task holds a reference to `opened`, which must therefore neither move nor change its
    // bytes until the result has been collected.
    if (!opened.checked)
        verified = std::async(std::launch::async, [&opened] {
            return checksums_match(opened.info.checksums, transfer_file_checksums(opened.bytes));
        });
    // The outcome is kept, not returned at once, so that the folder's descriptor is closed and the
    // digest task collected on failure too.
    Result<> written = opened.info.is_archive ? unpack_tar_into(dir_fd, opened.bytes)
                                              : write_single_file(dir_fd, opened.info.filename, opened.bytes);
    ::close(dir_fd);
    // Waits for the task before `opened.info` is moved out below. A mismatch is reported through
    // `verified` and is not an error of the extraction.
    if (verified.valid()) opened.info.verified = verified.get();
    if (!written.ok())
        return opened.info.is_archive ? err_tar_extraction(written.error().inner())
                                      : err_writing_file(written.error().inner());
    return std::move(opened.info);
}

}  // namespace velta::transfer
