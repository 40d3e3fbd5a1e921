// A keep-nothing SMTP server over implicit TLS on loopback for the
// newsletter benchmark: it accepts any sign-in and every message, counts
// messages and bytes and drops them. One connection at a time, as both
// senders of the benchmark use it.
//
//   corvane_bench_smtp_sink CERT_PEM KEY_PEM COUNTERS_FILE
//
// It prints its port on the first line of its output and serves until it
// is ended (SIGTERM).

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <string_view>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include "sink_counters.h"

namespace {

using velta::bench::SinkCounters;

// The process's peak resident memory as the kernel reports it. stol skips the blanks after the
// label and stops at the unit, so "VmHWM:   5120 kB" gives 5120. Returns 0 when the line can't be
// found.
long sink_peak_kib() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    return 0;
}

// Buffered line reading over one TLS session. `in` holds received bytes and `at` marks the first
// one not yet handed out, so commands sent together wait here for later calls. The session belongs
// to main, which frees it.
struct SinkConnection {
    SSL* ssl;
    std::string in;
    std::size_t at = 0;

    bool send(std::string_view text) {
        return SSL_write(ssl, text.data(), static_cast<int>(text.size())) == static_cast<int>(text.size());
    }
    // One line without its CR LF; false once the peer is gone.
    bool line(std::string& out) {
        for (;;) {
            const auto end = in.find("\r\n", at);
            if (end != std::string::npos) {
                out.assign(in, at, end - at);
                at = end + 2;
                return true;
            }
            // Handed-out bytes are dropped just before a read, not after each line. After "EHLO
            // a\r\nQU", the first call returns "EHLO a" and sets `at` to 8; the next keeps "QU"
            // and reads on. A CR LF split between two reads is still found, as the search restarts
            // at the kept bytes.
            in.erase(0, at);
            at = 0;
            char buf[16384];
            const int n = SSL_read(ssl, buf, sizeof buf);
            if (n <= 0) return false;
            in.append(buf, static_cast<std::size_t>(n));
        }
    }
};

// A prefix test that ignores ASCII case by clearing bit 0x20, so "ehlo" matches "EHLO". What
// follows the word is not looked at.
bool starts_with_word(const std::string& line, std::string_view word) {
    if (line.size() < word.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i)
        if ((line[i] & ~0x20) != (word[i] & ~0x20)) return false;
    return true;
}

// Answers commands in whatever order they come, keeping no session state. Results of the later
// sends are ignored: if the peer is gone, the next line() fails and ends the loop.
void serve_connection(SinkConnection& c, SinkCounters& counters) {
    if (!c.send("220 sink ESMTP\r\n")) return;
    std::string line;
    while (c.line(line)) {
        if (starts_with_word(line, "EHLO")) {
            c.send("250-sink\r\n250-8BITMIME\r\n250-AUTH PLAIN LOGIN\r\n250 SMTPUTF8\r\n");
        } else if (starts_with_word(line, "HELO")) {
            c.send("250 sink\r\n");
        } else if (starts_with_word(line, "AUTH LOGIN")) {
            std::string ignored;
            // "AUTH LOGIN" plus a space is 11 characters, so a longer line already carries the
            // user name and the first prompt must be skipped. Prompting anyway would take the
            // password for the name and wait for a further line.
            if (line.size() <= 11) {
                c.send("334 VXNlcm5hbWU6\r\n");
                if (!c.line(ignored)) return;
            }
            c.send("334 UGFzc3dvcmQ6\r\n");
            if (!c.line(ignored)) return;
            c.send("235 2.7.0 ok\r\n");
        } else if (starts_with_word(line, "AUTH PLAIN")) {
            std::string ignored;
            if (line.size() <= 11) {
                c.send("334 \r\n");
                if (!c.line(ignored)) return;
            }
            c.send("235 2.7.0 ok\r\n");
        } else if (starts_with_word(line, "DATA")) {
            c.send("354 go on\r\n");
            std::uint64_t bytes = 0;
            for (;;) {
                if (!c.line(line)) return;
                if (line == ".") break;
                // The 2 restores the CR LF that line() removed. "Hi" and an empty line count 4 + 2
                // = 6 bytes; the closing "." is not counted, while dots doubled by the sender are.
                bytes += line.size() + 2;
            }
            // Counted before the reply goes out, so a sender that has its 250 can rely on the
            // message being in the counters.
            counters.bytes += bytes;
            ++counters.messages;
            c.send("250 2.0.0 dropped\r\n");
        } else if (starts_with_word(line, "QUIT")) {
            c.send("221 2.0.0 bye\r\n");
            return;
        } else {
            // MAIL, RCPT, RSET, NOOP and the rest.
            c.send("250 2.0.0 ok\r\n");
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s CERT_PEM KEY_PEM COUNTERS_FILE\n", argv[0]);
        return 2;
    }
    // No O_CREAT: the benchmark must have created the file first.
    const int counters_fd = open(argv[3], O_RDWR);
    if (counters_fd < 0 || ftruncate(counters_fd, sizeof(SinkCounters)) != 0) return 1;
    void* mapped = mmap(nullptr, sizeof(SinkCounters), PROT_READ | PROT_WRITE, MAP_SHARED, counters_fd, 0);
    if (mapped == MAP_FAILED) return 1;
    // Just a cast, because the benchmark has already constructed the counters in this shared file.
    // Constructing them again would reset them.
    auto* counters = static_cast<SinkCounters*>(mapped);

    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    if (!ctx || SSL_CTX_use_certificate_chain_file(ctx, argv[1]) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx, argv[2], SSL_FILETYPE_PEM) != 1) {
        ERR_print_errors_fp(stderr);
        return 1;
    }
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    // The port in addr is zero, so the system picks a free one, and getsockname reads it back.
    if (bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(listener, 16) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        return 1;
    std::printf("%u\n", ntohs(addr.sin_port));
    // A piped stdout is buffered, and the benchmark waits for this line. Printing after listen()
    // means it can connect as soon as it knows the port.
    std::fflush(stdout);

    for (;;) {
        const int fd = accept(listener, nullptr, nullptr);
        if (fd < 0) continue;
        // Counts accepted connections, including those whose TLS handshake then fails.
        ++counters->connections;
        SSL* ssl = SSL_new(ctx);
        SSL_set_fd(ssl, fd);
        if (SSL_accept(ssl) == 1) {
            SinkConnection c{ssl, {}};
            serve_connection(c, *counters);
            SSL_shutdown(ssl);
        }
        SSL_free(ssl);
        close(fd);
        // Refreshed when a connection ends, so a reader sees nothing of the one still open.
        counters->peak_kib = static_cast<std::uint64_t>(sink_peak_kib());
    }
}
