// The artefact client: minisign verification (prehashed and legacy, the
// verifier's texts, strict base64), zstd decoding of copies and patches to
// a file with its limit, the streamed download with its size limits and
// stall limit, the kept base and the digest cache.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <boost/asio/thread_pool.hpp>

#include <atomic>
#include <fstream>
#include <future>
#include <iterator>

#include "core/base64.h"
#include "core/thread_marks.h"
#include "support/release_tools.h"
#include "support/run_command.h"
#include "support/patience.h"
#include "updates/artefact/base_artefact.h"
#include "updates/artefact/download.h"
#include "updates/artefact/minisign.h"
#include "updates/artefact/pool_file_writer.h"
#include "updates/artefact/private_files.h"
#include "updates/artefact/zstd_files.h"
#include "update_fixture.h"

namespace velta::updates {
namespace {

namespace fs = std::filesystem;
using testing::UpdateFixture;

// Takes a release artefact through its stages: streamed to a private file, rebuilt from a zstd
// copy or patch under a size limit, checked by digest and signature, then kept as the base for
// later patches. The tests share a fixture that supplies the fake server, the signing key, the
// work folder and the list of emitted events. A step gives either its result or an error, and the
// tests compare the error's kind or text. Where threads matter, a pool of one thread plays the
// disk and is joined before the file is read back.
struct ArtefactTest : ::testing::Test {
    UpdateFixture f;
    // The tests make their signatures and archives with the real tools, so without these there is
    // nothing to run.
    void SetUp() override {
        if (!f.tools_ready()) GTEST_SKIP() << "minisign or zstd is not installed";
    }
    fs::path write(const std::string& name, const std::string& bytes) {
        const auto p = f.work / name;
        test::write_all(p, bytes);
        return p;
    }
};

TEST_F(ArtefactTest, MinisignSignaturesAndTheirFaults) {
    const auto file = write("data.bin", std::string(100000, 'x') + "end");
    const std::string good = f.key->signature_b64(file);
    // The flag asks for the legacy form, which signs the data itself. The other form signs a hash
    // of the data, and both must verify under the same key.
    const std::string legacy = f.key->signature_b64(file, true);
    const std::string key = f.zav->config.pubkey;
    auto other = test::MinisignKey::make(f.dir.path() / "other");
    ASSERT_TRUE(other);
    // Same length and same first 100002 bytes: only the last letter differs, so a check that
    // stopped at the size or the beginning would let it through.
    const auto tampered = write("tampered.bin", std::string(100000, 'x') + "enD");
    std::string foreign_algo = test::read_all(f.dir.path() / "minisign" / "k.pub");

    struct Case {
        const char* name;
        fs::path file;
        std::string signature, key;
        // Empty when the signature must hold, otherwise the verifier's exact text.
        std::optional<std::string> error;
    };
    // White space around the key is accepted, but the base64 itself is strict: dropping the
    // padding or putting a blank after the tenth character makes it unreadable.
    const std::string padless = key.substr(0, key.find('='));
    const std::string spaced = key.substr(0, 10) + " " + key.substr(10);
    const Case cases[] = {
        {"prehashed", file, good, key, std::nullopt},
        {"legacy", file, legacy, key, std::nullopt},
        {"white space around the key", file, good, "\n  " + key + " \r\n", std::nullopt},
        {"another key", file, good, other->public_b64(), "The signature was created with a different key than the one provided"},
        {"changed data", tampered, good, key, "The signature verification failed"},
        {"changed legacy data", tampered, legacy, key, "The signature verification failed"},
        {"key without padding", file, good, padless, "base64 illisible"},
        {"key with a space inside", file, good, spaced, "base64 illisible"},
        {"signature not minisign", file, test::base64_of("hello\n"), key, "Invalid encoding in minisign data"},
    };
    // Each case goes through both ways in, from a file and from memory, and these must agree to
    // the letter.
    for (const auto& c : cases) {
        EXPECT_EQ(verify_release_signature_file(c.file, c.signature, c.key), c.error) << c.name;
        EXPECT_EQ(verify_release_signature(test::read_all(c.file), c.signature, c.key), c.error) << c.name;
    }

    // A signature line whose algorithm bytes are neither "Ed" nor "ED".
    std::string text = f.key->signature_text(file);
    // The first line of a signature's text is a comment and the second holds the base64 that
    // starts with the two algorithm bytes. Only that second line is replaced.
    const auto line_start = text.find('\n') + 1;
    const auto line_end = text.find('\n', line_start);
    auto raw = *base64_decode(text.substr(line_start, line_end - line_start));
    // "E" stays and the second byte becomes "X". The line is encoded again afterwards, so it is
    // still valid base64 and the refusal can only come from the check on the algorithm.
    raw[1] = 'X';
    text.replace(line_start, line_end - line_start, base64_encode(raw));
    EXPECT_EQ(verify_release_signature_file(file, test::base64_of(text), key), "Unexpected signature algorithm");
}

TEST_F(ArtefactTest, ZstdCopiesAndPatchesAreRebuiltWithinTheirLimit) {
    std::string base(300000, '\0');
    // The bytes repeat with a period of 251 (0, 138, 25, ...), which gives the same base on every
    // run.
    for (std::size_t i = 0; i < base.size(); ++i) base[i] = static_cast<char>((i * 7919) % 251);
    std::string target = base;
    // Five bytes are replaced in place and eight are added, so the target has 300008 bytes.
    target.replace(1000, 5, "NEW!!");
    target += "appended";
    const auto base_file = write("base", base);
    const auto target_file = write("target", target);
    ASSERT_TRUE(test::zstd_patch(base_file, target_file, f.work / "p.zst"));
    ASSERT_TRUE(test::zstd_compress(target_file, f.work / "c.zst"));

    // The limit is inclusive: exactly 300008 bytes are allowed and 300008 come out.
    auto patched = zstd_decode_file(f.work / "p.zst", f.work / "out1", target.size(), &base_file);
    ASSERT_TRUE(std::holds_alternative<RebuiltFile>(patched)) << std::get<std::string>(patched);
    EXPECT_EQ(std::get<RebuiltFile>(patched).sha256, f.digest(target));
    EXPECT_EQ(test::read_all(f.work / "out1"), target);
    // A rebuilt file is readable and writable by its owner only.
    EXPECT_EQ(UpdateFixture::mode(f.work / "out1"), 0600u);

    // One byte less, 300007, and the same patch is refused.
    auto over = zstd_decode_file(f.work / "p.zst", f.work / "out2", target.size() - 1, &base_file);
    EXPECT_EQ(std::get<std::string>(over), "sortie plus grande que prévu");
    // Without its base the patch is foreign data.
    EXPECT_TRUE(std::holds_alternative<std::string>(zstd_decode_file(f.work / "p.zst", f.work / "out3", 1 << 20)));

    auto copy = zstd_decode_file(f.work / "c.zst", f.work / "out4", target.size());
    ASSERT_TRUE(std::holds_alternative<RebuiltFile>(copy));
    EXPECT_EQ(std::get<RebuiltFile>(copy).size, target.size());
    const std::string packed = test::read_all(f.work / "c.zst");
    // Half of the packed bytes. The limit of 1 << 20 lies well above the target's size, so what
    // fails is the missing end of the frame, and a shortened file is not mistaken for a whole one.
    const auto cut = write("cut.zst", packed.substr(0, packed.size() / 2));
    EXPECT_EQ(std::get<std::string>(zstd_decode_file(cut, f.work / "out5", 1 << 20)), "incomplete frame");
    // A stream that does not declare its size (compressed from a pipe) is
    // decoded through the decoder's own window, under the same limit.
    ASSERT_EQ(test::run_command({"/bin/sh", "-c", "zstd -q -c < '" + target_file.string() + "' > '" +
                                                     (f.work / "piped.zst").string() + "'"})
                  .status,
              0);
    auto piped = zstd_decode_file(f.work / "piped.zst", f.work / "out6", target.size());
    ASSERT_TRUE(std::holds_alternative<RebuiltFile>(piped)) << std::get<std::string>(piped);
    EXPECT_EQ(std::get<RebuiltFile>(piped).sha256, f.digest(target));
    // With no declared size to compare beforehand, the limit has to be held against the bytes as
    // they come out.
    EXPECT_EQ(std::get<std::string>(zstd_decode_file(f.work / "piped.zst", f.work / "out7", target.size() - 1)),
              "sortie plus grande que prévu");
    // The output file is never taken over when it already exists.
    EXPECT_TRUE(std::holds_alternative<std::string>(zstd_decode_file(f.work / "c.zst", f.work / "out4", 1 << 20)));
}

struct DownloadCase {
    const char* name;
    test::FakeReply reply;
    // The size the caller was told to expect. Without it only the client's own maximum bounds the
    // download.
    std::optional<std::uint64_t> announced;
    std::string expected;  // the error's display, or "ok:<size>"
};

TEST_F(ArtefactTest, DownloadsAreHeldToTheirSizeAndStatus) {
    // An announced size must be met exactly: 101 and 99 bytes both fail against 100, and the
    // message gives both numbers. A 204 counts as a success with an empty file, while a 404 is
    // reported by its status and its body is not taken for an artefact.
    const DownloadCase cases[] = {
        {"announced and delivered", {200, {}, std::string(100, 'a')}, 100, "ok:100"},
        {"one byte too many", {200, {}, std::string(101, 'a')}, 100, "taille annoncée 100 octets, reçue 101"},
        {"one byte short", {200, {}, std::string(99, 'a')}, 100, "taille annoncée 100 octets, reçue 99"},
        {"empty 204", {204, {}, "", {}, "No Content"}, std::nullopt, "ok:0"},
        {"not found", {404, {}, "missing", {}, "Not Found"}, std::nullopt, "statut HTTP 404"},
        {"hang-up", {200, {}, "", {}, "OK", true}, std::nullopt, "téléchargement : empty reply from server"},
    };
    UpdateClient client;
    client.http = f.zav->sign_in.http;
    int n = 0;
    for (const auto& c : cases) {
        // Each case has its own path and its own output file. `n` goes up in the call below, after
        // the path was built from it, so case 0 is served at /dl/0 and lands in dl0.
        const std::string path = "/dl/" + std::to_string(n);
        f.server.reply(path, c.reply);
        ProgressReporter reporter(f.zav->emit, f.clock);
        auto got = f.run(download_artefact(client, f.server.origin() + path, c.announced, ProgressSource::Complet,
                                           std::nullopt, reporter, f.work / ("dl" + std::to_string(n++))));
        // Folds both outcomes into one string, so that a single comparison covers successes and
        // errors.
        const std::string seen = artefact_failure(got) ? artefact_error_display(*artefact_failure(got))
                                                       : "ok:" + std::to_string(std::get<DownloadedFile>(got).size);
        EXPECT_EQ(seen, c.expected) << c.name;
    }
    // The body landed whole and private, with its digest.
    EXPECT_EQ(test::read_all(f.work / "dl0"), std::string(100, 'a'));
    EXPECT_EQ(UpdateFixture::mode(f.work / "dl0"), 0600u);
}

// An artefact is written on the blocking pool, never on the thread that
// runs the download (marked here as the runtime's are).
TEST_F(ArtefactTest, TheDownloadIsWrittenOffTheRuntimeThread) {
    boost::asio::thread_pool pool(1);
    UpdateClient client;
    client.http = f.zav->sign_in.http;
    // Replaces the fixture's executor for blocking work, which gives the file's writes a thread
    // other than this one.
    client.http.blocking = pool.get_executor();
    const std::string body(300000, 'w');
    f.server.reply("/written", {200, {}, body});
    ProgressReporter reporter(f.zav->emit, f.clock);
    // The mark is worn only for the download. It comes off right after, because the test itself
    // then blocks on the pool and reads a file.
    mark_this_thread(ThreadMark::runtime_worker);
    auto got = f.run(download_artefact(client, f.server.origin() + "/written", body.size(), ProgressSource::Complet,
                                       std::nullopt, reporter, f.work / "written"));
    mark_this_thread(ThreadMark::none);
    // Waits until the pool has finished its work before the file is looked at.
    pool.join();
    ASSERT_FALSE(artefact_failure(got)) << artefact_error_display(*artefact_failure(got));
    std::ifstream in(f.work / "written", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), body);
}

TEST_F(ArtefactTest, ADownloadCarriesTheFallbackHeaderAndTheLimitWithoutAnnouncedSize) {
    UpdateClient client;
    client.http = f.zav->sign_in.http;
    // The reply's 80 bytes exceed this maximum of 50, and no size is announced that could refuse
    // them first.
    client.max_artefact_size = 50;
    f.server.reply("/big", {200, {}, std::string(80, 'b')});
    ProgressReporter reporter(f.zav->emit, f.clock);
    // The last source named here is the one the client fell back from. It is sent to the server in
    // the x-zav-repli header, as "complet_zst".
    auto got = f.run(download_artefact(client, f.server.origin() + "/big", std::nullopt, ProgressSource::Complet,
                                       ProgressSource::CompletZst, reporter, f.work / "big"));
    ASSERT_TRUE(artefact_failure(got));
    EXPECT_EQ(artefact_failure(got)->kind, ArtefactError::Kind::SizeMismatch);
    // With no announced size, the error carries the limit itself as the expected size.
    EXPECT_EQ(artefact_failure(got)->expected, 50u);
    auto seen = f.server.requests_to("/big");
    // A single request: a download that breaks the limit is not tried again.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].header("x-zav-repli"), "complet_zst");
    // The first report came before any byte, with the reply's own length as total.
    ASSERT_FALSE(f.events.empty());
    EXPECT_EQ(f.events.front(),
              "zav://progression {\"etape\":\"telechargement\",\"source\":\"complet\",\"recu\":0,\"total\":80}");
}

// The request holds the download's own headers and nothing of the HTTP
// client's (no Accept, no Accept-Encoding), and a body the server chose to
// content-encode is kept as it came: the digest check sees the bytes sent.
TEST_F(ArtefactTest, ADownloadSendsOnlyItsOwnHeadersAndKeepsTheBytesAsSent) {
    const std::string artefact(4096, 'z');
    // With -n no name or time goes into the gzip header, so the bytes depend on the input alone.
    const auto gzipped = test::run_command({"/bin/gzip", "-c", "-n"}, artefact);
    ASSERT_EQ(gzipped.status, 0);
    f.server.reply("/encoded", {200, {{"Content-Encoding", "gzip"}}, gzipped.out});
    UpdateClient client;
    client.http = f.zav->sign_in.http;
    client.headers = {{"Authorization", "Bearer device-token"}};
    ProgressReporter reporter(f.zav->emit, f.clock);
    auto got = f.run(download_artefact(client, f.server.origin() + "/encoded", std::nullopt, ProgressSource::Complet,
                                       ProgressSource::Patch, reporter, f.work / "encoded"));
    ASSERT_FALSE(artefact_failure(got)) << artefact_error_display(*artefact_failure(got));
    // The file holds the gzip stream, not the 4096 letters inside it. Decoding it on the way would
    // give a digest that no longer describes what the server sent.
    EXPECT_EQ(test::read_all(f.work / "encoded"), gzipped.out);
    EXPECT_EQ(std::get<DownloadedFile>(got).sha256, test::sha256_of(gzipped.out));

    auto seen = f.server.requests_to("/encoded");
    ASSERT_EQ(seen.size(), 1u);
    // The host header is left out, since every HTTP/1.1 request needs one. The rest is compared as
    // a list, so one extra header fails the test, and so would the fallback header coming before
    // the caller's own.
    std::vector<std::pair<std::string, std::string>> sent;
    for (const auto& [name, value] : seen[0].headers)
        if (name != "host") sent.emplace_back(name, value);
    EXPECT_EQ(sent, (std::vector<std::pair<std::string, std::string>>{{"authorization", "Bearer device-token"},
                                                                       {"x-zav-repli", "patch"}}));
}

// A disk slower than the network: what waits for it in memory stays within
// the bound, the writer is told to hold its chunk, and woken once the disk
// has made room; a chunk larger than the bound is taken alone.
TEST_F(ArtefactTest, ASlowDiskHoldsTheWriterAtItsBound) {
    boost::asio::thread_pool disk(1);
    std::promise<void> spin_up;
    // The only thread of this disk waits here, so nothing posted after it can run until the
    // promise is fulfilled.
    boost::asio::post(disk, [ready = spin_up.get_future().share()] { ready.wait(); });
    auto file = create_private_file(f.work / "slow");
    ASSERT_TRUE(file.ok());
    PoolFileWriter writer(disk.get_executor(), std::move(file).value(), 1000);
    std::promise<void> woken;
    std::atomic<int> wakes = 0;
    // A promise can be fulfilled only once, hence the test for the first wake. The count goes on
    // for the check at the end.
    auto wake = [&] {
        if (wakes++ == 0) woken.set_value();
    };
    std::string expected;
    std::size_t taken = 0;
    // With a bound of 1000, chunks of 300 bring the waiting bytes to 300, 600 and 900. The fourth
    // would make 1200 and is held, so it is not added to the expected content.
    for (char c = 'a'; c < 'a' + 10; ++c) {
        const std::string chunk(300, c);
        if (writer.write(chunk, wake) != PoolFileWriter::Write::Queued) break;
        expected += chunk;
        ++taken;
    }
    EXPECT_EQ(taken, 3u) << "the writer took " << taken * 300 << " bytes while the disk wrote none";
    // Nothing has been written yet, so there is no new room to announce.
    EXPECT_EQ(wakes, 0);

    // Lets the disk's thread go on to the writes queued behind it.
    spin_up.set_value();
    auto room = woken.get_future();
    ASSERT_EQ(room.wait_for(velta::test::kPatience), std::future_status::ready) << "the writer was never woken";
    // The held chunk has to be offered again: the writer did not keep it, and it would be missing
    // from the file otherwise.
    EXPECT_EQ(writer.write(std::string(300, 'd'), wake), PoolFileWriter::Write::Queued);
    expected += std::string(300, 'd');
    // Full while anything waits; once the disk has written it, taken alone.
    const std::string large(5000, 'L');
    // The chunk of "d" may still be waiting when the large one is offered. It is then held, the
    // loop waits for the wake and offers it again.
    for (int tries = 0; tries < 3; ++tries) {
        // Each try has a promise of its own, owned by the callback too, so it outlives this pass
        // if the writer still holds the callback.
        auto emptied = std::make_shared<std::promise<void>>();
        auto written = emptied->get_future();
        if (writer.write(large, [emptied] { emptied->set_value(); }) == PoolFileWriter::Write::Queued) break;
        ASSERT_EQ(written.wait_for(velta::test::kPatience), std::future_status::ready);
    }
    expected += large;
    // Finishing comes before the join and reports whether all the queued writes succeeded.
    EXPECT_TRUE(f.run(writer.finish()));
    disk.join();
    EXPECT_EQ(test::read_all(f.work / "slow"), expected);
    // Only the held chunk led to a wake. The same callback was passed with the chunk of "d" that
    // was queued, and must not be called for it.
    EXPECT_EQ(wakes, 1);
}

// The download waits for such a disk (the transfer pauses, then resumes)
// and the file lands whole.
TEST_F(ArtefactTest, ADownloadWaitsForASlowDiskAndLandsWhole) {
    boost::asio::thread_pool pool(1);
    UpdateClient client;
    client.http = f.zav->sign_in.http;
    client.http.blocking = pool.get_executor();
    // The body is 4 MiB against 64 KiB of room, so the transfer has to pause and resume many
    // times.
    client.write_ahead = 64 * 1024;  // below one receive buffer: nearly every chunk waits for the disk
    std::string body;
    // A run of rising numbers: a chunk lost, repeated or out of place changes the content, which a
    // body of one repeated letter could hide.
    for (int i = 0; body.size() < 4 * 1024 * 1024; ++i) body += std::to_string(i) + ",";
    f.server.reply("/slow-disk", {200, {}, body});
    ProgressReporter reporter(f.zav->emit, f.clock);
    auto got = f.run(download_artefact(client, f.server.origin() + "/slow-disk", body.size(), ProgressSource::Complet,
                                       std::nullopt, reporter, f.work / "slow-disk"));
    pool.join();
    ASSERT_FALSE(artefact_failure(got)) << artefact_error_display(*artefact_failure(got));
    EXPECT_EQ(std::get<DownloadedFile>(got).sha256, test::sha256_of(body));
    EXPECT_EQ(test::read_all(f.work / "slow-disk"), body);
}

TEST_F(ArtefactTest, APeerThatStopsSendingIsDropped) {
    UpdateClient client;
    client.http = f.zav->sign_in.http;
    // One second against the three the server waits. The announced size of 10 matches the body, so
    // the silence is the only thing that can fail this download.
    client.stall_limit = std::chrono::seconds(1);
    // The status line comes, then nothing for longer than the limit.
    f.server.reply("/stalled", {200, {}, "0123456789", {}, "OK", false, std::chrono::milliseconds(3000)});
    ProgressReporter reporter(f.zav->emit, f.clock);
    auto got = f.run(download_artefact(client, f.server.origin() + "/stalled", 10, ProgressSource::Complet,
                                       std::nullopt, reporter, f.work / "stalled"));
    ASSERT_TRUE(artefact_failure(got));
    // Silence is reported as a transport error and not as a wrong size, though fewer bytes than
    // announced arrived.
    EXPECT_EQ(artefact_failure(got)->kind, ArtefactError::Kind::Transport);
}

TEST_F(ArtefactTest, TheKeptBaseIsFoundByDigestAndItsDigestIsCached) {
    // Nothing has created this folder yet; keeping the artefact does.
    const fs::path base_dir = f.dir.path() / "zavbase";
    const auto artefact = write("a1", "first artefact");
    DigestCache cache;
    ASSERT_FALSE(artefact_failure(keep_base_artefact(base_dir, artefact, f.digest("first artefact"), cache)));
    EXPECT_EQ(test::read_all(base_dir / "artefact-installe"), "first artefact");
    // The temporary name must not remain once the artefact is in place.
    EXPECT_FALSE(fs::exists(base_dir / "artefact-installe.part"));
    // The lookup goes by content: the path comes back only when the file's digest is the one asked
    // for.
    EXPECT_EQ(find_base_artefact(base_dir, f.digest("first artefact"), cache), base_dir / "artefact-installe");
    EXPECT_FALSE(find_base_artefact(base_dir, f.digest("other"), cache));

    // A changed file (another size) is hashed again, not answered from memory.
    test::write_all(base_dir / "artefact-installe", "changed by hand");
    // The kept file went from 14 to 15 bytes, so the remembered digest no longer applies: the old
    // one finds nothing and the new one does.
    EXPECT_FALSE(find_base_artefact(base_dir, f.digest("first artefact"), cache));
    EXPECT_TRUE(find_base_artefact(base_dir, f.digest("changed by hand"), cache));

    // The running AppImage stands in when nothing is kept.
    const auto appimage = write("Corvane.AppImage", "the appimage");
    ::setenv("APPIMAGE", appimage.c_str(), 1);
    // The AppImage has to match the digest asked for as well. The variable is removed afterwards
    // so that it does not answer for later lookups in this process.
    EXPECT_EQ(find_base_artefact(f.dir.path() / "empty", f.digest("the appimage"), cache), appimage);
    ::unsetenv("APPIMAGE");

    // A base directory that cannot be created keeps nothing and says why.
    const auto blocker = write("blocker", "a file where the folder should be");
    // The parent is a plain file, so creating the folder fails even for root, which a folder with
    // its rights taken away would not ensure.
    auto refused = keep_base_artefact(blocker / "base", artefact, f.digest("first artefact"), cache);
    ASSERT_TRUE(artefact_failure(refused));
    EXPECT_EQ(artefact_failure(refused)->kind, ArtefactError::Kind::Cache);
    EXPECT_TRUE(artefact_error_display(*artefact_failure(refused)).starts_with("cache : "));
}

TEST_F(ArtefactTest, VerificationChecksTheDigestByteForByteThenTheSignature) {
    const std::string bytes = "release bytes";
    const auto file = write("rel", bytes);
    ZavExtension ext;
    ext.sha256 = f.digest(bytes);
    const std::string sig = f.key->signature_b64(file);
    ProgressReporter reporter(f.zav->emit, f.clock);
    // No value means that the artefact passed. The digest is handed in by the caller, next to the
    // announced one it is compared with.
    EXPECT_FALSE(verify_artefact(reporter, file, f.digest(bytes), ext, sig, f.zav->config.pubkey));
    ZavExtension upper = ext;
    // The same digest in capitals is refused, as the two texts are compared without regard to
    // their meaning. The cast to unsigned char is needed because toupper is undefined for negative
    // values.
    for (auto& c : upper.sha256) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    auto wrong = verify_artefact(reporter, file, f.digest(bytes), upper, sig, f.zav->config.pubkey);
    ASSERT_TRUE(wrong);
    EXPECT_EQ(artefact_error_display(*wrong), "empreinte de l'artefact reconstruit différente de celle annoncée");
    // The digest is right and the key is the right one, but the signature was made for another
    // file. The check gets past the digest and must still fail.
    auto unsigned_file = verify_artefact(reporter, file, f.digest(bytes), ext, f.key->signature_b64(write("x", "x")),
                                         f.zav->config.pubkey);
    ASSERT_TRUE(unsigned_file);
    EXPECT_EQ(artefact_error_display(*unsigned_file), "signature invalide : The signature verification failed");
    // The last event is the one that announces the verification, with no bytes counted.
    EXPECT_EQ(f.events.back(), "zav://progression {\"etape\":\"verification\",\"recu\":0}");
}

}  // namespace
}  // namespace velta::updates
