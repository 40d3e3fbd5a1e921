// The built dependencies: SQLCipher with the features the store needs,
// sqlite-vec loaded from beside the executable, Botan's post-quantum schemes.
#include <dlfcn.h>

#include <botan/ml_dsa.h>
#include <botan/ml_kem.h>
#include <botan/pubkey.h>
#include <botan/system_rng.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>

namespace {

// Gives each test its own in-memory database, closed when the object leaves scope. A failed open
// is recorded with EXPECT, because a constructor cannot use the returning ASSERT macros.
struct Conn {
    sqlite3* db = nullptr;
    Conn() { EXPECT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK); }
    ~Conn() { sqlite3_close(db); }
    // Runs one query and returns the first column of its first row as text. No row, a NULL or a
    // failed prepare all give an empty string, so the caller's comparison fails as well.
    std::string one(const char* sql) {
        sqlite3_stmt* st = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db, sql, -1, &st, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
        std::string out;
        if (sqlite3_step(st) == SQLITE_ROW && sqlite3_column_text(st, 0))
            out = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
        // The column text belongs to the statement, so it has to be copied into out before this
        // call.
        sqlite3_finalize(st);
        return out;
    }
    // For statements without a result. A failed ASSERT leaves only this helper, and the calling
    // test runs on.
    void exec(const char* sql) {
        char* err = nullptr;
        ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "");
    }
};

TEST(SqlCipher, VersionsAndContentlessDeleteFts5) {
    Conn c;
    // Searching backwards from position 0 can match only at the start, so this is a prefix test
    // and text after the number is accepted.
    EXPECT_EQ(c.one("PRAGMA cipher_version").rfind("4.6.1", 0), 0u);
    EXPECT_EQ(c.one("SELECT sqlite_version()").rfind("3.46.1", 0), 0u);
    // An empty content option keeps the index but not the text; such a table refuses DELETE unless
    // contentless_delete is set.
    c.exec("CREATE VIRTUAL TABLE t USING fts5(body, content='', contentless_delete=1)");
    c.exec("INSERT INTO t(rowid, body) VALUES (1, 'bonjour le monde'), (2, 'hallo welt')");
    c.exec("DELETE FROM t WHERE rowid = 1");
    EXPECT_EQ(c.one("SELECT count(*) FROM t WHERE t MATCH 'bonjour'"), "0");
    EXPECT_EQ(c.one("SELECT count(*) FROM t WHERE t MATCH 'welt'"), "1");
    // FTS4 with parenthesised queries, R-Tree, dbstat and JSON are compiled in.
    c.exec("CREATE VIRTUAL TABLE f4 USING fts4(x)");
    c.exec("INSERT INTO f4 VALUES ('a b'), ('c')");
    // Both rows meet (a OR c), but 'a b' also holds b and is excluded, which leaves 1.
    EXPECT_EQ(c.one("SELECT count(*) FROM f4 WHERE f4 MATCH '(a OR c) NOT b'"), "1");
    c.exec("CREATE VIRTUAL TABLE r USING rtree(id, x0, x1)");
    EXPECT_EQ(c.one("SELECT count(*) > 0 FROM dbstat"), "1");
    EXPECT_EQ(c.one("SELECT json_extract('{\"a\":[1,2]}', '$.a[1]')"), "2");
    EXPECT_EQ(c.one("SELECT sqlite_compileoption_used('TEMP_STORE=3')"), "1");
}

TEST(SqliteVec, LoadsAsAutoExtensionAndAnswersKnn) {
    void* h = dlopen(CORVANE_VEC0_SO, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(h, nullptr) << dlerror();
    auto init = reinterpret_cast<void (*)()>(dlsym(h, "sqlite3_vec_init"));
    ASSERT_NE(init, nullptr);
    // Auto extensions run when a connection opens, so the registration must come before Conn is
    // constructed.
    ASSERT_EQ(sqlite3_auto_extension(init), SQLITE_OK);
    Conn c;
    c.exec("CREATE VIRTUAL TABLE v USING vec0(embedding float[3])");
    c.exec("INSERT INTO v(rowid, embedding) VALUES (1, '[1,0,0]'), (2, '[0,1,0]'), (3, '[0.9,0.1,0]')");
    // From [1,0,0] the distances are 0 for row 1, about 0.14 for row 3 and about 1.41 for row 2,
    // so the nearest two are 1,3.
    EXPECT_EQ(c.one("SELECT group_concat(rowid) FROM (SELECT rowid FROM v WHERE embedding MATCH "
                    "'[1,0,0]' AND k = 2 ORDER BY distance)"),
              "1,3");
    // The registration is process-wide; clearing it keeps the extension out of connections that
    // later tests open.
    sqlite3_reset_auto_extension();
}

TEST(Botan, MlKem768RoundTrip) {
    Botan::System_RNG rng;
    Botan::ML_KEM_PrivateKey sk(rng, Botan::ML_KEM_Mode::ML_KEM_768);
    auto pk = sk.public_key();
    Botan::PK_KEM_Encryptor enc(*pk, "Raw");
    auto r = enc.encrypt(rng);
    Botan::PK_KEM_Decryptor dec(sk, rng, "Raw");
    auto shared = dec.decrypt(r.encapsulated_shared_key(), 32);
    EXPECT_EQ(r.encapsulated_shared_key().size(), 1088u);
    // ML-KEM decapsulation yields a different secret for a bad ciphertext instead of failing, so
    // equality is what proves the round trip.
    EXPECT_EQ(shared, r.shared_key());
}

TEST(Botan, MlDsa65SignVerify) {
    Botan::System_RNG rng;
    Botan::ML_DSA_PrivateKey sk(rng, Botan::ML_DSA_Mode::ML_DSA_6x5);
    auto pk = sk.public_key();
    const std::string msg = "corvane";
    Botan::PK_Signer signer(sk, rng, "");
    auto sig = signer.sign_message(reinterpret_cast<const uint8_t*>(msg.data()), msg.size(), rng);
    EXPECT_EQ(sig.size(), 3309u);
    Botan::PK_Verifier verifier(*pk, "");
    EXPECT_TRUE(verifier.verify_message(reinterpret_cast<const uint8_t*>(msg.data()), msg.size(),
                                        sig.data(), sig.size()));
    // One flipped bit leaves the length intact, so the refusal below comes from the signature's
    // content.
    sig[10] ^= 1;
    EXPECT_FALSE(verifier.verify_message(reinterpret_cast<const uint8_t*>(msg.data()), msg.size(),
                                         sig.data(), sig.size()));
}

}  // namespace
