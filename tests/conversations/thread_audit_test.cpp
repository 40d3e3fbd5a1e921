// The conversation audit over rows handed to it.
#include <gtest/gtest.h>

#include "conversations/thread_audit.h"

namespace velta::mail {
namespace {

AuditRow row(std::string id, std::optional<std::string> mid, std::optional<std::string> thread,
             std::optional<std::string> subject = std::nullopt) {
    AuditRow r;
    r.id = std::move(id);
    r.message_id = mid;
    r.thread_id = std::move(thread);
    r.subject = std::move(subject);
    r.copy_key = mid ? *mid : std::string(1, '\0') + r.id;
    return r;
}

TEST(ThreadAudit, PseudonymIsFixedPerAccount) {
    const std::string p = audit_pseudonym("a1", "m@x");
    EXPECT_EQ(p.size(), 10u);
    EXPECT_EQ(p.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(p, audit_pseudonym("a1", "m@x"));
    EXPECT_NE(p, audit_pseudonym("a2", "m@x"));
    // The separator keeps ("a1","x") and ("a","1x") apart.
    EXPECT_NE(audit_pseudonym("a1", "x"), audit_pseudonym("a", "1x"));
}

TEST(ThreadAudit, EmptyInput) {
    const AuditReport r = compute_thread_audit("a1", {});
    EXPECT_EQ(r, AuditReport{});
    EXPECT_TRUE(r.samples.empty());
}

TEST(ThreadAudit, CopiesKindsAndChecks) {
    std::vector<AuditRow> rows;
    rows.push_back(row("a:A:1", "m1@x", "m1@x", "Hello"));
    rows.push_back(row("a:I:1", "m1@x", "m1@x", "Hello"));  // second copy
    auto dsn = row("a:I:2", "d@x", "m1@x", "Undelivered");
    dsn.kind = "dsn";
    dsn.from_addr = "MAILER-DAEMON@x";
    rows.push_back(dsn);  // automatic: kinds only
    rows.push_back(row("a:I:3", "r@x", "r@x", "Lu\xC2\xA0: Hello"));
    auto daemon = row("a:I:4", "p@x", "p@x", "Read receipt whatever");
    daemon.from_addr = "postmaster@x";
    rows.push_back(daemon);
    auto fwd_attached = row("a:I:5", "f1@x", "f1@x", "Fwd: one");
    fwd_attached.has_attached_message = true;
    rows.push_back(fwd_attached);
    auto fwd_cached = row("a:I:6", "f2@x", "f2@x", "Fwd: two");
    fwd_cached.body_cached = true;
    rows.push_back(fwd_cached);
    rows.push_back(row("a:I:7", "f3@x", "f3@x", "Fwd: three"));
    auto lone_reply = row("a:I:8", "l1@x", "l1@x", "Re: alone");
    rows.push_back(lone_reply);  // headerless
    auto orphan = row("a:I:9", "l2@x", "l2@x", "Question");
    orphan.in_reply_to = "<gone@x>";
    rows.push_back(orphan);  // parent missing
    auto fwd_orphan = row("a:I:10", "l3@x", "l3@x", "Fwd: passed on");
    fwd_orphan.in_reply_to = "<gone2@x>";
    rows.push_back(fwd_orphan);  // a forward with a parent is not counted lone
    rows.push_back(row("a:I:11", std::nullopt, std::nullopt, "Plain"));

    const AuditReport r = compute_thread_audit("a1", rows);
    EXPECT_EQ(r.copies, 12u);
    EXPECT_EQ(r.messages, 11u);
    EXPECT_EQ(r.kinds, (std::map<std::string, std::uint64_t>{{"dsn", 1}}));
    EXPECT_EQ(r.unthreaded, 1u);
    EXPECT_EQ(r.receipt_like, 2u);
    EXPECT_EQ(r.daemon_unrecognized, 1u);
    EXPECT_EQ(r.forwards, (AuditForwards{4, 1, 1, 2}));
    EXPECT_EQ(r.lone, (AuditLone{1, 1}));
    EXPECT_EQ(r.conversations, 10u);
    EXPECT_EQ(r.sizes, (SizeBuckets{10, 0, 0, 0, 0, 0}));
    EXPECT_EQ(r.largest, 1u);
    EXPECT_EQ(r.samples.at("receiptLike"),
              (std::vector<std::string>{audit_pseudonym("a1", "r@x"), audit_pseudonym("a1", "p@x")}));
    EXPECT_EQ(r.samples.at("loneParentMissing"), std::vector<std::string>{audit_pseudonym("a1", "l2@x")});
    EXPECT_FALSE(r.samples.contains("stale"));
}

TEST(ThreadAudit, StaleNotResplitAndMerges) {
    // Stale: two stored conversations that References now link.
    std::vector<AuditRow> rows;
    rows.push_back(row("a:1", "s1@x", "s1@x", "Topic"));
    auto s2 = row("a:2", "s2@x", "s2@x", "Other");
    s2.thread_refs = {"<s1@x>"};
    rows.push_back(s2);
    // Not resplit: one stored conversation, two unrelated mails.
    rows.push_back(row("a:3", "n1@x", "n1@x", "Alpha"));
    rows.push_back(row("a:4", "n2@x", "n1@x", "Beta"));
    // Merge by Gmail: two starters sharing only a Gmail thread id.
    auto g1 = row("a:5", "g1@x", "g", "First");
    g1.gm_thrid = "9";
    auto g2 = row("a:6", "g2@x", "g", "Second");
    g2.gm_thrid = "9";
    rows.push_back(g1);
    rows.push_back(g2);
    // Merge by subject: two starters with one base subject, a day apart.
    auto m1 = row("a:7", "j1@x", "j", "Meeting");
    m1.received_at = 1000;
    auto m2 = row("a:8", "j2@x", "j", "Fwd: Meeting");
    m2.received_at = 1000 + 86400;
    rows.push_back(m1);
    rows.push_back(m2);

    const AuditReport r = compute_thread_audit("a1", rows);
    EXPECT_EQ(r.stale, 2u);
    EXPECT_EQ(r.samples.at("stale"),
              (std::vector<std::string>{audit_pseudonym("a1", "s1@x"), audit_pseudonym("a1", "s2@x")}));
    EXPECT_EQ(r.not_resplit, 2u);
    // n1/n2 are starters that nothing links, g1/g2 share only the Gmail
    // thread: both fall apart without it. j1/j2 hold together by subject only.
    EXPECT_EQ(r.merges, (AuditMerges{3, 2, 1, 0}));
    EXPECT_EQ(r.samples.at("mergeGmail"),
              (std::vector<std::string>{audit_pseudonym("a1", "g1@x"), audit_pseudonym("a1", "n1@x")}));
    EXPECT_EQ(r.samples.at("mergeSubject"), std::vector<std::string>{audit_pseudonym("a1", "j1@x")});
    EXPECT_EQ(r.sizes, (SizeBuckets{2, 3, 0, 0, 0, 0}));
}

TEST(ThreadAudit, SampleListsStopAtTen) {
    std::vector<AuditRow> rows;
    for (int i = 0; i < 12; ++i) rows.push_back(row("a:" + std::to_string(i), "k" + std::to_string(i), "t" + std::to_string(i), "Read: x"));
    rows.push_back(row("a:x", "k0", "t0", "Read: x"));  // a further copy: not a message
    const AuditReport r = compute_thread_audit("a1", rows);
    EXPECT_EQ(r.receipt_like, 12u);
    EXPECT_EQ(r.samples.at("receiptLike").size(), 10u);
}

}  // namespace
}  // namespace velta::mail
