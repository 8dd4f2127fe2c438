// The least a program doing pelorand's job must spend, for comparison
// only: one process that reads pelorand.inp to its end and writes as many
// bytes to pelorand.out as pelorand's output holds, nothing else: reads
// and writes of pelorand's input buffer size (256 KiB), the writes from a
// constant buffer. (Writes of 1 MiB measured slower here.)
// Usage: pelorand_floor OUTPUT_BYTES. Never installed; POSIX only.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: pelorand_floor OUTPUT_BYTES\n");
        return 2;
    }
    unsigned long long left = std::strtoull(argv[1], nullptr, 10);
    const int in = ::open("pelorand.inp", O_RDONLY);
    const int out = ::open("pelorand.out", O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (in < 0 || out < 0) return 1;
    std::vector<char> buffer(256 * 1024, '1');
    ssize_t got;
    while ((got = ::read(in, buffer.data(), buffer.size())) > 0) {
    }
    if (got < 0) return 1;
    // What was read stands in for the output: only the number of bytes
    // written matters here.
    while (left > 0) {
        const std::size_t piece = left < buffer.size() ? static_cast<std::size_t>(left) : buffer.size();
        const ssize_t put = ::write(out, buffer.data(), piece);
        if (put <= 0) return 1;
        left -= static_cast<unsigned long long>(put);
    }
    return ::close(out) == 0 ? 0 : 1;
}
