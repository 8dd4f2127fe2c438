// The platform layer on POSIX systems: plain descriptors, gathered writes
// with writev, errno and strerror.
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>
#if defined(__linux__) && (defined(__arm__) || defined(__aarch64__))
#include <asm/hwcap.h>
#include <sys/auxv.h>
#endif

#include "platform/platform.h"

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

// A write past RLIMIT_FSIZE raises SIGXFSZ, and one to a pipe with no reader
// SIGPIPE, each of which by default ends the process without a word;
// ignored, the write fails with EFBIG or EPIPE instead.
void sys_write_faults_as_errors() {
    ::signal(SIGXFSZ, SIG_IGN);
    ::signal(SIGPIPE, SIG_IGN);
}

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

// A directory opens for reading; its error would come only with the first
// read, after the output's, so it is taken here.
int sys_open_input(const char* path) {
    int error = open_onto(sys_input, path, O_RDONLY);
    struct stat st;
    if (error == 0 && ::fstat(sys_input, &st) == 0 && S_ISDIR(st.st_mode)) error = EISDIR;
    return error;
}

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

std::int64_t sys_file_size(int file) {
    struct stat st;
    if (::fstat(file, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    return st.st_size;
}

bool sys_cpu_has_neon() {
#if defined(__linux__) && defined(__arm__)
    return (::getauxval(AT_HWCAP) & HWCAP_NEON) != 0;
#else
    return false;
#endif
}

bool sys_cpu_has_sve2() {
#if defined(__linux__) && defined(__aarch64__)
    return (::getauxval(AT_HWCAP2) & HWCAP2_SVE2) != 0;
#else
    return false;
#endif
}

void sys_report(const std::string& line) {
    ssize_t ignored = ::write(2, line.data(), line.size());
    (void)ignored;  // nowhere left to report a failure to report
}

std::string sys_reason(int error) { return std::strerror(error); }
