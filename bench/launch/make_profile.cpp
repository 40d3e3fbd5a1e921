// Makes the profile of the launch benchmark: one account whose server is
// never reachable, its folder list, and N generated mails cached in INBOX with
// their bodies, full-text entries, embeddings and conversations, written by
// the program's own cache writers into the database that the program opens
// (its key read or made in the Secret Service of the running session bus).
// Then times the store's share of the first screen on that file. Given a
// Maildir, it also writes the same mails there for the anchor's IMAP server.
//
//   corvane_launch_profile <database file> <mails> [<maildir>]
//
// CORVANE_PROFILE_BODY_BYTES=N gives every mail a plain body of N bytes
// instead ("Mile <uid>, line <k>: ..." lines, so a page can tell which mail it
// shows), as the keys benchmark opens them (bench/keys/keys_bench.py).
// CORVANE_PROFILE_MARK=1 keeps the corpus's short plain and HTML bodies and
// starts each with the same "Mile <uid>, " mark. CORVANE_PROFILE_NEWSLETTER=1
// makes every body an HTML newsletter of 40 to 80 KB instead: layout tables,
// a style sheet with @media rules, remote images (on a host that never
// answers, so neither client loads them), tracked links and a tracking pixel,
// its first text the same mark.

#include <fmt/format.h>

#include <sys/time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../mail_corpus.h"
#include "core/credential_store.h"
#include "platform/secret_service_store.h"
#include "records/folder.h"
#include "records/message.h"
#include "search/embedding_indexer.h"
#include "storage/db/mail_cache_reads.h"
#include "storage/db/mail_cache_writes.h"
#include "storage/db/search_index.h"
#include "storage/db/threads.h"
#include "storage/hidden_unread.h"
#include "storage/open.h"
#include "storage/thread_info.h"

namespace {

using namespace velta;
using Clock = std::chrono::steady_clock;

constexpr const char* kAccount = "bench-account";

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

template <class T>
void must(const Result<T>& r, const char* what) {
    if (!r.ok()) throw std::runtime_error(fmt::format("{}: {}", what, r.error().text()));
}

std::size_t plain_body_bytes() {
    static const std::size_t n = [] {
        const char* v = std::getenv("CORVANE_PROFILE_BODY_BYTES");
        return v && *v ? static_cast<std::size_t>(std::stoul(v)) : std::size_t{0};
    }();
    return n;
}

bool marked_bodies() {
    const char* v = std::getenv("CORVANE_PROFILE_MARK");
    return v && std::string(v) == "1";
}

bool newsletter_bodies() {
    const char* v = std::getenv("CORVANE_PROFILE_NEWSLETTER");
    return v && std::string(v) == "1";
}

// A mailing service's weekly letter as senders write them: nested tables, inline styles,
// remote pictures and backgrounds, every link through a click tracker with campaign
// parameters, a hidden preheader and a 1x1 open-tracking image at the foot.
std::string newsletter_body(std::uint32_t uid) {
    const std::size_t bytes = 40000 + (uid * 7919u) % 40001u;
    std::string h = fmt::format(
        "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Harbour letter {0}</title><style>"
        "body{{margin:0;background:#eef1f4;font-family:Arial,sans-serif}} .wrap{{width:640px}} "
        ".cta{{background:#0a5;color:#fff;padding:8px 14px;border-radius:4px;text-decoration:none}} "
        ".mobile{{display:none}} @media only screen and (max-width:600px){{.wrap{{width:100%!important}} "
        ".mobile{{display:block!important}} .desk{{display:none!important}}}}"
        "</style></head><body><table role=\"presentation\" width=\"100%\" cellpadding=\"0\" cellspacing=\"0\" "
        "bgcolor=\"#eef1f4\"><tr><td align=\"center\"><table class=\"wrap\" role=\"presentation\" width=\"640\" "
        "cellpadding=\"0\" cellspacing=\"0\" style=\"background:#ffffff\"><tr><td style=\"padding:16px 24px;"
        "font-size:20px;font-weight:bold\">Mile {0}, the harbour letter</td></tr>"
        "<tr><td><span style=\"display:none;max-height:0;overflow:hidden\">This week on the coast road: the mill, "
        "the bridge and the lights.</span><img src=\"https://img.news.invalid/banner/{0}.jpg\" width=\"640\" "
        "height=\"200\" alt=\"The harbour at dawn\" style=\"display:block;width:100%;height:auto\"></td></tr>",
        uid);
    for (int k = 0; h.size() < bytes - 1200; ++k)
        h += fmt::format(
            "<tr><td style=\"padding:12px 24px\"><table role=\"presentation\" width=\"100%\" cellpadding=\"0\" "
            "cellspacing=\"0\"><tr><td width=\"180\" valign=\"top\" background=\"https://img.news.invalid/bg/{1}.png\">"
            "<a href=\"https://click.list-manage.com/track/click?u=ab12&amp;id={0}x{1}&amp;e=cd34\" target=\"_blank\">"
            "<img src=\"https://img.news.invalid/story/{0}/{1}.jpg\" srcset=\"https://img.news.invalid/story/{0}/{1}.jpg 1x, "
            "https://img.news.invalid/story/{0}/{1}@2x.jpg 2x\" width=\"160\" height=\"120\" alt=\"Story {1}\" "
            "style=\"display:block;border:0\"></a></td><td valign=\"top\" style=\"padding-left:16px;font-size:15px;"
            "line-height:22px;color:#223\"><h2 style=\"margin:0 0 6px;font-size:18px\">Story {1}: the road past the "
            "mill</h2><p style=\"margin:0 0 8px\">The road goes on past the harbour, the mill and the old bridge; the "
            "boats come in at six and the market opens at seven. <a href=\"https://news.example.com/story/{1}?utm_source="
            "letter&amp;utm_medium=email&amp;utm_campaign=w{0}&amp;fbclid=IwAR{1}\" style=\"color:#0a5\">Read the "
            "story</a> or <a href=\"https://news.example.com/share/{1}\">share it</a>.</p><div style=\"background:"
            "url('https://img.news.invalid/rule.png') repeat-x;height:2px\"></div><p style=\"margin:8px 0 0\">"
            "<a class=\"cta\" href=\"https://click.list-manage.com/track/click?u=ab12&amp;id=cta{1}\">Book a seat"
            "</a></p></td></tr></table></td></tr>",
            uid, k);
    h += fmt::format(
        "<tr><td style=\"padding:16px 24px;font-size:12px;color:#667\">You get this letter because you signed up at "
        "the harbour office. <a href=\"https://news.example.com/unsubscribe?u={0}\">Unsubscribe</a> · "
        "<a href=\"https://news.example.com/prefs?u={0}\">Preferences</a> · <a href=\"mailto:letters@news.example."
        "com?subject=Question\">Write to us</a></td></tr></table></td></tr></table><img src=\"https://news.us1.list-"
        "manage.com/track/open.php?u=ab12&amp;id={0}\" width=\"1\" height=\"1\" alt=\"\" style=\"display:block\">"
        "</body></html>",
        uid);
    return h;
}

std::string plain_body(std::uint32_t uid, std::size_t bytes) {
    std::string body;
    for (int line = 0; body.size() < bytes; ++line)
        body += fmt::format("Mile {}, line {}: the road goes on past the harbour, the mill and the old bridge.\n",
                            uid, line);
    body.resize(bytes);
    return body;
}

EmailDetail detail_of(const bench::CorpusMail& m, std::uint32_t uid) {
    EmailDetail d;
    d.uid = uid;
    d.folder = "INBOX";
    d.message_id = m.message_id;
    d.from = EmailAddress{m.from_name, m.from_addr};
    d.to = {EmailAddress{std::nullopt, "bench@localhost"}};
    d.subject = m.subject;
    d.date = m.date;
    d.body_text = m.body_text;
    d.body_html = m.body_html;
    if (newsletter_bodies()) {
        d.body_html = newsletter_body(uid);
        d.body_text.reset();
    } else if (const std::size_t bytes = plain_body_bytes()) {
        d.body_text = plain_body(uid, bytes);
        d.body_html.reset();
    } else if (marked_bodies()) {
        const std::string mark = fmt::format("Mile {}, ", uid);
        if (d.body_html) {
            // The mark opens the first paragraph, the first text of the frame's body.
            const auto at = d.body_html->find("<body><p>");
            if (at != std::string::npos) d.body_html->insert(at + 9, mark);
        } else if (d.body_text) {
            d.body_text = mark + *d.body_text;
        }
    }
    d.seen = uid % 5 != 0;
    return d;
}

std::string base64(const std::string& in) {
    static const char* k = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    for (; i + 2 < in.size(); i += 3) {
        const unsigned v = (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8 | (unsigned char)in[i + 2];
        out += {k[v >> 18], k[v >> 12 & 63], k[v >> 6 & 63], k[v & 63]};
    }
    if (i + 1 == in.size()) {
        const unsigned v = (unsigned char)in[i] << 16;
        out += {k[v >> 18], k[v >> 12 & 63], '=', '='};
    } else if (i + 2 == in.size()) {
        const unsigned v = (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8;
        out += {k[v >> 18], k[v >> 12 & 63], k[v >> 6 & 63], '='};
    }
    return out;
}

// Headers hold non-ASCII names and subjects: one encoded word each.
std::string header_text(const std::string& s) { return "=?UTF-8?B?" + base64(s) + "?="; }

// The cached mail as a message: the same sender, subject, date, id, bodies and seen flag.
std::string rfc822(const EmailDetail& d) {
    char date[64];
    const std::time_t t = *d.date;
    std::tm tm{};
    gmtime_r(&t, &tm);
    std::strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S +0000", &tm);
    std::string m = fmt::format("From: {} <{}>\r\nTo: bench@localhost\r\nSubject: {}\r\nDate: {}\r\n"
                                "Message-ID: {}\r\nMIME-Version: 1.0\r\n",
                                header_text(d.from->name.value_or("")), d.from->addr,
                                header_text(d.subject.value_or("")), date, d.message_id.value_or(""));
    auto part = [](const char* type, const std::string& body) {
        return fmt::format("Content-Type: text/{}; charset=UTF-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n{}\r\n",
                           type, body);
    };
    if (d.body_text && d.body_html)
        return m + "Content-Type: multipart/alternative; boundary=\"b\"\r\n\r\n--b\r\n" + part("plain", *d.body_text) +
               "--b\r\n" + part("html", *d.body_html) + "--b--\r\n";
    return m + (d.body_html ? part("html", *d.body_html) : part("plain", d.body_text.value_or("")));
}

void write_maildir(const std::filesystem::path& dir, std::uint32_t n) {
    for (const char* sub : {"new", "cur", "tmp"}) std::filesystem::create_directories(dir / sub);
    const bench::MailCorpus corpus;
    for (std::uint32_t i = 0; i < n; ++i) {
        const EmailDetail d = detail_of(corpus.mail(i), i + 1);
        const auto name = fmt::format("{}.{}.bench:2,{}", *d.date, i + 1, d.seen ? "S" : "");
        const auto file = dir / "cur" / name;
        std::ofstream(file, std::ios::binary) << rfc822(d);
        // The server's arrival date is the file's time: the mail's own, so both clients sort alike.
        const timeval times[2] = {{static_cast<time_t>(*d.date), 0}, {static_cast<time_t>(*d.date), 0}};
        utimes(file.c_str(), times);
    }
}

void fill(storage::Db& db, std::uint32_t n) {
    // Port 1 on loopback: nothing answers, so the cache is what shows.
    must(db.with_connection([](storage::Connection& c) {
        return c.execute("INSERT OR IGNORE INTO accounts (id, email, imap_host, imap_port, imap_security, "
                         "smtp_host, smtp_port, smtp_security, created_at) VALUES (?1, 'bench@localhost', "
                         "'127.0.0.1', 1, 'ssl', '127.0.0.1', 1, 'ssl', 1)",
                         {kAccount});
    }),
         "account");
    Folder inbox;
    inbox.name = "INBOX";
    inbox.display_name = "INBOX";
    inbox.role = FolderRole::Inbox;
    inbox.total = n;
    inbox.unread = n / 5;
    must(storage::db_set_cached_folders(db, kAccount, {inbox}), "folders");

    const bench::MailCorpus corpus;
    auto t = Clock::now();
    std::vector<EmailDetail> batch;
    for (std::uint32_t i = 0; i < n; ++i) {
        batch.push_back(detail_of(corpus.mail(i), i + 1));
        if (batch.size() == 1000 || i + 1 == n) {
            must(storage::db_store_cached_emails(db, kAccount, "INBOX", batch), "cache");
            batch.clear();
        }
    }
    std::fprintf(stderr, "cached %u mails with their full-text entries in %.0f ms\n", n, ms_since(t));
    t = Clock::now();
    std::size_t embedded = 0;
    for (;;) {
        auto pulled = search::index_queue_once(db, 256);
        if (!pulled.ok()) throw std::runtime_error(pulled.error().text());
        if (*pulled == 0) break;
        embedded += *pulled;
    }
    std::fprintf(stderr, "embedded %zu mails in %.0f ms\n", embedded, ms_since(t));
    t = Clock::now();
    {
        std::unique_lock lock(db.threading_lock());
        auto threads = storage::db_assign_threads_full(db, kAccount);
        if (!threads.ok()) throw std::runtime_error(threads.error().text());
    }
    std::fprintf(stderr, "conversations assigned in %.0f ms\n", ms_since(t));
}

// The store's part of the first screen, each step alone on a warm file.
void time_first_screen(storage::Db& db) {
    for (int round = 0; round < 3; ++round) {
        auto t = Clock::now();
        auto caught = storage::db_search_index_batch(db);
        const double catch_up = ms_since(t);
        t = Clock::now();
        auto folders = storage::db_get_cached_folders(db, kAccount);
        if (folders.ok() && *folders) storage::cache_unread_counts(db, kAccount, **folders);
        const double folder_list = ms_since(t);
        t = Clock::now();
        auto page = storage::db_list_cached_emails(db, kAccount, "INBOX", 50, 0);
        if (page.ok()) storage::fill_thread_info(db, kAccount, "INBOX", *page);
        const double first_page = ms_since(t);
        std::printf("store round %d: catch-up %.1f ms (%llu indexed), cached folders %.1f ms, cached page %.1f ms "
                    "(%zu rows)\n",
                    round + 1, catch_up, caught.ok() ? static_cast<unsigned long long>(*caught) : 0ULL,
                    folder_list, first_page, page.ok() ? page->size() : 0);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: %s <database file> <mails> [<maildir>]\n", argv[0]);
        return 2;
    }
    try {
        const std::filesystem::path path = argv[1];
        const auto n = static_cast<std::uint32_t>(std::stoul(argv[2]));
        std::filesystem::create_directories(path.parent_path());
        platform::SecretServiceStore store;
        auto key = get_or_create_database_key(store);
        if (!key.ok()) throw std::runtime_error("database key: " + key.error().text());
        storage::DbOpenOptions o;
        o.key = std::move(key).value();
        o.vec_extension = CORVANE_VEC0_SO;
        const bool fresh = !std::filesystem::exists(path);
        auto db = storage::db_open(path, o);
        if (!db.ok()) throw std::runtime_error("open: " + db.error().text());
        if (fresh) fill(**db, n);
        if (argc == 4 && !std::filesystem::exists(std::filesystem::path(argv[3]) / "cur"))
            write_maildir(argv[3], n);
        time_first_screen(**db);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
