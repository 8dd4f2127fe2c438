// The platform layer on Windows: C runtime descriptors over Win32 handles,
// read and written with ReadFile and WriteFile, and the system's own words
// for its error codes. Text files there end lines with CR LF, and a Ctrl-Z
// byte ends them.
#include <windows.h>

#include <fcntl.h>
#include <io.h>


#include "platform/platform.h"

const int sys_no_space = ERROR_DISK_FULL;
const text_rules sys_text = {true, 0x1A};

namespace {

HANDLE handle_of(int file) { return reinterpret_cast<HANDLE>(::_get_osfhandle(file)); }

// Opens path with CreateFile and puts it on descriptor target. Returns 0
// or the system's error code.
int open_onto(int target, const char* path, DWORD access, DWORD disposition, int flags) {
    HANDLE h = ::CreateFileA(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, disposition,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return static_cast<int>(::GetLastError());
    int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(h), flags | _O_BINARY);
    if (fd < 0) {
        ::CloseHandle(h);
        return ERROR_TOO_MANY_OPEN_FILES;
    }
    if (fd != target) {
        if (::_dup2(fd, target) != 0) {
            ::_close(fd);
            return ERROR_INVALID_HANDLE;
        }
        ::_close(fd);
    }
    return 0;
}

}  // namespace

std::int64_t sys_read(int file, void* buffer, std::size_t size, int& error) {
    HANDLE h = handle_of(file);
    if (h == INVALID_HANDLE_VALUE) {
        error = ERROR_INVALID_HANDLE;
        return -1;
    }
    DWORD got = 0;
    DWORD want = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
    if (!::ReadFile(h, buffer, want, &got, nullptr)) {
        DWORD err = ::GetLastError();
        if (err == ERROR_BROKEN_PIPE || err == ERROR_HANDLE_EOF) return 0;  // the writing end is gone: the end
        error = static_cast<int>(err);
        return -1;
    }
    return got;
}

std::int64_t sys_write(int file, const out_piece* pieces, int count, int& error) {
    HANDLE h = handle_of(file);
    if (h == INVALID_HANDLE_VALUE) {
        error = ERROR_INVALID_HANDLE;
        return -1;
    }
    // One call per piece: the bytes written so far are what counts, and a
    // failure after some of them is reported by the next call.
    std::int64_t total = 0;
    for (int i = 0; i < count; ++i) {
        DWORD want = pieces[i].size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(pieces[i].size);
        DWORD done = 0;
        if (!::WriteFile(h, pieces[i].data, want, &done, nullptr)) {
            if (total > 0) return total;
            error = static_cast<int>(::GetLastError());
            return -1;
        }
        total += done;
        if (done < want) break;
    }
    return total;
}

void sys_keep_standard_files() {
    // The data files are put on their descriptors with _dup2, whatever is
    // open: nothing to do.
}

void sys_write_faults_as_errors() {
    // Windows sets no file size limit on a process and raises no signal for
    // a pipe whose reader has gone: such writes, like one to a full volume,
    // fail with an error already.
}

int sys_open_input(const char* path) { return open_onto(sys_input, path, GENERIC_READ, OPEN_EXISTING, _O_RDONLY); }

int sys_open_output(const char* path) { return open_onto(sys_output, path, GENERIC_WRITE, OPEN_ALWAYS, _O_WRONLY); }

bool sys_same_file(int a, int b) {
    BY_HANDLE_FILE_INFORMATION ia, ib;
    if (!::GetFileInformationByHandle(handle_of(a), &ia) || !::GetFileInformationByHandle(handle_of(b), &ib))
        return false;
    return ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber && ia.nFileIndexHigh == ib.nFileIndexHigh &&
           ia.nFileIndexLow == ib.nFileIndexLow;
}

int sys_empty_file(int file) {
    HANDLE h = handle_of(file);
    if (::GetFileType(h) != FILE_TYPE_DISK) return 0;
    LARGE_INTEGER size;
    if (!::GetFileSizeEx(h, &size)) return static_cast<int>(::GetLastError());
    if (size.QuadPart == 0) return 0;
    LARGE_INTEGER start = {};
    if (!::SetFilePointerEx(h, start, nullptr, FILE_BEGIN) || !::SetEndOfFile(h)) return static_cast<int>(::GetLastError());
    return 0;
}

std::int64_t sys_file_size(int file) {
    HANDLE h = handle_of(file);
    LARGE_INTEGER size;
    if (::GetFileType(h) != FILE_TYPE_DISK || !::GetFileSizeEx(h, &size)) return -1;
    return size.QuadPart;
}

int sys_close(int file) {
    if (::_close(file) == 0) return 0;
    const unsigned long err = _doserrno;
    return err != 0 ? static_cast<int>(err) : ERROR_INVALID_HANDLE;
}

void sys_report(const std::string& line) {
    // The line ends as the system's text lines do.
    std::string text;
    if (!line.empty() && line.back() == '\n')
        text.append(line, 0, line.size() - 1).append("\r\n");
    else
        text = line;
    DWORD done = 0;
    ::WriteFile(::GetStdHandle(STD_ERROR_HANDLE), text.data(), static_cast<DWORD>(text.size()), &done, nullptr);
}

std::string sys_reason(int error) {
    char text[512];
    DWORD n = ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                               static_cast<DWORD>(error), MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), text,
                               sizeof text, nullptr);
    std::string reason(text, n);
    // Without the line end and the full stop, to sit in one line of ours.
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' || reason.back() == ' '))
        reason.pop_back();
    if (!reason.empty() && reason.back() == '.') reason.pop_back();
    if (reason.empty()) reason = "error " + std::to_string(error);
    return reason;
}
