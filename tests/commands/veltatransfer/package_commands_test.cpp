// The package commands through the dispatcher: the argument and emptiness
// checks, only picked paths read or written, the failure table, the base64
// commands' auto rule, and the directory's sender check with its memory,
// its account rule, its failures and its time limit (on the manual clock).

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <future>

#include "commands/veltatransfer/package_paths.h"
#include "commands/veltatransfer/transfer_fixture.h"
#include "core/base64.h"
#include "platform/shell/fs_scope.h"
#include "records/account.h"
#include "storage/db/accounts.h"
#include "storage/db/vltr_identities.h"
#include "support/manual_clock.h"
#include "support/patience.h"
#include "veltatransfer/bundle/public_bundle.h"
#include "veltatransfer/directory/verified_senders.h"
#include "veltatransfer/identity/fingerprint.h"
#include "veltatransfer/identity/identity_helpers.h"
#include "veltatransfer/package/package_fixture.h"

namespace velta::commands::testing {
namespace {

using transfer::VltrIdentity;
using namespace transfer::package_test;

// Drives the package commands through a profile's dispatcher and compares the JSON replies with
// expected ones. One scope stands behind both of the device's file hooks, so a test decides what
// counts as picked by adding a path to it or leaving it out. The helpers seal a package from
// alice, bob being the default recipient, and wrap it in a command's arguments; a reading test
// must therefore store bob's identity first. Whether the directory was asked about a sender is
// read from the request log of the fake services, which all profiles of a test share.
struct PackageCommands : ServicesFixture {
    // Declared before device because device's constructor takes it by reference. Tests hand the
    // same clock to a second profile, so both run on one time.
    test::ManualClock clock;
    Profile device{rt, services, std::string(test::kDefaultSessionToken), clock};
    platform::FsScope scope;
    storage::testing::TempDir files;
    // Built from files.path(), so it must stay declared after files.
    std::filesystem::path outgoing = files.path() / "cache" / "outgoing-transfers";

    PackageCommands() {
        // The check and the admit hook below go to the same scope: a path that a command admits is
        // accepted by the next check, and a test can ask the scope directly what was admitted.
        device.app.set_picked_file_check([this](std::string_view p) { return scope.allows(std::filesystem::path(p)); });
        device.app.set_picked_file_admit([this](std::string_view p) { scope.allow_file(std::filesystem::path(p)); });
        device.app.set_outgoing_transfers_dir(outgoing);
        add_accounts(device);
    }

    // Takes the profile as a parameter because each one has its own database, and a second profile
    // needs the same two accounts.
    static void add_accounts(Profile& p) {
        Account a;
        a.id = "acct-mail";
        a.email = "bob@example.org";
        a.imap_host = "imap.example.org";
        a.smtp_host = "smtp.example.org";
        auto saved = storage::db_save_account(*p.db(), a, true);
        EXPECT_TRUE(saved.ok()) << saved.error().text();
        // The same object is saved again under a new id, so the second account keeps the first
        // one's hosts and differs in address, sign-in method and provider.
        a.id = "acct-google";
        a.email = "bob@gmail.com";
        a.auth_method = AuthMethod::Oauth;
        a.provider = "google";
        saved = storage::db_save_account(*p.db(), a, true);
        EXPECT_TRUE(saved.ok()) << saved.error().text();
    }

    // Writes to the given profile's database, or to device's when none is given. The assertion is
    // fatal only inside this helper; the calling test goes on after a failed save.
    void store(const VltrIdentity& id, Profile* p = nullptr) {
        auto& db = *(p ? p : &device)->db();
        ASSERT_TRUE(storage::db_save_vltr_identity(db, transfer::vltr_identity_key_record(id)).ok());
    }
    // Writes the file and admits that one path. A test that needs a refusal calls write_file
    // directly, which leaves the scope untouched.
    std::string picked(const std::string& name, std::string_view content) {
        const std::string p = write_file(files.path(), name, content);
        scope.allow_file(p);
        return p;
    }
    // The directory publishes the sender's signing keys for its address.
    void publish_sender(const VltrIdentity& id) {
        // Only the two signing keys of the bundle are published, under the identity's own address.
        // The first account of the fake services receives them.
        const PublicBundle b = transfer::vltr_public_bundle(id);
        services.with_model([&](test::FakeServicesModel& m) {
            auto& acct = m.accounts.at(0);
            acct.addresses.push_back({id.email, true, {}, "000000"});
            acct.key = test::FakeKey{b.signing.ed25519, b.signing.mldsa65, {id.email}, std::nullopt, std::nullopt};
        });
    }
    // Counts over the whole log, which is never reset here, so the tests' expected numbers are
    // running totals across profiles.
    std::size_t verify_requests() const {
        std::size_t n = 0;
        for (const auto& r : directory())
            if (r.target == "/v1/keys/verify") ++n;
        return n;
    }
    std::string package_b64(const std::string& name = "note.txt", std::string_view content = "hello",
                            const VltrIdentity& to = bob()) {
        const Bytes data = bytes_of(content);
        return base64_encode(sealed(fields_for(name, false, data), data, {&to}, alice()));
    }
    // extra is pasted in unquoted just before the closing brace, so it must be empty or start with
    // a comma, as in ,"auto":true.
    Reply inspect_b64(const std::string& data, const std::string& account = "acct-mail", const std::string& extra = "",
                      Profile* p = nullptr) {
        return (p ? p : &device)->answer("inspect_transfer_b64",
                             "{\"accountId\":" + json_text(account) + ",\"dataB64\":" + json_text(data) + extra + "}");
    }
    // A failed reply fails the test and shows its JSON. Text that does not parse comes back as a
    // default-constructed value.
    TransferPackageInfo info_of(const Reply& r) {
        EXPECT_TRUE(r.ok) << r.json;
        auto v = json::from_text<TransferPackageInfo>(r.json);
        return v.ok() ? *v : TransferPackageInfo{};
    }
};

TEST_F(PackageCommands, CreationChecksItsInputsInOrder) {
    store(alice());
    const std::string bundle = json::to_text(transfer::vltr_public_bundle(bob()));
    const std::string a = picked("a.txt", "alpha");
    const std::string unpicked = write_file(files.path(), "secret.txt", "no");
    const std::string out = (outgoing / "p.vltr").string();
    // paths and bundles are spliced in as ready JSON arrays, while signer and output are plain
    // text and get quoted here.
    auto create = [&](const std::string& paths, const std::string& bundles, const std::string& signer,
                      const std::string& output) {
        return device.answer("create_transfer_package", "{\"filePaths\":" + paths + ",\"recipientBundles\":" + bundles +
                                                            ",\"signerFingerprint\":" + json_text(signer) +
                                                            ",\"outputPath\":" + json_text(output) + "}");
    };
    const std::string fp = transfer::vltr_identity_fingerprint(alice());
    // Each call repairs what the previous reply complained about, which fixes the order of the
    // checks. Here files and recipients are both missing and the reply names the files, so those
    // are checked first.
    EXPECT_EQ(create("[]", "[]", fp, out), failed_reply("invalid: no files to transfer"));
    EXPECT_EQ(create("[" + json_text(a) + "]", "[]", fp, out), failed_reply("invalid: no recipients"));
    EXPECT_EQ(create("[" + json_text(unpicked) + "]", "[" + bundle + "]", fp, out),
              failed_reply("invalid: file " + unpicked + " not chosen in the file dialog"));
    // The output lies beside the picked a.txt, yet picking a file admits that file alone and not
    // its folder.
    EXPECT_EQ(create("[" + json_text(a) + "]", "[" + bundle + "]", fp, (files.path() / "elsewhere.vltr").string()),
              failed_reply("invalid: file " + (files.path() / "elsewhere.vltr").string() + " not chosen in the file dialog"));
    EXPECT_EQ(create("[" + json_text(a) + "]", "[" + bundle + "]", "0000", out),
              failed_reply("invalid: identity 0000 not found"));
    // After five refusals nothing has been written and the output path has not been admitted
    // either, so a failed creation leaves no path behind that a later check would accept.
    EXPECT_FALSE(std::filesystem::exists(out));
    EXPECT_FALSE(scope.allows(out));

    // The output path was never picked; it passes because it lies directly in the outgoing folder.
    const Reply made = create("[" + json_text(a) + "]", "[" + bundle + "]", fp, out);
    const TransferPackageInfo info = info_of(made);
    EXPECT_EQ(info.filename, "a.txt");
    // The signer is alice, whose identity this device holds itself.
    EXPECT_EQ(info.signature->trust, "self");
    struct stat st {};
    ASSERT_EQ(::stat(outgoing.c_str(), &st), 0);
    // The mask drops the file type bits. What remains must be access for the owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // The send's attachment check now accepts exactly this file.
    EXPECT_TRUE(scope.allows(out));
    EXPECT_FALSE(scope.allows((outgoing / "other.vltr").string()));
    // Written again: the file is replaced by a new package.
    const std::string first = read_file(out);
    EXPECT_TRUE(create("[" + json_text(a) + "]", "[" + bundle + "]", fp, out).ok);
    // The inputs are the same, so differing bytes show that a new package was written and the old
    // one not simply left in place.
    EXPECT_NE(read_file(out), first);
    EXPECT_EQ(verify_requests(), 0u);
}

TEST_F(PackageCommands, EmptinessIsAnsweredBeforeTheDatabaseOpens) {
    // Unlike Profile, this app never gets a database through fill_database, so the reply can only
    // come from a check made before one is needed.
    app::AppHandle app(rt, nullptr);
    storage::testing::TempDir dir;
    app.manage(app::AppState::create(dir.path()));
    std::shared_ptr<ReplyCapture> capture;
    platform::Invocation inv = test::make_call(
        "create_transfer_package", "{\"filePaths\":[],\"recipientBundles\":[],\"signerFingerprint\":\"x\",\"outputPath\":\"/x\"}",
        capture);
    ASSERT_TRUE(dispatch_command(app, inv));
    EXPECT_EQ(capture->wait(), failed_reply("invalid: no files to transfer"));
}

TEST_F(PackageCommands, ReadingCommandsAnswerTheFailureTable) {
    store(bob());
    const std::string data = package_b64();
    // The explicit length of 10 is needed: without it the string would end at the first zero byte,
    // after five characters.
    const std::string v1 = base64_encode(bytes_of(std::string("VLTR\x01\x00\x00\x00\x10\x20", 10)));
    const std::string missing = (files.path() / "gone.vltr").string();
    // The whole folder is admitted so that the missing file gets past the path check and the read
    // itself fails.
    scope.allow_directory(files.path());
    // The braces evaluate in order, so all commands have run before the first comparison. In the
    // third case a newline follows the first eight characters, offsets 0 to 7, so the reply names
    // symbol 10 at offset 8. The fifth package is sealed to carol while only bob is stored.
    const std::vector<std::pair<Reply, Reply>> cases = {
        {device.answer("open_transfer_package", "{\"path\":" + json_text(missing) + "}"),
         failed_reply("invalid args `extractDir` for command `open_transfer_package`: command open_transfer_package missing required key extractDir")},
        {device.answer("inspect_transfer_package", "{\"path\":" + json_text(missing) + "}"),
         failed_reply("I/O: No such file or directory")},
        {inspect_b64(data.substr(0, 8) + "\n" + data.substr(8)), failed_reply("invalid: invalid base64: Invalid symbol 10, offset 8.")},
        {inspect_b64(v1, "acct-mail", ",\"auto\":true"),
         failed_reply("needs_gnupg: legacy GnuPG package, verified only when you ask")},
        {inspect_b64(package_b64("n.txt", "x", carol())),
         failed_reply("not_a_recipient: none of your local identities is among the recipients of this package")},
        {device.answer("preview_transfer_b64", "{\"dataB64\":" + json_text(base64_encode(bytes_of(std::string("VLTR\x04\x00\x00\x00", 8)))) + "}"),
         failed_reply("unsupported package version: 4")},
    };
    for (const auto& [got, want] : cases) {
        EXPECT_EQ(got.ok, want.ok) << got.json;
        EXPECT_EQ(got.json, want.json);
    }
    // The inspections above name acct-mail, an account that may ask the directory, so it is the
    // failures that kept the sender from being sent out.
    EXPECT_EQ(verify_requests(), 0u);
}

TEST_F(PackageCommands, OnlyPickedPathsAreReadOrWritten) {
    store(bob());
    const Bytes pkg = *base64_decode(package_b64());
    const std::string unpicked = write_file(files.path(), "in.vltr", text_of(pkg));
    // Bob could open this package; the path alone causes the refusal.
    EXPECT_EQ(device.answer("inspect_transfer_package", "{\"path\":" + json_text(unpicked) + "}"),
              failed_reply("invalid: file " + unpicked + " not chosen in the file dialog"));
    const std::string dest = (files.path() / "chosen" / "sub").string();
    // Both calls below share these arguments, package included, so only the change to the scope
    // can turn the refusal into a success.
    const std::string open_args = ",\"dataB64\":" + json_text(package_b64()) + ",\"extractDir\":" + json_text(dest) + "}";
    EXPECT_EQ(device.answer("open_transfer_b64", "{\"accountId\":\"acct-mail\"" + open_args),
              failed_reply("invalid: folder " + dest + " not chosen in the file dialog"));
    EXPECT_FALSE(std::filesystem::exists(dest));
    // Admitting the parent covers the sub folder below it, although neither exists yet; the
    // command creates what it needs.
    scope.allow_directory(files.path() / "chosen");
    const TransferPackageInfo opened = info_of(device.answer("open_transfer_b64", "{\"accountId\":\"acct-mail\"" + open_args));
    EXPECT_TRUE(opened.verified);
    EXPECT_EQ(read_file(std::filesystem::path(dest) / "note.txt"), "hello");
    // A preview answers exactly "info" and "files".
    const Reply preview = device.answer("preview_transfer_b64", "{\"dataB64\":" + json_text(package_b64()) + "}");
    ASSERT_TRUE(preview.ok);
    // rfind with position 0 matches only at the start, so this is a prefix check.
    EXPECT_EQ(preview.json.rfind("{\"info\":{\"version\":1,\"formatVersion\":3,", 0), 0u) << preview.json;
    EXPECT_NE(preview.json.find(",\"files\":[{\"name\":\"note.txt\",\"mime\":\"text/plain\",\"size\":5,\"previewable\":true,"
                                "\"contentBase64\":\"aGVsbG8=\"}]}"),
              std::string::npos)
        << preview.json;
}

TEST_F(PackageCommands, DirectoryConfirmsTheSenderOncePerRun) {
    store(bob());
    publish_sender(alice());
    const std::string data = package_b64();
    EXPECT_EQ(info_of(inspect_b64(data)).signature->trust, "directory");
    EXPECT_EQ(verify_requests(), 1u);
    // Remembered: answered without asking, even with the directory failing now.
    services.misbehave(ServiceBase::Directory, "POST", "/v1/keys/verify", test::error_reply(500, "internal"), 1);
    EXPECT_EQ(info_of(inspect_b64(data)).signature->trust, "directory");
    EXPECT_EQ(verify_requests(), 1u);
    // Forgotten with the run: the next one asks again, and the failure leaves "tofu".
    Profile next_run{rt, services, std::string(test::kDefaultSessionToken), clock};
    // The new profile shares services and clock but has an empty database, so accounts and bob's
    // identity must be stored again.
    add_accounts(next_run);
    store(bob(), &next_run);
    EXPECT_EQ(info_of(inspect_b64(data, "acct-mail", "", &next_run)).signature->trust, "tofu");
    EXPECT_EQ(verify_requests(), 2u);
    // Google OAuth accounts and unknown accounts never send the sender out.
    EXPECT_EQ(info_of(inspect_b64(data, "acct-google", "", &next_run)).signature->trust, "tofu");
    EXPECT_EQ(info_of(inspect_b64(data, "nobody", "", &next_run)).signature->trust, "tofu");
    EXPECT_EQ(verify_requests(), 2u);
    // Previews never ask.
    EXPECT_TRUE(next_run.answer("preview_transfer_b64", "{\"dataB64\":" + json_text(data) + "}").ok);
    EXPECT_EQ(verify_requests(), 2u);
    // Kept after a sign-out: what the directory confirmed an address
    // publishes does not depend on who is signed in.
    EXPECT_EQ(info_of(inspect_b64(data)).signature->trust, "directory");
    ASSERT_TRUE(device.answer("directory_logout").ok);
    // Taken after the sign-out, so requests made before it cannot hide one made by the last
    // inspection.
    const std::size_t asked = verify_requests();
    EXPECT_EQ(info_of(inspect_b64(data)).signature->trust, "directory");
    EXPECT_EQ(verify_requests(), asked);
}

TEST_F(PackageCommands, UnconfirmedSendersStayTofu) {
    store(bob());
    const std::string data = package_b64();
    // Not published for that address.
    EXPECT_EQ(info_of(inspect_b64(data)).signature->trust, "tofu");
    publish_sender(alice());
    // Alice is published from here on, so each "tofu" below comes from the failing request and not
    // from a missing key.
    services.misbehave(ServiceBase::Directory, "POST", "/v1/keys/verify", test::not_authenticated());
    EXPECT_EQ(info_of(inspect_b64(data)).signature->trust, "tofu");
    test::FakeReply gone;
    gone.hang_up = true;
    services.misbehave(ServiceBase::Directory, "POST", "/v1/keys/verify", gone);
    EXPECT_EQ(info_of(inspect_b64(data)).signature->trust, "tofu");
    // Slower than the limit: abandoned once 5 seconds pass on the clock.
    test::FakeReply slow = test::value_reply(200, json::Object{{"published", true}});
    slow.delay = std::chrono::minutes(2);
    services.misbehave(ServiceBase::Directory, "POST", "/v1/keys/verify", slow);
    // The inspection blocks until it is answered, so it runs on its own thread while this one
    // moves the clock.
    auto pending = std::async(std::launch::async, [&] { return inspect_b64(data); });
    (void)velta::test::eventually([&] { return verify_requests() >= 4; });
    // One request for each of the four inspections: unpublished, not authenticated, hung up and
    // slow. None of the earlier failures was remembered as an answer. Waiting for the fourth also
    // makes sure it is under way before the clock moves; time advanced earlier would not count
    // against it.
    ASSERT_EQ(verify_requests(), 4u);
    clock.advance(std::chrono::seconds(5));
    EXPECT_EQ(info_of(pending.get()).signature->trust, "tofu");
    // The memory is keyed by directory address, sender address and both signing keys. An abandoned
    // request must leave no entry.
    EXPECT_FALSE(device.state->verified_senders().contains({services.directory_base_url(), "alice@example.org",
                                     transfer::vltr_public_bundle(alice()).signing.ed25519,
                                     transfer::vltr_public_bundle(alice()).signing.mldsa65}));
}

TEST_F(PackageCommands, OutgoingPackagesOlderThanADayAreSwept) {
    std::filesystem::create_directories(outgoing);
    const std::string old_one = write_file(outgoing, "old.vltr", "o");
    const std::string fresh = write_file(outgoing, "fresh.vltr", "f");
    std::filesystem::create_directories(outgoing / "folder");
    // The fresh file's own time serves as the present, so its age is exactly zero and the old
    // one's exactly 25 hours, whatever the machine's clock says.
    const auto now = std::filesystem::last_write_time(fresh);
    std::filesystem::last_write_time(old_one, now - std::chrono::hours(25));
    // File times use their own clock and must be converted before the sweep can compare them; the
    // cast below then matches the precision SystemTime uses.
    const SystemTime system_now = std::chrono::file_clock::to_sys(now);
    sweep_outgoing_folder(outgoing, std::chrono::time_point_cast<SystemTime::duration>(system_now));
    EXPECT_FALSE(std::filesystem::exists(old_one));
    EXPECT_TRUE(std::filesystem::exists(fresh));
    EXPECT_TRUE(std::filesystem::exists(outgoing / "folder"));
    // Only a file directly in the folder counts as one of its packages.
    EXPECT_TRUE(lies_in_folder(outgoing, fresh));
    EXPECT_FALSE(lies_in_folder(outgoing, (outgoing / "folder" / "x.vltr").string()));
    // The path begins with the folder's name but leads out of it through the parent.
    EXPECT_FALSE(lies_in_folder(outgoing, (outgoing / ".." / "x.vltr").string()));
    // With an empty folder path no file belongs to it.
    EXPECT_FALSE(lies_in_folder({}, fresh));
}

}  // namespace
}  // namespace velta::commands::testing
