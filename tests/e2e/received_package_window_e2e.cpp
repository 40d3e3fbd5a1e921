// A received transfer package in the real window against the real Dovecot:
// the card inspects it by itself, "Open" shows the directory's verdict on the
// sender (the stand-in for the maker's services confirms the signing keys),
// the contents and the integrity, the preview shows an image, the pages of a
// 3-page PDF and a text file, and "Save…" writes the files into the folder
// the file-chooser portal returned. A package for another identity shows the
// not-a-recipient sentence.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <unistd.h>
#include <filesystem>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/base64.h"
#include "message/svg_raster.h"
#include "storage/db.h"
#include "storage/db/accounts.h"
#include "storage/db/settings.h"
#include "storage/db/vltr_identities.h"
#include "support/child_process.h"
#include "support/corvane_window.h"
#include "support/fake_maker_services.h"
#include "support/file_dialog_portal.h"
#include "support/gpg_homes.h"
#include "support/legacy_transfer_package.h"
#include "support/page_actions.h"
#include "support/postfix_fixture.h"
#include "support/view_check.h"
#include "support/window_database.h"
#include "support/window_suite.h"
#include "veltatransfer/bundle/public_bundle.h"
#include "veltatransfer/identity/fingerprint.h"
#include "veltatransfer/identity/identity_helpers.h"
#include "veltatransfer/package/package_bodies.h"
#include "veltatransfer/package/package_create.h"

using corvane_test::CorvaneWindow;
using nlohmann::json;

namespace received_package_window_e2e {
namespace {

// Initialised before main runs; both suites later start their file-chooser portal at this bus's
// address.
auto* const kBus = corvane_test::window_bus();
constexpr const char* kAccount = "rita";

// Wraps the base64 at 76 characters and ends every line with CRLF, the last one too. 100 bytes
// give 136 characters, so one line of 76 and one of 60. The final CRLF matters to mail_with, which
// puts its closing boundary directly after this text. Empty input gives an empty string.
std::string b64_lines(const std::vector<std::uint8_t>& bytes) {
    const std::string flat = velta::base64_encode(bytes);
    std::string out;
    for (std::size_t i = 0; i < flat.size(); i += 76) out += flat.substr(i, 76) + "\r\n";
    return out;
}

// A PDF of `pages` pages, each a coloured box, with a correct cross-reference table.
std::string pdf_of(int pages) {
    // Objects are numbered by their position in this vector plus one: 1 is the catalog, 2 the page
    // tree, and page i takes 3 + 2i with its content stream at 4 + 2i. Three pages give the kids
    // "3 0 R 5 0 R 7 0 R " and eight objects. The pushes below must keep this order, or the
    // references point at the wrong objects.
    std::vector<std::string> objects;
    std::string kids;
    for (int i = 0; i < pages; ++i) kids += std::to_string(3 + 2 * i) + " 0 R ";
    objects.push_back("<< /Type /Catalog /Pages 2 0 R >>");
    objects.push_back("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>");
    for (int i = 0; i < pages; ++i) {
        objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] /Contents " + std::to_string(4 + 2 * i) +
                          " 0 R >>");
        // Colour and width both depend on the page, so the pages differ: the first box is 80 wide,
        // the third 240, which ends at x = 260 inside the 300-wide page.
        const std::string stream = "0." + std::to_string(2 + i) + " 0.4 0.8 rg 20 20 " + std::to_string(80 * (i + 1)) +
                                   " 100 re f";
        // /Length counts the stream's own bytes, without the newlines that set it off from the two
        // keywords.
        objects.push_back("<< /Length " + std::to_string(stream.size()) + " >>\nstream\n" + stream + "\nendstream");
    }
    std::string out = "%PDF-1.4\n";
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        // The offset is taken before the object is appended, so it points at the first digit of "N
        // 0 obj", which is where the cross-reference table has to lead.
        offsets.push_back(out.size());
        out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const std::size_t xref = out.size();
    // Object 0 is the head of the free list and has an entry of its own, so the table counts one
    // more than the vector holds: 9 for a three-page file.
    out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (auto o : offsets) {
        char line[32];
        // A cross-reference entry is exactly 20 bytes, here 10 digits, a space, 5 digits, a space,
        // "n", a space and a newline. Readers find entries by multiplying, so the space before the
        // newline must stay. The 32-byte buffer holds that plus the terminator.
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", o);
        out += line;
    }
    // startxref carries the byte offset of the word "xref", recorded before the table was written;
    // a reader starts from it at the end of the file.
    out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    return out;
}

std::vector<std::uint8_t> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }

// The temporary stream is destroyed at the end of the statement, which flushes and closes the
// file, so a caller can hand the path on at once. Binary mode keeps the PNG and PDF bytes as they
// are.
void write_bytes(const std::filesystem::path& p, const std::string& content) {
    std::ofstream(p, std::ios::binary) << content;
}

// The peers, the two people and their identities, made once for both windows.
struct People {
    // These initialisers run in the order of declaration and build on each other: the mail store
    // and the users come from postfix, and the identities take the users' addresses. Moving a
    // member above one it reads would use it before it is set.
    velta::test::PostfixPeer* postfix = &velta::test::PostfixPeer::shared();
    velta::test::DovecotPeer* dovecot = &postfix->mailstore();
    velta::test::DovecotUser rita = postfix->new_user("rita");
    velta::test::DovecotUser sam = postfix->new_user("sam");
    velta::transfer::VltrIdentity sam_id = velta::transfer::VltrIdentity::generate(sam.name, velta::system_clock());
    velta::transfer::VltrIdentity rita_id = velta::transfer::VltrIdentity::generate(rita.name, velta::system_clock());
};
// Built on the first call and kept until the process ends, so both suites see the same users and
// keys, and references taken from it stay valid across them.
People& people() {
    static People p;
    return p;
}

// Writes an account for the user on the shared peers, with TLS from the first byte for IMAP and
// STARTTLS for submission. A failed write leaves its text in `seeded`; a successful one does not
// touch it.
void seed_account(velta::storage::Db& db, const std::string& id, const velta::test::DovecotUser& u,
                  const std::string& name, std::string& seeded) {
    auto& p = people();
    velta::Account a;
    a.id = id;
    a.email = u.name;
    a.display_name = name;
    a.imap_host = "localhost";
    a.imap_port = p.dovecot->imaps_port();
    a.imap_security = velta::Security::Ssl;
    a.smtp_host = velta::test::PostfixPeer::host();
    a.smtp_port = p.postfix->submission_port();
    a.smtp_security = velta::Security::Starttls;
    a.allow_invalid_certs = true;
    a.created_at = 1765000000;
    if (auto r = velta::storage::db_upsert_account(db, a); !r.ok()) seeded = r.error().text();
}

// Points the window at the local services in place of its default addresses and gives it a session
// token. The URLs are read from the running object, so the services must have been created before
// the database is seeded.
void seed_directory(velta::storage::Db& db, const velta::test::FakeMakerServices& services) {
    (void)velta::storage::db_set_setting(db, "directory_base_url", services.directory_base_url());
    (void)velta::storage::db_set_setting(db, "api_base_url", services.api_base_url());
    (void)velta::storage::db_set_setting(db, "directory_session_token", std::string(velta::test::kDefaultSessionToken));
}

// An empty type that serves as a template argument: it makes this suite's WindowSuite a different
// class from the other suite's, with separate static members.
struct PackageTag {};

// One window serves the whole suite. The set-up puts four mails in Rita's inbox, starts the portal
// and the services and then the window; the test walks through the mails one after another. The
// members are static because gtest's suite set-up and tear-down are static functions.
class ReceivedPackageWindowE2e : public corvane_test::WindowSuite<PackageTag> {
protected:
    static inline velta::test::PostfixPeer* postfix = nullptr;
    static inline velta::test::DovecotPeer* dovecot = nullptr;
    static inline velta::test::DovecotUser me;
    static inline std::unique_ptr<corvane_test::FileDialogPortal> portal;
    static inline std::unique_ptr<velta::test::FakeMakerServices> services;
    static inline std::filesystem::path inputs;

    // Signs with the sender's full identity but takes just the public bundle of `to`, who is the
    // single recipient given. If creation fails the result is empty, and the mail then carries an
    // empty attachment.
    static std::vector<std::uint8_t> package_for(const velta::transfer::VltrIdentity& sender,
                                                 const velta::transfer::VltrIdentity& to,
                                                 const std::vector<std::string>& files) {
        auto made = velta::transfer::transfer_package_create(files, {velta::transfer::vltr_public_bundle(to)}, sender);
        return made.ok() ? made->bytes : std::vector<std::uint8_t>{};
    }
    static std::string mail_with(const std::string& subject, const std::string& id, const std::string& name,
                                 const std::vector<std::uint8_t>& pkg) {
        // The From line is the same for each mail, whoever signed the package, so a signer's name
        // in the window has to come from the package. The file name goes in unquoted and must hold
        // no spaces or special characters. The base64 alphabet has no hyphen, so the package text
        // cannot be mistaken for the "--pk" boundary.
        return "From: Sam Sender <sam@elsewhere.test>\r\nTo: " + me.name + "\r\nSubject: " + subject +
               "\r\nMessage-ID: " + id + "\r\nDate: Wed, 16 Dec 2026 09:00:00 +0000\r\nMIME-Version: 1.0\r\n"
               "Content-Type: multipart/mixed; boundary=pk\r\n\r\n--pk\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n"
               "The files are in the package.\r\n--pk\r\nContent-Type: application/octet-stream; name=" + name +
               "\r\nContent-Disposition: attachment; filename=" + name + "\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
               b64_lines(pkg) + "--pk--\r\n";
    }

    static void SetUpTestSuite() {
        postfix = people().postfix;
        dovecot = people().dovecot;
        me = people().rita;
        // A fresh identity, not people().sam_id: its address is the one the dialog must name as
        // the signer. Its private part stays in this process and is not stored in the window's
        // database.
        const auto sender = velta::transfer::VltrIdentity::generate("sam@elsewhere.test", velta::system_clock());
        const auto& mine = people().rita_id;
        const auto stranger = velta::transfer::VltrIdentity::generate("other@elsewhere.test", velta::system_clock());

        // The process id keeps test processes running at the same time out of each other's folder.
        inputs = std::filesystem::temp_directory_path() / ("received-package-" + std::to_string(::getpid()));
        std::filesystem::create_directories(inputs);
        // The picture is 120 pixels wide, the figure the preview check expects as the image's
        // natural width.
        auto png = velta::mail::svg_to_png(bytes_of(
            "<svg xmlns='http://www.w3.org/2000/svg' width='120' height='80'><rect width='120' height='80' fill='#2a7'/>"
            "<circle cx='60' cy='40' r='25' fill='#fd4'/></svg>"));
        // The order counts: the one-file packages below take paths[2], which is notes.txt.
        const std::vector<std::pair<std::string, std::string>> files = {
            {"photo.png", png.ok() ? std::string(png->begin(), png->end()) : std::string()},
            {"report.pdf", pdf_of(3)},
            {"notes.txt", "Meeting notes\nsecond line\n"},
        };
        std::vector<std::string> paths;
        for (const auto& [name, content] : files) {
            write_bytes(inputs / name, content);
            paths.push_back((inputs / name).string());
        }
        // The mails go straight into the mailbox, with no SMTP delivery to wait for, and are there
        // before the window first connects.
        dovecot->save(me, "INBOX", mail_with("Quarterly files", "<files@test.local>", "veltatransfert-3-files.vltr",
                                             package_for(sender, mine, paths)));
        // Sealed to the stranger's bundle alone. That identity is not saved in the window's
        // database, so the window has no key for this package.
        dovecot->save(me, "INBOX", mail_with("Someone else's files", "<other@test.local>", "other.vltr",
                                             package_for(sender, stranger, {paths[2]})));
        // Signed by an identity whose keys the directory does not publish.
        const auto unknown = velta::transfer::VltrIdentity::generate("eve@elsewhere.test", velta::system_clock());
        dovecot->save(me, "INBOX", mail_with("Files from a stranger", "<eve@test.local>", "notes.vltr",
                                             package_for(unknown, mine, {paths[2]})));
        // A version-1 package, opened by gpg from the home the window is given.
        dovecot->save(me, "INBOX",
                      mail_with("Old plan", "<legacy@test.local>", "plan.vltr",
                                corvane_test::legacy_transfer_package(corvane_test::legacy_transfer_zip(
                                    "plan.txt", "the plan", corvane_test::legacy_transfer_sums("the plan")))));

        // The directory publishes Sam's signing keys for his address.
        services = std::make_unique<velta::test::FakeMakerServices>();
        const auto bundle = velta::transfer::vltr_public_bundle(sender);
        // Both signing keys of the sender are entered, the Ed25519 and the ML-DSA-65 one, under
        // his address. The model's first account must already exist, since at(0) throws otherwise.
        services->with_model([&](velta::test::FakeServicesModel& m) {
            auto& acct = m.accounts.at(0);
            acct.addresses.push_back({sender.email, true, {}, "000000"});
            acct.key = velta::test::FakeKey{bundle.signing.ed25519, bundle.signing.mldsa65, {sender.email}, std::nullopt,
                                            std::nullopt};
        });

        std::string why;
        portal = corvane_test::FileDialogPortal::start(kBus->address(), why);
        // Without a portal the set-up ends here with the reason in `failure`, and the window is
        // not started.
        if (!portal) {
            failure = "the file-chooser portal: " + why;
            return;
        }
        std::string seeded;
        // Run by start_window with the new window. It captures locals by reference, so they must
        // stay alive until that call is done.
        auto seed = [&](const CorvaneWindow& w) {
            // The password is stored before the database is touched; a non-empty text means it
            // failed, and the seeding stops there.
            seeded = corvane_test::store_window_password(kAccount, me.password);
            if (!seeded.empty()) return;
            seeded = corvane_test::seed_window_database(w, [&](velta::storage::Db& db) {
                seed_account(db, kAccount, me, "Rita Reader", seeded);
                // Rita's complete identity goes in, which lets the window open the packages sealed
                // to her. It is the one identity this suite stores.
                if (auto r = velta::storage::db_save_vltr_identity(db, velta::transfer::vltr_identity_key_record(mine));
                    !r.ok())
                    seeded = r.error().text();
                seed_directory(db, *services);
            });
        };
        auto env = corvane_test::FileDialogPortal::env();
        // Has to be in the environment before the window starts, because a child process gets its
        // variables at launch.
        env["GNUPGHOME"] = corvane_test::GpgHomes::get().main;
        start_window("received_package_window_e2e", env, seed);
        settle_seeded(seeded);
    }
    static void TearDownTestSuite() {
        // The base class goes first, so the portal and the services still exist while its
        // tear-down runs. It has to be named in full because this function hides the inherited
        // one.
        corvane_test::WindowSuite<PackageTag>::TearDownTestSuite();
        portal.reset();
        services.reset();
        std::error_code ec;
        // The error_code overload reports a failed removal through `ec` and does not throw out of
        // the tear-down.
        std::filesystem::remove_all(inputs, ec);
    }

    static corvane_test::PageSteps steps() { return corvane_test::PageSteps(*window, std::chrono::seconds(60)); }
    static std::string page_text() { return run("return document.body.innerText;").get<std::string>(); }
    // A missing element gives an empty string, so a wait can poll before the card or dialog is
    // drawn: a search in it simply finds nothing. The selector travels as an argument, so the
    // quotes in it need no escaping.
    static std::string text_of(const std::string& selector) {
        json t = run("const el = document.querySelector(arguments[0]); return el ? el.innerText : '';",
                     json::array({selector}));
        return t.is_string() ? t.get<std::string>() : std::string();
    }
    // The assertions return from this helper alone, not from the test that called it. Callers
    // therefore wrap it in ASSERT_NO_FATAL_FAILURE, which stops the test when the mail could not
    // be opened.
    static void open(const std::string& subject, const std::string& text) {
        ASSERT_TRUE(steps().shown(subject)) << page_text() << window->log();
        ASSERT_TRUE(steps().act(corvane_test::kOpenRowScript, json::array({subject}))) << page_text();
        ASSERT_TRUE(steps().shown(text)) << page_text() << window->log();
    }
};

// Card and dialog are found by their accessible labels, so rewording a label in the interface
// means changing it here as well.
constexpr const char* kDialog = "[role=dialog][aria-label='Encrypted file received']";
constexpr const char* kCard = "section[aria-label='VeltaTransfert package']";

TEST_F(ReceivedPackageWindowE2e, ThePackageIsCheckedPreviewedAndSaved) {
    ASSERT_NO_FATAL_FAILURE(open("Quarterly files", "The files are in the package."));
    // The card inspects it by itself and lists the three names.
    ASSERT_TRUE(steps().until([&] { return text_of(kCard).find("3 files") != std::string::npos; }))
        << text_of(kCard) << window->log();
    const std::string card = text_of(kCard);
    for (const char* name : {"photo.png", "report.pdf", "notes.txt"}) EXPECT_NE(card.find(name), std::string::npos) << card;
    EXPECT_NE(card.find("sam@elsewhere.test"), std::string::npos) << card;

    ASSERT_TRUE(steps().click("Open"));
    ASSERT_TRUE(steps().until([&] { return text_of(kDialog).find("File intact") != std::string::npos; }))
        << text_of(kDialog) << window->log();
    // Read once after the wait, so the checks below judge the same state of the dialog and print
    // it when they fail.
    const std::string dialog = text_of(kDialog);
    // The address comes from the signing identity, and the rest of the sentence depends on the
    // keys entered in the services' model during set-up.
    EXPECT_NE(dialog.find("Signed by sam@elsewhere.test: key published in the Corvane directory by the verified owner"),
              std::string::npos)
        << dialog;
    EXPECT_NE(dialog.find("Contents"), std::string::npos);
    EXPECT_NE(dialog.find("veltatransfert-3-files.vltr"), std::string::npos);
    corvane_test::check_view(*window, "received_package", {{{"the save button", "[role=dialog] button.btn-primary"}}, {}});

    ASSERT_TRUE(steps().click("Preview"));
    ASSERT_TRUE(steps().until([&] {
        // The preview opens on the picture without a file being chosen; the other two are reached
        // by clicking their names.
        return run("return !!document.querySelector(\"[role=dialog] img[alt='photo.png']\");") == true;
    })) << text_of(kDialog);
    // naturalWidth is the size of the decoded image whatever the layout does, so 120 means the
    // picture arrived unscaled; an image that failed to decode would give 0.
    EXPECT_EQ(run("return document.querySelector(\"[role=dialog] img[alt='photo.png']\").naturalWidth;"), 120);
    corvane_test::check_view(*window, "received_package_image", {{{"the image", "[role=dialog] img"}}, {}});
    ASSERT_TRUE(steps().click("report.pdf"));
    ASSERT_TRUE(steps().until([&] {
        // Each PDF page is shown as an image of its own, with an alt text such as "report.pdf,
        // page 3 of 3". The prefix match counts them, and all three must be there.
        return run("return document.querySelectorAll(\"[role=dialog] img[alt^='report.pdf, page ']\").length;") == 3;
    })) << text_of(kDialog) << window->log();
    EXPECT_EQ(run("return document.querySelector(\"[role=dialog] img[alt='report.pdf, page 3 of 3']\").naturalWidth > 0;"),
              true);
    // Three pages must fit in the preview without the notice that it was cut short.
    EXPECT_EQ(text_of(kDialog).find("Preview limited"), std::string::npos);
    corvane_test::check_view(*window, "received_package_pdf", {{{"the first page", "[role=dialog] img"}}, {}});
    ASSERT_TRUE(steps().click("notes.txt"));
    // Waiting for the last line of the file shows that the text got past its first line break.
    ASSERT_TRUE(steps().until([&] { return text_of("[role=dialog] pre").find("second line") != std::string::npos; }));
    corvane_test::check_view(*window, "received_package_text", {{{"the text", "[role=dialog] pre"}}, {}});

    const auto folder = window->run_dir() / "received";
    std::filesystem::create_directories(folder);
    // The answer is queued before the click, because the click is what sends the request to the
    // portal.
    portal->answer_next({folder.string()});
    ASSERT_TRUE(steps().click("Save…"));
    ASSERT_TRUE(steps().until([&] { return text_of(kDialog).find("Saved to: " + folder.string()) != std::string::npos; }))
        << text_of(kDialog) << window->log();
    EXPECT_EQ(corvane_test::read_file((folder / "notes.txt").string()), "Meeting notes\nsecond line\n");
    // pdf_of depends on the page count alone, so a second call gives the length of the file that
    // was packed.
    EXPECT_EQ(std::filesystem::file_size(folder / "report.pdf"), pdf_of(3).size());
    EXPECT_TRUE(std::filesystem::exists(folder / "photo.png"));
    // Closes the dialog so that the next mail can be opened from the list.
    ASSERT_TRUE(steps().click("Close"));

    // Addressed to another identity: the sentence on the card and in the dialog.
    ASSERT_NO_FATAL_FAILURE(open("Someone else's files", "The files are in the package."));
    const std::string sentence = "Cannot decrypt: none of your local identities is among the recipients of this package.";
    // All four mails share one body sentence, so the card's own text is what tells that this mail
    // is the one on screen.
    ASSERT_TRUE(steps().until([&] { return text_of(kCard).find(sentence) != std::string::npos; })) << text_of(kCard);
    ASSERT_TRUE(steps().click("Open"));
    ASSERT_TRUE(steps().until([&] { return text_of(kDialog).find(sentence) != std::string::npos; })) << text_of(kDialog);
    corvane_test::check_view(*window, "received_package_not_recipient", {{{"the sentence", "[role=dialog] [role=alert]"}}, {}});
    ASSERT_TRUE(steps().click("Close"));

    // A sender the directory does not confirm: the amber banner, the file still intact.
    ASSERT_NO_FATAL_FAILURE(open("Files from a stranger", "The files are in the package."));
    // "1 file" does not occur in the first mail's "3 files", so that card cannot satisfy this
    // wait.
    ASSERT_TRUE(steps().until([&] { return text_of(kCard).find("1 file") != std::string::npos; })) << text_of(kCard);
    ASSERT_TRUE(steps().click("Open"));
    ASSERT_TRUE(steps().until([&] { return text_of(kDialog).find("File intact") != std::string::npos; }))
        << text_of(kDialog) << window->log();
    // Compared as a whole, so any extra or missing word fails. The name is Eve's, from the
    // signature, although the mail's From line says Sam.
    EXPECT_EQ(text_of("[role=dialog] [data-tone]"),
              "Signed with a key in the name of eve@elsewhere.test. This key is not verified: anyone can create one in "
              "that name. Only open the file if you were expecting it.");
    EXPECT_EQ(run("return document.querySelector('[role=dialog] [data-tone]').dataset.tone;"), "unverified");
    corvane_test::check_view(*window, "received_package_unconfirmed", {{{"the banner", "[role=dialog] [data-tone]"}}, {}});
    ASSERT_TRUE(steps().click("Close"));

    // Version 1: the card waits for the user, then "Verify" has gpg open it and names its signer.
    ASSERT_NO_FATAL_FAILURE(open("Old plan", "The files are in the package."));
    ASSERT_TRUE(steps().until([&] { return text_of(kCard).find("Legacy GnuPG package") != std::string::npos; }))
        << text_of(kCard) << window->log();
    ASSERT_TRUE(steps().click("Verify"));
    // The attachment is called plan.vltr, so "plan.txt" can appear on the card only once the
    // package has been opened and its contents listed.
    ASSERT_TRUE(steps().until([&] { return text_of(kCard).find("plan.txt") != std::string::npos; }))
        << text_of(kCard) << window->log();
    // gpg names the key by one of Alice's user ids.
    EXPECT_NE(text_of(kCard).find("Signed by Alice"), std::string::npos) << text_of(kCard);
}

// The sender's side: "Encrypted file" in the composer takes two files from the
// portal and the recipient, signs with the local identity, attaches the package,
// and the mail goes out through Postfix; the recipient's identity opens it.
struct SenderTag {};

// The window here belongs to Sam. Rita has no account or private key in it; the test reads her
// mailbox itself and opens the package with her identity outside the window.
class SentPackageWindowE2e : public corvane_test::WindowSuite<SenderTag> {
protected:
    static inline std::unique_ptr<corvane_test::FileDialogPortal> portal;
    static inline std::unique_ptr<velta::test::FakeMakerServices> services;
    static inline std::filesystem::path inputs;

    static void SetUpTestSuite() {
        auto& p = people();
        services = std::make_unique<velta::test::FakeMakerServices>();
        // The directory publishes Rita's bundle: that is what the package is sealed to.
        // Sam is signed in, and his account key is the identity he signs with.
        const auto sam_bundle = velta::transfer::vltr_public_bundle(p.sam_id);
        services->with_model([&](velta::test::FakeServicesModel& m) {
            // Keyed by the address typed as the recipient; just the public bundle is published.
            m.published_keys[p.rita.name] = {{velta::transfer::vltr_public_bundle(p.rita_id), "Laptop"}};
            auto& acct = m.accounts.at(0);
            acct.addresses.push_back({p.sam.name, true, {}, "000000"});
            // This takes the account-key fingerprint, while the signer list in the test is
            // compared with the identity fingerprint. They come from different functions and
            // should not be swapped.
            acct.key = velta::test::FakeKey{sam_bundle.signing.ed25519, sam_bundle.signing.mldsa65, {p.sam.name},
                                            velta::transfer::vltr_account_key_fingerprint(p.sam_id), std::nullopt};
        });
        inputs = std::filesystem::temp_directory_path() / ("sent-package-" + std::to_string(::getpid()));
        std::filesystem::create_directories(inputs);
        write_bytes(inputs / "budget.csv", "quarter,amount\nQ1,100\n");
        write_bytes(inputs / "minutes.txt", "Minutes of the meeting\n");
        std::string why;
        portal = corvane_test::FileDialogPortal::start(kBus->address(), why);
        if (!portal) {
            failure = "the file-chooser portal: " + why;
            return;
        }
        // It has the same address as sam_id but different keys, so the address cannot tell the two
        // apart; the fingerprint does.
        const auto legacy = velta::transfer::VltrIdentity::generate(p.sam.name, velta::system_clock());
        std::string seeded;
        auto seed = [&](const CorvaneWindow& w) {
            seeded = corvane_test::store_window_password("sam", p.sam.password);
            if (!seeded.empty()) return;
            seeded = corvane_test::seed_window_database(w, [&](velta::storage::Db& db) {
                seed_account(db, "sam", p.sam, "Sam Sender", seeded);
                // An older key of his from before the account key: never offered as a signer.
                for (const auto* id : {&std::as_const(p.sam_id), &legacy})
                    if (auto r = velta::storage::db_save_vltr_identity(db, velta::transfer::vltr_identity_key_record(*id));
                        !r.ok())
                        seeded = r.error().text();
                seed_directory(db, *services);
            });
        };
        start_window("sent_package_window_e2e", corvane_test::FileDialogPortal::env(), seed);
        settle_seeded(seeded);
    }
    static void TearDownTestSuite() {
        corvane_test::WindowSuite<SenderTag>::TearDownTestSuite();
        portal.reset();
        services.reset();
        std::error_code ec;
        std::filesystem::remove_all(inputs, ec);
    }
    static corvane_test::PageSteps steps() { return corvane_test::PageSteps(*window, std::chrono::seconds(60)); }
    static std::string page_text() { return run("return document.body.innerText;").get<std::string>(); }
};

// Follows one package from the composer's dialog through Postfix to Rita's mailbox, then decodes
// it there and checks its contents, its signer and who can open it.
TEST_F(SentPackageWindowE2e, TheComposerAttachesAPackageOnlyTheRecipientOpens) {
    auto& p = people();
    auto page = steps();
    ASSERT_TRUE(page.shown("Inbox")) << page_text() << window->log();
    ASSERT_TRUE(page.click("Compose")) << page_text();
    ASSERT_TRUE(page.until([&] { return run("return !!document.querySelector('[data-composer]');") == true; }));
    ASSERT_TRUE(page.type("[data-composer] input[aria-label=\"To\"]", p.rita.name + ", "));
    ASSERT_TRUE(page.click("Encrypted file"));
    ASSERT_TRUE(page.shown("Send an encrypted file")) << page_text();
    // An empty result means the dialog is not open; the steps below use it to test for that.
    const auto dialog_text = [&] {
        json t = run("const d = document.querySelector(\"[role=dialog][aria-label='Send an encrypted file']\"); return d ? d.innerText : '';");
        return t.is_string() ? t.get<std::string>() : std::string();
    };
    // Two files from the portal, the recipient the composer names.
    const auto fill = [&] {
        // Each step of `fill` looks at what the dialog already shows, so it can run on an open,
        // closed or partly filled dialog. Here a closed dialog is opened again, and a failed click
        // or wait ends the attempt.
        if (dialog_text().empty() && (!page.click("Encrypted file") || !page.until([&] { return !dialog_text().empty(); })))
            return false;
        // The portal returns both files in one answer, so seeing the second name stands for both.
        // If it is already listed, no answer is queued that a later request could pick up by
        // mistake.
        if (dialog_text().find("minutes.txt") == std::string::npos) {
            portal->answer_next({(inputs / "budget.csv").string(), (inputs / "minutes.txt").string()});
            if (!page.click("Choose files") ||
                !page.until([&] { return dialog_text().find("minutes.txt") != std::string::npos; }))
                return false;
        }
        // The address may have been carried over from the composer; it is typed and added by hand
        // only when the dialog does not show it.
        if (dialog_text().find(p.rita.name) != std::string::npos) return true;
        return page.type("[role=dialog] input[aria-label=\"Recipients\"]", p.rita.name) && page.click("Add") &&
               page.until([&] { return dialog_text().find(p.rita.name) != std::string::npos; });
    };
    ASSERT_TRUE(fill()) << page_text();
    // The signer list holds only the identity of the account key, not the older one.
    ASSERT_TRUE(page.until([&] {
        // The list must equal exactly one pair of fingerprint and address; a second option for the
        // older key would make it two pairs. Until the drop-down exists the script returns null,
        // which does not match.
        return run("const s = document.querySelector('select[aria-label=\"Signed by\"]'); return s ? [...s.options].map((o) => [o.value, o.textContent]) : null;") ==
               json::array({json::array({velta::transfer::vltr_identity_fingerprint(p.sam_id), p.sam.name})});
    })) << page_text();
    ASSERT_TRUE(page.click("Encrypt and attach")) << page_text();
    ASSERT_TRUE(page.until([&] {
        // The name carries the number of files, two here, and its appearance in the composer means
        // the package has been made and attached.
        return run("const c = document.querySelector('[data-composer]'); return !!c && c.innerText.includes('veltatransfert-2-files.vltr');") == true;
    })) << page_text() << window->log();
    ASSERT_TRUE(page.type("[data-composer] input[aria-label=\"Subject\"]", "Budget package"));
    ASSERT_TRUE(page.click("Send"));

    std::vector<std::uint32_t> uids;
    corvane_test::wait_until(
        [&] {
            // The mailbox is shared with the other suite, but none of its subjects contains
            // "Budget", so the search finds this mail alone.
            uids = p.dovecot->search_uids(p.rita, "INBOX", "subject Budget");
            return !uids.empty();
        },
        std::chrono::seconds(45));
    // Covers both ways to fail: no mail within the 45 seconds, and more than one copy delivered.
    ASSERT_EQ(uids.size(), 1u) << p.postfix->maillog() << window->log();
    std::string raw = p.postfix->fetch_raw(p.rita, uids[0]);
    // With the carriage returns gone, a blank line is plainly "\n\n" and the line breaks inside
    // the base64 are single characters.
    std::erase(raw, '\r');
    ASSERT_NE(raw.find("veltatransfert-2-files.vltr"), std::string::npos) << raw.substr(0, 2000);
    // The attachment's base64, decoded and opened with Rita's identity.
    const auto at = raw.find("\n\n", raw.rfind("veltatransfert-2-files.vltr"));
    // The search starts from the last mention of the file name, so the blank line found is the end
    // of that part's headers. Base64 has no hyphen, so the next "\n--" is the boundary.
    const auto end = raw.find("\n--", at);
    // Skips the two newlines at `at`: with at = 100 and end = 300 the text starts at 102 and is
    // 198 characters long.
    std::string text = raw.substr(at + 2, end - at - 2);
    std::erase(text, '\n');
    auto pkg = velta::base64_decode(text);
    ASSERT_TRUE(pkg);
    auto info = velta::transfer::transfer_package_inspect(*pkg, {p.rita_id});
    ASSERT_TRUE(info.ok()) << info.error().text();
    ASSERT_TRUE(info->original_files);
    // Copied and sorted, so the comparison does not depend on the order in which the package lists
    // the files.
    auto names = *info->original_files;
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"budget.csv", "minutes.txt"}));
    // Several files travel as a single tar payload; their own names are listed apart from it in
    // original_files.
    EXPECT_EQ(info->filename, "payload.tar");
    EXPECT_TRUE(info->verified);
    EXPECT_TRUE(info->signature->valid);
    EXPECT_EQ(info->signature->signer_uid, p.sam.name);
    // The same fingerprint as the one offered in the signer list, so the identity chosen in the
    // dialog is the one that signed.
    EXPECT_EQ(info->signature->signer_fingerprint, velta::transfer::vltr_identity_fingerprint(p.sam_id));
    // The package is sealed to Rita alone: even the identity that signed it cannot open it.
    EXPECT_FALSE(velta::transfer::transfer_package_inspect(*pkg, {p.sam_id}).ok());

    // The dialog as drawn, on a new message (a change of layout starts the composer afresh).
    // The sent message's composer closes when its send has ended, which under
    // load came after the mail had arrived: a Compose before that reopened the
    // composer that was about to close.
    ASSERT_TRUE(page.until([&] { return run("return !document.querySelector('[data-composer]');") == true; }))
        << page_text();
    ASSERT_TRUE(page.click("Compose")) << page_text();
    ASSERT_TRUE(page.until([&] { return run("return !!document.querySelector('[data-composer]');") == true; }));
    ASSERT_TRUE(page.click("Encrypted file"));
    ASSERT_TRUE(page.until([&] { return !dialog_text().empty(); })) << page_text();
    // A fresh composer has no files or recipients yet, so the dialog is drawn in its empty state,
    // with the chooser button and the signer list as the elements to look at.
    corvane_test::check_view(
        *window, "transfer_compose",
        {{{"the file chooser", "[role=dialog][aria-label='Send an encrypted file'] button.btn-soft"},
          {"the Signed by drop-down", "[role=dialog][aria-label='Send an encrypted file'] select[aria-label='Signed by']"}},
         {}});
}

}  // namespace
}  // namespace received_package_window_e2e
