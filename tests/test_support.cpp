/*
 * Implements the test helpers: random scratch folders, whole-file reads and writes, raw
 * descriptors for driving run_batch in process, and starting the built program, with a POSIX and a
 * Windows variant of the descriptor and process code. run_on_bytes writes the input into a scratch
 * file, runs the batch between two descriptors, closes both and only then reads the output back.
 * exec_program starts the program in a scratch folder with standard input and output on the null
 * device and standard error in stderr.txt, and wait_program collects its status. On Windows a
 * pid-to-handle map links the two calls, so each pid can be waited on only once.
 */
#include "test_support.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include "platform/platform.h"

#ifdef _WIN32
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <map>
#include <sys/stat.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#ifndef PELORAND_BINARY
#error "PELORAND_BINARY names the program under test"
#endif

scratch_dir::scratch_dir() {
    // One generator seeded once is shared by every instance; create_directory returns false when
    // the name is taken, so a clash tries a new name, and 100 clashes throw.
    static std::mt19937_64 rng(std::random_device{}());
    for (int tries = 0; tries < 100; ++tries) {
        std::filesystem::path p = std::filesystem::temp_directory_path() / ("pelorand-test-" + std::to_string(rng()));
        if (std::filesystem::create_directory(p)) {
            path = p.generic_string();
            return;
        }
    }
    throw std::runtime_error("cannot make a scratch folder");
}

scratch_dir::~scratch_dir() {
    // The error_code overload keeps the destructor from throwing; a folder left behind is ignored.
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

void write_file(const std::string& path, std::string_view content) {
    // Binary and truncating, so the bytes land unchanged and replace any earlier contents; the
    // check below catches a failed open as well as a failed write.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

bool file_exists(const std::string& path) {
    std::error_code ignored;
    // symlink_status counts a dangling link as existing, and the error_code form returns false
    // instead of throwing.
    return std::filesystem::exists(std::filesystem::symlink_status(path, ignored));
}

void make_directory(const std::string& path) {
    // Also throws when the path already exists, since create_directory then returns false.
    if (!std::filesystem::create_directory(path)) throw std::runtime_error("cannot make " + path);
}

// Puts a CR before each LF, so "a\nb\n" becomes "a\r\nb\r\n" on CRLF systems; a CR already in the
// text is kept as it is.
std::string native_lines(std::string_view lf_text) {
    if (!sys_text.crlf) return std::string(lf_text);
    std::string out;
    for (char c : lf_text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

batch_run run_on_bytes(std::string_view input, const batch_options& options) {
    scratch_dir dir;
    write_file(dir.file("in"), input);
    int in = open_file(dir.file("in"), false);
    int out = open_file(dir.file("out"), true);
    batch_run run;
    run.result = run_batch(in, out, options);
    close_file(in);
    close_file(out);
    run.output = read_file(dir.file("out"));
    return run;
}

#ifdef _WIN32

// Here these are Win32 error codes; the POSIX branch uses errno values.
const int missing_file_error = ERROR_FILE_NOT_FOUND;
const int directory_open_error = ERROR_ACCESS_DENIED;
const int bad_descriptor_error = ERROR_INVALID_HANDLE;

int open_file(const std::string& path, bool for_writing) {
    // _O_BINARY stops the C runtime from translating line ends, so the batch's bytes reach the
    // file as written.
    int fd = for_writing ? ::_open(path.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY, _S_IREAD | _S_IWRITE)
                         : ::_open(path.c_str(), _O_RDONLY | _O_BINARY);
    if (fd < 0) throw std::runtime_error("cannot open " + path);
    return fd;
}

std::int64_t file_offset(int fd) { return ::_lseeki64(fd, 0, SEEK_CUR); }

void close_file(int fd) { ::_close(fd); }

namespace {

// The program's path as Windows takes it: under Wine the build's own paths
// are Unix ones, reached through drive Z:.
std::string program_path() {
    // For example "/build/pelorand" becomes "Z:/build/pelorand".
    std::string p = PELORAND_BINARY;
    if (!p.empty() && p[0] == '/') p = "Z:" + p;
    return p;
}

// Process handles stay open here from exec_program until wait_program takes them.
std::map<int, HANDLE>& running() {
    static std::map<int, HANDLE> processes;
    return processes;
}

int exec_program(const scratch_dir& dir, const program_setup& setup) {
    // The null-device and stderr handles are inheritable, and CreateProcessA is passed TRUE for
    // inheritance, so the child receives them through STARTF_USESTDHANDLES; the parent closes its
    // own copies once the call returns.
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE null_in = ::CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0,
                                   nullptr);
    HANDLE null_out = ::CreateFileA("NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING,
                                    0, nullptr);
    HANDLE err = ::CreateFileA(dir.file("stderr.txt").c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
    if (null_in == INVALID_HANDLE_VALUE || null_out == INVALID_HANDLE_VALUE || err == INVALID_HANDLE_VALUE)
        throw std::runtime_error("cannot open the program's standard streams");
    STARTUPINFOA start = {};
    start.cb = sizeof start;
    start.dwFlags = STARTF_USESTDHANDLES;
    start.hStdInput = null_in;
    start.hStdOutput = null_out;
    start.hStdError = err;
    // The child's argv[0] is "pelorand", and each argument follows in double quotes.
    std::string command = "pelorand";
    for (const std::string& a : setup.arguments) command += " \"" + a + "\"";
    PROCESS_INFORMATION info = {};
    std::string app = program_path();
    BOOL ok = ::CreateProcessA(app.c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr, dir.path.c_str(), &start,
                               &info);
    ::CloseHandle(null_in);
    ::CloseHandle(null_out);
    ::CloseHandle(err);
    if (!ok) throw std::runtime_error("cannot start " + app);
    ::CloseHandle(info.hThread);
    running()[static_cast<int>(info.dwProcessId)] = info.hProcess;
    return static_cast<int>(info.dwProcessId);
}

}  // namespace

int wait_program(int pid) {
    auto it = running().find(pid);
    // An unknown or already waited pid gives -1; the entry is erased before the wait.
    if (it == running().end()) return -1;
    HANDLE h = it->second;
    running().erase(it);
    ::WaitForSingleObject(h, INFINITE);
    DWORD code = 0;
    ::GetExitCodeProcess(h, &code);
    ::CloseHandle(h);
    // Only the exit code is available here, so there is no 128 + signal form.
    return static_cast<int>(code);
}

#else

const int missing_file_error = ENOENT;
const int directory_open_error = EISDIR;
const int bad_descriptor_error = EBADF;

int open_file(const std::string& path, bool for_writing) {
    int fd = for_writing ? ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644) : ::open(path.c_str(), O_RDONLY);
    if (fd < 0) throw std::runtime_error("cannot open " + path);
    return fd;
}

std::int64_t file_offset(int fd) { return ::lseek(fd, 0, SEEK_CUR); }

void close_file(int fd) { ::close(fd); }

namespace {

int exec_program(const scratch_dir& dir, const program_setup& setup) {
    std::string error_path = dir.file("stderr.txt");
    // Under an emulator the program is started through it, its words
    // separated by '|'.
    std::vector<std::string> args;
    // With a runner set, for example "emu|-a|b", args becomes {"emu", "-a", "b", binary} and "emu"
    // is what gets executed; execv does not search PATH, so the first word must be a path.
    std::string path = PELORAND_BINARY;
#ifdef PELORAND_RUNNER
    std::string runner = PELORAND_RUNNER;
    for (std::size_t from = 0;;) {
        std::size_t bar = runner.find('|', from);
        args.push_back(runner.substr(from, bar - from));
        if (bar == std::string::npos) break;
        from = bar + 1;
    }
    path = args.front();
    args.push_back(PELORAND_BINARY);
#else
    args.push_back("pelorand");
#endif
    args.insert(args.end(), setup.arguments.begin(), setup.arguments.end());
    std::vector<char*> argv;
    // The pointers point into args, which outlives execv in the child.
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        // 126 reports a failure in the child's own setup and 127 a failed execv, so these statuses
        // may come from the harness rather than the program.
        if (::chdir(dir.path.c_str()) != 0) ::_exit(126);
        int null_fd = ::open("/dev/null", O_RDWR);
        int err_fd = ::open(error_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (null_fd < 0 || err_fd < 0) ::_exit(126);
        ::dup2(null_fd, 0);
        ::dup2(null_fd, 1);
        ::dup2(err_fd, 2);
        ::close(null_fd);
        ::close(err_fd);
        // These are closed after the redirection, so listing 0, 1 or 2 starts the program with
        // that standard stream closed.
        for (int fd : setup.closed_fds) ::close(fd);
        if (setup.file_size_limit >= 0) {
            // Soft and hard limits are equal, so the program cannot raise its own limit.
            rlimit limit = {static_cast<rlim_t>(setup.file_size_limit), static_cast<rlim_t>(setup.file_size_limit)};
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(126);
        }
        ::execv(path.c_str(), argv.data());
        ::_exit(127);
    }
    return pid;
}

}  // namespace

int wait_program(int pid) {
    int status = 0;
    // The wait is retried when a signal interrupts it; other failures give -1.
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return -1;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    // For example, a program killed by signal 9 gives 137.
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

#endif

// The caller must pass the returned pid to wait_program; standard error goes to stderr.txt as in
// run_program.
int start_program(const scratch_dir& dir) { return exec_program(dir, {}); }

program_run run_program(const scratch_dir& dir, const program_setup& setup) {
    program_run run;
    run.status = wait_program(exec_program(dir, setup));
    // Read only after the wait, when the child has exited and stopped writing.
    run.error_text = read_file(dir.file("stderr.txt"));
    return run;
}
