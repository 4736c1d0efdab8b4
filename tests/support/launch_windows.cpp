// Windows implementation of start_words: CreateProcess with standard output and standard error on
// two pipes, drained by two threads so that neither pipe can fill up and block the child. The
// tests run under wine with the programs they start, so the words hold no emulator.
#include "start_words.h"

#include <initializer_list>
#include <string>
#include <thread>

#include <windows.h>

namespace {

// Appends `word` to a command line so that the C runtime's parser of the child gives it back
// unchanged: always in quotes (an empty word, spaces and tabs stay one word), a quote escaped by
// a backslash, and the backslashes before a quote or before the closing quote doubled. All other
// backslashes are plain characters to that parser.
void append_quoted(const std::string& word, std::string* line) {
    line->push_back('"');
    std::size_t backslashes = 0;
    for (char c : word) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') backslashes = 2 * backslashes + 1;
        line->append(backslashes, '\\');
        backslashes = 0;
        line->push_back(c);
    }
    line->append(2 * backslashes, '\\');
    line->push_back('"');
}

// Reads `pipe` until the other end is closed. Returns 0, or -1 on a read error.
int drain(HANDLE pipe, std::string* sink) {
    char chunk[4096];
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(pipe, chunk, sizeof chunk, &got, nullptr)) {
            return GetLastError() == ERROR_BROKEN_PIPE ? 0 : -1;
        }
        if (got == 0) return 0;
        sink->append(chunk, got);
    }
}

// A pipe whose write end the child inherits and whose read end stays with us.
bool make_pipe(HANDLE* read_end, HANDLE* write_end) {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    if (!CreatePipe(read_end, write_end, &inherit, 0)) return false;
    if (!SetHandleInformation(*read_end, HANDLE_FLAG_INHERIT, 0)) {
        CloseHandle(*read_end);
        CloseHandle(*write_end);
        return false;
    }
    return true;
}

void close_handles(std::initializer_list<HANDLE> handles) {
    for (HANDLE h : handles) {
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    }
}

}  // namespace

int start_words(const std::vector<std::string>& words, const std::string& work_folder,
                ToolRun* run) {
    std::string command_line;
    for (const std::string& word : words) {
        if (!command_line.empty()) command_line.push_back(' ');
        append_quoted(word, &command_line);
    }

    HANDLE out_read = INVALID_HANDLE_VALUE, out_write = INVALID_HANDLE_VALUE;
    HANDLE err_read = INVALID_HANDLE_VALUE, err_write = INVALID_HANDLE_VALUE;
    if (!make_pipe(&out_read, &out_write)) return -1;
    if (!make_pipe(&err_read, &err_write)) {
        close_handles({out_read, out_write});
        return -1;
    }
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE null_input = CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    &inherit, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (null_input == INVALID_HANDLE_VALUE) {
        close_handles({out_read, out_write, err_read, err_write});
        return -1;
    }

    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = null_input;
    startup.hStdOutput = out_write;
    startup.hStdError = err_write;
    PROCESS_INFORMATION process{};
    // Under wine on a loaded machine a start now and then fails for want of the server's
    // resources, the program never having run: it is tried again, a few times.
    BOOL started = FALSE;
    DWORD start_error = 0;
    for (int attempt = 0; attempt < 4 && !started; ++attempt) {
        if (attempt > 0) Sleep(200);
        started = CreateProcessA(words[0].c_str(), command_line.data(), nullptr, nullptr, TRUE,
                                 0, nullptr, work_folder.c_str(), &startup, &process);
        if (!started) start_error = GetLastError();
    }
    // Only the child holds the write ends from here on, so the pipes end when it does.
    close_handles({out_write, err_write, null_input});
    if (!started) {
        close_handles({out_read, err_read});
        run->err = "the program could not be started: error " + std::to_string(start_error);
        return -1;
    }
    CloseHandle(process.hThread);

    run->out.clear();
    run->err.clear();
    int err_drained = -1;
    std::thread err_reader([&] { err_drained = drain(err_read, &run->err); });
    int out_drained = drain(out_read, &run->out);
    err_reader.join();
    close_handles({out_read, err_read});

    DWORD exit_code = 0;
    bool waited = WaitForSingleObject(process.hProcess, INFINITE) == WAIT_OBJECT_0 &&
                  GetExitCodeProcess(process.hProcess, &exit_code);
    CloseHandle(process.hProcess);
    if (!waited) return -1;
    // A process ended by an unhandled exception exits with its NTSTATUS code (0xC0000005 for an
    // access violation and the like): that is no normal exit.
    run->exit_status = exit_code >= 0xC0000000u ? -1 : static_cast<int>(exit_code);
    return out_drained == 0 && err_drained == 0 ? 0 : -1;
}

