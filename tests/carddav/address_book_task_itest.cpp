// The address-book task on a clock the test moves: first work 20 s after
// start, a recompute every 1800 s, the CardDAV sources synchronised on the
// first cycle and every twelfth after, failures logged and retried.
#include <gtest/gtest.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/post.hpp>

#include "carddav/sources.h"
#include "carddav_fixture.h"
#include "commands/address_book_task.h"
#include "core/task_strand.h"
#include "support/child_process.h"
#include "support/log_capture.h"
#include "support/loopback_http_receiver.h"
#include "support/manual_clock.h"
#include "support/patience.h"

namespace velta::commands {
namespace {

using namespace std::chrono_literals;
using corvane_test::ScriptedReply;

std::size_t count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

struct TaskFixture {
    test::ManualClock clock;
    carddav::testing::CardDavFixture f;
    corvane_test::LoopbackHttpReceiver server{[](const corvane_test::ReceivedRequest&) {
        return ScriptedReply{207, "Multi-Status", {},
                             R"(<d:multistatus xmlns:d="DAV:" xmlns:c="urn:ietf:params:xml:ns:carddav"><d:response>)"
                             R"(<d:href>/b/a.vcf</d:href><d:propstat><d:prop><c:address-data>EMAIL:card@x.org&#10;FN:Card)"
                             R"(</c:address-data></d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>)"
                             R"(</d:multistatus>)"};
    }};
    asio::cancellation_signal stop;
    test::LogCapture& logs = test::LogCapture::get();
    std::size_t mark = logs.mark();

    explicit TaskFixture(bool with_source) {
        if (with_source) {
            const std::string base = "http://127.0.0.1:" + std::to_string(server.port());
            Source s{"abcdefabcdef", "l", base + "/", "ann", std::nullopt, {base + "/b/"}};
            EXPECT_TRUE(carddav::write_carddav_sources(*f.db, {s}).ok());
            EXPECT_TRUE(f.store->set(kCredentialService, "carddav-abcdefabcdef", "pw").ok());
        }
        carddav::CardDavEnv base = f.env();
        base.db = nullptr;
        base.clock = &clock;
        std::weak_ptr<storage::Db> weak = f.db;
        asio::co_spawn(task_strand(f.rt.executor()), address_book_task(base, weak), asio::bind_cancellation_slot(stop.slot(), asio::detached));
        EXPECT_TRUE(parked());
    }
    // The task never ends by itself: cancelled here, so its wait leaves the
    // clock before the runtime goes.
    ~TaskFixture() {
        asio::post(f.rt.executor(), [this] { stop.emit(asio::cancellation_type::all); });
        EXPECT_TRUE(corvane_test::wait_until([&] { return clock.pending_waits() == 0; }, velta::test::kPatience));
    }
    bool parked() {
        return corvane_test::wait_until([&] { return clock.pending_waits() == 1; }, velta::test::kPatience);
    }
    std::string log() { return logs.since(mark); }
    std::size_t recomputes() { return count(log(), " adresse(s)"); }
    // Moves the clock and waits for the cycle's recompute and the next pause.
    void cycle(std::size_t recomputes_after, Duration step = kAddressBookPause) {
        clock.advance(step);
        EXPECT_TRUE(corvane_test::wait_until(
            [&] { return recomputes() + count(log(), "non recalculé") >= recomputes_after; }, test::kPatience));
        EXPECT_TRUE(parked());
    }
    void ghost() {
        f.exec("INSERT OR REPLACE INTO contacts (email, sent, search, shareable) VALUES ('ghost@x.org', 4, 'ghost@x.org', NULL)");
    }
    // The recompute marks every unmarked row shareable when no account holds mail.
    bool has_ghost() {
        auto unmarked = f.db->with_connection([](storage::Connection& c) {
            return c.query_row("SELECT count(*) FROM contacts WHERE shareable IS NULL", {}, storage::col0_int64);
        });
        return unmarked.ok() && *unmarked > 0;
    }
};

TEST(AddressBookTask, SynchronisesOnTheFirstAndEveryTwelfthCycle) {
    TaskFixture t(true);
    t.ghost();
    t.clock.advance(19s);
    EXPECT_TRUE(t.parked());
    EXPECT_TRUE(t.server.requests().empty());
    EXPECT_TRUE(t.has_ghost());

    t.cycle(1, 1s);
    EXPECT_EQ(t.server.requests().size(), 1u);
    EXPECT_EQ(t.server.requests()[0].method, "REPORT");
    EXPECT_FALSE(t.has_ghost());
    EXPECT_NE(t.log().find("carnet d'adresses : 2 adresse(s)"), std::string::npos) << t.log();  // the card and the ghost

    for (std::size_t n = 2; n <= 12; ++n) {
        t.ghost();
        t.cycle(n);
        EXPECT_FALSE(t.has_ghost()) << n;
        EXPECT_EQ(t.server.requests().size(), 1u) << "cycle " << n;
    }
    t.cycle(13);  // the twelfth cycle after the first
    EXPECT_EQ(t.server.requests().size(), 2u);
}

TEST(AddressBookTask, AFailedRecomputeIsLoggedAndRetried) {
    TaskFixture t(false);
    t.f.exec("ALTER TABLE emails_cache RENAME TO emails_cache_away");
    t.cycle(1, kAddressBookFirstDelay);
    EXPECT_NE(t.log().find("carnet d'adresses non recalculé : database: "), std::string::npos) << t.log();
    EXPECT_EQ(t.recomputes(), 0u);
    t.f.exec("ALTER TABLE emails_cache_away RENAME TO emails_cache");
    t.cycle(2);
    EXPECT_EQ(t.recomputes(), 1u);
    EXPECT_TRUE(t.server.requests().empty());  // no source: never a request
}

}  // namespace
}  // namespace velta::commands
