/*
 * Collects from the running process what a crash event holds: stack frames, loaded ELF modules,
 * system and runtime versions, a random id and the exception entry. Frames carry absolute
 * addresses, and images carry load addresses, sizes and build ids, so a server can match an
 * address to its module and name it even where no symbol was found here. Details that cannot be
 * found, such as a symbol name or a build id, are left out and raise no error.
 */
#include "diagnostics/crash_event.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <elf.h>
#include <execinfo.h>
#include <gnu/libc-version.h>
#include <link.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>

#include <fmt/format.h>

#include "diagnostics/scrub.h"
#include "core/random.h"

namespace velta::diagnostics {

namespace {

using json::Array;
using json::Object;
using json::Value;

// A deeper stack loses its outermost frames, since backtrace fills the array from the innermost
// one.
constexpr int kMaxFrames = 128;

std::string hex_address(std::uintptr_t a) { return fmt::format("0x{:x}", a); }

std::string demangled(const char* symbol) {
    int status = 0;
    // __cxa_demangle returns a malloc buffer, so its owner must release it with free. On failure
    // the raw symbol is used.
    std::unique_ptr<char, decltype(&std::free)> name(
        abi::__cxa_demangle(symbol, nullptr, nullptr, &status), &std::free);
    return status == 0 && name ? std::string(name.get()) : std::string(symbol);
}

std::string executable_path() {
    std::array<char, 4096> buf{};
    // readlink adds no terminator, so the string is built from the returned length.
    ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size() - 1);
    return n > 0 ? std::string(buf.data(), static_cast<std::size_t>(n)) : std::string();
}

// The GNU build id note of a loaded module, as raw bytes.
std::string build_id(const dl_phdr_info* info) {
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& ph = info->dlpi_phdr[i];
        if (ph.p_type != PT_NOTE) continue;
        auto* p = reinterpret_cast<const unsigned char*>(info->dlpi_addr + ph.p_vaddr);
        const unsigned char* end = p + ph.p_memsz;
        while (p + sizeof(ElfW(Nhdr)) <= end) {
            auto* note = reinterpret_cast<const ElfW(Nhdr)*>(p);
            const unsigned char* name = p + sizeof(ElfW(Nhdr));
            // Name and descriptor are each padded to four bytes: a size of 5 takes (5 + 3) & ~3 =
            // 8. Without the rounding the next header would be read at the wrong place.
            const unsigned char* desc = name + ((note->n_namesz + 3) & ~3u);
            // The size 4 counts the terminating zero of "GNU", so only three characters are
            // compared. Note types have a meaning only together with the owner name, hence both
            // tests.
            if (note->n_type == NT_GNU_BUILD_ID && note->n_namesz == 4 &&
                std::string_view(reinterpret_cast<const char*>(name), 3) == "GNU") {
                return std::string(reinterpret_cast<const char*>(desc), note->n_descsz);
            }
            p = desc + ((note->n_descsz + 3) & ~3u);
        }
    }
    return {};
}

std::string hex(std::string_view bytes) {
    std::string out;
    for (unsigned char c : bytes) out += fmt::format("{:02x}", c);
    return out;
}

// The debug id symbolication servers derive from an ELF build id: its first
// 16 bytes as a GUID whose first three fields are little-endian.
std::string debug_id(std::string id) {
    // A 20-byte id is cut and a shorter one is padded with zeros. Bytes 00 to 0f come out as
    // 03020100-0504-0706-0809-0a0b0c0d0e0f. The parameter is a copy, so code_id keeps the full id.
    id.resize(16, '\0');
    std::swap(id[0], id[3]);
    std::swap(id[1], id[2]);
    std::swap(id[4], id[5]);
    std::swap(id[6], id[7]);
    std::string h = hex(id);
    return fmt::format("{}-{}-{}-{}-{}", h.substr(0, 8), h.substr(8, 4), h.substr(12, 4),
                       h.substr(16, 4), h.substr(20));
}

// Callback of dl_iterate_phdr, with the array from loaded_images in data. It returns 0 on every
// path, because another value would end the walk over the modules.
int add_image(dl_phdr_info* info, std::size_t, void* data) {
    auto& images = *static_cast<Array*>(data);
    // The image spans its lowest to its highest loadable segment: one at 0 with size 0x1000 and
    // one at 0x2000 with size 0x500 give 0 to 0x2500. Without a PT_LOAD segment low stays above
    // high and the module is skipped.
    std::uintptr_t low = UINTPTR_MAX, high = 0;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& ph = info->dlpi_phdr[i];
        if (ph.p_type != PT_LOAD) continue;
        low = std::min<std::uintptr_t>(low, ph.p_vaddr);
        high = std::max<std::uintptr_t>(high, ph.p_vaddr + ph.p_memsz);
    }
    if (low >= high) return 0;
    std::string path = info->dlpi_name && *info->dlpi_name ? info->dlpi_name : "";
    // The walk starts with the main program, whose name is empty, so an unnamed entry is taken for
    // the executable only while the list is empty.
    if (path.empty()) {
        if (!images.empty()) return 0;  // the vDSO and other unnamed objects
        path = executable_path();
    }
    Object image{
        {"type", "elf"},
        {"code_file", path},
        {"image_addr", hex_address(info->dlpi_addr + low)},
        {"image_size", Value(static_cast<std::uint64_t>(high - low))},
    };
    if (std::string id = build_id(info); !id.empty()) {
        image["code_id"] = Value(hex(id));
        image["debug_id"] = Value(debug_id(id));
    }
    images.push_back(Value(std::move(image)));
    return 0;
}

std::string os_release_field(std::string_view key) {
    std::ifstream in("/etc/os-release");
    std::string line;
    while (std::getline(in, line)) {
        // The "=" test keeps a key from matching a longer one that starts with it. The size test
        // must come before the index.
        if (!line.starts_with(key) || line.size() <= key.size() || line[key.size()] != '=') continue;
        std::string v = line.substr(key.size() + 1);
        if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
        return v;
    }
    return {};
}

}  // namespace

Array current_stack_frames(std::size_t skip) {
    std::array<void*, kMaxFrames> addrs{};
    int n = backtrace(addrs.data(), kMaxFrames);
    Array frames;
    // backtrace puts the innermost frame first, so counting down gives the oldest first. With n =
    // 10 and skip = 2 this takes indices 9 to 2; with skip at n or above the result is empty.
    // Index 0 is this function itself.
    for (int i = n - 1; i >= static_cast<int>(skip); --i) {
        auto addr = reinterpret_cast<std::uintptr_t>(addrs[static_cast<std::size_t>(i)]);
        Object frame{{"instruction_addr", hex_address(addr)}};
        Dl_info info{};
        if (dladdr(addrs[static_cast<std::size_t>(i)], &info) != 0) {
            if (info.dli_fname) frame["package"] = Value(std::string(info.dli_fname));
            if (info.dli_fbase) frame["image_addr"] = Value(hex_address(reinterpret_cast<std::uintptr_t>(info.dli_fbase)));
            if (info.dli_sname) frame["function"] = Value(demangled(info.dli_sname));
            if (info.dli_saddr) frame["symbol_addr"] = Value(hex_address(reinterpret_cast<std::uintptr_t>(info.dli_saddr)));
        }
        frames.push_back(Value(std::move(frame)));
    }
    return frames;
}

Array loaded_images() {
    Array images;
    dl_iterate_phdr(&add_image, &images);
    return images;
}

Object runtime_contexts() {
    utsname u{};
    uname(&u);
    Object os{{"type", "os"}, {"kernel_version", std::string(u.release)}};
    std::string name = os_release_field("NAME");
    // When the release file gives no name, the kernel's own system name is used.
    os["name"] = Value(name.empty() ? std::string(u.sysname) : name);
    if (std::string version = os_release_field("VERSION_ID"); !version.empty()) os["version"] = Value(version);
    return Object{
        {"os", Value(std::move(os))},
        {"runtime", Value(Object{{"type", "runtime"}, {"name", "glibc"}, {"version", std::string(gnu_get_libc_version())}})},
        {std::string(kLanguageRuntimeContext),
         Value(Object{{"type", "runtime"}, {"name", "libstdc++"}, {"version", std::to_string(__GLIBCXX__)}})},
    };
}

std::string new_event_id() {
    std::array<std::uint8_t, 16> bytes{};
    if (!fill_random(bytes).ok()) {
        std::random_device rd;  // an id need only tell reports apart
        for (auto& b : bytes) b = static_cast<std::uint8_t>(rd());
    }
    // Sets the version 4 and variant bits of a UUID: 0xAB becomes 0x4B here, and 0xFF in byte 8
    // becomes 0xBF.
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
    return hex(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// The message goes in unchanged; it is cut down to a category only by scrub_event, so the event
// has to pass through that before it is sent.
Value panic_event(std::string_view type, std::string_view message, Array frames) {
    Object exception{
        {"type", std::string(type)},
        {"value", std::string(message)},
        {"mechanism", Value(Object{{"type", "panic"}, {"handled", false}})},
        {"stacktrace", Value(Object{{"frames", Value(std::move(frames))}})},
    };
    return Value(Object{
        {"level", "fatal"},
        {"exception", Value(Object{{"values", Value(Array{Value(std::move(exception))})}})},
    });
}

}  // namespace velta::diagnostics
