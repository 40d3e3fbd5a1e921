// The audit's rows and forward bodies, and the jobs that run store work on the blocking pool.
#include <gtest/gtest.h>

#include <boost/asio/use_future.hpp>

#include "core/runtime.h"
#include "conversations/thread_audit.h"
#include "core/task_strand.h"
#include "storage/db/jobs.h"
#include "storage/db/thread_audit.h"
#include "feature_fixture.h"

namespace velta::storage {
namespace {

using namespace testing;
using Audit = FeatureTables;

// Boxed: a Result is not default-constructible, which the future needs.
template <class T>
Task<std::optional<T>> boxed(Task<T> task) {
    co_return co_await std::move(task);
}
// Runs the task on a strand of the runtime and blocks the calling thread until it ends; an
// exception in the task is rethrown by get(). Call it from outside the runtime's own threads, or
// it may wait for work that only the blocked thread could do. The star unwraps the box, which is
// always filled once get() returns.
template <class T>
T block_on(Runtime& rt, Task<T> task) {
    return *asio::co_spawn(task_strand(rt.executor()), boxed(std::move(task)), asio::use_future).get();
}

// Sets body_cached_at because a forward without a cached body is no candidate; tests alter the
// returned mail to break one condition at a time.
CachedMail forward(int uid, std::string mid, std::string subject, std::optional<std::int64_t> at) {
    CachedMail m;
    m.uid = uid;
    m.message_id = std::move(mid);
    m.subject = std::move(subject);
    m.received_at = at;
    m.body_cached_at = 1;
    m.thread_id = "t";
    return m;
}

// An account without mail gives a default audit, not an error.
TEST_F(Audit, EmptyAccount) {
    auto r = db_thread_audit(*db, "a1");
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_EQ(*r, ConversationAudit{});
}

// Eight mails belong to a1 and all count as copies, but three bodies come out: f1 once for its two
// copies, f2 and f3. The reply, the uncached, the attached and the automatic one are each left out
// for a different reason.
TEST_F(Audit, ForwardCandidates) {
    put_mail(*db, forward(1, "<f1@x>", "Fwd: one", 300));
    // The missing angle brackets don't make it another message. 'a1:Archive:2' sorts before
    // 'a1:INBOX:1', so the Archive copy is the one kept, although it was put in second.
    auto copy = forward(2, "f1@x", "Fwd: one", 300);  // a second copy: the first by cache id is kept
    copy.folder = "Archive";
    put_mail(*db, copy);
    put_mail(*db, forward(3, "<f2@x>", "TR: two", std::nullopt));
    put_mail(*db, forward(4, "<f3@x>", "Fwd: three", 500));
    put_mail(*db, forward(5, "<r@x>", "Re: Fwd: reply", 900));  // the first prefix decides
    auto uncached = forward(6, "<u@x>", "Fwd: no body", 900);
    uncached.body_cached_at.reset();
    put_mail(*db, uncached);
    auto attached = forward(7, "<a@x>", "Fwd: attached", 900);
    attached.attachments_json = R"([{"name":"x.eml","mime":"message/rfc822"}])";
    put_mail(*db, attached);
    auto automatic = forward(8, "<k@x>", "Fwd: auto", 900);
    automatic.kind = "autoreply";
    put_mail(*db, automatic);
    put_mail(*db, mail([](CachedMail& m) { m.account = "a2"; m.subject = "Fwd: other account"; m.body_cached_at = 1; }));
    sql("UPDATE emails_cache SET body_text = 'plain', body_html = '<p>x</p>' WHERE uid = 4");
    // Marks the text of this copy alone, so the body returned for f1 reveals which copy was
    // chosen.
    sql("UPDATE emails_cache SET body_text = 'archive copy' WHERE id = 'a1:Archive:2'");

    auto r = db_thread_audit(*db, "a1");
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_EQ(r->report.copies, 8u);
    // A forward carried as a message/rfc822 attachment is counted here instead of giving a body.
    EXPECT_EQ(r->report.forwards.attached, 1u);
    ASSERT_EQ(r->forward_bodies.size(), 3u);
    // Newest first, the undated one last.
    EXPECT_EQ(r->forward_bodies[0], (ForwardBody{mail::audit_pseudonym("a1", "f3@x"), "plain", "<p>x</p>"}));
    EXPECT_EQ(r->forward_bodies[1], (ForwardBody{mail::audit_pseudonym("a1", "f1@x"), "archive copy", std::nullopt}));
    EXPECT_EQ(r->forward_bodies[2].id, mail::audit_pseudonym("a1", "f2@x"));
    EXPECT_FALSE(r->forward_bodies[2].text);
}

TEST_F(Audit, AtMostThreeHundredBodies) {
    // Mail i is received at time i, except the undated 7. Newest first puts 301 at the front and 7
    // in place 301, just past the limit, so the undated mail is cut while the older mails 1 to 6
    // stay.
    for (int i = 1; i <= 301; ++i)
        put_mail(*db, forward(i, "f" + std::to_string(i) + "@x", "Fwd: n", i == 7 ? std::nullopt : std::optional<std::int64_t>(i)));
    auto r = db_thread_audit(*db, "a1");
    ASSERT_TRUE(r.ok());
    ASSERT_EQ(r->forward_bodies.size(), kMaxForwardBodies);
    EXPECT_EQ(r->forward_bodies.front().id, mail::audit_pseudonym("a1", "f301@x"));
    for (const auto& b : r->forward_bodies) EXPECT_NE(b.id, mail::audit_pseudonym("a1", "f7@x"));
}

TEST_F(Audit, BadRowFailsTheAudit) {
    put_mail(*db, forward(1, "<f1@x>", "Fwd: one", 300));
    // Puts text where a time is expected. The whole audit must fail with a database error rather
    // than skip the row and report figures that are too low.
    sql("UPDATE emails_cache SET received_at = 'soon'");
    auto r = db_thread_audit(*db, "a1");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind(), AppError::Kind::Database);
}

// The jobs share one store and run one after another, as block_on waits for each. Threading
// handles both mails, and the audit after it sees one conversation, since the second mail replies
// to the first.
TEST_F(Audit, JobsRunOnThePool) {
    put_mail(*db, mail([](CachedMail& m) { m.uid = 1; m.message_id = "<a@x>"; }));
    put_mail(*db, mail([](CachedMail& m) { m.uid = 2; m.message_id = "<b@x>"; m.in_reply_to = "<a@x>"; }));
    Runtime rt(1, 2);
    auto threaded = block_on(rt, threading_job(rt.blocking_executor(), "a1", db));
    ASSERT_TRUE(threaded.ok()) << threaded.error().text();
    EXPECT_EQ(*threaded, 2u);
    auto audit = block_on(rt, thread_audit_job(rt.blocking_executor(), "a1", db));
    ASSERT_TRUE(audit.ok());
    EXPECT_EQ(audit->report.conversations, 1u);
    auto integrity = block_on(rt, integrity_job(rt.blocking_executor(), db));
    ASSERT_TRUE(integrity.ok());
    EXPECT_TRUE(integrity->empty());
    auto contacts = block_on(rt, contacts_rebuild_job(rt.blocking_executor(), db));
    EXPECT_TRUE(contacts.ok());
    auto models = block_on(rt, model_examples_sync_job(rt.blocking_executor(), db));
    EXPECT_TRUE(models.ok()) << models.error().text();
    // The figures answered are those after the clearing.
    auto cleared = block_on(rt, clear_cache_job(rt.blocking_executor(), db));
    ASSERT_TRUE(cleared.ok()) << cleared.error().text();
    EXPECT_EQ(cleared->emails, 0);

    const std::vector<std::uint8_t> png{0x89, 'P', 'N', 'G'};
    SvgRenderGate gate;
    // A type other than SVG passes through with its bytes unchanged; these four are no complete
    // image, so nothing can have decoded them.
    auto other = block_on(rt, svg_raster_job(rt.blocking_executor(), gate, "image/png", png));
    ASSERT_TRUE(other);
    EXPECT_EQ(*other, std::make_pair(std::string("image/png"), png));
    const std::string broken = "<svg xmlns='http://www.w3.org/2000/svg'><rect";
    // An SVG cut off inside a tag yields no image, an empty answer rather than an exception.
    auto none = block_on(rt, svg_raster_job(rt.blocking_executor(), gate, "image/svg+xml",
                                            std::vector<std::uint8_t>(broken.begin(), broken.end())));
    EXPECT_FALSE(none);
}

}  // namespace
}  // namespace velta::storage
