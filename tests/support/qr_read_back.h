#pragma once
// A QR image as the front end shows it ("data:image/png;base64," and the
// PNG), decoded by an independent reader (zbarimg).

#include <string>
#include <utility>

namespace velta::test {

// The text the symbol holds and the image's side in pixels; a failed
// decoding fails the calling test and gives what could be read.
std::pair<std::string, int> read_back_qr(const std::string& data_uri);

}  // namespace velta::test
