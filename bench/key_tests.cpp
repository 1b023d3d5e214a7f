// key_tests.cpp: what a key test in passing costs with nothing pending, the
// test a long command makes between blocks of work (a copy, a tree scan,
// printing). One million tests, each after some work (what every DOS
// service tells the machine), on the headless machine or in the terminal.
//
// Usage: key_tests headless|terminal [COUNT]
// Prints "key-test <host> <ns per test> ns". The terminal figure needs a
// terminal (run it in tmux); it prints after the terminal is given back.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/Headless.h"
#include "platform/Host.h"
#include "platform/Machine.h"
#include "platform/Terminal.h"

namespace {

double NanosecondsPerTest(long count) {
    long found = 0;
    const auto begin = std::chrono::steady_clock::now();
    for (long i = 0; i < count; ++i) {
        MachineNoteWork();  // a block of work in between, as a DOS service marks it
        if (BiosKeyWaiting()) ++found;
    }
    const auto end = std::chrono::steady_clock::now();
    if (found) std::fprintf(stderr, "key_tests: %ld keys were pending\n", found);
    return std::chrono::duration<double, std::nano>(end - begin).count() / static_cast<double>(count);
}

}  // namespace

int main(int argc, char** argv) {
    const std::string host = argc > 1 ? argv[1] : "headless";
    const long count = argc > 2 ? std::atol(argv[2]) : 1'000'000;
    double ns = 0;
    if (host == "terminal") {
        std::string error;
        if (!StartTerminal(&error)) {
            std::fprintf(stderr, "key_tests: %s\n", error.c_str());
            return 2;
        }
        ns = NanosecondsPerTest(count);
        StopTerminal();
    } else {
        HeadlessHost headless;
        headless.SetIdleHandler([] {});  // nothing is ever typed
        ResetMachine();
        SetHost(&headless);
        ns = NanosecondsPerTest(count);
        SetHost(nullptr);
    }
    std::printf("key-test %s %.1f ns\n", host.c_str(), ns);
    return 0;
}
