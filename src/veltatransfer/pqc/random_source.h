#pragma once
// Where the transfer core draws its randomness: the kernel's generator in
// the program, fixed bytes in vector tests. A failing generator is a fault,
// never an error text: the operation stops by throwing.

#include <cstdint>
#include <span>

namespace velta::transfer {

class RandomSource {
public:
    virtual ~RandomSource() = default;
    // Fills `out` completely or throws.
    virtual void fill(std::span<std::uint8_t> out) = 0;
};

// getrandom(2); throws std::runtime_error("getrandom") when it fails.
RandomSource& system_random();

}  // namespace velta::transfer
