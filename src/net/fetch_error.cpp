/*
 * Turns a fetch error into one line of French, reading only the field that its kind fills: the
 * text, the number or neither.
 */
#include "net/fetch_error.h"

#include <fmt/format.h>

namespace velta::net {

std::string fetch_error_display(const FetchError& e) {
    using K = FetchError::Kind;
    // Without a default case, compilers can warn about a kind that has no text. The return after
    // the switch serves values outside the enum.
    switch (e.kind) {
        case K::InvalidUrl: return fmt::format("URL invalide : {}", e.text);
        case K::SchemeNotAllowed: return fmt::format("schéma non autorisé : {}", e.text);
        case K::PortNotAllowed: return fmt::format("port non autorisé : {}", e.number);
        case K::NonPublicAddress: return fmt::format("adresse non publique refusée : {}", e.text);
        case K::TooManyRedirects: return "trop de redirections";
        case K::HttpStatus: return fmt::format("réponse HTTP {}", e.number);
        case K::BodyTooLarge: return fmt::format("réponse trop volumineuse (> {} octets)", e.number);
        case K::Timeout: return "délai dépassé";
        case K::Network: return fmt::format("erreur réseau : {}", e.text);
    }
    return {};
}

}  // namespace velta::net
