#pragma once
// The one way the program starts child processes: argv vectors only (never a shell),
// pipes with O_CLOEXEC, stdin /dev/null unless the child reads from us, stdout and stderr
// read together, time limits on every wait that can hang, SIGPIPE ignored in this process.
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

namespace orvex::platform {

using Millis = std::chrono::milliseconds;

// How often a write or wait that can be stopped looks at its stop flag.
inline constexpr Millis kStopCheck{50};

struct ExitStatus {
    int code = -1;   // exit code when the child exited
    int signal = 0;  // the signal that ended it, else 0
    bool success() const { return signal == 0 && code == 0; }
    // "exit status: N" or "signal: N (SIGNAME)".
    std::string describe() const;
};

struct SpawnOptions {
    bool pipe_stdin = false;   // else /dev/null
    bool pipe_stdout = true;   // else /dev/null
    bool pipe_stderr = true;   // else /dev/null
    bool new_session = false;  // the child leads a session of its own (no controlling terminal)
    // The child leads a process group of its own, and kill() ends the whole group: helpers
    // it started die with it and cannot hold its pipes open.
    bool own_group = false;
};

class ChildProcess {
public:
    // Starts argv[0] (searched on PATH when it has no '/'). ENOENT when it does not exist.
    static std::expected<ChildProcess, std::error_code> spawn(const std::vector<std::string>& argv,
                                                              const SpawnOptions& options = {});

    ChildProcess(ChildProcess&&) noexcept;
    ChildProcess& operator=(ChildProcess&&) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    // A child still running is killed and reaped.
    ~ChildProcess();

    pid_t pid() const { return pid_; }
    int stdin_fd() const { return in_; }
    int stdout_fd() const { return out_; }
    int stderr_fd() const { return err_; }

    // Writes every byte to the child's stdin (EPIPE when the child has gone). With `stop`,
    // a child that no longer reads never holds the caller: once `stop` is set the write
    // gives up within kStopCheck with std::errc::operation_canceled.
    std::expected<void, std::error_code> write_stdin(std::span<const std::uint8_t> data,
                                                     const std::atomic<bool>* stop = nullptr);
    void close_stdin();
    // Fills `buffer` from stdout. Returns the bytes read: fewer than asked only at end of
    // output. std::errc::timed_out when the time limit passes first.
    std::expected<std::size_t, std::error_code> read_stdout(std::span<std::uint8_t> buffer,
                                                            std::optional<Millis> timeout = std::nullopt);
    // Takes the read end of stdout / stderr away (for a drain thread that owns it).
    int release_stdout();
    int release_stderr();
    void close_stdout();

    // Called once the child has exited, before it is reaped: while it runs the PID cannot
    // have been reused (the process registry unregisters the PID here).
    void set_before_reap(std::function<void(pid_t)> hook) { before_reap_ = std::move(hook); }
    // Adds a hook that runs after those already set.
    void add_before_reap(std::function<void(pid_t)> hook);

    // SIGKILL (to its process group when it leads one), only while the child has not been
    // reaped.
    void kill();
    bool reaped() const { return status_.has_value(); }
    // Waits for the exit (and reaps). With a limit: nullopt when still running then.
    std::optional<ExitStatus> wait(std::optional<Millis> timeout = std::nullopt);
    std::optional<ExitStatus> try_wait() { return wait(Millis(0)); }
    // Waits for the exit while `stop` stays clear; nullopt once `stop` is set (the child is
    // then still running, unreaped). Checked every kStopCheck.
    std::optional<ExitStatus> wait_unless(const std::atomic<bool>& stop);

private:
    ChildProcess() = default;
    void close_all();

    pid_t pid_ = -1;
    int in_ = -1, out_ = -1, err_ = -1;
    bool in_nonblocking_ = false;
    bool own_group_ = false;
    std::optional<ExitStatus> status_;
    std::function<void(pid_t)> before_reap_;
};

struct RunOptions {
    std::optional<Millis> timeout;                // the child is killed when it passes
    std::string stdin_data;                       // written to stdin (else /dev/null)
    bool feed_stdin = false;
    std::size_t max_stdout = 64u << 20;           // extra output is read and dropped
    std::size_t max_stderr_tail = 64u << 10;      // the last bytes of stderr are kept
    std::function<void(ChildProcess&)> on_start;  // called once the child runs (e.g. to list it)
    bool own_group = false;                       // as SpawnOptions::own_group
    const std::atomic<bool>* stop = nullptr;      // the child is killed once this is set
};

struct RunResult {
    ExitStatus status;
    std::string out;
    std::string err;
    bool timed_out = false;
    bool stopped = false;  // ended because RunOptions::stop was set
};

// Runs a child to its end, reading stdout and stderr together.
std::expected<RunResult, std::error_code> run_process(const std::vector<std::string>& argv,
                                                      const RunOptions& options = {});

// Starts a program that outlives its caller: a session of its own, stdio on /dev/null, its
// exit reaped by a thread of its own and not observed. Fails when the program cannot be run.
std::expected<pid_t, std::error_code> start_detached(const std::vector<std::string>& argv);

// Reads a file descriptor to its end on a thread of its own, handing each line (without
// its line end; '\r' also ends a line) to `on_line`, and keeping the last bytes. A fault
// inside the thread (a throwing `on_line`, memory running out) ends the line handling, not
// the reading, and is kept in fault().
class OutputDrain {
public:
    OutputDrain() = default;
    // Takes ownership of `fd`.
    OutputDrain(int fd, std::function<void(std::string_view)> on_line, std::size_t tail_limit = 16u << 10);
    OutputDrain(OutputDrain&&) = default;
    OutputDrain& operator=(OutputDrain&&) = default;
    ~OutputDrain();
    void join();
    // The last bytes read (call after join()).
    std::string tail() const;
    // What ended the line handling early, if anything (call after join()).
    std::exception_ptr fault() const;

    struct State;

private:
    std::shared_ptr<State> state_;
    std::thread thread_;
};

// The last `max_lines` non-empty lines of `text`, joined by '\n'.
std::string tail_lines(std::string_view text, std::size_t max_lines);

// A command line as log lines show it: the arguments joined by single spaces, unquoted.
std::string join_args(const std::vector<std::string>& args);

}  // namespace orvex::platform
