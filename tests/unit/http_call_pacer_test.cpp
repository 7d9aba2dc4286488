// Pacing of the process's calls under ANAF's limit: the pacer on a simulated clock, its setting
// from the environment, and requests waiting their turn.
#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include "platform/http/call_pacer.h"
#include "platform/http/http_client.h"

using platform::http::CallPacer;
using namespace std::chrono;

namespace {

// When each of `count` calls goes out, the caller asking again as soon as its call went (at
// `start`, then `gap` after its previous call went).
std::vector<CallPacer::Clock::time_point> sendTimes(CallPacer& pacer, int count,
                                                    CallPacer::Clock::time_point start,
                                                    CallPacer::Clock::duration gap = {}) {
    std::vector<CallPacer::Clock::time_point> sent;
    auto now = start;
    for (int i = 0; i < count; ++i) {
        now += pacer.reserve(now);
        sent.push_back(now);
        now += gap;
    }
    return sent;
}

// The most calls that any 60 seconds hold.
size_t busiestMinute(const std::vector<CallPacer::Clock::time_point>& sent) {
    size_t most = 0;
    for (auto from = sent.begin(); from != sent.end(); ++from) {
        const auto to = std::lower_bound(from, sent.end(), *from + minutes(1));
        most = std::max(most, static_cast<size_t>(to - from));
    }
    return most;
}

}  // namespace

// Callers as fast as they can: a tenth of the rate goes out at once, the rest at the steady rate,
// and no minute ever holds more than the rate and its tenth (under ANAF's 1,000 for the default).
TEST(CallPacer, NoMinuteHoldsMoreThanTheRateAndATenth) {
    const CallPacer::Clock::time_point start{hours(1)};
    for (const int rate : {900, 60, 7, 1}) {
        CallPacer pacer(rate);
        const int burst = std::max(1, rate / 10);
        const auto sent = sendTimes(pacer, 4 * rate, start);
        EXPECT_EQ(std::count(sent.begin(), sent.end(), start), burst) << rate;
        EXPECT_LE(busiestMinute(sent), static_cast<size_t>(rate + burst)) << rate;
        // and the steady rate is the one asked for: the last call goes out a minute per `rate`
        // calls after the burst, within a millisecond
        const auto steady = duration_cast<milliseconds>(sent.back() - start);
        EXPECT_NEAR(static_cast<double>(steady.count()), 60000.0 * (4 * rate - burst) / rate, 1.0)
            << rate;
    }
    CallPacer byDefault(900);
    EXPECT_LT(busiestMinute(sendTimes(byDefault, 5000, start)), 1000u);
}

TEST(CallPacer, CallsAtTheRateOrSlowerNeverWaitAndIdleTimeRefillsOnlyTheBurst) {
    const CallPacer::Clock::time_point start{hours(1)};
    CallPacer pacer(900);
    // one call every 70 ms (the steady rate is one every 66.7 ms)
    const auto spaced = sendTimes(pacer, 2000, start, milliseconds(70));
    for (size_t i = 0; i < spaced.size(); ++i)
        ASSERT_EQ(spaced[i], start + i * milliseconds(70)) << i;

    // ten idle minutes: a burst of 90 at once, then the steady rate
    const auto later = spaced.back() + minutes(10);
    const auto sent = sendTimes(pacer, 100, later);
    EXPECT_EQ(std::count(sent.begin(), sent.end(), later), 90);
    EXPECT_GT(sent[90], later);

    CallPacer unpaced(0);
    for (const auto& t : sendTimes(unpaced, 10000, start)) ASSERT_EQ(t, start);
}

TEST(CallPacer, RateFromTheEnvironment) {
    unsetenv("TARVELO_ANAF_CALLS_PER_MINUTE");
    EXPECT_EQ(platform::http::callsPerMinuteFromEnvironment(), 900);
    const std::vector<std::pair<const char*, int>> values = {
        {"0", 0}, {"120", 120}, {"5000", 5000}, {"", 900}, {"-1", 900}, {"12x", 900}, {"abc", 900}};
    for (const auto& [text, rate] : values) {
        setenv("TARVELO_ANAF_CALLS_PER_MINUTE", text, 1);
        EXPECT_EQ(platform::http::callsPerMinuteFromEnvironment(), rate) << text;
    }
    unsetenv("TARVELO_ANAF_CALLS_PER_MINUTE");
}

// Requests wait their turn: at 60 a minute (a burst of 6, then one a second), 8 requests take at
// least two seconds.
TEST(CallPacer, RequestsWaitTheirTurn) {
    httplib::Server server;
    server.Get("/", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("{}", "application/json");
    });
    const int port = server.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { server.listen_after_bind(); });

    setenv("TARVELO_ANAF_CALLS_PER_MINUTE", "60", 1);
    platform::http::Request request;
    request.url = "http://127.0.0.1:" + std::to_string(port) + "/";
    const auto t0 = steady_clock::now();
    for (int i = 0; i < 8; ++i) ASSERT_EQ(platform::http::perform(request).statusCode, 200);
    EXPECT_GE(steady_clock::now() - t0, milliseconds(1900));
    unsetenv("TARVELO_ANAF_CALLS_PER_MINUTE");

    platform::http::forgetConnections();
    server.stop();
    serving.join();
}
