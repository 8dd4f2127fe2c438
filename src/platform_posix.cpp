// The platform layer on POSIX systems: plain descriptors, gathered writes
// with writev, mmap for large input files, errno and strerror.
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <csetjmp>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>
#if defined(__linux__) && defined(__arm__)
#include <asm/hwcap.h>
#include <sys/auxv.h>
#endif

#include "platform.h"

const int sys_no_space = ENOSPC;
const text_rules sys_text = {false, -1};

std::int64_t sys_read(int file, void* buffer, std::size_t size, int& error) {
    for (;;) {
        ssize_t got = ::read(file, buffer, size);
        if (got >= 0) return got;
        if (errno == EINTR) continue;
        error = errno;
        return -1;
    }
}

std::int64_t sys_write(int file, const out_piece* pieces, int count, int& error) {
    constexpr int most = 64;  // well under every system's IOV_MAX
    iovec v[most];
    if (count > most) count = most;
    for (int i = 0; i < count; ++i) v[i] = {const_cast<char*>(pieces[i].data), pieces[i].size};
    for (;;) {
        ssize_t done = ::writev(file, v, count);
        if (done >= 0) return done;
        if (errno == EINTR) continue;
        error = errno;
        return -1;
    }
}

void sys_keep_standard_files() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        int null_fd = ::open("/dev/null", O_RDWR);
        if (null_fd < 0) continue;
        if (null_fd != fd) {
            ::dup2(null_fd, fd);
            ::close(null_fd);
        }
    }
}

// A write past RLIMIT_FSIZE raises SIGXFSZ, which by default ends the process
// without a word; ignored, the write fails with EFBIG instead.
void sys_file_limit_as_error() { ::signal(SIGXFSZ, SIG_IGN); }

namespace {

// Opens path onto descriptor target. Returns 0 or the errno of the failure.
int open_onto(int target, const char* path, int flags) {
    int fd = ::open(path, flags, 0666);
    if (fd < 0) return errno;
    if (fd != target) {
        if (::dup2(fd, target) < 0) {
            int err = errno;
            ::close(fd);
            return err;
        }
        ::close(fd);
    }
    return 0;
}

}  // namespace

int sys_open_input(const char* path) { return open_onto(sys_input, path, O_RDONLY); }

int sys_open_output(const char* path) { return open_onto(sys_output, path, O_WRONLY | O_CREAT); }

bool sys_same_file(int a, int b) {
    struct stat sa, sb;
    if (::fstat(a, &sa) != 0 || ::fstat(b, &sb) != 0) return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

int sys_empty_file(int file) {
    struct stat st;
    if (::fstat(file, &st) != 0) return errno;
    if (!S_ISREG(st.st_mode) || st.st_size == 0) return 0;
    return ::ftruncate(file, 0) == 0 ? 0 : errno;
}

int sys_close(int file) { return ::close(file) == 0 ? 0 : errno; }

// Mapped files. A page of a mapping that the file no longer covers (it was
// truncated) or that the disk cannot give raises SIGBUS on the read. While
// sys_run_guarded runs, a handler takes such a fault: it keeps the address
// and jumps back out of the guarded function (siglongjmp is safe in a
// handler that did not interrupt an unsafe function, and the reads of a
// mapping are the program's own loops). The batch acts on it outside the
// handler. The guarded code reads no other mapping, so every fault there is
// the input's; the address is taken as a hint only, since not every system
// gives it exactly (qemu's s390x emulation does not). A SIGBUS sent by a
// process, or one outside the guard, gets the action it had before.

const int sys_io_error = EIO;

namespace {

sigjmp_buf* volatile guard_jump = nullptr;
const unsigned char* volatile guard_fault = nullptr;
struct sigaction bus_before;

void on_bus(int sig, siginfo_t* info, void*) {
    if (guard_jump != nullptr && info->si_code > 0) {  // a fault, not a signal sent by someone
        guard_fault = static_cast<const unsigned char*>(info->si_addr);
        siglongjmp(*guard_jump, 1);
    }
    // Not ours: the action from before, on the signal raised again (it is
    // held until this handler returns; a fault would also come again).
    ::sigaction(SIGBUS, &bus_before, nullptr);
    ::raise(sig);
}

std::int64_t posix_file_size(int file) {
    struct stat st;
    if (::fstat(file, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    return st.st_size;
}

const unsigned char* posix_map(int file, std::int64_t offset, std::size_t length, int& error) {
    int flags = MAP_PRIVATE;
#ifdef MAP_POPULATE
    // The pages are set up in the one call rather than one fault at a time.
    flags |= MAP_POPULATE;
#endif
    void* p = ::mmap(nullptr, length, PROT_READ, flags, file, static_cast<off_t>(offset));
    if (p == MAP_FAILED) {
        error = errno;
        return nullptr;
    }
    return static_cast<const unsigned char*>(p);
}

void posix_unmap(const unsigned char* base, std::size_t length) { ::munmap(const_cast<unsigned char*>(base), length); }

const map_calls posix_mapping = {posix_file_size, posix_map, posix_unmap};

}  // namespace

const map_calls* const sys_mapping = &posix_mapping;

std::size_t sys_map_unit() { return static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)); }

bool sys_run_guarded(void (*fn)(void*), void* arg, const unsigned char*& fault) {
    struct sigaction act = {};
    act.sa_sigaction = on_bus;
    act.sa_flags = SA_SIGINFO;
    sigemptyset(&act.sa_mask);
    ::sigaction(SIGBUS, &act, &bus_before);
    sigjmp_buf jump;
    bool ran = true;
    if (sigsetjmp(jump, 1) == 0) {
        guard_jump = &jump;
        std::atomic_signal_fence(std::memory_order_seq_cst);
        fn(arg);
    } else {
        ran = false;
        fault = guard_fault;
    }
    guard_jump = nullptr;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    ::sigaction(SIGBUS, &bus_before, nullptr);
    return ran;
}

bool sys_cpu_has_neon() {
#if defined(__linux__) && defined(__arm__)
    return (::getauxval(AT_HWCAP) & HWCAP_NEON) != 0;
#else
    return false;
#endif
}

void sys_report(const std::string& line) {
    ssize_t ignored = ::write(2, line.data(), line.size());
    (void)ignored;  // nowhere left to report a failure to report
}

std::string sys_reason(int error) { return std::strerror(error); }
