#pragma once
// Fuzz entries of the security code's readers; see mail/mime/fuzz_entries.h.
// Each aborts when a view it hands out leaves its input.

#include <string_view>

namespace velta::mail::fuzz {

void der(std::string_view bytes);            // elements, nested to the depth bound
void x509(std::string_view bytes);           // certificates
void cms(std::string_view bytes);            // ContentInfo, SignedData, EnvelopedData recipients
void pkcs8(std::string_view bytes);          // PrivateKeyInfo (the RSA modulus)
void pkcs12(std::string_view bytes);         // whole files under a fixed password
void pgp_packets(std::string_view bytes);    // the packet walk and the key ids
void pgp_dearmor(std::string_view bytes);
void gpg_status(std::string_view bytes);     // status lines
void gpg_colons(std::string_view bytes);     // --with-colons listings

}  // namespace velta::mail::fuzz
