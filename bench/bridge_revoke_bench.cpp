// A revoke with 50 calls in flight, 10 of them held by a method that never
// finishes (a stalled mail server), over the fake relay on loopback: the 40
// others are answered, then the time from the revoke to the web client's
// "bye" and the ended record is measured. The web side here uses the host's
// own cipher mirrored; the cross-check with an independent client is in the
// bridge tests.
#include <benchmark/benchmark.h>

#include <boost/asio/use_future.hpp>

#include <chrono>
#include <thread>
#include <stdexcept>

#include "bridge/bridge_pairing.h"
#include "bridge/frame_cipher.h"
#include "bridge/host_loop.h"
#include "core/permit_signal.h"
#include "core/runtime.h"
#include "core/task_strand.h"
#include "json/parse.h"
#include "support/fake_relay.h"
#include "veltatransfer/pqc/classical.h"
#include "veltatransfer/pqc/lattice.h"
#include "veltatransfer/pqc/symmetric.h"

namespace {

using namespace velta;
using namespace velta::bridge;
using B = std::vector<std::uint8_t>;

template <class T>
T run_on(Runtime& rt, Task<T> task) {
    return asio::co_spawn(task_strand(rt.executor()), std::move(task), asio::use_future).get();
}

Task<BridgeResult<json::Value>> revoke_bench_dispatch(std::shared_ptr<PermitSignal> never, std::string method) {
    if (method == "stalled") co_await never->wait();
    co_return json::Value(json::Object{{"ok", true}});
}

Task<json::Value> read_web_message(RelaySocket& web, BridgeCipher& cipher) {
    for (;;) {
        RelayMessage m = co_await web.read();
        if (m.kind != RelayMessage::Kind::Binary) {
            if (m.kind == RelayMessage::Kind::Text) continue;
            throw std::runtime_error("web side lost the relay");
        }
        auto opened = cipher.open(m.bytes);
        if (auto* v = std::get_if<json::Value>(&opened)) co_return *v;
        throw std::runtime_error(std::get<std::string>(opened));
    }
}

void BM_BridgeRevokeWithStalledCalls(benchmark::State& state) {
    Runtime rt{4, 4};
    test::FakeRelay relay("bench-token");
    const std::string url = relay.api_base().replace(0, 4, "ws") + "/v1/bridge";
    for (auto _ : state) {
        state.PauseTiming();
        RelayConnectOptions web_options;
        web_options.url = url;
        auto web_open = run_on(rt, relay_socket_connect(web_options));
        auto web = std::move(std::get<std::unique_ptr<RelaySocket>>(web_open));
        run_on(rt, web->send_text(R"({"t":"open"})"));
        RelayMessage opened = run_on(rt, web->read());
        const std::string channel = json::parse(opened.text()).value().find("channel")->as_string();

        RelayLink link;
        link.config.api_base = relay.api_base();
        link.config.session_token = "bench-token";
        auto joined = run_on(rt, bridge_relay_message_handler(link, channel));
        auto& j = std::get<JoinedChannel>(joined);
        (void)run_on(rt, web->read());  // {"t":"peer"}

        auto session = std::make_shared<BridgeSession>();
        session->begin("bench", std::chrono::system_clock::now());
        ControlPair control = make_control_channel();
        auto never = std::make_shared<PermitSignal>();
        BridgeHostInputs in;
        in.socket = std::move(j.socket);
        in.resume_secret = j.resume_secret;
        in.link = link;
        in.channel = channel;
        in.session = session;
        in.control = control.receiver;
        in.services.dispatch = [never](std::string m, json::Value, bool, std::shared_ptr<BridgeMessageCache>) {
            return revoke_bench_dispatch(never, std::move(m));
        };
        in.services.excluded_accounts = []() -> Task<json::Value> { co_return json::Value(json::Array{}); };
        in.services.calls = rt.executor();
        auto done = asio::co_spawn(task_strand(rt.executor()), bridge_host_session(std::move(in)), asio::use_future);

        // Pairing from the web side with fixed keys.
        std::array<std::uint8_t, 64> kem_seed{};
        kem_seed.fill(1);
        std::array<std::uint8_t, 32> x_secret{};
        x_secret.fill(2);
        auto x_pub = transfer::x25519_public_key(x_secret);
        B message(x_pub.begin(), x_pub.end());
        auto kem_pub = transfer::mlkem768_public_key(kem_seed);
        message.insert(message.end(), kem_pub.begin(), kem_pub.end());
        B pairing{0x01};
        pairing.insert(pairing.end(), message.begin(), message.end());
        run_on(rt, web->send_binary(pairing));
        RelayMessage reply = run_on(rt, web->read());
        B host_reply(reply.bytes.begin() + 1, reply.bytes.end());
        auto xs = transfer::x25519_shared(x_secret, std::span<const std::uint8_t, 32>(host_reply.data(), 32));
        auto ks = transfer::mlkem768_decapsulate(kem_seed, std::span(host_reply).subspan(32));
        B secret(xs->span().begin(), xs->span().end());
        secret.insert(secret.end(), ks.span().begin(), ks.span().end());
        B transcript = message;
        transcript.insert(transcript.end(), host_reply.begin(), host_reply.end());
        const auto salt = transfer::sha256_digest(transcript);
        std::array<std::uint8_t, 32> w2h{}, h2w{};
        bridge_hkdf(secret, std::span<const std::uint8_t, 32>(salt), "web-to-host", w2h);
        bridge_hkdf(secret, std::span<const std::uint8_t, 32>(salt), "host-to-web", h2w);
        BridgeCipher cipher(w2h, 'W', h2w, 'H');
        while (session->info().state != BridgeSessionState::Verifying) std::this_thread::yield();
        control.sender.send(HostAccept{"bench", false});
        (void)run_on(rt, read_web_message(*web, cipher));  // accept

        for (int i = 0; i < 50; ++i) {
            const json::Value call = json::Object{{"id", i}, {"m", i % 5 == 0 ? "stalled" : "quick"}, {"t", "call"}};
            run_on(rt, web->send_binary(cipher.seal(call)));
        }
        for (int answered = 0; answered < 40; ++answered) (void)run_on(rt, read_web_message(*web, cipher));
        state.ResumeTiming();

        const auto start = std::chrono::steady_clock::now();
        control.sender.send(HostEnd{"revoked"});
        json::Value bye = run_on(rt, read_web_message(*web, cipher));
        done.wait();
        const auto took = std::chrono::steady_clock::now() - start;
        state.SetIterationTime(std::chrono::duration<double>(took).count());
        if (bye.find("t")->as_string() != "bye" || session->info().end_reason != "revoked")
            throw std::runtime_error("not revoked");
        state.PauseTiming();
        for (int i = 0; i < 10; ++i) never->notify();  // the stalled calls finish; their replies are dropped
        run_on(rt, web->close());
        state.ResumeTiming();
    }
}
BENCHMARK(BM_BridgeRevokeWithStalledCalls)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
