// The least a program doing pelorand's job must spend, for comparison
// only: one process that reads pelorand.inp to its end and writes as many
// bytes to pelorand.out as pelorand's output holds, nothing else: reads of
// 256 KiB (pelorand reads 128 KiB, so that its tally finds what a read
// copied still in the cache; a read alone is faster in 256 KiB pieces, a
// tenth on a 1 GiB input), and writes of 1 MiB gathered from that one
// buffer four times over, as pelorand gathers its own (a buffer of 1 MiB
// costs more to fault in than larger writes save on small outputs).
// Usage: pelorand_floor OUTPUT_BYTES. Never installed; POSIX only.
#include <fcntl.h>
#include <sys/uio.h>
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
        iovec pieces[4];
        int count = 0;
        for (unsigned long long want = left; count < 4 && want > 0; ++count) {
            const std::size_t piece = want < buffer.size() ? static_cast<std::size_t>(want) : buffer.size();
            pieces[count] = {buffer.data(), piece};
            want -= piece;
        }
        const ssize_t put = ::writev(out, pieces, count);
        if (put <= 0) return 1;
        left -= static_cast<unsigned long long>(put);
    }
    return ::close(out) == 0 ? 0 : 1;
}
