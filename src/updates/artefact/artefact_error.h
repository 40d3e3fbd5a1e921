#pragma once
// Why an update artefact could not be fetched, rebuilt or trusted; the
// display texts are French, as the page shows them.

#include <cstdint>
#include <string>
#include <utility>
#include <variant>

namespace velta::updates {

struct ArtefactError {
    enum class Kind : std::uint8_t {
        Transport,
        HttpStatus,
        SizeMismatch,
        FingerprintMismatch,
        InvalidSignature,
        PatchUnusable,
        Decompression,
        Cache,
    };
    Kind kind = Kind::Transport;
    std::string detail;          // the wrapped error's text
    std::uint16_t status = 0;    // HttpStatus
    std::uint64_t expected = 0;  // SizeMismatch: the limit or the announced size
    std::uint64_t received = 0;

    static ArtefactError of(Kind k, std::string d) { return {k, std::move(d)}; }
    static ArtefactError http_status(std::uint16_t s) { return {Kind::HttpStatus, {}, s}; }
    static ArtefactError size_mismatch(std::uint64_t expected, std::uint64_t received) {
        return {Kind::SizeMismatch, {}, 0, expected, received};
    }
};

std::string artefact_error_display(const ArtefactError& e);

template <class T>
using ArtefactResult = std::variant<T, ArtefactError>;

template <class T>
const ArtefactError* artefact_failure(const ArtefactResult<T>& r) {
    return std::get_if<ArtefactError>(&r);
}

}  // namespace velta::updates
