/*
 * Builds package bytes in stages that a test can enter separately. Python statements are run by a
 * python3 child process whose standard output is the ZIP, and the packing step takes whatever ZIP
 * it is given, so an odd or broken archive goes through the same signing, encryption and masking
 * as a regular one.
 */
#include "support/legacy_transfer_package.h"

#include <gtest/gtest.h>

#include "support/gpg_homes.h"
#include "support/run_command.h"
#include "veltatransfer/package/checksums.h"
#include "veltatransfer/package/package_open.h"

namespace corvane_test {

std::vector<std::uint8_t> legacy_transfer_zip_of(const std::string& statements) {
    const std::string script =
        "import io, sys, zipfile\n"
        "b = io.BytesIO()\n"
        "z = zipfile.ZipFile(b, 'w', zipfile.ZIP_DEFLATED)\n" +
        statements +
        "\nz.close()\n"
        "sys.stdout.buffer.write(b.getvalue())\n";
    auto r = velta::test::run_command({"python3", "-c", script});
    // A failed script is recorded as a non-fatal test failure, so the caller still gets whatever
    // bytes were written.
    EXPECT_EQ(r.status, 0) << r.err;
    return {r.out.begin(), r.out.end()};
}

std::vector<std::uint8_t> legacy_transfer_zip(const std::string& payload_name, const std::string& payload,
                                              const std::string& sums_json) {
    const std::string manifest = "{\"version\": 1, \"created_at\": \"2023-05-01T08:00:00+00:00\", \"payload\": {\"filename\": \"" +
                                 payload_name + "\", \"is_archive\": false, \"checksums\": " + sums_json + "}}";
    // The texts travel as hex so that no quoting of theirs can break the script.
    const auto hex = [](const std::string& s) {
        static constexpr char kDigits[] = "0123456789abcdef";
        std::string out;
        // High half first: 'z' is 0x7a, so it becomes "7a", two digits for each byte.
        for (unsigned char c : s) out += {kDigits[c >> 4], kDigits[c & 15]};
        return "bytes.fromhex('" + out + "')";
    };
    // The entry name is decoded back to a Python string, while the contents stay bytes and are
    // stored unchanged.
    return legacy_transfer_zip_of("z.writestr('manifest.json', " + hex(manifest) + ")\nz.writestr(" + hex(payload_name) +
                                  ".decode(), " + hex(payload) + ")");
}

std::string legacy_transfer_sums(const std::string& payload) {
    const auto sums = velta::transfer::transfer_file_checksums(std::vector<std::uint8_t>(payload.begin(), payload.end()));
    return "{\"sha512\": \"" + sums.at("sha512") + "\", \"sha256\": \"" + sums.at("sha256") + "\"}";
}

std::vector<std::uint8_t> legacy_transfer_package(const std::vector<std::uint8_t>& zip) {
    auto& h = GpgHomes::get();
    std::vector<std::uint8_t> body = h.gpg_bytes(h.main, "-u " + h.keys.alice + " -r " + h.keys.alice + " --sign --encrypt", zip);
    velta::transfer::legacy_mask(body);
    // These eight bytes are added after masking, so they stay readable in front of the masked
    // body.
    std::vector<std::uint8_t> out = {'V', 'L', 'T', 'R', 1, 0, 0, 0};
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

}  // namespace corvane_test
