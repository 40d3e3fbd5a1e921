/*
 * Pins the exact JSON text that answer_text writes for command results, then follows a
 * notification click from the notifier to the command that hands it out. The first test compares a
 * table of encoded values with literal strings, sharing two package samples, one signed and one
 * not. The second gives the app handle callbacks that append to a single list, runs setup, and
 * then mixes request_open_mail with take_pending_open calls through the dispatcher. The notifier
 * is reached through the app state, so setup has to succeed before a click can be requested.
 */
#include "commands/result_encodings.h"

#include <gtest/gtest.h>

#include <limits>

#include "app/app_handle.h"
#include "app/app_state.h"
#include "launch/startup.h"
#include "commands/dispatch.h"
#include "commands/responses.h"
#include "core/runtime.h"
#include "json/parse.h"
#include "notify/notifier.h"
#include "records/folder.h"
#include "records/mail_security.h"
#include "records/outgoing.h"
#include "storage/db/cache_stats.h"
#include "storage/storage_test_support.h"
#include "support/reply_capture.h"

namespace velta::commands {
namespace {

// The initialiser is positional, so a field added or moved in TransferPackageInfo or PackageSigner
// shifts the values here. sha512 is listed before sha256 on purpose: the expected text has them
// the other way round, which shows that the order of insertion does not reach the output.
const TransferPackageInfo kPackage{
    1, 3, "hybrid-pqc (X25519+ML-KEM-768 / Ed25519+ML-DSA-65)", "2024-06-01T10:00:00Z", "payload.tar", true,
    std::vector<std::string>{"a.txt", "b.bin"}, {{"sha512", "cd"}, {"sha256", "ab"}}, true, 2,
    PackageSigner{"F1", std::nullopt, true, "tofu", "ed-key", "mldsa-key"}};
// The signing keys stay out; checksums come in ascending key order.
const std::string kPackageJson =
    R"x({"version":1,"formatVersion":3,"algorithm":"hybrid-pqc (X25519+ML-KEM-768 / Ed25519+ML-DSA-65)",)x"
    R"("createdAt":"2024-06-01T10:00:00Z","filename":"payload.tar","isArchive":true,"originalFiles":["a.txt","b.bin"],)"
    R"("checksums":{"sha256":"ab","sha512":"cd"},"verified":true,"recipientCount":2,)"
    R"("signature":{"signerFingerprint":"F1","signerUid":null,"valid":true,"trust":"tofu"}})";
// The counterpart of kPackage, with its optional parts absent. It separates two kinds of nothing:
// originalFiles and the signature are nullopt and become null, while the checksums are merely
// empty and become {}.
const TransferPackageInfo kUnsigned{1, 1, "gpg (legacy)", "2024-06-01T10:00:00Z", "a.txt", false, std::nullopt, {},
                                    false, 0, std::nullopt};

TEST(ResultEncodings, AnswersKeepEveryKeyAndWriteNothingAsNull) {
    const struct {
        std::string written;
        // Rows worth knowing before changing a number encoder: 4294967296 is 2^32, so a size cut
        // to 32 bits would come out as 0. The float 0.2f must read 0.2, not the longer digits it
        // shows once widened to double, and whole floats keep their point, as in 0.0 and 1.0. NaN
        // and infinity have no JSON form and become null. Enum values are written as camelCase
        // strings.
        std::string expected;
    } cases[] = {
        {answer_text(RemoteImagesResult{{{"https://exemple.fr/a.png", "data:image/png;base64,AA=="}},
                                        ImageRoute::Direct, false, std::nullopt, 2, 1}),
         R"({"images":[{"url":"https://exemple.fr/a.png","dataUri":"data:image/png;base64,AA=="}],"route":"direct","quotaExceeded":false,"proxyError":null,"trackers":2,"failed":1})"},
        {answer_text(ThreadPage{}), R"({"messages":[],"earlier":0})"},
        {answer_text(LiveWatchMode::Poll), R"("poll")"},
        {answer_text(AptRepositoryStatus{true, false, false, std::nullopt, std::nullopt, "deb https://exemple.fr stable main"}),
         R"({"applicable":true,"configured":false,"dismissed":false,"suite":null,"configuredSuite":null,"repository":"deb https://exemple.fr stable main"})"},
        {answer_text(UpdateChannelStatus{"0.2.3", "stable", {"stable", "beta"}, "deb"}),
         R"({"version":"0.2.3","channel":"stable","channels":["stable","beta"],"install":"deb"})"},
        {answer_text(ImageCacheStats{12, 34567}), R"({"count":12,"bytes":34567})"},
        {answer_text(storage::CacheStats{3, 2, 1, 512, 4096}),
         R"({"emails":3,"bodies":2,"images":1,"imageBytes":512,"totalBytes":4096})"},
        {answer_text(EncryptionCoverage{{true, true, {}}, {false, false, {"b@x"}}}),
         R"({"smime":{"available":true,"ownKey":true,"missing":[]},"openpgp":{"available":false,"ownKey":false,"missing":["b@x"]}})"},
        {answer_text(TransferPreview{kPackage, {{"a.txt", "text/plain", 5, true, "aGVsbG8="},
                                                {"b.bin", "application/octet-stream", 4294967296u, false, std::nullopt}}}),
         R"({"info":)" + kPackageJson +
             R"(,"files":[{"name":"a.txt","mime":"text/plain","size":5,"previewable":true,"contentBase64":"aGVsbG8="},)"
             R"({"name":"b.bin","mime":"application/octet-stream","size":4294967296,"previewable":false,"contentBase64":null}]})"},
        {answer_text(TransferPreview{kUnsigned, {}}),
         R"x({"info":{"version":1,"formatVersion":1,"algorithm":"gpg (legacy)","createdAt":"2024-06-01T10:00:00Z",)x"
         R"("filename":"a.txt","isArchive":false,"originalFiles":null,"checksums":{},"verified":false,)"
         R"("recipientCount":0,"signature":null},"files":[]})"},
        {answer_text(CategoryComparison{
             7, 2, {{{{"Soldes", "promotions"}}, {}}, {{}, {{"Réunion", "primary"}, {"Facture", "updates"}}}},
             CategoryAgreement{0.2f, 0.0f, 0.75f, {{4, 1}, {0, 2}}},
             CategoryAgreement{std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), 1.0f, {}}}),
         R"({"compared":7,"reclassified":2,"examples":[[[["Soldes","promotions"]],[]],[[],[["Réunion","primary"],["Facture","updates"]]]],)"
         R"("headers":{"primaryHidden":0.2,"primaryNoise":0.0,"agreement":0.75,"confusion":[[4,1],[0,2]]},)"
         R"("current":{"primaryHidden":null,"primaryNoise":null,"agreement":1.0,"confusion":[]}})"},
        {answer_text(ThreadHeads{}), "{}"},
        {answer_text(std::optional<std::vector<Folder>>{}), "null"},  // no folder list stored, not []
        {answer_text(std::optional<std::vector<Folder>>{std::vector<Folder>{}}), "[]"},
        {answer_text(SentCopyOutcome::NoSentFolder), R"("noSentFolder")"},
        {answer_text(json::parse(R"({"b":{"z":1,"a":null},"a":[2,1]})").value()),
         R"({"a":[2,1],"b":{"a":null,"z":1}})"},  // preferences as a generic value: sorted keys
        {answer_text(AvatarsAnswer{}), "{}"},
        {answer_text(UnreadThreadExtras{{"INBOX", 3u}, {"Archives", 0u}}), R"({"Archives":0,"INBOX":3})"},
        {answer_text(std::optional<UpdateChannelStatus>{}), "null"},
        {answer_text(Unit{}), "null"},
        {answer_text(std::vector<std::int64_t>{0, 0}), "[0,0]"},
    };
    // The comparison is on the text, not on parsed JSON, so key order and the absence of spaces
    // count as well.
    for (const auto& c : cases) EXPECT_EQ(c.written, c.expected);

    // Keyed by conversation id, each value the conversation's head as written alone.
    ThreadSummary head;
    // Only two fields are set. The expected string embeds answer_text(head) itself, so this checks
    // the wrapping under the key "t1" and not how the head's own fields are written.
    head.participants = {{"Ann", "ann@x"}};
    head.latest.uid = 9;
    EXPECT_EQ(answer_text(ThreadHeads{{"t1", head}}), R"({"t1":)" + answer_text(head) + "}");
}

TEST(PendingOpen, ANotificationClickIsTakenOnceAndAnnounced) {
    storage::testing::TempDir dir;
    Runtime rt(1, 1);
    std::vector<std::string> order;
    // Records an event as its name, a space and its payload. "mail:open null" therefore shows that
    // the announcement carries no target: the listener has to ask for it with take_pending_open.
    app::AppHandle app(rt, [&](std::string_view name, std::string_view payload) -> Result<Unit> {
        order.push_back(std::string(name) + " " + std::string(payload));
        return Unit{};
    });
    // Writes to the same list as the event callback, so the test can check that the window comes
    // forward before the event goes out.
    app.set_window_presenter([&] { order.push_back("fenêtre au premier plan"); });
    // The reply is read with now() straight after dispatch, without waiting, so the command has to
    // answer before dispatch_command returns. If it has not, a default Reply stands in and the
    // comparison at the call fails.
    auto take = [&] {
        std::shared_ptr<test::ReplyCapture> capture;
        platform::Invocation call = test::make_call("take_pending_open", "{}", capture);
        EXPECT_TRUE(dispatch_command(app, call));
        return capture->now().value_or(test::ReplyCapture::Reply{});
    };
    EXPECT_EQ(take().json, "null");  // before setup: no state, no click

    app::SetupInputs inputs;
    inputs.data_dir = dir.path();
    // The key read fails deliberately, and setup is still expected to succeed: an unavailable
    // secret store must not stop the app from starting or from handling clicks.
    inputs.read_key = []() -> Result<std::string> { return AppError::secret_store("pas de trousseau"); };
    ASSERT_TRUE(app::setup_app(app, std::move(inputs)).ok());
    auto& notifier = *app.state()->notifier();
    notifier.request_open_mail({"a1", "INBOX", 42});
    notifier.request_open_mail({"a2", "Archives", std::nullopt});  // replaces the first
    // Both clicks present the window and emit the event, although the second replaces the target
    // of the first. Two requests thus give four entries but leave one target to take.
    EXPECT_EQ(order, (std::vector<std::string>{"fenêtre au premier plan", "mail:open null", "fenêtre au premier plan",
                                               "mail:open null"}));
    // The a2 click comes back with its missing uid kept as a null member. Taking it empties the
    // slot, so the next call answers null rather than a2 again.
    EXPECT_EQ(take().json, R"({"accountId":"a2","folder":"Archives","uid":null})");
    EXPECT_EQ(take().json, "null");
    // An emptied slot accepts a new click, this time with a uid, which is written as a plain
    // number.
    notifier.request_open_mail({"a1", "INBOX", 42});
    EXPECT_EQ(take().json, R"({"accountId":"a1","folder":"INBOX","uid":42})");
    (void)app.state()->startup()->wait_for_database();  // the opening thread has ended
}

}  // namespace
}  // namespace velta::commands
