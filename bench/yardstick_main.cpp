// Yardstick streamer: serves sample lines the best way this machine can, as a measure for the
// program. Runs until SIGINT or SIGTERM, or --max-seconds.

#include "Yardstick.h"

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    int port = 4242;
    int periodMs = 100;
    double maxSeconds = 600;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string arg = argv[i];
        if (arg == "--port")
            port = std::atoi(argv[i + 1]);
        else if (arg == "--period")
            periodMs = std::atoi(argv[i + 1]);
        else if (arg == "--max-seconds")
            maxSeconds = std::atof(argv[i + 1]);
    }
    if (argc % 2 == 0 || port <= 0 || port > 65535 || periodMs < 1 || periodMs > 20000 ||
        !(maxSeconds > 0)) {
        std::fprintf(stderr,
                     "usage: bench_yardstick [--port 4242] [--period T_ms] [--max-seconds S]\n");
        return 2;
    }
    Yardstick yardstick(static_cast<std::uint16_t>(port), periodMs);
    if (!yardstick.listen()) {
        std::fprintf(stderr, "bench_yardstick: cannot listen on 127.0.0.1:%d\n", port);
        return 1;
    }
    yardstick.run(maxSeconds);
    return 0;
}
