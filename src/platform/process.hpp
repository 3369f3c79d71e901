// Child processes, always started with an argument vector (never through a
// shell) and always reaped. `run` drains standard output and standard error
// together while it waits, so a child that writes more than a pipe holds
// never blocks, and kills the child when its deadline passes.
#pragma once

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::process {

struct Options {
    // Killed (SIGKILL) and reaped when it has not ended by then.
    std::optional<std::chrono::milliseconds> deadline;
    // Written to the child's standard input, which is then closed; without
    // it the child reads end-of-file at once.
    std::optional<std::string> input;
    // Extra "NAME=value" entries on top of this process's environment.
    std::vector<std::string> env;

    // Only a deadline.
    static Options within(std::chrono::milliseconds deadline) {
        Options o;
        o.deadline = deadline;
        return o;
    }
};

struct Output {
    int status = -1;         // exit status; -1 when it ended by a signal
    int signal = 0;          // the signal that ended it, or 0
    bool timed_out = false;  // killed at the deadline
    std::string out;
    std::string err;

    bool success() const { return status == 0 && signal == 0 && !timed_out; }
};

// Runs `argv` (argv[0] looked up on PATH unless it holds a slash) and waits
// for it. The error is "failed to start PROGRAM: REASON" when it cannot start.
std::expected<Output, std::string> run(const std::vector<std::string>& argv, const Options& options = {});

// Starts `argv` and returns at once; a thread of its own reaps the child
// whenever it ends (an opener may live as long as the browser it started).
std::expected<void, std::string> spawn_detached(const std::vector<std::string>& argv);

// A started child whose standard output is read line by line by its owner
// (long-lived helpers). Standard input is closed; standard error is inherited
// unless `pipe_err`.
struct Child {
    int pid = -1;
    int out_fd = -1;  // read end of the child's standard output
    int err_fd = -1;  // read end of its standard error when piped, else -1
};
std::expected<Child, std::string> start(const std::vector<std::string>& argv, bool pipe_err,
                                        const std::vector<std::string>& env = {});
// A started child whose three standard streams are pipes held by its owner,
// in a process group of its own (its id is the child's pid), so that whatever
// it starts in turn can be signalled along with it. The environment is
// exactly `environment` ("NAME=value" entries): nothing of this process's
// own environment is passed on. The owner closes the descriptors and reaps
// the child (`reap`).
struct Piped {
    int pid = -1;
    int in_fd = -1;   // write end of the child's standard input
    int out_fd = -1;  // read end of its standard output
    int err_fd = -1;  // read end of its standard error
};
std::expected<Piped, std::string> start_piped(const std::vector<std::string>& argv,
                                              const std::vector<std::string>& environment);
// Sends `sig` to every process of the group `pgid` (nothing when it is gone).
void signal_group(int pgid, int sig);
// Waits for the child `pid` to end: its exit status, or -1 with `*signal_out`
// set to the signal that ended it.
int reap(int pid, int* signal_out);

// Sends `sig` to the child (nothing when it is gone).
void signal(const Child& child, int sig);
// Waits for the child to end and returns its exit status (-1 after a signal);
// closes the pipes it still holds.
int wait(Child& child);

// Reads from `fd` until `buffer` holds a whole line, waiting at most
// `timeout` in all, and returns that line without its newline; what follows
// it stays in `buffer` for the next call; a negative `timeout` waits without
// end. None at the deadline, at the end of
// the stream or on a read error.
std::optional<std::string> read_line(int fd, std::string& buffer, std::chrono::milliseconds timeout);

// Writes what it can of `data` to a pipe without this process being killed by
// SIGPIPE when the reader is gone (the error is then EPIPE).
long write_to_pipe(int fd, std::string_view data);

// The program that opens addresses and files: $CORVOLIN_OPENER or xdg-open.
std::string opener_program();

}  // namespace platform::process
