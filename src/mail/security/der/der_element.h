#pragma once
// The one ASN.1 reader of the security code: BER-tolerant element reading
// over byte views (indefinite lengths, non-minimal long lengths and
// constructed OCTET STRINGs are accepted). Nothing here copies but
// der_octet_string_bytes.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace velta::mail {

using ByteView = std::span<const std::uint8_t>;

struct DerElement {
    ByteView content;  // for an indefinite length: between the header and the end-of-contents marker
    ByteView raw;      // identifier byte through the last content byte (marker included)
    std::uint8_t tag = 0;
    std::size_t consumed = 0;
};

// Indefinite lengths may nest this deep below the outermost element.
inline constexpr unsigned kDerMaxDepth = 32;

std::optional<DerElement> der_read_element(ByteView bytes, unsigned depth = 0);

enum class DerStep : std::uint8_t { End, Element, Malformed };
struct DerNext {
    DerStep step = DerStep::End;
    DerElement element;
};

// End when the cursor is empty or starts with 00 00; on an element the cursor
// moves past it; malformed leaves the cursor alone.
DerNext der_next(ByteView& cursor);
// The next element only when it carries `tag`; a readable element of another
// tag is still stepped over.
std::optional<DerElement> der_expect(ByteView& cursor, std::uint8_t tag);

enum class DerPresence : std::uint8_t { Absent, Present, Error };
struct DerOptional {
    DerPresence presence = DerPresence::Absent;
    DerElement element;
};
// Looks at the next byte first: absent (cursor untouched) unless it is `tag`.
DerOptional der_optional(ByteView& cursor, std::uint8_t tag);

// True when the run is empty or begins with an end-of-contents marker.
inline bool der_at_end(ByteView run) { return run.empty() || (run.size() >= 2 && run[0] == 0 && run[1] == 0); }

// The bytes of an OCTET STRING, primitive (04) or constructed (24, nested to
// 32 levels); none for anything else.
std::optional<std::vector<std::uint8_t>> der_octet_string_bytes(const DerElement& element, unsigned depth = 0);

}  // namespace velta::mail
