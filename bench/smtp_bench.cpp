// Building and serialising outgoing messages with our MIME writer, side by
// side with GMime's writer building the same messages: about 20 KB of text
// and HTML, and the same with a 1 MB attachment read from disk each time.
// Our writer's peak heap use per message is counted through operator new.
//
// Then 1,000 such messages through one pooled transport to a private Postfix
// (STARTTLS and AUTH, tools/postfix-peer.sh in front of tools/dovecot-peer.sh),
// side by side with msmtp sending the same messages to the same port, one
// process and one connection each. Skipped when Postfix or msmtp is missing.

#include <benchmark/benchmark.h>
#include <gmime/gmime.h>
#include <malloc.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "bench_support.h"
#include "mail/outgoing/outgoing_message.h"
#include "mail/smtp/tls_wire.h"
#include "mail/smtp/transport.h"
#include "mail/tls/trust_anchors.h"
#include "net/name_lookup.h"

namespace {

// Heap accounting for the thread that asks for it; others pay one load.
thread_local bool t_counting = false;
// Bytes allocated and not yet freed on this thread since the last reset, counted only while
// `t_counting` is set. `t_peak` is the highest value this has reached.
thread_local std::size_t t_live = 0;
thread_local std::size_t t_peak = 0;

// A request for zero bytes becomes one byte, because operator new must return a non-null pointer.
// The usable size is counted instead of `n`, since counted_free knows only the pointer and has to
// subtract the same figure: a 20-byte request may count as 24 both times.
void* counted_alloc(std::size_t n) {
    void* p = std::malloc(n ? n : 1);
    if (!p) throw std::bad_alloc();
    if (t_counting) {
        t_live += malloc_usable_size(p);
        if (t_live > t_peak) t_peak = t_live;
    }
    return p;
}

// A block allocated before counting began may be freed while it is on. Clamping at zero keeps the
// unsigned counter from wrapping: with 100 bytes live, freeing such a block of 300 leaves 0. The
// size has to be read before std::free, as the pointer is invalid afterwards.
void counted_free(void* p) noexcept {
    if (!p) return;
    if (t_counting) {
        std::size_t n = malloc_usable_size(p);
        t_live = n > t_live ? 0 : t_live - n;
    }
    std::free(p);
}

}  // namespace

// Replacing these operators affects the whole program, so every form has to pair malloc with free
// through the two helpers. Memory that C libraries such as GMime take from malloc directly never
// passes here, which is why only our writer reports a heap figure.
void* operator new(std::size_t n) { return counted_alloc(n); }
void* operator new[](std::size_t n) { return counted_alloc(n); }
void operator delete(void* p) noexcept { counted_free(p); }
void operator delete[](void* p) noexcept { counted_free(p); }
// The size passed in is ignored, because accounting relies on the allocator's usable size, which
// can be larger.
void operator delete(void* p, std::size_t) noexcept { counted_free(p); }
void operator delete[](void* p, std::size_t) noexcept { counted_free(p); }
// The no-throw forms too, or their blocks would be freed by our delete after
// the runtime's own new (std::stable_sort's buffer takes them).
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    // The function is noexcept, so a bad_alloc that escaped would end the program; callers of this
    // form expect null instead.
    try {
        return counted_alloc(n);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t n, const std::nothrow_t& t) noexcept { return operator new(n, t); }
void operator delete(void* p, const std::nothrow_t&) noexcept { counted_free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { counted_free(p); }

namespace velta::bench {
namespace {

constexpr std::size_t kAttachmentBytes = 1 << 20;

// Repeats a 173-byte pair of sentences until `bytes` is reached, so the result overshoots by less
// than one repetition. The length before each append picks the line ending: at 0 and 175 a blank
// line follows, at 350, 524 and 698 a single newline, and at 872 (172 modulo 700) a blank line
// again.
std::string paragraph_text(std::size_t bytes) {
    // The accented letters are UTF-8 bytes, so a writer has to encode the body and cannot pass it
    // through as ASCII. A hex escape takes in every hex digit after it, so text starting with a to
    // f right after one needs a split literal.
    const std::string words =
        "Les chiffres du trimestre sont l\xc3\xa0, avec une hausse des ventes et un recul des co\xc3\xbbts. "
        "The figures for the quarter are in, with sales up and costs down across every region. ";
    std::string out;
    while (out.size() < bytes) out += words + (out.size() % 700 < 200 ? "\n\n" : "\n");
    return out;
}

// The size check covers the opening tags and paragraphs only; the closing tags come on top.
std::string paragraph_html(std::size_t bytes) {
    std::string out = "<html><body>";
    const std::string p =
        "<p>The figures for the <b>quarter</b> are in, with sales up and costs down \xe2\x80\x94 "
        "les chiffres sont l\xc3\xa0.</p>\n";
    while (out.size() < bytes) out += p;
    return out + "</body></html>";
}

// The text, HTML and subject are made before the constructor body writes the attachment. Both
// writers take their content from this one object, so they build from identical input.
struct Corpus {
    std::string text = paragraph_text(10 * 1024);
    std::string html = paragraph_html(10 * 1024);
    std::string subject = "R\xc3\xa9sultats du trimestre \xe2\x80\x94 quarterly results and outlook";
    std::filesystem::path attachment;

    Corpus() {
        // The process id in the name keeps two runs at the same time from overwriting or deleting
        // each other's file.
        attachment = std::filesystem::temp_directory_path() / ("corvane-bench-" + std::to_string(::getpid()) + ".bin");
        std::string bytes(kAttachmentBytes, '\0');
        // Fills the file with varied bytes that are the same in every run: index 0 gives 0, and
        // index 1 gives 324,027 after the shift, whose low byte is 187.
        for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
        std::ofstream(attachment, std::ios::binary) << bytes;
    }
    ~Corpus() {
        // The error_code overload does not throw on a filesystem error, which matters in a
        // destructor: a file that is already gone is simply ignored.
        std::error_code ec;
        std::filesystem::remove(attachment, ec);
    }
};

// The static lives until the program exits, so the attachment stays on disk for every benchmark
// that reads it.
const Corpus& corpus() {
    static const Corpus c;
    return c;
}

Account bench_account() {
    Account a;
    a.id = "bench";
    a.email = "jane@example.test";
    a.display_name = "Jane Doe";
    return a;
}

// The addresses cover three cases: a display name whose comma needs quotes so that it does not
// split the address, a bare address, and a non-ASCII name that has to be encoded in the header.
// BM_BuildMessage_GMime adds the same people by hand, so a change here has to be made there too.
NewEmail bench_email(bool with_attachment) {
    const auto& c = corpus();
    NewEmail e;
    e.to = {"\"Doe, Bob\" <bob@example.test>", "carol@example.test"};
    e.cc = {"Ren\xc3\xa9 Dupont <rene@example.test>"};
    e.subject = c.subject;
    e.body_text = c.text;
    e.body_html = c.html;
    // Only the path is stored, so the file is read while the message is built, inside the timed
    // loop.
    if (with_attachment) e.attachments = {{"r\xc3\xa9sultats.bin", "application/octet-stream", c.attachment.string()}};
    return e;
}

void BM_BuildMessage_Ours(benchmark::State& state) {
    const bool attach = state.range(0) != 0;
    const Account account = bench_account();
    const NewEmail email = bench_email(attach);
    std::size_t bytes = 0;
    std::size_t peak = 0;
    for (auto _ : state) {
        // Both counters restart for every message. `built` and `raw` are destroyed after counting
        // is switched off, so their bytes are still in `t_live` from the previous iteration.
        t_live = 0;
        t_peak = 0;
        t_counting = true;
        auto built = mail::build_outgoing_message(account, email, std::nullopt, {}, "<bench@example.test>");
        std::string raw = built->serialize();
        // Counting stops before the results are examined, so the peak covers building and
        // serialising only.
        t_counting = false;
        bytes = raw.size();
        peak = std::max(peak, t_peak);
        benchmark::DoNotOptimize(raw.data());
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
    state.counters["msg_bytes"] = static_cast<double>(bytes);
    // This is a ratio, not a byte count: a 3 MB peak for a 1.5 MB message is reported as 2.
    state.counters["peak_heap_per_msg"] = static_cast<double>(peak) / static_cast<double>(bytes);
}

// The caller receives the only reference to the part and has to drop it after adding the part to a
// multipart.
GMimePart* gmime_text_part(const char* subtype, const std::string& text) {
    GMimeTextPart* part = g_mime_text_part_new_with_subtype(subtype);
    g_mime_text_part_set_text(part, text.c_str());
    g_mime_part_set_content_encoding(GMIME_PART(part), GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE);
    return GMIME_PART(part);
}

void BM_BuildMessage_GMime(benchmark::State& state) {
    // The comma expression runs g_mime_init and yields true. As the initialiser of a static it
    // runs once, although the function is entered again for each argument and each trial of the
    // iteration count.
    static bool inited = (g_mime_init(), true);
    (void)inited;
    const bool attach = state.range(0) != 0;
    const auto& c = corpus();
    std::size_t bytes = 0;
    for (auto _ : state) {
        GMimeMessage* msg = g_mime_message_new(TRUE);
        g_mime_message_add_mailbox(msg, GMIME_ADDRESS_TYPE_FROM, "Jane Doe", "jane@example.test");
        // Name and address are separate arguments here, so the comma needs no quotes from the
        // caller.
        g_mime_message_add_mailbox(msg, GMIME_ADDRESS_TYPE_TO, "Doe, Bob", "bob@example.test");
        g_mime_message_add_mailbox(msg, GMIME_ADDRESS_TYPE_TO, nullptr, "carol@example.test");
        g_mime_message_add_mailbox(msg, GMIME_ADDRESS_TYPE_CC, "Ren\xc3\xa9 Dupont", "rene@example.test");
        g_mime_message_set_subject(msg, c.subject.c_str(), "utf-8");
        g_mime_message_set_message_id(msg, "bench@example.test");
        GDateTime* now = g_date_time_new_now_utc();
        g_mime_message_set_date(msg, now);
        g_date_time_unref(now);

        // The plain part is added before the HTML one because the parts of multipart/alternative
        // go from the simplest to the preferred.
        GMimeMultipart* alt = g_mime_multipart_new_with_subtype("alternative");
        GMimePart* text = gmime_text_part("plain", c.text);
        GMimePart* html = gmime_text_part("html", c.html);
        g_mime_multipart_add(alt, GMIME_OBJECT(text));
        g_mime_multipart_add(alt, GMIME_OBJECT(html));
        // Adding a part takes a reference of its own, so ours is dropped at once. The same holds
        // for every object handed over below, and the final unref of the message then frees the
        // whole tree.
        g_object_unref(text);
        g_object_unref(html);
        GMimeMultipart* mixed = g_mime_multipart_new_with_subtype("mixed");
        g_mime_multipart_add(mixed, GMIME_OBJECT(alt));
        g_object_unref(alt);
        if (attach) {
            // Read from disk each time, as our builder does.
            GError* err = nullptr;
            gchar* data = nullptr;
            gsize len = 0;
            g_file_get_contents(c.attachment.c_str(), &data, &len, &err);
            // The stream copies the buffer, so `data` can be freed straight away.
            GMimeStream* mem = g_mime_stream_mem_new_with_buffer(data, len);
            g_free(data);
            // The wrapper's encoding describes the bytes as stored, which are raw. Base64 is set
            // on the part below and applies when the message is written.
            GMimeDataWrapper* wrapper = g_mime_data_wrapper_new_with_stream(mem, GMIME_CONTENT_ENCODING_DEFAULT);
            g_object_unref(mem);
            GMimePart* part = g_mime_part_new_with_type("application", "octet-stream");
            g_mime_part_set_content(part, wrapper);
            g_object_unref(wrapper);
            g_mime_part_set_filename(part, "r\xc3\xa9sultats.bin");
            g_mime_part_set_content_encoding(part, GMIME_CONTENT_ENCODING_BASE64);
            g_mime_multipart_add(mixed, GMIME_OBJECT(part));
            g_object_unref(part);
        }
        g_mime_message_set_mime_part(msg, GMIME_OBJECT(mixed));
        g_object_unref(mixed);

        GMimeFormatOptions* opts = g_mime_format_options_new();
        // Writes CRLF line ends, the form mail takes on the wire.
        g_mime_format_options_set_newline_format(opts, GMIME_NEWLINE_FORMAT_DOS);
        GMimeStream* out = g_mime_stream_mem_new();
        g_mime_object_write_to_stream(GMIME_OBJECT(msg), opts, out);
        // The array belongs to the stream, so its length and data have to be used before `out` is
        // released.
        GByteArray* arr = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(out));
        bytes = arr->len;
        benchmark::DoNotOptimize(arr->data);
        g_object_unref(out);
        g_mime_format_options_free(opts);
        g_object_unref(msg);
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
    state.counters["msg_bytes"] = static_cast<double>(bytes);
}

// The private peers, started once for the binary's sending benchmarks.
struct MailPeers {
    std::string dir;
    std::string ca_file;
    std::uint16_t port = 0;
    std::string user = "bench1-1@test.local";
    std::string password = "bench-pw";
    std::string error;

    static std::string script(const char* name) { return tools_script(name); }
    static bool run(const std::string& cmd) { return run_quiet(cmd); }

    MailPeers() {
        // Checked before anything is created, so a machine without these tools skips the
        // benchmarks and leaves nothing behind.
        if (!run("command -v postfix") || !run("command -v msmtp")) {
            error = "postfix or msmtp is not installed";
            return;
        }
        char tmpl[] = "/tmp/corvane-smtp-bench-XXXXXX";
        if (!mkdtemp(tmpl)) {
            error = "mkdtemp failed";
            return;
        }
        dir = tmpl;
        // mkdtemp makes the directory accessible to its owner alone. Postfix runs some of its
        // processes under other accounts, and they have to pass through it to reach the sockets
        // below.
        std::filesystem::permissions(dir, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                              std::filesystem::perms::group_exec |
                                              std::filesystem::perms::others_read |
                                              std::filesystem::perms::others_exec);
        const std::string dv = dir + "/dovecot", pf = dir + "/postfix", ssl = dv + "/ssl";
        // Spreads concurrent runs over ports 30000 to 32994 in steps of six: process id 1234 gives
        // 234 * 6 = 1404, so port 31404.
        port = static_cast<std::uint16_t>(30000 + (::getpid() % 500) * 6);
        // Dovecot has to start first, because Postfix is given its authentication and delivery
        // sockets as well as the certificates under its directory. The address pattern must go on
        // matching `user`, or the benchmark's own account would fall outside it.
        if (!run("bash " + script("dovecot-peer.sh") + " start " + dv) ||
            !run("bash " + script("dovecot-peer.sh") + " add-user " + dv + " " + user + " " + password) ||
            !run("bash " + script("postfix-peer.sh") + " start " + pf + " " + std::to_string(port) +
                 " test.local 'bench[0-9]+-[0-9]+@test\\.local' " + dv + "/run/auth-postfix " + dv +
                 "/run/lmtp-socket " + ssl + "/localhost.crt " + ssl + "/localhost.key " + ssl + "/self-signed.crt " +
                 ssl + "/self-signed.key " + ssl + "/other-name.crt " + ssl + "/other-name.key")) {
            error = "the private Postfix or Dovecot did not start";
            return;
        }
        // The transport benchmark loads its trust anchors from this file and msmtp gets it as its
        // trust file, so both sides check the server against the same authority.
        ca_file = ssl + "/ca.crt";
        std::ofstream rc(dir + "/msmtprc");
        rc << "account bench\nhost 127.0.0.1\nport " << port << "\ntls on\ntls_starttls on\ntls_trust_file "
           << ca_file << "\ntls_host_override localhost\nauth plain\nuser " << user << "\npassword " << password
           << "\nfrom " << user << "\naccount default : bench\n";
        // Closing flushes the configuration to disk; the stream would otherwise stay open until
        // the constructor ends.
        rc.close();
        // msmtp refuses a configuration file that holds a password and can be read by other users.
        std::filesystem::permissions(dir + "/msmtprc", std::filesystem::perms::owner_read |
                                                           std::filesystem::perms::owner_write);
    }
    // Also runs the stop scripts when a start failed halfway, since `dir` is already set by then.
    // Postfix is stopped before Dovecot because it depends on Dovecot's sockets, and the directory
    // is deleted last because both keep their files there.
    ~MailPeers() {
        if (dir.empty()) return;
        run("bash " + script("postfix-peer.sh") + " stop " + dir + "/postfix");
        run("bash " + script("dovecot-peer.sh") + " stop " + dir + "/dovecot");
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

// The servers start on the first call, outside any timed loop, and are shared by both sending
// benchmarks until the program exits.
MailPeers& peers() {
    static MailPeers p;
    return p;
}

constexpr int kSendCount = 1000;

// The one account the peers know is both sender and recipient, and the Cc list is cleared, so no
// mail is addressed outside the private server. Both benchmarks send a message built by this
// function.
std::string send_corpus_message(const MailPeers& p) {
    NewEmail e = bench_email(false);
    e.to = {p.user};
    e.cc.clear();
    Account a = bench_account();
    a.email = p.user;
    return mail::build_outgoing_message(a, e, std::nullopt, {}, "<bench-send@test.local>")->serialize();
}

// `user` and `raw` are taken by value so that they live in the coroutine's frame across each wait.
// The three pointers are not protected that way: what they point to has to outlive the coroutine,
// which the caller ensures by running the io_context until it finishes.
Task<void> send_many(mail::OutgoingTransport* transport, std::string user, std::string raw, int* failures,
                     std::size_t* opened) {
    mail::SmtpEnvelope envelope;
    envelope.sender = user;
    envelope.recipients.push_back(user);
    for (int i = 0; i < kSendCount; ++i) {
        // Each message is awaited before the next is sent, so there is never more than one
        // submission under way. A failed one is counted and the loop goes on.
        auto sent = co_await transport->send_raw(envelope, raw);
        if (!sent.ok()) ++*failures;
    }
    *opened = transport->opened_count();
    transport->shutdown();
}

// The io_context, trust anchors and transport are made inside the loop, so the time includes
// setting up the connection as well as the 1,000 messages.
void BM_Send1000_PooledTransport(benchmark::State& state) {
    auto& p = peers();
    if (!p.error.empty()) {
        state.SkipWithError(p.error.c_str());
        return;
    }
    const std::string raw = send_corpus_message(p);
    std::size_t opened = 0;
    for (auto _ : state) {
        boost::asio::io_context io;
        tls::ConnectionContext ctx;
        std::ifstream ca(p.ca_file);
        std::string pem((std::istreambuf_iterator<char>(ca)), std::istreambuf_iterator<char>());
        ctx.anchors = *tls::TrustAnchors::from_pem(pem);
        // "localhost" is the loopback address, whatever the machine's resolver says.
        ctx.lookup.resolver = [](const std::string&) -> net::HostAnswer {
            return std::vector{asio::ip::make_address("127.0.0.1")};
        };
        mail::SmtpEnvironment env{io.get_executor(), &system_clock(), std::make_shared<mail::TlsSmtpConnector>(ctx)};
        auto transport = mail::smtp_transport("localhost", p.port, Security::Starttls, p.user,
                                              LoginSecret::password(p.password), false, env);
        int failures = 0;
        // Set by the completion handler when send_many ends, whether normally or by an exception.
        // The loop below steps the context until then instead of calling `run()`, which would also
        // wait for the reaper.
        bool done = false;
        asio::co_spawn(io, send_many(&*transport, p.user, raw, &failures, &opened),
                       [&done](std::exception_ptr) { done = true; });
        // The pool's reaper runs as long as the handle lives.
        while (!done && io.run_one() > 0) {
        }
        // Assigning an error to the Result destroys the transport it held. The poll then runs
        // handlers that are already due, without blocking, while the context still exists.
        transport = Result<mail::OutgoingTransport>(AppError::smtp("done"));
        io.poll();
        if (failures) state.SkipWithError("some submissions failed");
    }
    // One iteration sends the whole batch, so it is multiplied out to give messages per second.
    state.SetItemsProcessed(state.iterations() * kSendCount);
    state.counters["connections_opened"] = static_cast<double>(opened);
}

void BM_Send1000_Msmtp(benchmark::State& state) {
    auto& p = peers();
    if (!p.error.empty()) {
        state.SkipWithError(p.error.c_str());
        return;
    }
    const std::string file = p.dir + "/message.eml";
    std::ofstream(file, std::ios::binary) << send_corpus_message(p);
    // The message is piped in from a file written once before the loop, so no message building is
    // timed.
    const std::string cmd = "msmtp -C " + p.dir + "/msmtprc " + p.user + " < " + file;
    for (auto _ : state) {
        int failures = 0;
        for (int i = 0; i < kSendCount; ++i)
            if (std::system(cmd.c_str()) != 0) ++failures;
        if (failures) state.SkipWithError("some msmtp runs failed");
    }
    state.SetItemsProcessed(state.iterations() * kSendCount);
}

// One iteration already holds 1,000 submissions, so it is not repeated. Real time is used because
// most of the work is waiting for the server or done in child processes.
BENCHMARK(BM_Send1000_PooledTransport)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Send1000_Msmtp)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Argument 0 builds the message without the attachment and 1 with it; both writers are registered
// with the same pair so that their rows line up.
BENCHMARK(BM_BuildMessage_Ours)->Arg(0)->Arg(1)->ArgName("attachment")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BuildMessage_GMime)->Arg(0)->Arg(1)->ArgName("attachment")->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace velta::bench
