/*
 * Backs the shared random source with one stateless object, built on first use, that turns a
 * failed fill_random into an exception.
 */
#include "veltatransfer/pqc/random_source.h"

#include <stdexcept>

#include "core/random.h"

namespace velta::transfer {

namespace {
class KernelRandom final : public RandomSource {
public:
    void fill(std::span<std::uint8_t> out) override {
        if (!velta::fill_random(out).ok()) throw std::runtime_error("getrandom");
    }
};
}  // namespace

RandomSource& system_random() {
    static KernelRandom source;
    return source;
}

}  // namespace velta::transfer
