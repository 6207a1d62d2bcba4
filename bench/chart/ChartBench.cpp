// A worker steps a shown progress chart (offscreen platform) and the GUI thread serves
// the hand-over; the figure is microseconds per Step. Beside it: the same number of
// iterations of a plain loop on the worker, and Step called on the GUI thread itself,
// so a caller can read off how often stepping pays.
#include <QApplication>
#include <QCoreApplication>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "ui/progress/ProgressChart.h"

namespace {

double Micros(std::chrono::steady_clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

// Runs body on a worker while the GUI thread serves its hand-overs; returns µs per call.
template <typename Body>
double OnWorker(int calls, Body body) {
    std::atomic<bool> done{false};
    std::chrono::steady_clock::duration took{};
    std::thread worker([&] {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < calls; ++i) body(i);
        took = std::chrono::steady_clock::now() - start;
        done = true;
    });
    while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    worker.join();
    return Micros(took) / calls;
}

}  // namespace

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);  // at start-up, before any thread
    QApplication app(argc, argv);
    const int calls = argc > 1 ? std::atoi(argv[1]) : 1000;

    vexa::ui::Tvx_ProgressChart chart;
    chart.show();
    chart.grab();  // the first paint makes the painter
    chart.Reset(false, 0, static_cast<std::int64_t>(calls) * 5);

    volatile std::int64_t sink = 0;
    const double plain = OnWorker(calls, [&](int i) { sink = sink + i; });

    chart.ForcedUpdate = true;
    const double workerForced = OnWorker(calls, [&](int) { chart.Step(1); });
    chart.ForcedUpdate = false;
    const double workerQueued = OnWorker(calls, [&](int) { chart.Step(1); });

    chart.hide();
    const double workerHidden = OnWorker(calls, [&](int) { chart.Step(1); });
    chart.show();

    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < calls; ++i) chart.Step(1);
    const double gui = Micros(std::chrono::steady_clock::now() - start) / calls;

    std::printf("chart_bench: %d calls each\n", calls);
    std::printf("  plain loop on a worker          %10.4f us/call\n", plain);
    std::printf("  Step from a worker, painted     %10.3f us/call  (%.0fx the plain loop)\n", workerForced,
                plain > 0 ? workerForced / plain : 0.0);
    std::printf("  Step from a worker, invalidated %10.3f us/call\n", workerQueued);
    std::printf("  Step from a worker, chart hidden%10.3f us/call  (the hand-over alone)\n", workerHidden);
    std::printf("  Step on the GUI thread, invalid.%10.3f us/call\n", gui);
    std::printf("  position %lld of %lld\n", static_cast<long long>(chart.Position()), static_cast<long long>(chart.Max()));
    return 0;
}
